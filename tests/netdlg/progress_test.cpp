// The busy panel of the USB road: its bar, its run that only a worker's Close ends, and its reuse.
#include <gtest/gtest.h>

#include <thread>

#include "netdlg/progress.h"
#include "platform/sync/worker.h"
#include "res/resource.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
using kt4::tests::RunModal;
using kt4::ui::Dialog;
using kt4::ui::ProgressBar;

int Position(Dialog& d) {
  return ProgressBar(&d, res::IDC_PROGRESS_BAR).GetPos();
}

TEST(ProgressPanel, TheBarStartsAtOneThenFollowsTheTicksAndStaysFull) {
  CProgres panel;
  panel.SetTimerPeriod(1000000);  // no real tick during the test: the test ticks
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    kt4::ui::RunToken run = panel.PrepareModal();
    std::vector<int> positions;
    RunModal(panel, [&](Dialog& d) {
      positions.push_back(Position(d));
      for (int tick = 0; tick < 150; ++tick) {
        panel.Tick();
        if (tick < 3 || tick == 99 || tick == 100 || tick == 149) {
          positions.push_back(Position(d));
        }
      }
      panel.Close(run);
    });
    // Each opening starts again, however far the last one got.
    EXPECT_EQ(positions, (std::vector<int>{1, 0, 1, 2, 99, 100, 100}));
    EXPECT_EQ(g_nProgressTick, 150);
  }
}

TEST(ProgressPanel, TicksEveryTenMillisecondsUnlessToldOtherwise) {
  CProgres panel;
  EXPECT_EQ(panel.m_nTimerPeriod, 10);
  kt4::ui::RunToken run = panel.PrepareModal();
  RunModal(panel, [&](Dialog&) {
    EXPECT_TRUE(kt4::tests::WaitUntil([] { return g_nProgressTick >= 3; })) << "the timer ticks by itself";
    panel.Close(run);
  });
}

TEST(ProgressPanel, AWorkersCloseEndsItsOwnRunOnly) {
  // The shared panel serves one worker after another; each closes the run it was started for, sometimes
  // before the panel is on screen, and a second (late) close must not end the next worker's run.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    kt4::ui::RunToken run = g_progressDlg.PrepareModal();
    kt4::sync::Worker worker;
    ASSERT_TRUE(worker.Start([run] {
      g_progressDlg.Close(run);
      g_progressDlg.Close(run);
    }));
    if (round % 2 == 0) {
      worker.Join();
    }
    EXPECT_EQ(g_progressDlg.DoModal(), kt4::ui::IDOK);
    worker.Join();
  }
  // A late close of the last run leaves the next one running until its own worker ends it.
  kt4::ui::RunToken previous = g_progressDlg.PrepareModal();
  g_progressDlg.Close(previous);
  EXPECT_EQ(g_progressDlg.DoModal(), kt4::ui::IDOK);
  kt4::ui::RunToken next = g_progressDlg.PrepareModal();
  bool was_open = false;
  RunModal(g_progressDlg, [&](Dialog& d) {
    g_progressDlg.Close(previous);
    kt4::tests::Pump(std::chrono::milliseconds(20));
    was_open = d.HasWindow();
    g_progressDlg.Close(next);
  });
  EXPECT_TRUE(was_open);
}

}  // namespace
