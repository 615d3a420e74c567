// The seam under the adapter library (d2xx.h): a Backend lists the system's adapters and opens one by its
// path into a Port. The library keeps handles, the device-info list snapshot, the published adapters
// (KT4_SERIAL_ADAPTERS) and the per-handle timeouts; a backend only does the listing and the I/O.
//
// The system's backend (system_backend.cpp) finds USB serial ports with libserialport and talks termios.
// Tests install a ScriptedBackend (scripted_backend.h) instead.
//
// Status values: every Port call gives one; the library turns anything but kOk into a failed FT_STATUS.
// The system's error number (errno) behind a failure travels beside it (Port::SystemError, and the
// error of Backend::Open), so that a message can name the cause: FT_LastSystemError gives it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/adapter_monitor.h"

namespace kt4::serial {

enum class Status {
  kOk,
  kMismatch,     // the port took the setting but reads back another value (or refused it)
  kTimedOut,     // a write could not finish within its timeout
  kHungUp,       // the far end hung up or the adapter was pulled: every later read and write fails too
  kIoError,      // any other failure of the system call
  kUnsupported,  // the backend cannot do this on this port
};

// One adapter as a backend lists it.
struct AdapterInfo {
  std::string path;         // device node, e.g. /dev/ttyUSB0 or /dev/pts/7
  std::string description;  // the USB product text, UTF-8, any length (the library cuts it); may be empty
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;

  bool operator==(const AdapterInfo&) const = default;
};

enum class StopBits { kOne, kTwo };
enum class Parity { kNone, kOdd, kEven };

struct LineFormat {
  int data_bits = 8;  // the library passes 8 only (the converter's console speaks 8-bit bytes)
  StopBits stop_bits = StopBits::kOne;
  Parity parity = Parity::kNone;

  bool operator==(const LineFormat&) const = default;
};

// The texts that end a reply (a console's prompts): a read given some returns as soon as the bytes it
// has delivered end with one of them. Empty: the read ends only at its count or its timeout.
using ReplyEnds = std::span<const std::string_view>;

// Whether `bytes` end with one of `ends` (never for empty bytes or an empty end).
bool EndsWithAny(std::string_view bytes, ReplyEnds ends);

// An open adapter. Destroying it closes it; the same path can then be opened again.
// Threads: one thread at a time calls a Port (the library serialises the calls of one handle), but the
// Port may be destroyed on another thread than the one that opened it.
class Port {
 public:
  virtual ~Port() = default;

  // Sets the speed and reads it back: kMismatch when the port reports another speed.
  virtual Status SetBaudRate(std::uint32_t bits_per_second) = 0;
  // Sets word length, stop bits and parity and reads them back: kMismatch when any differs.
  virtual Status SetFormat(const LineFormat& format) = 0;
  // Drops what was received and not yet read (rx) and what was written and not yet sent (tx).
  virtual Status Purge(bool rx, bool tx) = 0;
  // Tells the port the handle's timeouts (nominal spans). Read and Write get their timeout on every call
  // anyway; this is for a backend that wants them ahead (and for the scripted backend's log).
  virtual void NoteTimeouts(clock::Duration /*read*/, clock::Duration /*write*/) {}
  // Reads until `count` bytes have arrived, the bytes delivered end with one of `ends`, or `timeout`
  // (nominal, through the clock service) has run out since the call began; the timeout is one total
  // deadline, not a gap between bytes. Bytes that arrive together are delivered together: a prompt with
  // more bytes behind it in the same arrival does not end the read. A short count is kOk. *received is
  // set on every return (bytes delivered, also with a failure). `buffer` may be null only when count is 0.
  // Waits without spinning (poll, a condition variable), and in virtual time moves the clock on to the
  // moment the read would have ended.
  virtual Status ReadUntil(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, ReplyEnds ends,
                           std::size_t* received) = 0;
  // ReadUntil without ends: the count or the timeout.
  Status Read(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, std::size_t* received) {
    return ReadUntil(buffer, count, timeout, {}, received);
  }
  // Waits until some bytes have arrived or `timeout` (nominal) has run out, then delivers what has
  // arrived by that moment, at most `count`: the read of a caller that times the bytes itself (when the
  // last one came, whether a quiet moment follows). A short count, 0 included, is kOk. Bytes that arrive
  // together are delivered together. *received is set on every return. In virtual time it moves the
  // clock on to the first arrival, or to the end of the timeout.
  virtual Status ReadArrived(std::uint8_t* buffer, std::size_t count, clock::Duration timeout,
                             std::size_t* received) = 0;
  // How long the adapter may hold received bytes before a read sees them (an FTDI chip's latency
  // timer): 1 ms for a port in low-latency mode, else the driver's 16 ms.
  virtual clock::Duration LatencyTimer() const { return std::chrono::milliseconds(16); }
  // Writes all `count` bytes within `timeout` (nominal), else fails with kTimedOut. *written is set on
  // every return.
  virtual Status Write(const std::uint8_t* bytes, std::size_t count, clock::Duration timeout,
                       std::size_t* written) = 0;
  // Asks for the adapter to be re-attached (a USB reset).
  virtual Status Cycle() { return Status::kUnsupported; }
  // The system's error number (errno) behind the failure of the last call, read straight after it: 0
  // when that call succeeded, or failed for no error of the system (a timed-out write, a setting read
  // back with another value). A hang-up without one (an end of file) may give 0 too.
  virtual int SystemError() const { return 0; }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The adapters attached now, in the backend's own order (the system's: USB serial ports of vendor
  // 0x0403, sorted by path). The published adapters are not the backend's business.
  virtual std::vector<AdapterInfo> ListAdapters() = 0;
  // Opens `path` for exclusive use, in raw mode. Null when it cannot, with the system's error number in
  // *error, never 0 then (ENOENT missing, EBUSY held by another program, EACCES no permission, ...).
  virtual std::unique_ptr<Port> Open(const std::string& path, int* error) = 0;
  // A monitor of adapters coming and going (adapter_monitor.h); null when the backend has none.
  virtual std::unique_ptr<AdapterMonitor> WatchAdapters() { return nullptr; }
};

// The backend of this system (libserialport + termios). Lives as long as the process.
Backend& SystemBackend();

// Replaces the backend of the library; nullptr restores the system's. The caller keeps `backend` alive
// while it is installed. Also drops the device-info list snapshot (it listed the old backend's
// adapters); open handles keep their ports. Tests only; call while no other thread is inside the
// library.
void SetBackend(Backend* backend);

// Installs a backend for the lifetime of a scope (a test), then restores the system's.
class ScopedBackend {
 public:
  explicit ScopedBackend(Backend& backend) { SetBackend(&backend); }
  ~ScopedBackend() { SetBackend(nullptr); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;
};

}  // namespace kt4::serial
