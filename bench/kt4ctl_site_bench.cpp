// kt4ctl on a site of simulated converters on loopback, in real time, each figure beside the limit that
// kt4ctl cannot beat, the waits that its protocol prescribes: a search for the rows of a file ends 0.2 s
// after the last of their converters answered (for a second converter with one of their MACs), or at its
// --wait when some never answers; requests leave at most 4000 a second, in bursts of 32; a request waits
// 7.5 s for its reply; a restart is followed with one query, then a query after each 7.5 s wait and
// 0.5 s pause. The rows:
//  - apply of 1000 rows that all change, every converter answering; the same file once more, when every
//    row is unchanged and nothing is sent;
//  - apply of 1000 rows that change, 100 of them for converters that are switched off (the search waits
//    for them until its --wait, 3 s; 900 done, 100 not found, exit status 2); and the same with
//    --resend, which sends every row without a search (the 100 cost one request wait together);
//  - reboot --wait of one converter and of twenty, each followed until it answers again;
//  - 1000 requests of the batch with each socket's receive buffer as a stock kernel grants it
//    (net.core.rmem_max 212992), to show that the batch loses no reply there;
//  - search --csv of 20 000 converters into a pipe that its reader starts to read 0.2 s late, with the
//    receive buffer this machine grants and with a stock kernel's: the rows printed beside the number of
//    converters.
// The commands run in this process (cli::Main), the simulator too; only 127.0.0.1 is used.
//
//   build/bench/kt4ctl_site_bench [--reboot-silence SECONDS]   (default 20, as kt4sim's)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "addp/addp.h"
#include "addp/batch.h"
#include "bench/bench_row.h"
#include "cli/kt4ctl.h"
#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRows = 1000;
constexpr std::size_t kSilent = 100;
constexpr int kRestarts = 20;
constexpr const char* kPassword = "kt4sim";

struct Figure {
  int status = -1;
  double seconds = 0;
  std::size_t done = 0;
  std::size_t no_reply = 0;
  std::size_t not_found = 0;
  std::size_t unchanged = 0;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

Figure RunKt4ctl(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const auto started = Clock::now();
  Figure figure;
  figure.status = kt4::cli::Main(args, out, err);
  figure.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  figure.done = Count(out.str(), "\"result\":\"done\"");
  figure.no_reply = Count(out.str(), "\"result\":\"no-reply\"") + Count(out.str(), "\"result\":\"not-back\"");
  figure.not_found = Count(out.str(), "\"result\":\"not found\"");
  figure.unchanged = Count(out.str(), "\"result\":\"unchanged\"");
  return figure;
}

// Standard output into a pipe's write end, as a shell's `kt4ctl ... | reader` has it: a write waits while
// the pipe is full.
class PipeOut : public std::streambuf {
 public:
  explicit PipeOut(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~PipeOut() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) {
      return traits_type::eof();
    }
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    for (const char* at = pbase(); at < pptr();) {
      const ssize_t written = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (written <= 0) {
        return -1;
      }
      at += written;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 private:
  int fd_;
  char buffer_[4096];
};

struct LateSearch {
  int status = -1;
  std::size_t rows = 0;       // data lines that reached the pipe's reader
  std::uint64_t dropped = 0;  // as standard error names them
  double seconds = 0;
};

// kt4ctl search --csv | (sleep 0.2; cat), in this process.
LateSearch SearchIntoALatePipe(std::size_t converters) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return {};
  }
  LateSearch figure;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[65536];
    std::size_t lines = 0;
    for (;;) {
      const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      lines += static_cast<std::size_t>(std::count(buffer, buffer + count, '\n'));
    }
    figure.rows = lines > 0 ? lines - 1 : 0;  // the header
    ::close(ends[0]);
  });
  std::ostringstream err;
  const auto started = Clock::now();
  {
    PipeOut pipe(ends[1]);
    std::ostream out(&pipe);
    figure.status = kt4::cli::Main({"search", "--csv", "--interface", "127.0.0.1", "--expect",
                                    std::to_string(converters), "--wait", "20"},
                                   out, err);
  }
  figure.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ::close(ends[1]);
  reader.join();
  std::smatch match;
  const std::string text = err.str();
  if (std::regex_search(text, match, std::regex("dropped ([0-9]+) replies"))) {
    figure.dropped = std::stoull(match[1].str());
  }
  return figure;
}

