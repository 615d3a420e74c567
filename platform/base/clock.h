// The clock service: every sleep and every time-out of the program goes through here.
//
// The program's waits are long on purpose (7.5 s replies, 500 ms polls, 1 s serial reads). Code keeps
// those spans as the nominal constants they are, and asks this service to turn them into real waits.
// Tests may speed the clock up, so that forty restart polls or six login attempts count the same polls
// and attempts in a fraction of the wall time. Production never changes the speed (it stays 1).
#pragma once

#include <chrono>

namespace kt4::clock {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Real spans become nominal span / factor. factor >= 1; a value below 1 is taken as 1.
void SetSpeedup(double factor);
double Speedup();

// The real length of a nominal span.
Duration Real(Duration nominal);
// The real time point at which a nominal span starting now ends.
TimePoint Deadline(Duration nominal);
TimePoint Now();
// Sleeps for the nominal span (scaled), retrying after signals.
void Sleep(Duration nominal);

// A one-shot timer with a due time, like a waitable timer that is armed once and then polled.
class OneShotTimer {
 public:
  void Arm(Duration nominal) {
    due_ = Deadline(nominal);
    armed_ = true;
  }
  bool Fired() const { return armed_ && Now() >= due_; }
  // Real time left until the due time (zero once fired, or when not armed).
  Duration Remaining() const;

 private:
  TimePoint due_{};
  bool armed_ = false;
};

}  // namespace kt4::clock
