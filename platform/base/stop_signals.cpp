#include "platform/base/stop_signals.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <iterator>

namespace kt4 {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler, which may run on any thread at any moment: a lock-free atomic is the one
// kind of shared state it may touch.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The dispositions before the scope, put back at its end; the main thread alone reads and writes them.
struct sigaction previous[std::size(kStopSignals)];

void NoteSignal(int signal) {
  int none = 0;
  received.compare_exchange_strong(none, signal);
}

}  // namespace

StopSignals::StopSignals() {
  received.store(0);
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume: the command sees the note at its next look, not as a failed write.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &action, &previous[i]);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &previous[i], nullptr);
  }
  received.store(0);
}

int StopSignals::Received() {
  return received.load();
}

int StopSignals::ExitStatus(int signal) {
  return 128 + signal;
}

const char* StopSignals::Name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "another signal";
  }
}

}  // namespace kt4
