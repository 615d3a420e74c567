/*
 * Simulates serial adapters in memory, so that tests can script replies, failures, hang-ups and
 * unplugging and then check what a port was asked to do. The backend and its ports share one Core,
 * whose mutex guards the adapters' queues, counters and records. A write records its bytes and
 * runs the adapter's responder with that mutex released; a line responder queues reply bytes with
 * a due time, and a later read takes those that are due. A read waits on a condition variable in
 * real time and moves the clock itself in virtual time. An adapter has to be added before it is
 * scripted: Core::Get aborts on an unknown path.
 */
#include "platform/serial/scripted_backend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace kt4::serial {

namespace {

// Sizes the arrays of Adapter that Index addresses without a bounds check, so a new Op value needs
// a larger count here.
constexpr std::size_t kOpCount = 6;

std::size_t Index(ScriptedBackend::Op op) {
  return static_cast<std::size_t>(op);
}

// The cast cuts toward zero: a timeout of 1.9 ms is logged as 1.
long long Milliseconds(clock::Duration span) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// Eight data bits, no parity and one stop bit give "8N1"; a parity other than kNone and kOdd is
// written as E.
std::string FormatText(const LineFormat& format) {
  std::string text = std::to_string(format.data_bits);
  text += format.parity == Parity::kNone ? 'N' : format.parity == Parity::kOdd ? 'O' : 'E';
  text += format.stop_bits == StopBits::kOne ? '1' : '2';
  return text;
}

// Replies of ReplyToLines, used up one per line by the writing thread while the test may count them.
struct Script {
  // Never held together with Core::mutex: the reply is taken out and this lock released before
  // Apply locks the core, and PendingReplies releases the core first. Keeping it so rules out a
  // deadlock between the two.
  std::mutex mutex;
  std::deque<ScriptedBackend::Reply> replies;
};

// The partial line of a line responder, touched by the writing thread only but guarded anyway: a test
// may replace the responder while a write is in flight.
struct LineState {
  std::mutex mutex;
  ScriptedBackend::Bytes partial;
  ScriptedBackend::LineResponder responder;
};

// A monitor's descriptor: a pipe whose read end is readable while events wait, one byte per event.
class MonitorPipe final : public AdapterMonitor {
 public:
  // Both ends are non-blocking: TakeEvents reads until the pipe is empty and must not wait there,
  // and Signal runs under Core::mutex, where a full pipe would otherwise stall every port.
  MonitorPipe() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
      std::perror("ScriptedBackend: pipe2");
      std::abort();
    }
  }
  ~MonitorPipe() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  MonitorPipe(const MonitorPipe&) = delete;
  MonitorPipe& operator=(const MonitorPipe&) = delete;

  int Descriptor() const override { return fds_[0]; }
  // Empties the pipe, so events that piled up are reported once: after three signals the first
  // call returns true and the next one false.
  bool TakeEvents() override {
    char bytes[64];
    bool any = false;
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
      any = true;
    }
    return any;
  }
  void Signal() {
    const char event = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fds_[1], &event, 1);  // a full pipe has events waiting anyway
  }

 private:
  int fds_[2] = {-1, -1};
};

// What the backend hands out: the pipe stays shared with the backend, which may outlive it or not.
class MonitorHandle final : public AdapterMonitor {
 public:
  explicit MonitorHandle(std::shared_ptr<MonitorPipe> pipe) : pipe_(std::move(pipe)) {}
  int Descriptor() const override { return pipe_->Descriptor(); }
  bool TakeEvents() override { return pipe_->TakeEvents(); }

 private:
  // The only lasting owner of the pipe, as the core keeps a weak pointer. Destroying the handle
  // closes the descriptors and makes the core's entry expire, which is what LiveMonitors counts
  // by.
  std::shared_ptr<MonitorPipe> pipe_;
};

}  // namespace

// The delay runs from the moment the reply is applied, not from its construction here, because
// Enqueue works out the due time.
ScriptedBackend::Reply ScriptedBackend::Reply::Data(Bytes data, clock::Duration delay) {
  Reply reply(std::move(data));
  reply.delay = delay;
  return reply;
}

