// How fast the USB road is against the time its bytes take on the wire, in real time, against the
// simulator's console on pseudo-terminals paced as a serial line (kt4sim --usb --baud):
//  - each kt4ctl USB command (connect and read = usb show, info network, set --profile, load) and the
//    restart, at 9600 and 115200 bit/s. Its limit is the wire's full-duplex time, which no exchange can
//    beat: the direction that carried more bytes (ten bits a byte at the line's rate; the console
//    echoes while it is typed to, so the two directions overlap), plus one character time for every
//    round trip the exchange must wait for (each line the console took: its next line can leave only
//    after the answer's last byte), both counted from the traffic of the run. Its goal is 1.1 times
//    what the exchange is made to take: where a round trip waits one character, the exchange waits
//    out the quiet time after each prompt before it trusts the prompt (three character times, at
//    least twice the adapter's latency timer: 32 ms on a pseudo-terminal, whose timer counts as 16 ms;
//    2 ms on an FTDI cable in low-latency mode), and the restart's prompt-less reply lasts its read
//    timeout (1 s) instead;
//  - three adapters at once (usb show --all) against one (goal: at most 1.5 times);
//  - the window at 9600 bit/s, offscreen: from "Połącz" to the configuration on screen, against the
//    wire limit of its traffic, as the commands.
// Each figure is the median of a few runs.
//
//   build/bench/usb_speed_bench [runs]
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_row.h"
#include "cli/kt4ctl.h"
#include "platform/serial/adapter_list.h"
#include "sim/console_emulator.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"

#ifdef KT4_BENCH_WINDOW
#include <QCoreApplication>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "res/strings.h"
#include "usbdlg/usb_config_dialog.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRates[] = {9600, 115200};
constexpr double kBitsPerByte = 10;

double Seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

using kt4::bench::Median;

// The consoles a measurement talks to, and the bytes they have carried both ways so far.
struct Traffic {
  std::uint64_t received = 0;  // by the consoles
  std::uint64_t sent = 0;
  std::uint64_t lines = 0;

  Traffic operator-(const Traffic& before) const {
    return {received - before.received, sent - before.sent, lines - before.lines};
  }
  std::uint64_t MoreBytes() const { return std::max(received, sent); }
};

struct Consoles {
  std::vector<std::unique_ptr<kt4::sim::ConsoleEmulator>> list;

  Traffic Carried() const {
    Traffic total;
    for (const auto& console : list) {
      total.received += console->BytesReceived();
      total.sent += console->BytesSent();
      total.lines += console->LinesTaken();
    }
    return total;
  }
  std::string Adapters() const {
    std::string entries;
    for (const auto& console : list) {
      entries += (entries.empty() ? "" : ";") + console->AdapterEntry();
    }
    return entries;
  }
};

std::unique_ptr<Consoles> StartConsoles(int count, unsigned baud) {
  auto consoles = std::make_unique<Consoles>();
  for (int i = 0; i < count; ++i) {
    kt4::sim::ConsoleOptions options;
    options.baud = baud;
    options.reboot_silence = kt4::clock::Duration::zero();
    options.record_lines = false;
    consoles->list.push_back(std::make_unique<kt4::sim::ConsoleEmulator>(options));
    std::string error;
    if (!consoles->list.back()->Start(&error)) {
      std::fprintf(stderr, "usb_speed_bench: console: %s\n", error.c_str());
      std::exit(1);
    }
  }
  ::setenv(kt4::serial::kPublishedAdaptersVariable, consoles->Adapters().c_str(), 1);
  return consoles;
}

struct Run {
  double seconds;
  Traffic traffic;  // of one run
};

// Runs `step` `runs` times; the median time, and the traffic of one run.
Run Measure(const Consoles& consoles, int runs, const std::function<void()>& step) {
  std::vector<double> times;
  Traffic traffic;
  for (int i = 0; i < runs; ++i) {
    const Traffic before = consoles.Carried();
    const Clock::time_point start = Clock::now();
    step();
    times.push_back(Seconds(Clock::now() - start));
    traffic = consoles.Carried() - before;
  }
  return {Median(times), traffic};
}

