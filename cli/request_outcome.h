// How a request to a converter ended, in kt4ctl's words: the result word and exit status of its row, the
// message that says more, and what a silence suggests (a firewall, the wrong interface). info, set,
// reboot and apply share them.
#pragma once

#include <ostream>
#include <string>

#include "addp/batch.h"
#include "cli/common.h"

namespace kt4::cli {

// How a request ended, as a result row and the exit status say it.
struct RequestOutcome {
  int status = kExitOk;
  std::string result;   // "done", "refused", "no-reply", "invalid" (two converters with one MAC), ...
  std::string message;  // empty when done
};

RequestOutcome JudgeResult(const addp::BatchResult& result);

// The failure of the one converter of a command, on standard error: a silence with its usual causes, a
// refusal with the converter's text.
void ReportFailure(const RequestOutcome& outcome, const Mac& mac, const Interfaces& interfaces,
                   std::ostream& err);

// "kt4ctl: WHAT. The usual causes:" and the causes, the interfaces the requests went out on among them.
void ExplainSilence(std::ostream& err, const std::string& what, const Interfaces& interfaces);

}  // namespace kt4::cli
