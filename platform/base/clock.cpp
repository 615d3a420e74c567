#include "platform/base/clock.h"

#include <atomic>
#include <thread>

namespace kt4::clock {
namespace {
std::atomic<double> speedup{1.0};
}

void SetSpeedup(double factor) {
  speedup.store(factor < 1.0 ? 1.0 : factor);
}

double Speedup() {
  return speedup.load();
}

Duration Real(Duration nominal) {
  double factor = speedup.load();
  if (factor == 1.0) {
    return nominal;
  }
  return Duration(static_cast<Duration::rep>(static_cast<double>(nominal.count()) / factor));
}

TimePoint Now() {
  return std::chrono::steady_clock::now();
}

TimePoint Deadline(Duration nominal) {
  return Now() + Real(nominal);
}

void Sleep(Duration nominal) {
  // sleep_until resumes after signals until the time point is reached.
  std::this_thread::sleep_until(Deadline(nominal));
}

Duration OneShotTimer::Remaining() const {
  if (!armed_) {
    return Duration::zero();
  }
  auto now = Now();
  return now >= due_ ? Duration::zero() : std::chrono::duration_cast<Duration>(due_ - now);
}

}  // namespace kt4::clock