// Adds no bytes and fails nothing by itself; when the reply is applied, the next read call of the
// adapter is marked to fail.
ScriptedBackend::Reply ScriptedBackend::Reply::ReadFailure() {
  Reply reply;
  reply.kind = Kind::kReadFailure;
  return reply;
}

ScriptedBackend::Reply ScriptedBackend::Reply::HangUp() {
  Reply reply;
  reply.kind = Kind::kHangUp;
  return reply;
}

// Every field is guarded by Core::mutex.
struct ScriptedBackend::Adapter {
  struct Chunk {
    clock::TimePoint due;  // when the bytes arrive
    Bytes bytes;
  };

  AdapterInfo info;
  // Cleared by Unplug, or when AddAdapter replaces the adapter, and not set again: plugging in
  // anew makes a new Adapter, so a port still open on the old one keeps reporting a hang-up.
  bool attached = true;
  bool hung_up = false;
  bool open = false;
  std::deque<Chunk> rx;  // ordered by due time
  std::array<std::uint64_t, kOpCount> calls{};
  std::array<std::set<std::uint64_t>, kOpCount> fail_at{};  // call ordinals that fail
  std::array<bool, kOpCount> fail_always{};
  // One error per operation, not per scheduled failure: a later FailNth or FailAlways also changes
  // the error of failures still to come.
  std::array<int, kOpCount> fail_error{};  // the system error of op's scripted failures
  std::vector<std::string> log;
  std::vector<WriteCall> writes;
  std::vector<ReadCall> reads;
  Responder responder;
  std::shared_ptr<Script> script;
  clock::Duration latency = std::chrono::milliseconds(16);

  // Counts a call of `op` and tells whether the test wants it to fail.
  bool ScriptedFailure(Op op) {
    // Ordinals start at 1. With three calls made, a failure scheduled for the second from now is
    // stored as 5: the next call counts 4 and passes, the one after counts 5, fails and erases its
    // entry. The erase comes before the test of fail_always, so entries are used up even while
    // every call fails.
    std::uint64_t ordinal = ++calls[Index(op)];
    bool scheduled = fail_at[Index(op)].erase(ordinal) > 0;
    return scheduled || fail_always[Index(op)];
  }

  // Bytes in the queue that have arrived by `when`.
  std::size_t ArrivedBy(clock::TimePoint when) const {
    // Stopping at the first chunk that is not due is right only because the queue is sorted by due
    // time.
    std::size_t total = 0;
    for (const Chunk& chunk : rx) {
      if (chunk.due > when) {
        break;
      }
      total += chunk.bytes.size();
    }
    return total;
  }

  // The first `count` bytes of the queue (arrived or not), left in it.
  Bytes Peek(std::size_t count) const {
    Bytes seen;
    for (const Chunk& chunk : rx) {
      if (seen.size() >= count) {
        break;
      }
      seen.append(chunk.bytes, 0, std::min(count - seen.size(), chunk.bytes.size()));
    }
    return seen;
  }

  // Removes up to `count` bytes without looking at due times, so the caller limits the count with
  // ArrivedBy. From chunks of 3 and 5 bytes, a count of 4 takes the first chunk whole and one byte
  // of the second, whose other 4 stay at the front.
  Bytes Take(std::size_t count) {
    Bytes taken;
    while (taken.size() < count && !rx.empty()) {
      Chunk& chunk = rx.front();
      std::size_t n = std::min(count - taken.size(), chunk.bytes.size());
      taken.append(chunk.bytes, 0, n);
      chunk.bytes.erase(0, n);
      if (chunk.bytes.empty()) {
        rx.pop_front();
      }
    }
    return taken;
  }
};

// Owned jointly by the backend and its ports, so a port still works after the backend is
// destroyed. An unplugged adapter leaves attached_order but stays in by_path, which keeps its log
// and calls readable for the test.
struct ScriptedBackend::Core {
  mutable std::mutex mutex;
  std::condition_variable changed;  // bytes delivered, hang-up or unplug: wakes real-time reads
  std::vector<std::shared_ptr<Adapter>> attached_order;
  std::map<std::string, std::shared_ptr<Adapter>> by_path;  // attached and unplugged
  std::vector<std::weak_ptr<MonitorPipe>> monitors;         // those that WatchAdapters gave out
  int opens = 0;                                            // Open calls, for any path

