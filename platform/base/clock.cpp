#include "platform/base/clock.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kt4::clock {
namespace {

std::atomic<double> speedup{1.0};
std::atomic<bool> virtual_mode{false};
// The simulated now, as a count of the steady clock's ticks; only meaningful in virtual time.
std::atomic<TimePoint::rep> virtual_now{0};

// A registered hook. `running` is held while the hook runs, so that a removal can wait for a run in
// progress; `removed` (guarded by `running`) keeps a copy taken before the removal from running later.
struct Hook {
  std::function<void()> body;
  std::mutex running;
  bool removed = false;
};

// Guarded by hooks_mutex. Hooks are copied out before they run, so that a hook may take its own locks
// (and a peer may register or remove other hooks) without meeting this one.
std::mutex hooks_mutex;
std::map<int, std::shared_ptr<Hook>> hooks;
int next_hook_id = 1;

}  // namespace

void SetSpeedup(double factor) {
  virtual_mode.store(false);
  speedup.store(factor < 1.0 ? 1.0 : factor);
}

double Speedup() {
  return speedup.load();
}

void UseVirtualTime(bool on) {
  speedup.store(1.0);
  virtual_now.store(std::chrono::steady_clock::now().time_since_epoch().count());
  virtual_mode.store(on);
}

bool IsVirtual() {
  return virtual_mode.load();
}

Duration Real(Duration nominal) {
  double factor = speedup.load();
  if (factor == 1.0 || virtual_mode.load()) {
    return nominal;
  }
  return Duration(static_cast<Duration::rep>(static_cast<double>(nominal.count()) / factor));
}

TimePoint Now() {
  if (virtual_mode.load()) {
    return TimePoint(TimePoint::duration(virtual_now.load()));
  }
  return std::chrono::steady_clock::now();
}

TimePoint Deadline(Duration nominal) {
  return Now() + std::chrono::duration_cast<TimePoint::duration>(Real(nominal));
}

void AdvanceTo(TimePoint when) {
  if (!virtual_mode.load()) {
    return;
  }
  TimePoint::rep target = when.time_since_epoch().count();
  TimePoint::rep current = virtual_now.load();
  while (current < target && !virtual_now.compare_exchange_weak(current, target)) {
  }
}

void Sleep(Duration nominal) {
  if (virtual_mode.load()) {
    AdvanceTo(Deadline(nominal));
    std::this_thread::yield();
    return;
  }
  // sleep_until resumes after signals until the time point is reached.
  std::this_thread::sleep_until(Deadline(nominal));
}

int AddSettleHook(std::function<void()> hook) {
  auto entry = std::make_shared<Hook>();
  entry->body = std::move(hook);
  std::lock_guard lock(hooks_mutex);
  int id = next_hook_id++;
  hooks.emplace(id, std::move(entry));
  return id;
}

void RemoveSettleHook(int id) {
  std::shared_ptr<Hook> removed;
  {
    std::lock_guard lock(hooks_mutex);
    auto it = hooks.find(id);
    if (it == hooks.end()) {
      return;
    }
    removed = std::move(it->second);
    hooks.erase(it);
  }
  // A Settle() on another thread may have copied the hook already: wait for its run to end, and keep it
  // from starting one, so that the peer may go away once this returns.
  std::lock_guard running(removed->running);
  removed->removed = true;
}

void Settle() {
  std::vector<std::shared_ptr<Hook>> to_run;
  {
    std::lock_guard lock(hooks_mutex);
    for (const auto& [id, hook] : hooks) {
      to_run.push_back(hook);
    }
  }
  for (const auto& hook : to_run) {
    std::lock_guard running(hook->running);
    if (!hook->removed) {
      hook->body();
    }
  }
}

Duration OneShotTimer::Remaining() const {
  if (!armed_) {
    return Duration::zero();
  }
  auto now = Now();
  return now >= due_ ? Duration::zero() : std::chrono::duration_cast<Duration>(due_ - now);
}

}  // namespace kt4::clock
