#include "sim/console_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "sim/console_session.h"

namespace kt4::sim {
namespace {

// How long the thread sleeps with nothing to do; Stop() wakes it at once anyway.
constexpr int kIdleWaitMs = 1000;
// Start bit, eight data bits, stop bit.
constexpr long long kBitsPerByte = 10;
constexpr std::size_t kReadChunk = 4096;
// Output that the program does not read piles up here; past this, new output is dropped, as a module's
// full transmit buffer would drop it.
constexpr std::size_t kMaxQueuedBytes = 1 << 20;

}  // namespace

struct ConsoleEmulator::Impl {
  explicit Impl(ConsoleOptions o) : options(std::move(o)), session(options) {}

  void Log(const std::string& line) const {
    if (options.log) {
      options.log(line);
    }
  }

  bool OpenTerminal(std::string* error);
  void CloseTerminal();
  void Run();

  // Set by the constructor, read-only afterwards.
  const ConsoleOptions options;

  // Start and Stop against each other.
  std::mutex lifecycle;
  std::thread thread;
  // The thread's while it runs: opened by Start before it, closed by Stop after it, or by the thread
  // itself when it hangs up.
  int master = -1;
  int slave = -1;  // the emulator's own descriptor of the terminal side, which keeps the terminal alive
  int wake = -1;   // eventfd that Stop writes to end the thread's wait
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<std::uint64_t> bytes_in{0};
  std::atomic<std::uint64_t> bytes_out{0};

  // Guards everything below: the thread feeds the session, callers read and change it.
  mutable std::mutex mutex;
  mutable std::condition_variable line_recorded;
  ConsoleSession session;
  std::string path;
};

bool ConsoleEmulator::Impl::OpenTerminal(std::string* error) {
  // Reads errno before anything else can change it.
  auto fail = [&](const std::string& step) {
    const int code = errno;
    if (error != nullptr) {
      *error = step + ": " + std::strerror(code);
    }
    CloseTerminal();
    return false;
  };
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) {
    return fail("posix_openpt");
  }
  if (::grantpt(master) != 0) {
    return fail("grantpt");
  }
  if (::unlockpt(master) != 0) {
    return fail("unlockpt");
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) {
    return fail("ptsname");
  }
  slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    return fail(std::string("open ") + name);
  }
  // Raw before anyone else opens it: a program that opens the port and reads at once must not meet a
  // cooked line discipline that turns CR into LF or echoes on its own.
  termios mode{};
  if (::tcgetattr(slave, &mode) != 0) {
    return fail("tcgetattr");
  }
  ::cfmakeraw(&mode);
  ::cfsetspeed(&mode, B9600);
  if (::tcsetattr(slave, TCSANOW, &mode) != 0) {
    return fail("tcsetattr");
  }
  wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    return fail("eventfd");
  }
  std::lock_guard lock(mutex);
  path = name;
  return true;
}