  // Tells every live monitor that an adapter came or went. Caller holds `mutex`.
  void SignalMonitors() {
    // Entries of destroyed handles are dropped here, which keeps the list from growing as monitors
    // come and go.
    std::erase_if(monitors, [](const auto& monitor) { return monitor.expired(); });
    for (const auto& weak : monitors) {
      if (auto monitor = weak.lock()) {
        monitor->Signal();
      }
    }
  }

  // Caller holds `mutex`. The pointer is not an owner: once the lock is released, AddAdapter may
  // replace the map's entry.
  Adapter* Find(const std::string& path) const {
    auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : it->second.get();
  }

  // A test that names an adapter it never added has a bug that no result could report well.
  Adapter& Get(const std::string& path) const {
    Adapter* adapter = Find(path);
    if (adapter == nullptr) {
      std::fprintf(stderr, "ScriptedBackend: no adapter %s was added\n", path.c_str());
      std::abort();
    }
    return *adapter;
  }

  // Caller holds `mutex`, and notifies `changed` after releasing it.
  static void Enqueue(Adapter& adapter, const Bytes& bytes, clock::Duration delay) {
    clock::TimePoint due = clock::Deadline(delay);
    // upper_bound places the bytes after those with the same due time, so equal delays keep their
    // order of delivery. Among due times 10, 20 and 20, a new 20 goes last and a new 15 goes
    // between 10 and the first 20.
    auto at = std::upper_bound(adapter.rx.begin(), adapter.rx.end(), due,
                               [](clock::TimePoint t, const Adapter::Chunk& c) { return t < c.due; });
    adapter.rx.insert(at, Adapter::Chunk{due, bytes});
  }

  // Locks `mutex` itself, and the mutex is not recursive, so the caller must not hold it;
  // ScriptedPort::Write unlocks before it runs the responder for this reason.
  void Apply(Adapter& adapter, const Reply& reply) {
    switch (reply.kind) {
      case Reply::Kind::kData: {
        std::lock_guard lock(mutex);
        Enqueue(adapter, reply.bytes, reply.delay);
        changed.notify_all();
        break;
      }
      case Reply::Kind::kSilence:
        break;
      case Reply::Kind::kReadFailure: {
        std::lock_guard lock(mutex);
        // One past the calls counted so far is the next read. It reports the error last set for
        // reads by FailNth or FailAlways, or 0 when neither has set one.
        adapter.fail_at[Index(Op::kRead)].insert(adapter.calls[Index(Op::kRead)] + 1);
        break;
      }
      case Reply::Kind::kHangUp: {
        std::lock_guard lock(mutex);
        adapter.hung_up = true;
        changed.notify_all();
        break;
      }
    }
  }

  // Installs a responder that cuts the written bytes into lines. It runs while a port of the adapter is
  // in a write call, and that port holds both the core and the adapter, so plain pointers are safe and
  // keep the adapter from owning itself.
  void SetLineResponder(Adapter& adapter, LineResponder responder) {
    // Each installation starts with fresh state, so an unfinished line collected for the previous
    // responder is not passed on to the new one.
    auto state = std::make_shared<LineState>();
    state->responder = std::move(responder);
    Adapter* target = &adapter;
    adapter.responder = [this, target, state](const Bytes& written) {
      // Whole lines are gathered under the lock and answered after its release, so a responder may
      // call back into the backend or replace itself without a deadlock.
      std::vector<Bytes> lines;
      {
        std::lock_guard lock(state->mutex);
        for (char c : written) {
          state->partial += c;
          // Either character ends a line and stays in it. "V\r\n" therefore makes two lines, "V\r"
          // and "\n", and uses up two replies, while the "b" of "a\rb" waits in `partial` for a
          // later write.
          if (c == '\r' || c == '\n') {
            lines.push_back(std::move(state->partial));
            state->partial.clear();
          }
        }
      }
      for (const Bytes& line : lines) {
        Apply(*target, state->responder(line));
      }
    };
  }
};

