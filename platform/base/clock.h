// The clock service: every sleep and every time-out of the program goes through here.
//
// The program's waits are long on purpose (7.5 s replies, 500 ms polls, 1 s serial reads). Code keeps
// those spans as the nominal constants they are, and asks this service to turn them into real waits.
// The program itself always runs on real time. Tests choose one of two other modes:
//  - sped-up time: real spans are nominal / factor, so forty polls take a fraction of the wall time;
//  - virtual time: nothing waits for real. Sleeps and deadlines move a simulated clock, so that "six
//    attempts of a 1000 ms read and a 100 ms pause" or "forty polls" are counted exactly whatever the
//    load of the machine. A wait for something outside the caller (a socket, a serial port) first lets
//    the in-process peers settle (see AddSettleHook), then looks without blocking, and when nothing is
//    there moves the clock on to the end of the wait.
#pragma once

#include <chrono>
#include <functional>

namespace kt4::clock {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Real spans become nominal span / factor. factor >= 1; a value below 1 is taken as 1. Leaves virtual time.
void SetSpeedup(double factor);
double Speedup();

// Switches virtual time on (the simulated clock starts at the current real time) or back to real time
// at speed 1. Tests only; switch while no other thread is waiting on the clock.
void UseVirtualTime(bool on);
bool IsVirtual();

// The real length of a nominal span (the span itself in virtual time).
Duration Real(Duration nominal);
// The time point at which a nominal span starting now ends.
TimePoint Deadline(Duration nominal);
// Real now, or the simulated now in virtual time.
TimePoint Now();
// Sleeps for the nominal span (scaled), retrying after signals. In virtual time it moves the clock on at
// once and returns.
void Sleep(Duration nominal);

// Virtual time only (no effect otherwise): moves the simulated clock on to `when` unless it is there
// already. Several threads may move it; it never goes back.
void AdvanceTo(TimePoint when);

// In-process peers of a test (simulated converters) register a hook that returns once the peer has
// handled everything that reached it so far and sent what it had to send by the current (virtual) time.
// Waits for outside events call Settle() in virtual time before they look. Gives an id for removal.
int AddSettleHook(std::function<void()> hook);
// Returns once the hook is not running on any thread; it never runs again. A hook must not remove itself.
void RemoveSettleHook(int id);
// Runs every registered hook. Any thread; the hooks run on the caller's thread, one run of a hook at a
// time.
void Settle();

// A one-shot timer with a due time, like a waitable timer that is armed once and then polled.
class OneShotTimer {
 public:
  void Arm(Duration nominal) {
    due_ = Deadline(nominal);
    armed_ = true;
  }
  bool Fired() const { return armed_ && Now() >= due_; }
  // Time left until the due time on the clock's own scale (zero once fired, or when not armed).
  Duration Remaining() const;

 private:
  TimePoint due_{};
  bool armed_ = false;
};

}  // namespace kt4::clock