void ConsoleEmulator::Impl::CloseTerminal() {
  for (int* fd : {&master, &slave, &wake}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
}

// The emulator's thread: one loop that reads what the program types and gives out the console's output,
// paced as a serial line when a speed is set. Reading and writing share the queue and the line's timing
// (its locals), so the two halves stay in one function.
void ConsoleEmulator::Impl::Run() {
  struct Pending {
    std::string bytes;
    std::size_t sent = 0;
    clock::TimePoint due;
  };
  std::deque<Pending> queue;
  std::size_t queued = 0;
  clock::TimePoint last_due{};
  std::vector<char> buffer(kReadChunk);
  // A paced line sends one byte per byte time; `line_free` is when it has sent the last byte so far.
  const bool paced = options.baud > 0;
  const clock::Duration byte_time =
      paced ? clock::Duration(std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000LL / options.baud))
            : clock::Duration::zero();
  clock::TimePoint line_free{};
  // When the first byte of the front of the queue reaches the program.
  auto next_arrival = [&] {
    const Pending& front = queue.front();
    return paced ? std::max(line_free, front.due) + clock::Real(byte_time) : front.due;
  };

  // Stopped before the terminal closes: whoever sees the hang-up also sees Running() false.
  auto hang_up = [&](const std::string& why) {
    running = false;
    Log("hang-up: " + why);
    ::close(master);
    ::close(slave);
    master = -1;
    slave = -1;
  };

  while (!stopping.load()) {
    auto now = clock::Now();
    const bool due = !queue.empty() && next_arrival() <= now;
    timespec wait{kIdleWaitMs / 1000, 0};
    if (!queue.empty() && !due) {
      const auto left = std::chrono::ceil<std::chrono::nanoseconds>(next_arrival() - now).count();
      const auto capped = std::clamp<std::int64_t>(left, 1, std::int64_t{kIdleWaitMs} * 1'000'000);
      wait = {static_cast<time_t>(capped / 1'000'000'000), static_cast<long>(capped % 1'000'000'000)};
    }
    pollfd watched[2] = {{master, static_cast<short>(POLLIN | (due ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
    if (::ppoll(watched, 2, &wait, nullptr) < 0) {
      if (errno == EINTR) {
        continue;
      }
      Log(std::string("poll failed: ") + std::strerror(errno));
      running = false;
      break;
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n > 0) {
        bytes_in += static_cast<std::uint64_t>(n);
        ConsoleEffects effects;
        {
          std::lock_guard lock(mutex);
          const std::size_t before = session.Lines().size();
          session.Feed({buffer.data(), static_cast<std::size_t>(n)}, effects);
          if (session.Lines().size() != before) {
            line_recorded.notify_all();
          }
        }
        for (const std::string& line : effects.log) {
          Log(line);
        }
        if (effects.hang_up) {
          hang_up("fault on demand");
          return;
        }
        for (ConsoleOutput& out : effects.output) {
          if (queued + out.bytes.size() > kMaxQueuedBytes) {
            Log("output dropped: the program reads nothing");
            continue;
          }
          // A serial line keeps its order: output due earlier never overtakes a delayed reply.
          last_due = std::max(clock::Deadline(out.delay), last_due);
          queued += out.bytes.size();
          queue.push_back({std::move(out.bytes), 0, last_due});
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Not while the emulator holds the terminal side open; never spin on it all the same.
        hang_up(n == 0 ? "end of file" : std::string("read failed: ") + std::strerror(errno));
        return;
      }
    }
    now = clock::Now();
    while (!queue.empty() && next_arrival() <= now) {
      Pending& p = queue.front();
      std::size_t ready = p.bytes.size() - p.sent;
      clock::TimePoint start{};
      if (paced) {
        // The bytes whose last bit has arrived by now, one byte time apart from the line's start.
        start = std::max(line_free, p.due);
        const auto elapsed = (now - start) / clock::Real(byte_time);
        ready = std::min<std::size_t>(ready, static_cast<std::size_t>(elapsed));
      }
      // Counted before they can reach the program, so that whoever has read them sees them counted.
      bytes_out += ready;
      const ssize_t n = ::write(master, p.bytes.data() + p.sent, ready);
      bytes_out -= ready - static_cast<std::size_t>(std::max<ssize_t>(n, 0));
      if (n > 0) {
        p.sent += static_cast<std::size_t>(n);
        if (paced) {
          line_free = start + n * clock::Real(byte_time);
        }
        if (p.sent == p.bytes.size()) {
          queued -= p.bytes.size();
          queue.pop_front();
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // the terminal side's buffer is full: the next poll waits until it takes more
      }
    }
  }
}

ConsoleEmulator::ConsoleEmulator(ConsoleOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ConsoleEmulator::~ConsoleEmulator() {
  Stop();
}

bool ConsoleEmulator::Start(std::string* error) {
  std::lock_guard life(impl_->lifecycle);
  if (impl_->running.load()) {
    if (error != nullptr) {
      *error = "already running";
    }
    return false;
  }
  if (impl_->thread.joinable()) {  // ended by a hang-up
    impl_->thread.join();
    impl_->CloseTerminal();
  }
  if (!impl_->OpenTerminal(error)) {
    return false;
  }
  impl_->stopping = false;
  impl_->running = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  return true;
}

void ConsoleEmulator::Stop() {
  std::lock_guard life(impl_->lifecycle);
  if (!impl_->thread.joinable()) {
    return;
  }
  impl_->stopping = true;
  std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  impl_->thread.join();
  impl_->CloseTerminal();
  impl_->running = false;
}

bool ConsoleEmulator::Restart(std::string* error) {
  Stop();
  return Start(error);
}

std::uint64_t ConsoleEmulator::BytesReceived() const {
  return impl_->bytes_in.load();
}

std::uint64_t ConsoleEmulator::BytesSent() const {
  return impl_->bytes_out.load();
}

std::uint64_t ConsoleEmulator::LinesTaken() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session.LinesTaken();
}

bool ConsoleEmulator::Running() const {
  return impl_->running.load();
}

std::string ConsoleEmulator::SlavePath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->path;
}

std::string ConsoleEmulator::AdapterEntry() const {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", kAdapterVendorId, kAdapterProductId);
  return SlavePath() + "|" + impl_->options.description + "|" + ids;
}

ConsoleSettings ConsoleEmulator::Settings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session.Settings();
}

void ConsoleEmulator::SetSettings(const ConsoleSettings& settings) {
  std::lock_guard lock(impl_->mutex);
  impl_->session.SetSettings(settings);
}

ConsoleStage ConsoleEmulator::Stage() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session.Stage();
}

void ConsoleEmulator::SetLoggedIn(bool logged_in) {
  std::lock_guard lock(impl_->mutex);
  impl_->session.SetLoggedIn(logged_in);
}

unsigned ConsoleEmulator::Reboots() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session.Reboots();
}

void ConsoleEmulator::InjectFault(const ConsoleFault& fault) {
  if (fault.replies && *fault.replies == 0) {
    return;  // spoils nothing
  }
  std::lock_guard lock(impl_->mutex);
  impl_->session.InjectFault(fault);
}

void ConsoleEmulator::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->session.ClearFaults();
}

std::vector<ReceivedLine> ConsoleEmulator::Lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->session.Lines();
}

void ConsoleEmulator::ClearLines() {
  std::lock_guard lock(impl_->mutex);
  impl_->session.ClearLines();
}

bool ConsoleEmulator::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->line_recorded.wait_for(lock, timeout, [&] { return impl_->session.Lines().size() >= count; });
}

}  // namespace kt4::sim
