// Word of adapters coming and going: the kernel's hot-plug events, read through udev's monitor. The
// monitor only says that something changed; the device list is then built anew (FT_CreateDeviceInfoList),
// so a lost or doubled event costs nothing but a rebuild.
//
// The system's backend gives a monitor on libudev (udev_monitor.cpp); the scripted backend gives one that
// its tests drive. A window watches Descriptor() in its event loop and calls
// TakeEvents() when it is readable.
#pragma once

#include <memory>

namespace kt4::serial {

class AdapterMonitor {
 public:
  virtual ~AdapterMonitor() = default;

  // A descriptor that is readable while events wait; owned by the monitor, valid for its lifetime.
  virtual int Descriptor() const = 0;
  // Takes every waiting event without blocking; true when one of them concerned a serial port (added,
  // removed or changed).
  virtual bool TakeEvents() = 0;
};

// A monitor of the installed backend (serial_backend.h); null when it has none (no udev on this system:
// a container, say, where the list is then refreshed by hand).
std::unique_ptr<AdapterMonitor> WatchAdapters();

// The system's monitor on libudev: serial ports (the "tty" subsystem) as udev announces them, once their
// device node and its permissions are in place. Null when libudev gives no monitor.
std::unique_ptr<AdapterMonitor> OpenUdevAdapterMonitor();

}  // namespace kt4::serial
