// The journal's cost per change beside the change's own time. The change: kt4ctl apply of 1000 rows that
// all differ, against 1000 simulated converters on 127.0.0.1, in this process and in real time (the
// fastest of three runs), without its journal (--no-journal): the reference. Goal: the journal adds at
// most 5 % to the apply, so each journal row's limit is 5 % of the reference; the ratio is measured / limit
// and must stay at most 1 (OVER otherwise). Rows: the whole apply with its journal less the reference (what
// kt4ctl's recording costs, as it runs: its 1000 entries in one write and one fsync before the first
// request, its 1000 outcome lines as the replies come); then the journal's part alone, as apply records it,
// on an empty journal, on one of 19 000 entries (counted before each run), and the run that rotates a
// journal of 20 000 entries, shared by the ten runs of 1000 between two rotations; and, for comparison
// only, one fsync per row.
//
//   build/bench/journal_bench [--dir FOLDER]
// FOLDER holds the journals written (default: the current folder, on the disk where a user's state
// folder is, which /tmp may not be: on tmpfs an fsync costs nothing and the figures say too little).
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/kt4ctl.h"
#include "journal/journal.h"
#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace journal = kt4::journal;

constexpr std::size_t kRows = 1000;
constexpr double kGoalShare = 0.05;
constexpr const char* kPassword = "kt4sim";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The fastest of `times` runs of `body`, which `prepare` sets up untimed before each.
double Fastest(int times, const std::function<void()>& prepare, const std::function<void()>& body) {
  double best = 1e9;
  for (int i = 0; i < times; ++i) {
    prepare();
    const auto started = Clock::now();
    body();
    best = std::min(best, Seconds(started));
  }
  return best;
}

// The entries apply would record for `converters`: the reply's settings before, the row's after.
std::vector<journal::Entry> ApplyEntries(const std::vector<kt4::sim::Converter>& converters) {
  std::vector<journal::Entry> entries;
  for (std::size_t i = 0; i < converters.size(); ++i) {
    const auto ip = static_cast<kt4::net::Ipv4>(0x0a1e0000u + i);  // any values of the usual size
    entries.push_back(journal::NetworkEntry(journal::Program::kKt4ctl, converters[i].mac,
                                            journal::ReportedSettings(false, ip, 0x00ffffffu, 0xfe00000au),
                                            journal::StaticRequest(ip + 1, 0x0000ffffu, 0xfe001e0au)));
  }
  return entries;
}

// One run as apply would journal it; false when the journal failed.
bool JournalRun(const std::string& path, std::vector<journal::Entry> entries, bool fsync_per_row) {
  journal::Journal journal(path);
  if (fsync_per_row) {
    for (journal::Entry& entry : entries) {
      if (journal.BeginRun(std::span<journal::Entry>(&entry, 1))) {
        return false;
      }
    }
  } else if (journal.BeginRun(entries)) {
    return false;
  }
  for (const journal::Entry& entry : entries) {
    if (journal.RecordOutcome(entry.id, journal::NetworkResult::kDone)) {
      return false;
    }
  }
  return true;
}

// A journal that holds `count` entries with their outcomes, as earlier runs left it.
std::string EarlierJournal(const std::vector<journal::Entry>& run, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    journal::Entry entry = run[i % run.size()];
    entry.id = "20261216T101530Z-0badcafe-" + std::to_string(i);
    entry.time = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    text += journal::EncodeEntry(entry) + journal::EncodeOutcome(entry.id, journal::NetworkResult::kDone);
  }
  return text;
}

void Put(const std::string& path, const std::string& text) {
  fs::remove(path);
  fs::remove(path + journal::kOlderSuffix);
  std::ofstream(path, std::ios::binary) << text;
}

