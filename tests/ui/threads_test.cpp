// Worker threads and the dialog layer: synchronous control access, ending a modal run from a worker (also
// before the run has started), message boxes from a worker, and posting while windows come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync/worker.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::Recorder;
using kt4::tests::RunModal;

constexpr int kStatus = 400;
constexpr int kThreadLog = 401;

const ControlTemplate kThreadControls[] = {
    {kStatus, ControlKind::kStatic, "Rozłączony", 5, 5, 100, 8, kNoStyle},
    {kThreadLog, ControlKind::kListBox, "", 5, 15, 100, 40, kBorder | kHidden},
};
const DialogTemplate kPanel{9201, "", "MS Shell Dlg", 8, 120, 60, kChildPanel, kThreadControls};

TEST(Workers, SetControlsThenEndTheRunTheUiThreadSitsIn) {
  Dialog dialog(kPanel);
  std::thread worker;
  std::atomic<bool> worker_saw_ui_thread{true};
  int end = RunModal(dialog, [&](Dialog& d) {
    worker = std::thread([&] {
      worker_saw_ui_thread = IsUiThread();
      d.GetDlgItem(kStatus).SetText("Połączony");
      ListBox log(&d, kThreadLog);
      for (int i = 0; i < 50; ++i) {
        log.AddString("line " + std::to_string(i));
      }
      // Reads come back synchronously with what the user-interface thread holds.
      if (d.GetDlgItem(kStatus).GetText() == "Połączony" && log.GetCount() == 50) {
        d.EndDialog(IDOK);
      } else {
        d.EndDialog(-7);
      }
    });
  });
  worker.join();
  EXPECT_FALSE(worker_saw_ui_thread);
  EXPECT_EQ(end, IDOK);
}

TEST(Workers, AWorkersEndOfItsRunTakesEffectWhenEverItComesAndNeverEndsTheNext) {
  // One panel object serves worker after worker, as the shared progress panel does. Each worker gets its
  // run's token; it may end the run before the run is on screen, and a worker that ends its run twice
  // (late, or by mistake) must not end the next worker's run.
  Dialog dialog(kPanel);
  for (int round = 0; round < 20; ++round) {
    RunToken token = dialog.PrepareModal();
    std::thread worker([&dialog, token] {
      dialog.EndRun(token, IDOK);
      dialog.EndRun(token, IDCANCEL);
    });
    if (round % 2 == 0) {
      worker.join();  // certainly before the run
    }
    EXPECT_EQ(dialog.DoModal(), IDOK) << "round " << round;
    if (worker.joinable()) {
      worker.join();
    }
    dialog.EndRun(token, 3);  // a late request of this round
  }
}

TEST(Workers, TheUiThreadJoinsAWorkerThatCallsItSynchronously) {
  Dialog dialog(kPanel);
  std::string status;
  int box = 0;
  int lines = 0;
  RunModal(dialog, [&](Dialog& d) {
    sync::Worker worker;
    ASSERT_TRUE(worker.Start([&d, &box] {
      d.GetDlgItem(kStatus).SetText("Połączony");
      ListBox(&d, kThreadLog).AddString("Check ok");
      box = d.MessageBox("Połączony", kAppTitle);
    }));
    worker.Join();  // would never return if the join did not serve the worker's calls
    EXPECT_TRUE(worker.Finished());
    status = d.GetDlgItem(kStatus).GetText();
    lines = ListBox(&d, kThreadLog).GetCount();
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(status, "Połączony");
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(box, IDOK);
  EXPECT_EQ(Recorder().boxes().size(), 1u);
}

TEST(Workers, AControlUsedAfterItsDialogHasGoneDoesNothing) {
  // The worker holds the control object of a dialog that the user-interface thread destroys meanwhile.
  auto dialog = std::make_unique<Dialog>(kPanel);
  Control status;
  RunModal(*dialog, [&](Dialog& d) {
    status = d.GetDlgItem(kStatus);
    d.EndDialog(IDOK);
  });
  dialog.reset();
  std::string text = "unchanged";
  sync::Worker worker;
  ASSERT_TRUE(worker.Start([&] {
    status.SetText("Połączony");
    text = status.GetText();
  }));
  worker.Join();
  EXPECT_EQ(text, "");
}

TEST(Workers, MessageBoxFromAWorkerRunsOnTheUiThreadAndWaits) {
  Dialog dialog(kPanel);
  std::thread worker;
  std::atomic<bool> box_on_ui_thread{false};
  Recorder().on_box = [&](const kt4::tests::RecordingServices::Box&) { box_on_ui_thread = IsUiThread(); };
  WindowHandle owner = 0;
  RunModal(dialog, [&](Dialog& d) {
    owner = d.GetSafeHwnd();
    worker = std::thread([&] {
      int answer = d.MessageBox("Połączony", kAppTitle);
      d.EndDialog(answer);
    });
  });
  worker.join();
  EXPECT_TRUE(box_on_ui_thread);
  auto boxes = Recorder().boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].caption, "KT4Config");
  EXPECT_EQ(boxes[0].text, "Połączony");
}

constexpr MessageId kTick = kWmApp + 2;

class CountingDialog : public Dialog {
 public:
  CountingDialog() : Dialog(kPanel) {
    MapMessage(kTick, [this](std::uintptr_t, std::intptr_t) {
      ++received;
      return 0;
    });
  }
  int received = 0;
};

TEST(Workers, PostingWhileWindowsComeAndGoNeverReachesAWindowThatIsGone) {
  std::atomic<WindowHandle> target{0};
  std::atomic<bool> stop{false};
  std::atomic<int> delivered_posts{0};
  std::thread poster([&] {
    while (!stop) {
      if (PostMessage(target.load(), kTick, 0, 0)) {
        ++delivered_posts;
      }
    }
  });
  int received = 0;
  for (int round = 0; round < 30; ++round) {
    CountingDialog dialog;
    RunModal(dialog, [&](Dialog& d) {
      target = d.GetSafeHwnd();
      kt4::tests::Pump(std::chrono::milliseconds(2));
      d.EndDialog(IDOK);
    });
    received += dialog.received;
  }
  stop = true;
  poster.join();
  EXPECT_GT(delivered_posts.load(), 0);
  EXPECT_LE(received, delivered_posts.load());
}

}  // namespace
}  // namespace kt4::ui
