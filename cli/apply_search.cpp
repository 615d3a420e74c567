#include "cli/apply_search.h"

#include <cstring>

#include "addp/batch.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"
#include "platform/base/stop_signals.h"

namespace kt4::cli {

namespace {

// A signal came while the settings were taken: nothing was sent. Gives the exit status.
int StoppedWhileTaking(int signal, std::ostream& err) {
  err << TrFill("kt4ctl apply: stopped by %s while the converters' settings were taken; nothing was sent\n",
                {StopSignals::Name(signal)});
  return StopSignals::ExitStatus(signal);
}

// After this computer dropped `dropped_count` replies to the search: every converter of the file asked
// for on its own, those not heard (their replies may be among the dropped) and those heard too (a second
// converter with one of their MACs may have been dropped, and a request to that MAC would reach both).
// False when a signal stopped it.
bool AskAfterDrops(const std::set<Mac>& wanted, std::uint64_t dropped_count, ConverterRun& run,
                   HeardSite& site, std::map<Mac, std::string>& twins, std::ostream& err) {
  // Two numbers, each counting its own clause.
  const std::string dropped = std::to_string(dropped_count);
  const std::string asked = std::to_string(wanted.size());
  err << TrFillPlural(
             "kt4ctl apply: this computer dropped %s reply to the search (its receive buffer was full)",
             "kt4ctl apply: this computer dropped %s replies to the search (its receive buffer was "
             "full)",
             dropped_count, {dropped})
      << "; "
      << TrFillPlural(
             "the %s converter of the file is asked for on its own, and for a second converter "
             "with its MAC",
             "the %s converters of the file are asked for one by one, and for a second converter "
             "with each MAC",
             wanted.size(), {asked})
      << '\n';
  std::size_t tag = 0;
  for (const Mac& mac : wanted) {
    addp::BatchRequest query{addp::BatchOperation::kQuery, mac};
    query.check_twins = true;
    run.batch().Submit(tag++, query);
  }
  std::size_t answered = 0;
  const addp::BatchSummary summary = run.Run([&](const addp::BatchResult& result) {
    if (result.result == 0) {
      site.Add({result.device, result.source, true});
      ++answered;
    } else if (result.result == addp::kTwoConverters) {
      twins[result.request.mac] = AddpFormatIpv4(result.twins[0]) + ", " + AddpFormatIpv4(result.twins[1]);
      ++answered;
    }
  });
  if (summary.stopped) {
    return false;
  }
  for (const Mac& mac : site.SharedMacs()) {
    twins.emplace(mac, SharedMacAddresses(site, mac));
  }
  err << TrFillPlural("kt4ctl apply: %s of the %s converter asked on its own answered\n",
                      "kt4ctl apply: %s of the %s converters asked one by one answered\n", wanted.size(),
                      {std::to_string(answered), std::to_string(wanted.size())});
  return true;
}

}  // namespace

std::optional<int> TakeConverterSettings(const std::set<Mac>& wanted, double wait_seconds, ConverterRun& run,
                                         HeardSite& site, std::map<Mac, std::string>& twins,
                                         std::ostream& err) {
  std::set<Mac> missing = wanted;
  if (missing.empty()) {
    return std::nullopt;
  }
  addp::SiteSearchOptions options;
  options.linger = addp::kTwinWait;
  options.interfaces = run.interfaces();
  const addp::SiteSearchSummary searched = addp::SearchSite(
      run.context(), NominalSeconds(wait_seconds),
      [&](const addp::HeardReply& reply) {
        const AddpDevice& device = reply.device;
        site.Add(reply);
        Mac mac;
        std::memcpy(mac.data(), device.mac, mac.size());
        missing.erase(mac);
        return !missing.empty();
      },
      [&] { return run.Signal() != 0; }, options);
  if (!searched.searched) {
    err << Tr(
        "kt4ctl apply: the search for the converters' settings could not start (no socket could be "
        "opened)\n");
    return kExitNoReply;
  }
  if (searched.stopped) {
    return StoppedWhileTaking(run.Signal(), err);
  }
  for (const Mac& mac : site.SharedMacs()) {
    twins.emplace(mac, SharedMacAddresses(site, mac));
  }
  if (searched.dropped > 0 && !AskAfterDrops(wanted, searched.dropped, run, site, twins, err)) {
    return StoppedWhileTaking(run.Signal(), err);
  }
  return std::nullopt;
}

}  // namespace kt4::cli
