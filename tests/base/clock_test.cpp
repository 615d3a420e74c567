// The clock service: sped-up time, virtual time and the settle hooks of in-process peers.
#include "platform/base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/gate.h"

namespace kt4 {
namespace {

using namespace std::chrono_literals;

// Runs the clock service through real time, real time shortened by a factor, and virtual time that
// moves only when the program moves it. Timers and deadlines follow the same clock as Sleep and
// AdvanceTo, so the tests move time and then look at what has fallen due. The clock's mode
// outlives a test, which is why the fixture resets it after each one. The last two tests cover
// settle hooks, whose callbacks refer to local variables and so must be removed before those go
// away.
class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { clock::SetSpeedup(1); }
};

TEST_F(ClockTest, SpeedupShortensRealWaitsButNotNominalOnes) {
  clock::SetSpeedup(1000);
  EXPECT_EQ(clock::Real(7500ms), 7500us);
  clock::OneShotTimer timer;
  EXPECT_FALSE(timer.Fired()) << "not armed";
  timer.Arm(7500ms);
  EXPECT_FALSE(timer.Fired());
  // The nominal 10 s exceeds the timer's 7.5 s, and both shrink by the same factor, so the timer
  // is due on return.
  clock::Sleep(10s);  // 10 ms of wall time
  EXPECT_TRUE(timer.Fired());
  // Remaining stops at zero instead of going negative once the deadline is past.
  EXPECT_EQ(timer.Remaining(), clock::Duration::zero());
  clock::SetSpeedup(0.5);  // never slower than real time
  EXPECT_EQ(clock::Speedup(), 1.0);
  EXPECT_EQ(clock::Real(200ms), 200ms);
}

TEST_F(ClockTest, VirtualTimeMovesOnlyWhenSleepsAndWaitsMoveIt) {
  clock::UseVirtualTime(true);
  ASSERT_TRUE(clock::IsVirtual());
  const clock::TimePoint start = clock::Now();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(clock::Now(), start) << "real time passing does not move it";
  EXPECT_EQ(clock::Real(7500ms), 7500ms);
  EXPECT_EQ(clock::Deadline(500ms), start + 500ms);

  clock::OneShotTimer timer;
  timer.Arm(7500ms);
  EXPECT_EQ(timer.Remaining(), 7500ms);
  // 37 polls of 200 ms make 7400 ms, which leaves 100 ms of the 7500. The sleep after the loop
  // lands exactly on the deadline, and that already counts as fired.
  for (int poll = 0; poll < 37; ++poll) {
    clock::Sleep(200ms);
  }
  EXPECT_FALSE(timer.Fired());
  EXPECT_EQ(timer.Remaining(), 100ms);
  clock::Sleep(100ms);
  EXPECT_TRUE(timer.Fired());
  EXPECT_EQ(clock::Now() - start, 7500ms);

  // AdvanceTo takes a point in time, not a step: from 7.5 s this moves the clock by 2.5 s.
  clock::AdvanceTo(start + 10s);
  EXPECT_EQ(clock::Now() - start, 10s);
  clock::AdvanceTo(start + 1s);
  EXPECT_EQ(clock::Now() - start, 10s) << "it never goes back";
}

TEST_F(ClockTest, SeveralThreadsMoveTheVirtualClockToTheLatestPoint) {
  clock::UseVirtualTime(true);
  const clock::TimePoint start = clock::Now();
  std::vector<std::thread> threads;
  for (int i = 1; i <= 8; ++i) {
    threads.emplace_back([start, i] {
      for (int step = 1; step <= 1000; ++step) {
        // Threads overtake each other, so many of these points are already past when they arrive.
        // The furthest is step 1000 of thread 8, at 8000 ms; a late, smaller point that overwrote
        // it would leave the clock short.
        clock::AdvanceTo(start + std::chrono::milliseconds(step * i));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(clock::Now() - start, 8000ms);
}

TEST_F(ClockTest, LeavingVirtualTimeGivesRealTimeBack) {
  clock::UseVirtualTime(true);
  // Puts the virtual clock far ahead, so that an offset carried over into real time would break
  // the 500 s limit below.
  clock::AdvanceTo(clock::Now() + 1000s);
  clock::UseVirtualTime(false);
  EXPECT_FALSE(clock::IsVirtual());
  const auto real = std::chrono::steady_clock::now();
  EXPECT_LT(clock::Now() - real, 500s);
  const clock::TimePoint before = clock::Now();
  clock::AdvanceTo(before + 1000s);  // no effect on real time
  EXPECT_LT(clock::Now() - before, 500s);

  clock::UseVirtualTime(true);
  // Virtual time has to be on before this call, or the check after it would prove nothing.
  clock::SetSpeedup(10);
  EXPECT_FALSE(clock::IsVirtual()) << "a speed-up leaves virtual time";
}

TEST_F(ClockTest, SettleRunsEveryHookUntilItIsRemoved) {
  std::vector<int> runs;
  const int first = clock::AddSettleHook([&] { runs.push_back(1); });
  const int second = clock::AddSettleHook([&] { runs.push_back(2); });
  EXPECT_NE(first, second);
  clock::Settle();
  EXPECT_EQ(runs, (std::vector<int>{1, 2}));
  clock::RemoveSettleHook(first);
  clock::RemoveSettleHook(first);  // a second removal does nothing
  clock::Settle();
  // Only the second hook ran this time, adding one more 2.
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 2}));
  clock::RemoveSettleHook(second);
  clock::Settle();
  EXPECT_EQ(runs.size(), 3u);
}

TEST_F(ClockTest, RemovingAHookWaitsForItsRunOnAnotherThread) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  // The hook reports that it has been entered and then stays inside until released, which holds
  // the Settle call open while another thread tries to remove it.
  const int hook = clock::AddSettleHook([&] {
    ++runs;
    inside = true;
    while (!release) {
      std::this_thread::yield();
    }
  });
  std::thread settler([] { clock::Settle(); });
  if (!tests::HoldsWithin([&] { return inside.load(); })) {
    ADD_FAILURE() << "a Settle on another thread never ran the hook";
    // Release comes before the join, since a hook that starts late would otherwise spin forever
    // and the join would never return.
    release = true;
    settler.join();
    clock::RemoveSettleHook(hook);
    return;
  }
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    clock::RemoveSettleHook(hook);
    removed = true;
  });
  // Gives the remover time to return too early. The hook cannot finish in this interval, because
  // release is still false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed) << "the hook still runs: its peer must not go away yet";
  release = true;
  if (!tests::HoldsWithin([&] { return removed.load(); })) {
    // Both threads are stuck, and may not be left behind: the process ends with the failure.
    ADD_FAILURE() << "RemoveSettleHook did not return once the hook's run had ended";
    std::abort();
  }
  remover.join();
  settler.join();
  EXPECT_TRUE(removed);
  // With the hook removed, another Settle must leave the count at the one run made by the settler
  // thread.
  clock::Settle();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kt4
