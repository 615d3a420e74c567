// How fast the USB road is against the time its bytes take on the wire, in real time, against the
// simulator's console on pseudo-terminals paced as a serial line (kt4sim --usb --baud):
//  - each kt4ctl USB command (connect and read = usb show, info network, set --profile, load) and the
//    restart, at 9600 and 115200 bit/s: its time against the physical limit, which no exchange can
//    beat: the wire time of the direction that carried more bytes (ten bits a byte at the line's rate;
//    the console echoes while it is typed to, so the two directions overlap), plus, for every line
//    the console took, the quiet time after its prompt that the exchange waits out before it trusts
//    the prompt (a round trip that must be waited for), plus for the restart the read timeout that its
//    prompt-less reply runs to. Goal: at most 1.1 times that limit;
//  - three adapters at once (usb show --all) against one (goal: at most 1.5 times);
//  - the window at 9600 bit/s, offscreen: from "Połącz" to the "Połączony" message, plus from its OK to
//    the configuration on screen (goal: 2 s together).
// Each figure is the median of a few runs.
//
//   build/bench/usb_speed_bench [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
#include "usbdlg/wlan.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kRates[] = {9600, 115200};
constexpr double kBitsPerByte = 10;

double Seconds(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The consoles a measurement talks to, and the bytes they have carried both ways so far.
struct Traffic {
  std::uint64_t received = 0;  // by the consoles
  std::uint64_t sent = 0;
  std::uint64_t lines = 0;

  Traffic operator-(const Traffic& before) const {
    return {received - before.received, sent - before.sent, lines - before.lines};
  }
  std::uint64_t Bytes() const { return received + sent; }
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

struct Row {
  std::string command;
  unsigned baud;
  Run run;
  double allowed;  // seconds
  std::string goal;
};

// `text` followed by blanks to `width` characters (UTF-8: the Polish names count by their letters).
std::string Padded(const std::string& text, std::size_t width) {
  std::size_t characters = 0;
  for (char c : text) {
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return text + std::string(width > characters ? width - characters : 0, ' ');
}

double WireSeconds(std::uint64_t bytes, unsigned baud) {
  return static_cast<double>(bytes) * kBitsPerByte / baud;
}

// The quiet time that the exchange waits out after each prompt on the simulator's pseudo-terminal, which
// has no low-latency mode (usb/console_reply.h).
double QuietSeconds(unsigned baud) {
  const auto quiet = kt4::usb::QuietTime(kt4::usb::CharacterTime(baud, FT_STOP_BITS_1, FT_PARITY_NONE),
                                         std::chrono::milliseconds(16));
  return std::chrono::duration<double>(quiet).count();
}

// The physical limit of a run: see the top of this file.
double LimitSeconds(const Traffic& traffic, unsigned baud, double deadlines) {
  return WireSeconds(traffic.MoreBytes(), baud) + static_cast<double>(traffic.lines) * QuietSeconds(baud) +
         deadlines;
}

void PrintRow(const Row& row, double limit) {
  std::printf("%s %7u %8.3f s %8.3f s %6llu %5llu %6.2f   %-10s %s\n", Padded(row.command, 34).c_str(),
              row.baud, row.run.seconds, limit, static_cast<unsigned long long>(row.run.traffic.Bytes()),
              static_cast<unsigned long long>(row.run.traffic.lines), row.run.seconds / limit,
              row.goal.c_str(), row.run.seconds <= row.allowed ? "met" : "MISSED");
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

// The USB dialog offscreen: "Połącz" pressed, the time to the "Połączony" message, and from its OK to
// the configuration on screen (the click returns once the read has shown it).
struct WindowFigures {
  double to_connected;
  double to_configuration;
};

WindowFigures MeasureWindow(int runs) {
  std::vector<double> connected;
  std::vector<double> configuration;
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
      pressed = Clock::now();
      kt4::ui::Button(&d, kt4::res::IDC_USB_CONNECT).Click();
      QCoreApplication::processEvents();
      shown = Clock::now();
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
    connected.push_back(Seconds(box->second - pressed));
    configuration.push_back(Seconds(shown - box->second));
  }
  return {Median(connected), Median(configuration)};
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  ::setenv("KT4_PASSWORD", kt4::sim::kConsolePassword, 1);
  const std::string user = kt4::sim::kConsoleUser;
#ifdef KT4_BENCH_WINDOW
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string runtime_dir = "/tmp/usb_speed_bench-runtime-" + std::to_string(::getpid());
  ::mkdir(runtime_dir.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  kt4::ui::Application app(argc, argv);
#endif

  std::printf("%-34s %7s %10s %10s %6s %5s %6s   %-10s\n", "command", "bit/s", "time", "limit", "bytes",
              "lines", "ratio", "goal");
  const std::string file = ScratchFile("KT4_config.txt");
  for (unsigned baud : kRates) {
    std::unique_ptr<Consoles> consoles = StartConsoles(1, baud);
    // A file as the dialog saves it, for the load.
    Kt4ctl({"usb", "save", file, "--user", user});
    const std::string goal = "<= 1.1x";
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
      const double limit = LimitSeconds(run.traffic, baud, 0);
      PrintRow({command.name, baud, run, 1.1 * limit, goal}, limit);
    }
    Run restart = MeasureRestart(*consoles, runs);
    // The restart's line waits out no quiet time: its reply runs to the read timeout instead.
    Traffic restart_traffic = restart.traffic;
    restart_traffic.lines -= std::min<std::uint64_t>(restart_traffic.lines, 1);
    const double restart_limit = LimitSeconds(restart_traffic, baud, kUsbReadTimeoutMs / 1000.0);
    PrintRow({"restart (boot action=r)", baud, restart, 1.1 * restart_limit, goal}, restart_limit);
  }
  ::unlink(file.c_str());

  {
    std::unique_ptr<Consoles> three = StartConsoles(3, 9600);
    const std::string first = three->list.front()->SlavePath();
    Run one = Measure(*three, runs, [&] { Kt4ctl({"usb", "show", "--port", first, "--user", user}); });
    Run all = Measure(*three, runs, [&] { Kt4ctl({"usb", "show", "--all", "--user", user}); });
    std::printf("\n%-34s %7u %8.3f s %8.3f s %6llu\n", "usb show, one adapter of three", 9600u, one.seconds,
                LimitSeconds(one.traffic, 9600, 0), static_cast<unsigned long long>(one.traffic.Bytes()));
    std::printf("%-34s %7u %8.3f s %8.3f s %6llu\n", "usb show --all, three adapters", 9600u, all.seconds,
                LimitSeconds(all.traffic, 9600, 0) / 3, static_cast<unsigned long long>(all.traffic.Bytes()));
    std::printf("%-34s %7s %8.2f x %30s %s\n", "three at once / one", "", all.seconds / one.seconds,
                "<= 1.5x", all.seconds <= 1.5 * one.seconds ? "met" : "MISSED");
  }

#ifdef KT4_BENCH_WINDOW
  {
    std::unique_ptr<Consoles> console = StartConsoles(1, 9600);
    WindowFigures window = MeasureWindow(runs);
    const double total = window.to_connected + window.to_configuration;
    std::printf("\n%s %7u %8.3f s\n", Padded("window: Połącz to Połączony", 34).c_str(), 9600u,
                window.to_connected);
    std::printf("%s %7u %8.3f s\n", Padded("window: OK to configuration shown", 34).c_str(), 9600u,
                window.to_configuration);
    std::printf("%s %7u %8.3f s %30s %s\n", Padded("window: together", 34).c_str(), 9600u, total, "<= 2 s",
                total <= 2.0 ? "met" : "MISSED");
  }
  ::rmdir(runtime_dir.c_str());
#endif
  return 0;
}