void Kt4ctl(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int status = kt4::cli::Main(args, out, err);
  if (status != 0) {
    std::fprintf(stderr, "usb_speed_bench: kt4ctl %s: exit %d\n%s", args[1].c_str(), status,
                 err.str().c_str());
    std::exit(1);
  }
}

// The restart on a logged-in link: "boot action=r" and its reply, which no prompt ends.
Run MeasureRestart(const Consoles& consoles, int runs) {
  std::vector<double> times;
  Traffic traffic;
  for (int i = 0; i < runs; ++i) {
    UsbLink link;
    const std::vector<std::string> entries = UsbListDevices(link);
    link.strUser = kt4::sim::kConsoleUser;
    link.strPassword = kt4::sim::kConsolePassword;
    if (entries.empty() ||
        kt4::usb::UsbConnect(link, entries.front(), {}).outcome != kt4::usb::ConnectOutcome::kConnected) {
      std::fprintf(stderr, "usb_speed_bench: the restart's connect failed\n");
      std::exit(1);
    }
    const Traffic before = consoles.Carried();
    const Clock::time_point start = Clock::now();
    kt4::usb::ConsoleExchange(link).Restart();
    times.push_back(Seconds(Clock::now() - start));
    traffic = consoles.Carried() - before;
    UsbCloseLink(link);
  }
  return {Median(times), traffic};
}

double WireSeconds(std::uint64_t bytes, unsigned baud) {
  return static_cast<double>(bytes) * kBitsPerByte / baud;
}

// One character on the wire: a start bit, eight data bits and a stop bit (the consoles here run 8N1).
double CharacterSeconds(unsigned baud) {
  return kBitsPerByte / baud;
}

// The quiet time that the exchange is made to wait out after each prompt, from its rule rather than from
// the program's code, so that a longer wait in the program shows as OVER instead of moving the goal with
// it: three character times at the line's speed, at least twice the adapter's latency timer, at most
// 50 ms. The simulator's pseudo-terminal has no low-latency mode: its timer counts as the FTDI driver's
// default, 16 ms (a real cable in low-latency mode has 1 ms).
constexpr double kPseudoTerminalLatencySeconds = 0.016;
constexpr double kLongestQuietSeconds = 0.050;

double QuietSeconds(unsigned baud) {
  return std::min(std::max(3 * CharacterSeconds(baud), 2 * kPseudoTerminalLatencySeconds),
                  kLongestQuietSeconds);
}

// A run's row: its limit, the wire's full-duplex time of its traffic (see the top of this file), and its
// goal, 1.1 times what the exchange is made to take: `quiet_waits` of its round trips wait out the quiet
// time after their prompt instead of one character, and `deadlines` seconds (named by `deadline_note`,
// for a run without quiet waits) are waited out in full.
kt4::bench::Row WireRow(const std::string& what, unsigned baud, double seconds, const Traffic& traffic,
                        std::uint64_t quiet_waits, double deadlines, const std::string& deadline_note = "") {
  const double round_trips = static_cast<double>(traffic.lines) * CharacterSeconds(baud);
  const double limit = WireSeconds(traffic.MoreBytes(), baud) + round_trips;
  const double waits =
      static_cast<double>(quiet_waits) * (QuietSeconds(baud) - CharacterSeconds(baud)) + deadlines;
  char made_of[128];
  if (quiet_waits > 0) {
    std::snprintf(made_of, sizeof made_of, "%llu quiet time%s of %.1f ms in place of a character time",
                  static_cast<unsigned long long>(quiet_waits), quiet_waits == 1 ? "" : "s",
                  QuietSeconds(baud) * 1e3);
  } else {
    std::snprintf(made_of, sizeof made_of, "%s", deadline_note.c_str());
  }
  char note[320];
  std::snprintf(
      note, sizeof note, "%llu bytes typed, %llu answered, %llu round trip%s; goal 1.1 x (limit + %s)",
      static_cast<unsigned long long>(traffic.received), static_cast<unsigned long long>(traffic.sent),
      static_cast<unsigned long long>(traffic.lines), traffic.lines == 1 ? "" : "s", made_of);
  return {what + " @ " + std::to_string(baud), seconds, limit, "s", 1.1 * (limit + waits) / limit,
          kt4::bench::Goal::kAtMost,           note};
}

