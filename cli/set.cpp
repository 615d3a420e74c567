// kt4ctl set: DHCP for converters named by MAC, or a static address for one, all at once.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "addp/batch.h"
#include "cli/change_journal.h"
#include "cli/command.h"
#include "cli/converter_run.h"
#include "cli/password.h"
#include "cli/request_outcome.h"

namespace kt4::cli {

namespace {

constexpr const char* kSetHelp =
    TrMark(R"(Usage: kt4ctl set MAC... --dhcp [--interface ADDR]... [--password-file FILE] [--json | --csv]
                  [--no-journal]
       kt4ctl set MAC --ip ADDR --mask MASK [--gateway ADDR] [--force] [--interface ADDR]...
                  [--password-file FILE] [--json | --csv] [--no-journal]

Switches converters to DHCP, or gives one converter a static address, subnet mask and gateway
(0.0.0.0 when none is given). The converters apply the change when they restart (kt4ctl
reboot). Several MAC addresses are worked at once and take --dhcp only: a static address
belongs to one converter (kt4ctl apply gives each converter its own). A converter is named once.

Addresses with which the converter could not be reached are refused before anything is asked or
sent, each named with the reason: an address of 0.0.0.0, 255.255.255.255, in 127.0.0.0/8 or
224.0.0.0/3, or the network or broadcast address of its subnet; a mask of 0.0.0.0 or one that is
not contiguous; a gateway outside the address's subnet or equal to the address.

  --force            send such addresses anyway (each is still named, as a warning)

Each change is recorded in the journal of changes (kt4ctl history) before its request is sent,
with the settings the converter reports to a query just before it (a converter that does not
answer is named on standard error, and its entry records no previous settings), so that kt4ctl
undo can put them back. A journal that cannot be written stops the command before anything is
sent (exit 64), naming its path and the system's error.

  --no-journal       send without recording the change (standard error says so)

The converters' password comes from --password-file FILE (its first line; - reads standard
input), else from the variable KT4_PASSWORD, else it is asked for at the terminal, once for the
whole run. It is never taken from the command line.

Output: with one MAC address, a line saying what was set (a refusal or a silence is told on
standard error). With several, or with --json or --csv, one row per converter as it finishes:
MAC, result (done, refused, no-reply or invalid) and message; a summary of the failures goes to
standard error. A reply without its result is refused ("the reply was cut short"). Each
converter is asked for before its request (the query above; with --no-journal a query of its
own), and the answer waits 0.2 s for a second converter with the same MAC address: when two
answer, the MAC is refused (invalid), naming both addresses, and nothing is sent to it. Ctrl+C
(SIGINT), SIGTERM and SIGHUP end the run: no further request is sent and the rows heard so far
are printed.

Exit status: 0 done, 1 refused by a converter (its message on standard error), 2 no reply, 64
usage, two converters with one MAC, or a journal that cannot be written (the worst of the
converters counts: 64 before 2 before 1); 128 + the signal's number when a signal ended the run.
)");

// What set sends: DHCP, or a static address, mask and gateway (network byte order; no gateway is 0).
struct SetRequest {
  bool dhcp = false;
  std::uint32_t addresses[3] = {0, 0, 0};
};

// set's settings from the command line, each address checked, and the rules a static one breaks named
// (they stop it unless --force). nullopt after a usage error: nothing is asked for or sent.
std::optional<SetRequest> ReadSetRequest(const ParsedArgs& parsed, std::size_t converters, std::ostream& err,
                                         const std::string& command) {
  SetRequest request;
  request.dhcp = parsed.Has("--dhcp");
  const bool any_address = parsed.Has("--ip") || parsed.Has("--mask") || parsed.Has("--gateway");
  if (request.dhcp == any_address) {
    UsageError(err, command, Tr("give either --dhcp or --ip and --mask (and --gateway)"));
    return std::nullopt;
  }
  if (request.dhcp) {
    return request;
  }
  if (converters > 1) {
    UsageError(err, command,
               Tr("a static address is for one converter; several MAC addresses take --dhcp only "
                  "(kt4ctl apply gives each converter its own address)"));
    return std::nullopt;
  }
  const std::array<const char*, 3> names = {"--ip", "--mask", "--gateway"};
  std::uint32_t* addresses = request.addresses;
  for (std::size_t i = 0; i < 3; ++i) {
    std::optional<std::string> text = parsed.Value(names[i]);
    if (!text) {
      if (i == 2) {
        continue;
      }
      UsageError(err, command, TrFill("%s is needed for a static address", {names[i]}));
      return std::nullopt;
    }
    std::optional<std::uint32_t> address = ParseIpv4Address(*text);
    if (!address) {
      UsageError(err, command, TrFill("%s: not an IPv4 address: %s", {names[i], QuotedValue(*text)}));
      return std::nullopt;
    }
    addresses[i] = *address;
  }
  const std::vector<std::string> issues =
      DescribeAddressIssues(net::CheckStaticAddress(addresses[0], addresses[1], addresses[2]), addresses[0],
                            addresses[1], addresses[2], names);
  if (!ConfirmAddresses(issues, parsed.Has("--force"), "", err, command)) {
    return std::nullopt;
  }
  return request;
}

// The sentence and the row's message for a converter that took the request.
std::string WhatWasSet(const SetRequest& request) {
  const std::uint32_t* addresses = request.addresses;
  if (request.dhcp) {
    return Tr("DHCP set; it takes effect when the converter restarts");
  }
  return TrFill("static %s mask %s gateway %s set; it takes effect when the converter restarts",
                {AddpFormatIpv4(addresses[0]), AddpFormatIpv4(addresses[1]), AddpFormatIpv4(addresses[2])});
}

// What the journal records as sent: DHCP, or the static address with its mask and gateway.
journal::NetworkSettings JournalAfter(const SetRequest& request) {
  return request.dhcp
             ? journal::DhcpRequest()
             : journal::StaticRequest(request.addresses[0], request.addresses[1], request.addresses[2]);
}

// The journal's entries of a set: one for each converter whose request goes out (`sent` receives their
// places in `targets`, by the entry's place). A MAC that two converters answered the query with gets no
// entry and no request; it is told through `tell_twins`.
std::vector<journal::Entry> SetEntries(
    const std::vector<Target>& targets, const std::vector<PreviousSettings>& previous,
    const journal::NetworkSettings& after,
    const std::function<void(const Target&, const RequestOutcome&)>& tell_twins,
    std::vector<std::size_t>& sent) {
  std::vector<journal::Entry> entries;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (previous[i].twins) {
      tell_twins(targets[i], *previous[i].twins);
      continue;
    }
    entries.push_back(
        journal::NetworkEntry(journal::Program::kKt4ctl, targets[i].mac, previous[i].settings, after));
    sent.push_back(i);
  }
  return entries;
}