namespace {

using Adapter = ScriptedBackend::Adapter;
using Core = ScriptedBackend::Core;
using Op = ScriptedBackend::Op;
using Bytes = ScriptedBackend::Bytes;
using ReadCall = ScriptedBackend::ReadCall;
using WriteCall = ScriptedBackend::WriteCall;
using Responder = ScriptedBackend::Responder;

// A port acts on the Adapter it was opened with, not on its path, so after a replacement at the
// same path it cannot disturb the new adapter.
class ScriptedPort final : public Port {
 public:
  ScriptedPort(std::shared_ptr<Core> core, std::shared_ptr<Adapter> adapter)
      : core_(std::move(core)), adapter_(std::move(adapter)) {}

  // Bytes still queued and failures still scheduled stay with the adapter and meet the next port
  // that opens it.
  ~ScriptedPort() override {
    std::lock_guard lock(core_->mutex);
    adapter_->open = false;
    adapter_->log.push_back("close");
  }

  Status SetBaudRate(std::uint32_t bits_per_second) override {
    return Setting(Op::kSetBaudRate, "baud " + std::to_string(bits_per_second));
  }

  Status SetFormat(const LineFormat& format) override {
    return Setting(Op::kSetFormat, "format " + FormatText(format));
  }

  Status Purge(bool rx, bool tx) override {
    std::lock_guard lock(core_->mutex);
    Adapter& adapter = *adapter_;
    error_ = 0;
    // The log carries the queues as a number: 1 for rx, 2 for tx, 3 for both and 0 for neither.
    std::string entry = "purge " + std::to_string((rx ? 1 : 0) | (tx ? 2 : 0));
    bool fail = adapter.ScriptedFailure(Op::kPurge);
    // Being unplugged outranks a scripted error. A hang-up alone does not fail a purge, while it
    // does fail reads and writes.
    if (!adapter.attached || fail) {
      adapter.log.push_back(entry + " failed");
      error_ = adapter.attached ? adapter.fail_error[Index(Op::kPurge)] : EIO;
      return adapter.attached ? Status::kIoError : Status::kHungUp;
    }
    if (rx) {
      // What is still on its way arrives after the purge.
      clock::TimePoint now = clock::Now();
      while (!adapter.rx.empty() && adapter.rx.front().due <= now) {
        adapter.rx.pop_front();
      }
    }
    adapter.log.push_back(entry);
    return Status::kOk;
  }

  void NoteTimeouts(clock::Duration read, clock::Duration write) override {
    std::lock_guard lock(core_->mutex);
    adapter_->log.push_back("timeouts " + std::to_string(Milliseconds(read)) + " " +
                            std::to_string(Milliseconds(write)));
  }

  Status ReadUntil(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, ReplyEnds ends,
                   std::size_t* received) override {
    // Copied into strings of its own because the ReadCall record stays with the adapter after this
    // call has returned.
    std::vector<std::string> end_texts(ends.begin(), ends.end());
    // What has arrived by `when` ends the read: the count reached, or a prompt at its end.
    return ReadWhen(buffer, count, timeout, received, std::move(end_texts),
                    [&](const Adapter& adapter, clock::TimePoint when) {
                      // Only the end of what has arrived is compared, within the first `count`
                      // bytes: a prompt already followed by other bytes does not complete the
                      // read.
                      std::size_t arrived = std::min(count, adapter.ArrivedBy(when));
                      return arrived == count || EndsWithAny(adapter.Peek(arrived), ends);
                    });
  }

  Status ReadArrived(std::uint8_t* buffer, std::size_t count, clock::Duration timeout,
                     std::size_t* received) override {
    return ReadWhen(buffer, count, timeout, received, {},
                    [count](const Adapter& adapter, clock::TimePoint when) {
                      return count == 0 || adapter.ArrivedBy(when) > 0;
                    });
  }

  clock::Duration LatencyTimer() const override {
    std::lock_guard lock(core_->mutex);
    return adapter_->latency;
  }

  Status Write(const std::uint8_t* bytes, std::size_t count, clock::Duration timeout,
               std::size_t* written) override;