// The pace of the batch's datagrams, and the time it takes to send `requests` of them.
constexpr double kBurst = 32;
constexpr double kPerSecond = 4000;
double PaceSeconds(std::size_t requests) {
  return std::max(0.0, static_cast<double>(requests) - kBurst) / kPerSecond;
}
constexpr double kRequestWaitSeconds = 7.5;
constexpr double kPollPauseSeconds = 0.5;
const double kTwinWaitSeconds = std::chrono::duration<double>(kt4::addp::kTwinWait).count();
// apply's search, given explicitly: how long it waits for converters of the file that never answer.
constexpr double kSearchWaitSeconds = 3;

// A row of a kt4ctl run: its time against `limit`; its outcome, when it is not the one expected, makes
// the row OVER whatever its time.
void PrintRun(const std::string& what, const Figure& figure, double limit, double goal, bool expected,
              const std::string& limit_note) {
  char outcome[160];
  std::snprintf(outcome, sizeof outcome,
                "exit %d; %zu done, %zu unchanged, %zu not found, %zu without reply%s", figure.status,
                figure.done, figure.unchanged, figure.not_found, figure.no_reply,
                expected ? "" : ": NOT THE OUTCOME EXPECTED");
  kt4::bench::Row row{what,
                      figure.seconds,
                      limit,
                      "s",
                      goal,
                      kt4::bench::Goal::kAtMost,
                      "limit: " + limit_note + "; " + outcome};
  if (!expected) {
    row.measured = row.limit * (goal + 1);  // OVER
  }
  kt4::bench::PrintRow(row);
}

}  // namespace