int Set(const Args& args, std::ostream& out, std::ostream& err) {
  static const OptionSpec options[] = {
      kInterfaceOption, kPasswordFileOption, kForceOption, {"--dhcp", false}, {"--ip", true},
      {"--mask", true}, {"--gateway", true}, kJsonOption,  kCsvOption,        kNoJournalOption};
  const ConverterCommand command{"set", kSetHelp, options};
  int status = kExitOk;
  std::optional<ConverterInvocation> invocation = StartConverterCommand(command, args, out, err, &status);
  if (!invocation) {
    return status;
  }
  const ParsedArgs& parsed = invocation->parsed;
  const std::vector<Target>& targets = invocation->targets;
  const std::optional<SetRequest> request = ReadSetRequest(parsed, targets.size(), err, command.name);
  if (!request) {
    return kExitUsage;
  }
  std::optional<std::string> password = ReadConverterPassword(parsed, err, command.name, &status);
  if (!password) {
    return status;
  }
  const bool rows = targets.size() > 1 || parsed.Has("--json") || parsed.Has("--csv");
  const std::string what_was_set = WhatWasSet(*request);
  RowWriter writer(out, invocation->format, ResultColumns(false));
  Tally tally;
  const JournalChoice journal_choice = ChooseJournal(parsed, command.name, err);
  ConverterRun run(invocation->interfaces, "", err);
  if (!run.Ready()) {
    std::fill(password->begin(), password->end(), '\0');
    return kExitNoReply;
  }
  auto tell = [&](const Target& target, const RequestOutcome& outcome, bool replies_lost) {
    tally.Add(outcome.result, outcome.status, replies_lost);
    if (rows) {
      writer.Add(ResultRow(target, false, outcome.result,
                           outcome.status == kExitOk ? what_was_set : outcome.message));
      out.flush();
    } else if (outcome.status == kExitOk) {
      out << MacText(target.mac) << ": " << what_was_set << '\n' << std::flush;
    } else {
      ReportFailure(outcome, target.mac, run.interfaces(), err);
    }
  };
  // What each converter reports just before the change, for the journal: one query each, all at once.
  // A MAC that two converters answer with is told here, and nothing is sent to it.
  ChangeRecord record(journal_choice, command.name);
  std::vector<PreviousSettings> previous(targets.size());
  if (record.on()) {
    const std::optional<int> stopped = QueryPrevious(run, targets, command.name, previous, err);
    if (stopped) {
      std::fill(password->begin(), password->end(), '\0');
      return *stopped;
    }
  }
  std::vector<std::size_t> sent;  // the targets whose requests go out, by their entry's place
  std::vector<journal::Entry> entries = SetEntries(
      targets, previous, JournalAfter(*request),
      [&](const Target& target, const RequestOutcome& twins) { tell(target, twins, false); }, sent);
  if (!record.Begin(entries, err)) {
    std::fill(password->begin(), password->end(), '\0');
    return kExitUsage;
  }
  run.UsePassword(*password);
  std::fill(password->begin(), password->end(), '\0');
  for (std::size_t k = 0; k < sent.size(); ++k) {
    // Without the journal's query the request asks for its converter itself, so that a second
    // converter with the MAC is heard before the change could reach either.
    run.batch().Submit(k, ChangeRequest(targets[sent[k]].mac, request->dhcp, request->addresses[0],
                                        request->addresses[1], request->addresses[2], !record.on()));
  }
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    const RequestOutcome outcome = JudgeResult(result);
    if (const std::optional<journal::NetworkResult> recorded = NetworkResultOf(outcome.result)) {
      record.Outcome(entries[result.tag].id, *recorded, err);
    }
    tell(targets[sent[result.tag]], outcome, result.replies_lost);
  });
  if (rows) {
    writer.Finish();
  }
  return EndConverterRun(err, command.name, summary, run.Signal(), tally, targets.size(), rows,
                         run.interfaces());
}

}  // namespace

const Command kSetCommand{"set", TrMark(R"(  set MAC... --dhcp          switch converters to DHCP
  set MAC --ip A --mask M [--gateway G]
                             give a converter a static address
)"),
                          Set};

}  // namespace kt4::cli