  // Leaves nothing but a log entry: queue, counters and scripted failures are untouched. No Op is
  // counted for it, so only unplugging makes it fail.
  Status Cycle() override {
    std::lock_guard lock(core_->mutex);
    error_ = 0;
    if (!adapter_->attached) {
      adapter_->log.push_back("cycle failed");
      error_ = EIO;
      return Status::kHungUp;
    }
    adapter_->log.push_back("cycle");
    return Status::kOk;
  }

  int SystemError() const override { return error_; }

 private:
  // A read that ends as soon as `complete_by(adapter, when)` holds for what has arrived by `when`, or at
  // its timeout.
  template <typename CompleteBy>
  Status ReadWhen(std::uint8_t* buffer, std::size_t count, clock::Duration timeout, std::size_t* received,
                  std::vector<std::string> end_texts, CompleteBy complete_by_at) {
    std::unique_lock lock(core_->mutex);
    Adapter& adapter = *adapter_;
    error_ = 0;
    *received = 0;
    // Filed on every way out; a failed read keeps ok false and delivers no bytes.
    ReadCall call{count, timeout, {}, false, std::move(end_texts)};
    std::string entry = "read " + std::to_string(count);
    // Counted before the adapter's state is looked at, so a read that finds the adapter gone uses
    // up an ordinal too.
    bool fail = adapter.ScriptedFailure(Op::kRead);
    bool gone = !adapter.attached || adapter.hung_up;
    if (gone || fail) {
      adapter.reads.push_back(std::move(call));
      adapter.log.push_back(entry + " failed");
      error_ = gone ? EIO : adapter.fail_error[Index(Op::kRead)];
      return gone ? Status::kHungUp : Status::kIoError;
    }

    auto complete_by = [&](clock::TimePoint when) { return complete_by_at(adapter, when); };
    clock::TimePoint start = clock::Now();
    clock::TimePoint deadline = clock::Deadline(timeout);
    // An empty read ends where it started, so it does not move the virtual clock.
    clock::TimePoint end = count == 0 ? start : deadline;
    if (clock::IsVirtual()) {
      // Nothing waits: find the first moment, by the deadline, at which the read is complete (bytes due
      // at the same moment arrive together), and move the clock on to then.
      if (count != 0) {
        // Only an arrival can complete the read, so only those moments are tried. With start 100,
        // deadline 150 and chunks due at 90, 120 and 120, the tries are at 100 and 120, the latter
        // with both chunks counted. If none completes the read, `end` stays at 150 and the read
        // returns what came by then.
        for (const Adapter::Chunk& chunk : adapter.rx) {
          clock::TimePoint arrival = std::max(start, chunk.due);
          if (arrival > deadline) {
            break;
          }
          if (complete_by(arrival)) {
            end = arrival;
            break;
          }
        }
      }
      clock::AdvanceTo(end);
    } else {
      // State is checked afresh on every round: the wait releases the mutex, so the adapter may be
      // unplugged, hung up or given bytes meanwhile, and a wake-up may also have no cause at all.
      for (;;) {
        if (!adapter.attached || adapter.hung_up) {
          adapter.reads.push_back(std::move(call));
          adapter.log.push_back(entry + " failed");
          error_ = EIO;
          return Status::kHungUp;
        }
        clock::TimePoint now = clock::Now();
        // Running out of time is no error: the read returns kOk with what has arrived, perhaps
        // nothing.
        if (complete_by(now) || now >= deadline) {
          end = now;
          break;
        }
        // Nobody notifies when a delayed chunk falls due, so the wait must end then by itself. At
        // 100, with a deadline of 150 and the next chunk due at 120, it sleeps until 120; without
        // this the bytes would go unnoticed until 150 or another notification.
        clock::TimePoint wake = deadline;
        for (const Adapter::Chunk& chunk : adapter.rx) {
          if (chunk.due > now) {
            wake = std::min(wake, chunk.due);
            break;
          }
        }
        core_->changed.wait_until(lock, wake);
      }
    }

    // Bytes beyond the count, or due after `end`, stay queued for the next read.
    call.delivered = adapter.Take(std::min(count, adapter.ArrivedBy(end)));
    std::copy(call.delivered.begin(), call.delivered.end(), buffer);
    *received = call.delivered.size();
    call.ok = true;
    adapter.log.push_back(entry + ": " + std::to_string(*received));
    adapter.reads.push_back(std::move(call));
    return Status::kOk;
  }

