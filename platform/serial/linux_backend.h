// Private to the system's backend on Linux (system_backend.cpp, linux_port.cpp) and its tests: the
// selection of the listed USB ports, the termios port, and the note printed when an open fails.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/serial_backend.h"

namespace kt4::serial {

// FTDI's USB vendor id. The adapter library speaks to FTDI adapters only (the converter's cable is one,
// 0403:6009), so the device list holds this vendor's ports and no other serial port of the machine.
inline constexpr std::uint16_t kAdapterVendorId = 0x0403;

// From the USB serial ports of the system (in any order), the ones of vendor 0x0403, sorted by path.
std::vector<AdapterInfo> SelectAdapters(std::vector<AdapterInfo> usb_ports);

// An FTDI adapter's driver holds received bytes for its latency timer (16 ms by default) before a read
// sees them; ASYNC_LOW_LATENCY (TIOCSSERIAL) makes it 1 ms. RequestLowLatency asks for the flag:
// `granted` when the port has it now, `changed` when this call set it (RestoreLatency then puts
// `old_flags`' low-latency bit back). A port that has no serial driver (a pty) refuses both, harmlessly.
struct LowLatency {
  bool granted = false;
  bool changed = false;
  int old_flags = 0;
};
LowLatency RequestLowLatency(int fd);
void RestoreLatency(int fd, int old_flags);

// The termios speed constant of a rate in bits per second; none for a rate that has no constant.
std::optional<speed_t> SpeedConstant(std::uint32_t bits_per_second);

// Opens the terminal at `path` for exclusive use, in raw mode, without making it the controlling
// terminal. Null on failure, with the errno value in *error (EBUSY when another descriptor holds the
// port, ENOTTY when the path is no terminal).
std::unique_ptr<Port> OpenTerminal(const std::string& path, int* error);

// The line for standard error after an open of `path` failed with `error`: the port, the system's text
// and the likely cure. None for failures that have no cure to suggest (a missing port, say).
std::optional<std::string> OpenFailureNote(const std::string& path, int error);

}  // namespace kt4::serial
