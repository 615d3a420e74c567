// kt4ctl on a site of simulated converters on loopback, in real time, each figure beside its limit:
//  - apply of 1000 rows, every converter answering (limit 1 s);
//  - apply of 1000 rows, 100 of them for converters that are switched off (limit 15 s, two request waits:
//    900 done, 100 without reply, exit status 2);
//  - reboot --wait of one converter and of twenty, each followed until it answers again (limit for twenty:
//    twice the time of one);
//  - the 1000 rows once more with each socket's receive buffer as a stock kernel grants it
//    (net.core.rmem_max 212992), to show that the batch loses no reply there;
//  - search --csv of 20 000 converters into a pipe that its reader starts to read 0.2 s late, with the
//    receive buffer this machine grants and with a stock kernel's: the rows printed and the replies
//    dropped beside the number of converters (goal: every one of them, at a stock receive buffer).
// The commands run in this process (cli::Main), the simulator too; only 127.0.0.1 is used.
//
//   build/bench/kt4ctl_site_bench [--reboot-silence SECONDS]   (default 20, as kt4sim's)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

void Print(const char* what, const Figure& figure, const std::string& limit, bool within) {
  std::printf("%-44s %8.3f s   limit %-22s %s   (exit %d; %zu done, %zu without reply)\n", what,
              figure.seconds, limit.c_str(), within ? "ok  " : "OVER", figure.status, figure.done,
              figure.no_reply);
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
  const std::string site = std::string(folder) + "/site.csv";
  {
    std::ofstream file(site);
    file << "mac,mode,ip,mask,gateway\n";
    for (std::size_t i = 0; i < kRows; ++i) {
      file << kt4::sim::FormatMac(options.converters[i].mac) << ",static,10.30." << i / 250 << '.'
           << i % 250 + 1 << ",255.255.0.0,10.30.0.254\n";
    }
  }
  const std::vector<std::string> apply = {"apply", site, "--json", "--interface", "127.0.0.1"};
  // The second time every row is sent again (--resend): after the first run the converters that answer
  // hold their rows already, and would be unchanged.
  std::vector<std::string> resend = apply;
  resend.push_back("--resend");

  std::printf("kt4ctl against %zu simulated converters on 127.0.0.1 (real time; a request waits 7.5 s)\n\n",
              kRows);
  const Figure all = RunKt4ctl(apply);
  Print("apply, 1000 rows, all answering", all, "1 s",
        all.seconds <= 1.0 && all.status == 0 && all.done == kRows);

  for (std::size_t i = kRows - kSilent; i < kRows; ++i) {
    responder.SetSwitchedOff(options.converters[i].mac, true);
  }
  const Figure silent = RunKt4ctl(resend);
  Print("apply, 1000 rows, 100 switched off", silent, "15 s, exit 2",
        silent.seconds <= 15.0 && silent.status == 2 && silent.done == kRows - kSilent &&
            silent.no_reply == kSilent);
  for (std::size_t i = kRows - kSilent; i < kRows; ++i) {
    responder.SetSwitchedOff(options.converters[i].mac, false);
  }

  std::vector<std::string> reboot = {"reboot", "--wait", "--json", "--interface", "127.0.0.1"};
  reboot.push_back(kt4::sim::FormatMac(options.converters[0].mac));
  const Figure one = RunKt4ctl(reboot);
  char one_limit[64];
  std::snprintf(one_limit, sizeof one_limit, "none (silence %.0f s)", silence_seconds);
  Print("reboot --wait, 1 converter followed", one, one_limit, one.status == 0 && one.done == 1);
  reboot.pop_back();
  for (int i = 1; i <= kRestarts; ++i) {
    reboot.push_back(kt4::sim::FormatMac(options.converters[static_cast<std::size_t>(i)].mac));
  }
  const Figure twenty = RunKt4ctl(reboot);
  char twenty_limit[64];
  std::snprintf(twenty_limit, sizeof twenty_limit, "2 x one = %.3f s", 2 * one.seconds);
  Print("reboot --wait, 20 converters followed", twenty, twenty_limit,
        twenty.seconds <= 2 * one.seconds && twenty.status == 0 && twenty.done == kRestarts);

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
  Print("1000 requests, stock receive buffer", buffered, "1 s, none lost",
        buffered.seconds <= 1.0 && buffered.done == kRows);
  std::printf("%-44s sockets at most: %zu; datagrams the kernel dropped: %llu; requests repeated: %zu\n", "",
              summary.most_sockets, static_cast<unsigned long long>(summary.dropped), summary.repeated);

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
  for (const bool stock_buffer : {false, true}) {
    kt4::addp::SetSiteSearchDefaults(stock_buffer ? 212992 : 0, 0);
    const LateSearch late = SearchIntoALatePipe(kSite);
    std::printf(
        "%-44s %8.3f s   %zu rows, %llu replies dropped, of %zu converters   %s (exit %d)\n",
        stock_buffer ? "receive buffer of a stock kernel" : "receive buffer as this machine grants it",
        late.seconds, late.rows, static_cast<unsigned long long>(late.dropped), kSite,
        late.rows == kSite ? "ok  " : "LOST", late.status);
  }
  kt4::addp::SetSiteSearchDefaults(0, 0);
  site_responder.Stop();
  return 0;
}
