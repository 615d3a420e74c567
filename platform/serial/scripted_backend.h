// A scripted in-memory backend of the adapter library, for tests of the code above it.
//
// The test adds adapters by path, tells each how to answer (a responder called after every successful
// write call, or a script of replies to whole lines), arranges failures, lets the program run, and then
// reads back what the program did: every write call with its bytes, every read call, and a log of the
// operations in order.
//
// Reads behave like a real adapter's: a read returns at once when `count` bytes have arrived, or (given
// reply ends) when what has arrived ends with one of them, or (ReadArrived) when anything has arrived;
// otherwise it returns what arrived by the end of its timeout. Bytes delivered with the same due time arrive
// together. In virtual time (clock::UseVirtualTime) nothing waits: such a read moves the simulated clock on
// to the moment it was complete or the timeout ran out. In real or sped-up time it waits, and bytes delivered
// from another thread wake it.
//
// Log entries, one per call, in order ("%" marks a value):
//   "open", "open failed", "close", "baud %u", "format 8N1" (word length, N/O/E, stop bits),
//   "purge %mask" (1 rx, 2 tx, 3 both), "timeouts %read_ms %write_ms", "cycle",
//   "write %count", "read %count: %received" (ReadUntil and ReadArrived alike); a call that fails adds
//   " failed" instead of its result.
//
// System errors (Port::SystemError, the error of Open), as a terminal gives them: an open of a path that
// is not attached fails with ENOENT, of one that is open already with EBUSY; a pulled adapter's port and
// a hung-up one fail with EIO; a scripted failure gives the error the test names (see FailNth).
//
// Threads: every member may be called from any thread (the program reads on a worker while the test
// inspects). Responders run on the thread of the write call, with no lock of the backend held, so they
// may call the backend back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/serial_backend.h"

namespace kt4::serial {

class ScriptedBackend final : public Backend {
 public:
  // Bytes as a std::string: a console line is text, and string literals with "s" carry zero bytes
  // ("exit\0\r"s).
  using Bytes = std::string;

  // The calls that can be made to fail (kSetFormat: FT_SetDataCharacteristics).
  enum class Op { kOpen, kSetBaudRate, kSetFormat, kPurge, kRead, kWrite };

  // What to do once a line has been written (see ReplyToLines).
  struct Reply {
    enum class Kind {
      kData,         // deliver `bytes` after `delay`
      kSilence,      // deliver nothing
      kReadFailure,  // make the next read call fail
      kHangUp,       // hang up: every later read and write fails
    };
    Kind kind = Kind::kSilence;
    Bytes bytes;
    clock::Duration delay{};

    Reply() = default;
    // Implicit, as most replies are plain text: ReplyToLines(path, {"Login incorrect\r\n", "#> "}).
    Reply(Bytes data) : kind(Kind::kData), bytes(std::move(data)) {}
    Reply(const char* text) : Reply(Bytes(text)) {}
    static Reply Data(Bytes data, clock::Duration delay = {});
    static Reply Silence() { return Reply(); }
    static Reply ReadFailure();
    static Reply HangUp();
  };

  struct WriteCall {
    Bytes bytes;  // what the program passed (all of it, also when the call failed)
    bool ok;
  };
  struct ReadCall {
    std::size_t asked;
    clock::Duration timeout;
    Bytes delivered;
    bool ok;
    std::vector<std::string> ends;  // the reply ends the read was given (none for a plain read)
  };

  // Called after every successful write call with that call's bytes.
  using Responder = std::function<void(const Bytes& written)>;
  // Called for every complete line (its end byte included); gives the reply to it.
  using LineResponder = std::function<Reply(const Bytes& line)>;