  // A scripted failure with system error 0 stands for a driver that did not take the setting and
  // gives kMismatch; any other value, EIO say, gives kIoError.
  Status Setting(Op op, const std::string& entry) {
    std::lock_guard lock(core_->mutex);
    Adapter& adapter = *adapter_;
    error_ = 0;
    bool fail = adapter.ScriptedFailure(op);
    if (!adapter.attached || fail) {
      adapter.log.push_back(entry + " failed");
      error_ = adapter.attached ? adapter.fail_error[Index(op)] : EIO;
      if (!adapter.attached) {
        return Status::kHungUp;
      }
      return error_ != 0 ? Status::kIoError : Status::kMismatch;
    }
    adapter.log.push_back(entry);
    return Status::kOk;
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<Adapter> adapter_;
  int error_ = 0;  // of the last call: SystemError
};

// A scripted failure with system error 0 plays a stalled adapter: the write spends its whole
// timeout and returns kTimedOut. With an error set it returns kIoError at once. Either way the
// bytes are recorded with ok false, and the responder does not run.
Status ScriptedPort::Write(const std::uint8_t* bytes, std::size_t count, clock::Duration timeout,
                           std::size_t* written) {
  std::unique_lock lock(core_->mutex);
  Adapter& adapter = *adapter_;
  error_ = 0;
  *written = 0;
  // With a count of 0 the pointer may be null, and no string may be built from that.
  Bytes data = count == 0 ? Bytes() : Bytes(reinterpret_cast<const char*>(bytes), count);
  std::string entry = "write " + std::to_string(count);
  bool fail = adapter.ScriptedFailure(Op::kWrite);
  if (!adapter.attached || adapter.hung_up || fail) {
    bool gone = !adapter.attached || adapter.hung_up;
    adapter.writes.push_back(WriteCall{std::move(data), false});
    adapter.log.push_back(entry + " failed");
    error_ = gone ? EIO : adapter.fail_error[Index(Op::kWrite)];
    // Released before the sleep, which would otherwise shut other threads out of the whole backend
    // for the length of the timeout.
    lock.unlock();
    if (gone) {
      return Status::kHungUp;
    }
    if (error_ != 0) {
      return Status::kIoError;  // the system refused the write: no wait
    }
    clock::Sleep(timeout);
    return Status::kTimedOut;
  }
  adapter.writes.push_back(WriteCall{data, true});
  adapter.log.push_back(entry);
  *written = count;
  // A copy, so that a test can replace the responder while this one is still running.
  Responder responder = adapter.responder;
  lock.unlock();
  if (responder) {
    responder(data);
  }
  return Status::kOk;
}

}  // namespace

ScriptedBackend::ScriptedBackend() : core_(std::make_shared<Core>()) {}

ScriptedBackend::~ScriptedBackend() = default;

void ScriptedBackend::AddAdapter(const std::string& path, const std::string& description,
                                 std::uint16_t vendor_id, std::uint16_t product_id) {
  auto adapter = std::make_shared<Adapter>();
  adapter->info = AdapterInfo{path, description, vendor_id, product_id};
  {
    std::lock_guard lock(core_->mutex);
    // Adding a path again replaces its adapter: the old one counts as unplugged, and the new one
    // starts with an empty queue, empty records and counters at zero.
    if (Adapter* old = core_->Find(path)) {
      old->attached = false;
      std::erase_if(core_->attached_order, [old](const auto& a) { return a.get() == old; });
    }
    core_->by_path[path] = adapter;
    core_->attached_order.push_back(adapter);
    core_->SignalMonitors();
  }
  // Wakes a real-time read on the replaced adapter, which then reports the hang-up instead of
  // waiting for its deadline.
  core_->changed.notify_all();
}

void ScriptedBackend::Unplug(const std::string& path) {
  {
    std::lock_guard lock(core_->mutex);
    Adapter& adapter = core_->Get(path);
    adapter.attached = false;
    std::erase_if(core_->attached_order, [&adapter](const auto& a) { return a.get() == &adapter; });
    core_->SignalMonitors();
  }
  core_->changed.notify_all();
}

// Raises an event with the list of adapters unchanged, so a listener can be tested against a
// signal that brings no news.
void ScriptedBackend::SignalAdapterEvent() {
  std::lock_guard lock(core_->mutex);
  core_->SignalMonitors();
}

int ScriptedBackend::LiveMonitors() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<int>(std::count_if(core_->monitors.begin(), core_->monitors.end(),
                                        [](const auto& m) { return !m.expired(); }));
}