std::string ScratchFile(const std::string& name) {
  return "/tmp/usb_speed_bench-" + std::to_string(::getpid()) + "-" + name;
}

#ifdef KT4_BENCH_WINDOW
// Message boxes are answered at once; each is timed as it shows.
class TimingServices : public kt4::ui::Services {
 public:
  int ShowMessageBox(const kt4::ui::MessageBoxRequest& request) override {
    shown.push_back({request.text, Clock::now()});
    return kt4::ui::IDOK;
  }
  std::optional<std::string> GetOpenFileName(const kt4::ui::FileDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<std::string> GetSaveFileName(const kt4::ui::FileDialogRequest&) override {
    return std::nullopt;
  }
  bool OpenUrl(const std::string&) override { return false; }
  void SetWaitCursor(bool) override {}

  std::vector<std::pair<std::string, Clock::time_point>> shown;
};

// The USB dialog offscreen: "Połącz" pressed, and the time to the configuration on screen (the click
// returns once the read that follows the connect has shown it; the "Połączony" message between them is
// answered at once), with the traffic of that span.
struct WindowFigures {
  double seconds;
  Traffic traffic;  // of one run
  double to_connected;
};

WindowFigures MeasureWindow(const Consoles& consoles, int runs) {
  std::vector<double> times;
  std::vector<double> connected;
  Traffic traffic;
  for (int i = 0; i < runs; ++i) {
    TimingServices services;
    kt4::ui::SetServices(&services);
    Clock::time_point pressed{};
    Clock::time_point shown{};
    kt4::ui::test_hooks::SetModalStartObserver([&](kt4::ui::Dialog& d) {
      if (d.dialog_template().id != kt4::res::IDD_USB_CONFIG) {
        return;
      }
      d.GetDlgItem(kt4::res::IDC_USB_USER).SetText(kt4::sim::kConsoleUser);
      d.GetDlgItem(kt4::res::IDC_USB_PASSWORD).SetText(kt4::sim::kConsolePassword);
      const Traffic before = consoles.Carried();
      pressed = Clock::now();
      kt4::ui::Button(&d, kt4::res::IDC_USB_CONNECT).Click();
      QCoreApplication::processEvents();
      shown = Clock::now();
      traffic = consoles.Carried() - before;
      d.SendCommand(kt4::ui::IDCANCEL);
    });
    {
      CWLan dialog;
      dialog.DoModal();
    }
    kt4::ui::test_hooks::SetModalStartObserver(nullptr);
    kt4::ui::SetServices(nullptr);
    const std::string connected_text = kt4::res::LoadString(kt4::res::IDS_CONNECTED);
    auto box = std::find_if(services.shown.begin(), services.shown.end(),
                            [&](const auto& entry) { return entry.first == connected_text; });
    if (box == services.shown.end() || services.shown.size() != 2) {
      std::fprintf(stderr, "usb_speed_bench: the window did not connect and read (%zu messages)\n",
                   services.shown.size());
      std::exit(1);
    }
    times.push_back(Seconds(shown - pressed));
    connected.push_back(Seconds(box->second - pressed));
  }
  return {Median(times), traffic, Median(connected)};
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::setenv("KT4_PASSWORD", kt4::sim::kConsolePassword, 1);
  const std::string user = kt4::sim::kConsoleUser;
  // usb set and usb load record their changes: in a journal of the benchmark's own, never the user's.
  const std::string state_dir = "/tmp/usb_speed_bench-state-" + std::to_string(::getpid());
  ::setenv("XDG_STATE_HOME", state_dir.c_str(), 1);
#ifdef KT4_BENCH_WINDOW
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string runtime_dir = "/tmp/usb_speed_bench-runtime-" + std::to_string(::getpid());
  ::mkdir(runtime_dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  // The window remembers its settings: in the benchmark's folder, never the user's.
  ::setenv("XDG_CONFIG_HOME", (state_dir + "/config").c_str(), 1);
  kt4::ui::Application app(argc, argv);
#endif

  std::printf(
      "limit: the wire's full-duplex time, the direction with more bytes at 10 bits a byte plus one "
      "character\n"
      "time per round trip (a line the console took and answered), counted from the run's traffic.\n"
      "goal: 1.1 x what the exchange is made to take: it trusts a prompt once the line has stayed quiet for\n"
      "3 character times, at least twice the adapter's latency timer (16 ms on these pseudo-terminals, 1 ms "
      "on\n"
      "an FTDI cable in low-latency mode), and waits the restart's prompt-less reply out to its read "
      "timeout.\n\n");
  kt4::bench::PrintHeader(50);
  const std::string file = ScratchFile("KT4_config.txt");
  for (unsigned baud : kRates) {
    std::unique_ptr<Consoles> consoles = StartConsoles(1, baud);
    // A file as the dialog saves it, for the load.
    Kt4ctl({"usb", "save", file, "--user", user});
    struct Command {
      const char* name;
      std::vector<std::string> args;
    };
    const Command commands[] = {
        {"usb show (connect and read)", {"usb", "show", "--user", user}},
        {"usb info network", {"usb", "info", "network", "--user", user}},
        {"usb set --profile tcp_sockets", {"usb", "set", "--profile", "tcp_sockets", "--user", user}},
        {"usb load", {"usb", "load", file, "--user", user}},
    };
    for (const Command& command : commands) {
      Run run = Measure(*consoles, runs, [&] { Kt4ctl(command.args); });
      // Every line's answer ends at a prompt, which is trusted after its quiet time.
      kt4::bench::PrintRow(WireRow(command.name, baud, run.seconds, run.traffic, run.traffic.lines, 0), 50);
    }
    // The restart's one line has no prompt to end its answer: the read lasts its timeout after the last
    // byte instead.
    Run restart = MeasureRestart(*consoles, runs);
    kt4::bench::PrintRow(
        WireRow("restart (boot action=r)", baud, restart.seconds, restart.traffic, 0,
                kUsbReadTimeoutMs / 1000.0, "the 1 s read timeout of a reply that no prompt ends"),
        50);
  }
  ::unlink(file.c_str());

  {
    std::unique_ptr<Consoles> three = StartConsoles(3, 9600);
    const std::string first = three->list.front()->SlavePath();
    Run one = Measure(*three, runs, [&] { Kt4ctl({"usb", "show", "--port", first, "--user", user}); });
    Run all = Measure(*three, runs, [&] { Kt4ctl({"usb", "show", "--all", "--user", user}); });
    std::printf("\n");
    kt4::bench::PrintRow({"usb show --all, three adapters @ 9600", all.seconds, one.seconds, "s", 1.5,
                          kt4::bench::Goal::kAtMost,
                          "limit: usb show of one of the three alone; at once, three take about as long"},
                         50);
  }

#ifdef KT4_BENCH_WINDOW
  {
    std::unique_ptr<Consoles> console = StartConsoles(1, 9600);
    const WindowFigures window = MeasureWindow(*console, runs);
    std::printf("\n");
    kt4::bench::Row row = WireRow("window: Połącz to configuration shown", 9600, window.seconds,
                                  window.traffic, window.traffic.lines, 0);
    char connected[96];
    std::snprintf(connected, sizeof connected, "; %.3f s to the \"Połączony\" message", window.to_connected);
    row.note += connected;
    kt4::bench::PrintRow(row, 50);
  }
  ::rmdir(runtime_dir.c_str());
#endif
  std::error_code ignored;
  std::filesystem::remove_all(state_dir, ignored);
  return 0;
}