  ScriptedBackend();
  ~ScriptedBackend() override;
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  // --- Adapters ------------------------------------------------------------------------------------
  // Attaches an adapter; listed in the order of adding. Adding a path again replaces that adapter by a
  // fresh one (records, script and failures gone; ports still open on the old one fail every call).
  void AddAdapter(const std::string& path, const std::string& description, std::uint16_t vendor_id = 0x0403,
                  std::uint16_t product_id = 0x6009);
  // Pulls the adapter out: no longer listed, opens fail, and an open port fails every call. Its records
  // stay readable.
  void Unplug(const std::string& path);

  // --- Hot-plug ------------------------------------------------------------------------------------
  // Every monitor that WatchAdapters gave out hears an event when an adapter is added or unplugged, and
  // on SignalAdapterEvent (an event that changes nothing, as a "change" of a port would).
  void SignalAdapterEvent();
  // Monitors given out and not yet destroyed.
  int LiveMonitors() const;
  // Without monitors WatchAdapters gives none, as on a system without udev.
  void EnableMonitors(bool on) { monitors_enabled_ = on; }

  // --- Answers -------------------------------------------------------------------------------------
  // The adapter's latency timer (Port::LatencyTimer): 16 ms, as a port without low-latency mode, unless
  // set.
  void SetLatencyTimer(const std::string& path, clock::Duration latency);
  // Puts bytes into the adapter's receive queue, arriving `delay` (nominal) from now.
  void Deliver(const std::string& path, const Bytes& bytes, clock::Duration delay = {});
  void SetResponder(const std::string& path, Responder responder);
  // Gathers the written bytes into lines, a line ending at each CR (0x0D) or LF (0x0A), and calls
  // `responder` once per line, in order; bytes after the last line end wait for the next write.
  void SetLineResponder(const std::string& path, LineResponder responder);
  // A line responder that answers the n-th line with the n-th reply, and later lines with silence.
  void ReplyToLines(const std::string& path, std::vector<Reply> replies);
  // Replies of ReplyToLines not used yet.
  std::size_t PendingReplies(const std::string& path) const;

  // --- Failures ------------------------------------------------------------------------------------
  // The n-th call of `op` on the adapter from now on fails (n = 1: the next one). Several may wait.
  // A failed write takes its whole timeout, as a write that cannot finish does, unless it fails with a
  // system error; other failures are immediate. A failed read leaves the receive queue as it was.
  // `system_error` is the error number the failure gives (the last one named for `op` serves all its
  // scripted failures): 0 for none (a timed-out write, a setting the port took otherwise), an open then
  // failing with EIO.
  void FailNth(const std::string& path, Op op, int n = 1, int system_error = 0);
  // Every call of `op` fails until switched off.
  void FailAlways(const std::string& path, Op op, bool on = true, int system_error = 0);
  // The far end hangs up: from now on every read and write fails at once (opens still work), until
  // switched off.
  void HangUp(const std::string& path, bool on = true);

  // --- Records -------------------------------------------------------------------------------------
  std::vector<std::string> Log(const std::string& path) const;
  std::vector<WriteCall> WriteCalls(const std::string& path) const;
  // The bytes of the successful write calls, joined.
  Bytes Written(const std::string& path) const;
  std::vector<ReadCall> ReadCalls(const std::string& path) const;
  // Bytes in the receive queue (arrived or on their way).
  std::size_t Queued(const std::string& path) const;
  bool IsOpen(const std::string& path) const;
  // Open calls of any path since the backend was made, failed ones included.
  int Opens() const;
  // Forgets the log, the write and read calls (not the queue, script or failures).
  void ClearRecords(const std::string& path);

  // --- Backend -------------------------------------------------------------------------------------
  std::vector<AdapterInfo> ListAdapters() override;
  std::unique_ptr<Port> Open(const std::string& path, int* error) override;
  std::unique_ptr<AdapterMonitor> WatchAdapters() override;

  struct Core;     // shared with the ports, which may outlive the backend
  struct Adapter;  // one attached adapter

 private:
  std::shared_ptr<Core> core_;
  std::atomic<bool> monitors_enabled_{true};
};

}  // namespace kt4::serial