void Row(const char* what, double seconds, double limit, bool goal) {
  const double ratio = seconds / limit;
  std::printf("%-58s %8.2f ms   limit %7.2f ms   ratio %5.3f   %s\n", what, seconds * 1e3, limit * 1e3, ratio,
              !goal          ? "(no goal: for comparison)"
              : ratio <= 1.0 ? "goal <= 1: ok"
                             : "goal <= 1: OVER");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) {
      dir = argv[i + 1];
    }
  }
  kt4::tests::PinDiscoveryToLoopback();
  ::setenv("KT4_PASSWORD", kPassword, 1);

  kt4::sim::ResponderOptions options;
  options.port = 0;
  options.converters = kt4::sim::GenerateConverters(kRows);
  options.record_requests = false;
  kt4::sim::DiscoveryResponder responder(options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  kt4::tests::UseDiscoveryPort(responder.Port());

  std::string folder = dir + "/journal-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  struct statfs filesystem {};
  const bool tmpfs = ::statfs(folder.c_str(), &filesystem) == 0 && filesystem.f_type == 0x01021994;

  // Two site files whose rows all differ from each other: each apply changes every converter.
  std::vector<std::string> sites;
  for (int site = 0; site < 2; ++site) {
    sites.push_back(folder + "/site" + std::to_string(site) + ".csv");
    std::ofstream file(sites.back());
    file << "mac,mode,ip,mask,gateway\n";
    for (std::size_t i = 0; i < kRows; ++i) {
      file << kt4::sim::FormatMac(options.converters[i].mac) << ",static,10." << 30 + site << '.' << i / 250
           << '.' << i % 250 + 1 << ",255.255.0.0,"
           << "10." << 30 + site << ".0.254\n";
    }
  }
  // apply's own journal goes into the folder too, never into the home of whoever runs the benchmark.
  ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
  int next_site = 0;
  int apply_status = 0;
  auto apply_run = [&](bool journal) {
    std::ostringstream out, err;
    std::vector<std::string> args = {"apply", sites[next_site++ % 2], "--json", "--interface", "127.0.0.1"};
    if (!journal) {
      args.push_back("--no-journal");
    }
    apply_status = std::max(apply_status, kt4::cli::Main(args, out, err));
  };
  // Taken in turns, so that a slower spell of the machine falls on both alike.
  double apply = 1e9;
  double recorded = 1e9;
  for (int i = 0; i < 3; ++i) {
    apply = std::min(apply, Fastest(
                                1, [] {}, [&] { apply_run(false); }));
    recorded = std::min(recorded, Fastest(
                                      1, [] {}, [&] { apply_run(true); }));
  }
  responder.Stop();
  const double limit = kGoalShare * apply;

  std::printf("The journal beside kt4ctl apply of %zu rows that change (simulated converters on 127.0.0.1)\n",
              kRows);
  std::printf("journals in %s%s\n\n", folder.c_str(),
              tmpfs ? " (tmpfs: an fsync costs nothing here; run with --dir on a disk)" : "");
  std::printf("%-58s %8.2f ms   (exit %d; the reference: limit = 5 %% of it)\n",
              "apply --no-journal, 1000 rows that change", apply * 1e3, apply_status);
  std::printf("%-58s %8.2f ms\n", "apply, the same with its journal", recorded * 1e3);
  Row("apply's journal: with it, less without it", recorded - apply, limit, true);

  const std::vector<journal::Entry> run = ApplyEntries(options.converters);
  const std::string path = folder + "/changes.jsonl";
  bool ok = true;
  const double empty = Fastest(
      5, [&] { Put(path, ""); }, [&] { ok = JournalRun(path, run, false) && ok; });
  Row("journal, 1000 entries + 1000 outcomes, empty journal", empty, limit, true);

  const std::string nearly_full = EarlierJournal(run, 2 * journal::kKeptEntries - kRows);
  const double counted = Fastest(
      5, [&] { Put(path, nearly_full); }, [&] { ok = JournalRun(path, run, false) && ok; });
  Row("journal, the same on a journal of 19 000 entries", counted, limit, true);

  const std::string full = EarlierJournal(run, 2 * journal::kKeptEntries);
  const double rotating = Fastest(
      3, [&] { Put(path, full); }, [&] { ok = JournalRun(path, run, false) && ok; });
  const double runs_between = static_cast<double>(journal::kKeptEntries) / kRows;
  Row("journal, the run that rotates, per run (1 in 10)", rotating / runs_between, limit, true);
  std::printf("%-58s %8.2f ms   (the rotating run itself)\n", "", rotating * 1e3);

  const double per_row = Fastest(
      1, [&] { Put(path, ""); }, [&] { ok = JournalRun(path, run, true) && ok; });
  Row("an fsync per row instead of one per run", per_row, limit, false);

  fs::remove_all(folder);
  if (!ok || apply_status != 0) {
    std::fprintf(stderr, "journal_bench: a journal run or the apply failed\n");
    return 1;
  }
  return 0;
}