int ScriptedBackend::Opens() const {
  std::lock_guard lock(core_->mutex);
  return core_->opens;
}

// Asks neither for an open port nor for an attached adapter: the bytes wait in the queue until a
// read takes them or a purge drops them.
void ScriptedBackend::Deliver(const std::string& path, const Bytes& bytes, clock::Duration delay) {
  {
    std::lock_guard lock(core_->mutex);
    Core::Enqueue(core_->Get(path), bytes, delay);
  }
  core_->changed.notify_all();
}

// Changes only what LatencyTimer reports; simulated bytes arrive by their own delays whatever the
// value.
void ScriptedBackend::SetLatencyTimer(const std::string& path, clock::Duration latency) {
  std::lock_guard lock(core_->mutex);
  core_->Get(path).latency = latency;
}

// Also takes the place of a line responder. A script from ReplyToLines is then no longer used up,
// though PendingReplies still counts what is left of it.
void ScriptedBackend::SetResponder(const std::string& path, Responder responder) {
  std::lock_guard lock(core_->mutex);
  core_->Get(path).responder = std::move(responder);
}

void ScriptedBackend::SetLineResponder(const std::string& path, LineResponder responder) {
  std::lock_guard lock(core_->mutex);
  core_->SetLineResponder(core_->Get(path), std::move(responder));
}

void ScriptedBackend::ReplyToLines(const std::string& path, std::vector<Reply> replies) {
  auto script = std::make_shared<Script>();
  script->replies.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
  std::lock_guard lock(core_->mutex);
  Adapter& adapter = core_->Get(path);
  adapter.script = script;
  core_->SetLineResponder(adapter, [script](const Bytes&) {
    std::lock_guard script_lock(script->mutex);
    if (script->replies.empty()) {
      // Lines past the end of the script get no answer: with two replies, the third line leaves
      // the reader to its timeout.
      return Reply::Silence();
    }
    Reply reply = std::move(script->replies.front());
    script->replies.pop_front();
    return reply;
  });
}

std::size_t ScriptedBackend::PendingReplies(const std::string& path) const {
  std::shared_ptr<Script> script;
  {
    // Only the shared pointer is fetched under this lock; it keeps the script alive for the count
    // below even if ReplyToLines installs another one meanwhile.
    std::lock_guard lock(core_->mutex);
    Adapter* adapter = core_->Find(path);
    script = adapter == nullptr ? nullptr : adapter->script;
  }
  if (script == nullptr) {
    return 0;
  }
  std::lock_guard script_lock(script->mutex);
  return script->replies.size();
}

void ScriptedBackend::FailNth(const std::string& path, Op op, int n, int system_error) {
  std::lock_guard lock(core_->mutex);
  Adapter& adapter = core_->Get(path);
  adapter.fail_error[Index(op)] = system_error;
  // Counted from now: after three calls, n = 1 marks the fourth. An n below 1 schedules nothing
  // but still sets the error.
  if (n >= 1) {
    adapter.fail_at[Index(op)].insert(adapter.calls[Index(op)] + static_cast<std::uint64_t>(n));
  }
}

void ScriptedBackend::FailAlways(const std::string& path, Op op, bool on, int system_error) {
  std::lock_guard lock(core_->mutex);
  Adapter& adapter = core_->Get(path);
  adapter.fail_always[Index(op)] = on;
  adapter.fail_error[Index(op)] = system_error;
}