int main(int argc, char** argv) {
  double silence_seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reboot-silence") == 0) {
      silence_seconds = std::atof(argv[i + 1]);
    }
  }
  kt4::tests::PinDiscoveryToLoopback();
  ::setenv("KT4_PASSWORD", kPassword, 1);

  kt4::sim::ResponderOptions options;
  options.port = 0;
  options.converters = kt4::sim::GenerateConverters(kRows);
  options.record_requests = false;
  options.reboot_silence = {
      std::chrono::duration_cast<kt4::clock::Duration>(std::chrono::duration<double>(silence_seconds)), 0};
  kt4::sim::DiscoveryResponder responder(options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  kt4::tests::UseDiscoveryPort(responder.Port());

  char folder[] = "/tmp/kt4ctl-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  // apply records its changes: in a journal of the benchmark's own, never the user's.
  ::setenv("XDG_STATE_HOME", (std::string(folder) + "/state").c_str(), 1);
  // Two files of the same converters with other addresses each: every row of either changes something
  // on a converter that holds the other.
  auto write_site = [&](const std::string& path, int second_octet) {
    std::ofstream file(path);
    file << "mac,mode,ip,mask,gateway\n";
    for (std::size_t i = 0; i < kRows; ++i) {
      file << kt4::sim::FormatMac(options.converters[i].mac) << ",static,10." << second_octet << '.'
           << i / 250 << '.' << i % 250 + 1 << ",255.255.0.0,10." << second_octet << ".0.254\n";
    }
  };
  const std::string site = std::string(folder) + "/site.csv";
  const std::string other_site = std::string(folder) + "/other-site.csv";
  write_site(site, 30);
  write_site(other_site, 31);
  auto apply = [](const std::string& file, bool resend) {
    std::vector<std::string> args = {"apply", file, "--json", "--interface", "127.0.0.1", "--wait", "3"};
    if (resend) {
      args.push_back("--resend");
    }
    return RunKt4ctl(args);
  };

  std::printf("kt4ctl against %zu simulated converters on 127.0.0.1 (real time)\n\n", kRows);
  kt4::bench::PrintHeader();
  const Figure all = apply(site, false);
  PrintRun("apply, 1000 rows that change, all answering", all, kTwinWaitSeconds + PaceSeconds(kRows), 1.5,
           all.status == 0 && all.done == kRows,
           "0.2 s after the search's last answer, then 1000 requests paced");
  const Figure again = apply(site, false);
  PrintRun("apply, the same 1000 rows again: none changes", again, kTwinWaitSeconds, 1.5,
           again.status == 0 && again.unchanged == kRows,
           "0.2 s after the search's last answer; nothing sent");

  for (std::size_t i = kRows - kSilent; i < kRows; ++i) {
    responder.SetSwitchedOff(options.converters[i].mac, true);
  }
  const Figure silent = apply(other_site, false);
  PrintRun("apply, 1000 rows that change, 100 switched off", silent,
           kSearchWaitSeconds + PaceSeconds(kRows - kSilent), 1.5,
           silent.status == 2 && silent.done == kRows - kSilent && silent.not_found == kSilent,
           "the search's 3 s wait for the 100, then 900 requests paced");
  const Figure resent = apply(other_site, true);
  PrintRun("apply --resend, 1000 rows, 100 switched off", resent, PaceSeconds(kRows) + kRequestWaitSeconds,
           1.2, resent.status == 2 && resent.done == kRows - kSilent && resent.no_reply == kSilent,
           "1000 requests paced, the last 100 waiting 7.5 s together for no reply");
  for (std::size_t i = kRows - kSilent; i < kRows; ++i) {
    responder.SetSwitchedOff(options.converters[i].mac, false);
  }

  // A restarted converter is silent for `silence_seconds`: the follow's first query to find it answering
  // is the one sent after that, each query taking its reply wait and a pause.
  const double period = kRequestWaitSeconds + kPollPauseSeconds;
  const double followed = period * std::ceil(silence_seconds / period);
  char follow_note[128];
  std::snprintf(follow_note, sizeof follow_note,
                "the first query after the %.0f s of silence: one query every %.1f s, the first at once",
                silence_seconds, period);
  std::vector<std::string> reboot = {"reboot", "--wait", "--json", "--interface", "127.0.0.1"};
  reboot.push_back(kt4::sim::FormatMac(options.converters[0].mac));
  const Figure one = RunKt4ctl(reboot);
  PrintRun("reboot --wait, 1 converter followed", one, followed, 1.1, one.status == 0 && one.done == 1,
           follow_note);
  reboot.pop_back();
  for (int i = 1; i <= kRestarts; ++i) {
    reboot.push_back(kt4::sim::FormatMac(options.converters[static_cast<std::size_t>(i)].mac));
  }
  const Figure twenty = RunKt4ctl(reboot);
  PrintRun("reboot --wait, 20 converters followed", twenty, followed, 1.1,
           twenty.status == 0 && twenty.done == kRestarts,
           std::string(follow_note) + ", for all of them together");

  // The batch itself, with the receive buffer of a stock kernel: requests spread over more sockets.
  std::this_thread::sleep_for(std::chrono::duration<double>(silence_seconds));  // all back from their restart
  AddpContext* context = AddpInit(kAddpMagic);
  kt4::addp::BatchOptions stock;
  stock.receive_buffer_bytes = 212992;
  kt4::addp::RequestBatch batch(context, kPassword, stock);
  for (std::size_t i = 0; i < kRows; ++i) {
    batch.Submit(i, {kt4::addp::BatchOperation::kSetDhcp, options.converters[i].mac});
  }
  Figure buffered;
  const auto started = Clock::now();
  const kt4::addp::BatchSummary summary = batch.Run([&](const kt4::addp::BatchResult& result) {
    (result.result == 0 ? buffered.done : buffered.no_reply)++;
  });
  buffered.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  buffered.status = 0;
  AddpFree(context);
  char batch_note[160];
  std::snprintf(
      batch_note, sizeof batch_note,
      "1000 requests paced (sockets at most %zu, datagrams the kernel dropped %llu, requests repeated %zu)",
      summary.most_sockets, static_cast<unsigned long long>(summary.dropped), summary.repeated);
  PrintRun("1000 requests, stock receive buffer", buffered, PaceSeconds(kRows), 1.5, buffered.done == kRows,
           batch_note);

  std::filesystem::remove_all(folder);
  responder.Stop();

  // A whole site's inventory into a pipe that is read late.
  constexpr std::size_t kSite = 20000;
  kt4::sim::ResponderOptions site_options;
  site_options.port = 0;
  site_options.converters = kt4::sim::GenerateConverters(kSite);
  site_options.record_requests = false;
  kt4::sim::DiscoveryResponder site_responder(site_options);
  if (!site_responder.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  kt4::tests::UseDiscoveryPort(site_responder.Port());
  std::printf("\nkt4ctl search --csv | (sleep 0.2; cat), %zu simulated converters on 127.0.0.1\n\n", kSite);
  kt4::bench::PrintHeader();
  for (const bool stock_buffer : {false, true}) {
    kt4::addp::SetSiteSearchDefaults(stock_buffer ? 212992 : 0, 0);
    const LateSearch late = SearchIntoALatePipe(kSite);
    char note[160];
    std::snprintf(note, sizeof note, "limit: the converters; %.3f s, %llu replies dropped, exit %d",
                  late.seconds, static_cast<unsigned long long>(late.dropped), late.status);
    kt4::bench::PrintRow({stock_buffer ? "rows, receive buffer of a stock kernel"
                                       : "rows, receive buffer as this machine grants it",
                          static_cast<double>(late.rows), static_cast<double>(kSite), "", 1.0,
                          kt4::bench::Goal::kAtLeast, note});
  }
  kt4::addp::SetSiteSearchDefaults(0, 0);
  site_responder.Stop();
  return 0;
}
