// kt4ctl apply's one search for the current settings of its file's converters, on the run's context and
// interfaces, and what it does when this computer dropped replies meanwhile.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "cli/common.h"
#include "cli/converter_run.h"
#include "cli/site.h"

namespace kt4::cli {

// The search ends as soon as each converter of `wanted` has answered and a second converter with one of
// their MACs has had kTwinWait to answer too, else at the wait. When the kernel dropped replies meanwhile
// (a receive buffer too small for a site's burst), every converter of `wanted` is asked for one by one,
// as info asks, so that none is called not found for this computer's own loss, and none whose MAC a
// second converter shares (its reply perhaps among the dropped) is taken for one; standard error says
// how many were asked. What is heard goes to `site`; MACs that two converters answer with go to `twins`, with
// their addresses. nullopt when it ran to its end; otherwise the exit status (a signal, or a search that
// could not start), after a message.
std::optional<int> TakeConverterSettings(const std::set<Mac>& wanted, double wait_seconds, ConverterRun& run,
                                         HeardSite& site, std::map<Mac, std::string>& twins,
                                         std::ostream& err);

}  // namespace kt4::cli