// While it is on, reads and writes fail at once, even with bytes queued; those bytes stay and can
// be read after it is turned off.
void ScriptedBackend::HangUp(const std::string& path, bool on) {
  {
    std::lock_guard lock(core_->mutex);
    core_->Get(path).hung_up = on;
  }
  core_->changed.notify_all();
}

std::vector<std::string> ScriptedBackend::Log(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  Adapter* adapter = core_->Find(path);
  return adapter == nullptr ? std::vector<std::string>() : adapter->log;
}

std::vector<ScriptedBackend::WriteCall> ScriptedBackend::WriteCalls(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  Adapter* adapter = core_->Find(path);
  return adapter == nullptr ? std::vector<WriteCall>() : adapter->writes;
}

ScriptedBackend::Bytes ScriptedBackend::Written(const std::string& path) const {
  Bytes joined;
  // WriteCalls locks the core itself and returns a copy, so this loop runs without the lock.
  for (const WriteCall& call : WriteCalls(path)) {
    if (call.ok) {
      joined += call.bytes;
    }
  }
  return joined;
}

std::vector<ScriptedBackend::ReadCall> ScriptedBackend::ReadCalls(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  Adapter* adapter = core_->Find(path);
  return adapter == nullptr ? std::vector<ReadCall>() : adapter->reads;
}

std::size_t ScriptedBackend::Queued(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  Adapter* adapter = core_->Find(path);
  // The latest possible time makes ArrivedBy include bytes that are still on their way.
  return adapter == nullptr ? 0 : adapter->ArrivedBy(clock::TimePoint::max());
}

bool ScriptedBackend::IsOpen(const std::string& path) const {
  std::lock_guard lock(core_->mutex);
  Adapter* adapter = core_->Find(path);
  return adapter != nullptr && adapter->open;
}

// Call counters, scheduled failures and queued bytes survive, so a failure set with FailNth before
// the clearing still falls on the same call.
void ScriptedBackend::ClearRecords(const std::string& path) {
  std::lock_guard lock(core_->mutex);
  Adapter& adapter = core_->Get(path);
  adapter.log.clear();
  adapter.writes.clear();
  adapter.reads.clear();
}

std::vector<AdapterInfo> ScriptedBackend::ListAdapters() {
  std::lock_guard lock(core_->mutex);
  std::vector<AdapterInfo> adapters;
  for (const auto& adapter : core_->attached_order) {
    adapters.push_back(adapter->info);
  }
  return adapters;
}

std::unique_ptr<Port> ScriptedBackend::Open(const std::string& path, int* error) {
  std::lock_guard lock(core_->mutex);
  ++core_->opens;
  *error = ENOENT;
  auto it = core_->by_path.find(path);
  if (it == core_->by_path.end()) {
    return nullptr;
  }
  std::shared_ptr<Adapter> adapter = it->second;
  // Calls are counted for any known path, unplugged or already open ones included. For the error
  // reported, unplugged comes first, then the scripted failure, then busy.
  bool fail = adapter->ScriptedFailure(Op::kOpen);
  if (!adapter->attached || adapter->open || fail) {
    adapter->log.push_back("open failed");
    if (!adapter->attached) {
      *error = ENOENT;
    } else if (fail) {
      // A failed open must not report 0, which means success to the caller, so a scripted error of
      // 0 becomes EIO.
      const int scripted = adapter->fail_error[Index(Op::kOpen)];
      *error = scripted != 0 ? scripted : EIO;
    } else {
      *error = EBUSY;
    }
    return nullptr;
  }
  *error = 0;
  adapter->open = true;
  adapter->log.push_back("open");
  return std::make_unique<ScriptedPort>(core_, std::move(adapter));
}

std::unique_ptr<AdapterMonitor> ScriptedBackend::WatchAdapters() {
  if (!monitors_enabled_) {
    return nullptr;
  }
  auto pipe = std::make_shared<MonitorPipe>();
  std::lock_guard lock(core_->mutex);
  // Stored as a weak pointer, before the handle takes over the only owning one.
  core_->monitors.push_back(pipe);
  return std::make_unique<MonitorHandle>(std::move(pipe));
}

}  // namespace kt4::serial
