// The main window's list with many converters, offscreen: the time to list 20 000 of them, and to empty
// the list again by "Odśwież listę" and by closing the window, each beside its limit; and the refresh as the
// user has it, with the stop of the running search that it waits for. Emptying the list
// once removed the rows one at a time (each removal laying out every row left): quadratic, 5.5 s of a
// frozen window at 20 000 rows. The records reach the window through the discovery client's own queue,
// so the window takes them as it takes a search's (the search itself runs on 127.0.0.1 against a
// simulator that answers nothing).
//
//   build/bench/main_list_bench [rows] [rounds]
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addp/context.h"
#include "app/main_dlg.h"
#include "bench/bench_row.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// The rows of a large site, and how long emptying them may take: well under a fifth of a second, so
// that a refresh or closing the window never feels like a hang.
constexpr int kDefaultRows = 20000;
constexpr double kLimitMs = 200;
constexpr double kGoalMs = 50;

double Milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

using kt4::bench::Median;

AddpContext* made_context = nullptr;
AddpContext* RememberingInit(std::uint32_t magic) {
  made_context = AddpInit(magic);
  return made_context;
}

// Queues `rows` records as a search's replies would.
void QueueRecords(AddpContext* context, int rows) {
  for (int i = 0; i < rows; ++i) {
    std::unique_ptr<kt4::addp::AddpReply> reply = kt4::addp::NewRecord(kAddpMagic);
    AddpDevice& device = reply->device;
    device.fields = kAddpFieldMac | kAddpFieldIp | kAddpFieldNetworkName | kAddpFieldDeviceName;
    const std::uint8_t mac[6] = {0x00,
                                 0x40,
                                 0x9d,
                                 static_cast<std::uint8_t>(i >> 16),
                                 static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i)};
    std::memcpy(device.mac, mac, sizeof mac);
    const std::uint8_t ip[4] = {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                static_cast<std::uint8_t>(i)};
    std::memcpy(&device.ip, ip, sizeof ip);
    std::snprintf(device.network_name, sizeof device.network_name, "hala-%d", i);
    std::snprintf(device.device_name, sizeof device.device_name, "%s", "Digi Connect ME");
    context->devices.Append(std::move(reply));
  }
}

// Lets the window take the queued records, as the search worker's notification has it do.
double ListRows(kt4::ui::Dialog& d, int rows) {
  kt4::ui::ListView list(&d, kt4::res::IDC_CONVERTER_LIST);
  // A search that starts discards the records waiting: the refresh's search starts first.
  while (!made_context->searching) {
    QCoreApplication::processEvents();
  }
  QueueRecords(made_context, rows);
  const Clock::time_point start = Clock::now();
  d.PostMessage(WM_ADDP_DONE, 0, 0);
  while (list.GetItemCount() < rows) {
    QCoreApplication::processEvents();
  }
  return Milliseconds(Clock::now() - start);
}

void Print(const char* what, int rows, double ms, bool limited) {
  if (!limited) {
    std::printf("%-38s %6d rows %9.1f ms\n", what, rows, ms);
    return;
  }
  std::printf("%-38s %6d rows %9.1f ms   limit %.0f ms   ratio %.2f   goal <= %.0f ms   %s\n", what, rows, ms,
              kLimitMs, ms / kLimitMs, kGoalMs,
              ms > kLimitMs ? "OVER" : (ms > kGoalMs ? "ok (not the goal)" : "ok"));
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRows;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kt4-bench-XXXXXX"));
  ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);  // nothing of the user's settings
  QDir().mkpath(home.path() + QStringLiteral("/runtime"));
  ::setenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
  ::chmod((home.path() + QStringLiteral("/runtime")).toLocal8Bit().constData(), 0700);

  // The window's searches go to a simulator on 127.0.0.1 that has no converters.
  kt4::tests::PinDiscoveryToLoopback();
  kt4::sim::ResponderOptions options;
  options.port = 0;
  kt4::sim::DiscoveryResponder responder(options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "main_list_bench: simulator: %s\n", error.c_str());
    return 1;
  }
  kt4::tests::UseDiscoveryPort(responder.Port());

  kt4::ui::Application application(argc, argv);
  std::vector<double> list_ms, whole_refresh_ms, refresh_ms, stop_ms;
  double close_ms = 0;
  Clock::time_point close_start{};
  CMainDlg dialog(RememberingInit);
  kt4::ui::test_hooks::SetModalStartObserver([&](kt4::ui::Dialog& d) {
    kt4::ui::Button refresh(&d, kt4::res::IDC_REFRESH_LIST);
    for (int round = 0; round < rounds; ++round) {
      // As the user has it: the click stops the search, empties the list and shows the searching row.
      list_ms.push_back(ListRows(d, rows));
      Clock::time_point start = Clock::now();
      refresh.Click();
      whole_refresh_ms.push_back(Milliseconds(Clock::now() - start));
      // The list's part alone: the search stopped first.
      list_ms.push_back(ListRows(d, rows));
      start = Clock::now();
      AddpStopSearch(made_context);
      stop_ms.push_back(Milliseconds(Clock::now() - start));
      start = Clock::now();
      refresh.Click();
      refresh_ms.push_back(Milliseconds(Clock::now() - start));
    }
    list_ms.push_back(ListRows(d, rows));
    AddpStopSearch(made_context);
    close_start = Clock::now();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  dialog.DoModal();
  close_ms = Milliseconds(Clock::now() - close_start);
  kt4::ui::test_hooks::SetModalStartObserver(nullptr);

  std::printf("the main window's list, offscreen; medians of %d rounds\n\n", rounds);
  Print("listing them", rows, Median(list_ms), false);
  Print("refresh: emptying the list", rows, Median(refresh_ms), true);
  Print("closing the window: emptying it", rows, close_ms, true);
  Print("refresh as clicked, search stop too", rows, Median(whole_refresh_ms), true);
  std::printf("%-38s %22.1f ms   (the stop wakes the search worker's wait)\n", "the search's stop alone",
              Median(stop_ms));
  std::printf("%-38s %22.2f\n", "emptying / listing", Median(refresh_ms) / Median(list_ms));
  return 0;
}
