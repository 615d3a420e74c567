#include "cli/request_outcome.h"

#include "addp/batch.h"
#include "platform/base/cp1250.h"
#include "platform/base/messages.h"

namespace kt4::cli {

namespace {

// "192.168.1.5, 10.0.0.2": where requests go out with `interfaces`.
std::string InterfaceList(const Interfaces& interfaces) {
  std::string list;
  for (net::Ipv4 address : addp::SendingAddresses(interfaces)) {
    list += (list.empty() ? "" : ", ") + AddpFormatIpv4(address);
  }
  return list.empty() ? Tr("none (no IPv4 interface is up)") : list;
}

// Two converters answered one request: what is known of them and of the request.
std::string TwinsMessage(const addp::BatchResult& result) {
  const std::string addresses = AddpFormatIpv4(result.twins[0]) + ", " + AddpFormatIpv4(result.twins[1]);
  if (result.request_sent) {
    return TrFill("two converters answer with this MAC: the request reached both (%s)", {addresses});
  }
  if (result.request.operation == addp::BatchOperation::kQuery) {
    return TrFill("two converters answer with this MAC: a request would reach both (%s)", {addresses});
  }
  return TrFill("two converters answer with this MAC: a request would reach both (%s); nothing was sent",
                {addresses});
}

}  // namespace

RequestOutcome JudgeResult(const addp::BatchResult& result) {
  if (result.result == 0) {
    return {kExitOk, "done", ""};
  }
  if (result.result == addp::kTwoConverters) {
    return {kExitUsage, "invalid", TwinsMessage(result)};
  }
  if (result.result == addp::kReplyCutShort) {
    // The converter answered, but not whether it took the request: no success, and no silence either.
    return {kExitRefused, "refused", Tr("the reply was cut short")};
  }
  const Mac mac = result.request.mac;
  if (result.result < 0) {
    return {
        kExitNoReply, "no-reply",
        result.replies_lost
            ? TrFill(
                  "no reply from %s (this computer dropped replies meanwhile: its receive buffer was full)",
                  {MacText(mac)})
            : TrFill("no reply from %s", {MacText(mac)})};
  }
  // The converter's own text, or without one its result flag.
  const std::string reason = !result.message.empty() ? Cp1250ToUtf8(result.message)
                                                     : TrFill("result %s", {std::to_string(result.result)});
  return {kExitRefused, "refused",
          result.error_code != 0
              ? TrFill("refused by the converter: %s (error %s)", {reason, std::to_string(result.error_code)})
              : TrFill("refused by the converter: %s", {reason})};
}

void ReportFailure(const RequestOutcome& outcome, const Mac& mac, const Interfaces& interfaces,
                   std::ostream& err) {
  if (outcome.status == kExitNoReply) {
    ExplainSilence(err, TrFill("%s did not answer", {MacText(mac)}), interfaces);
  } else {
    // The converter's own text: never a control sequence to the terminal.
    err << "kt4ctl: " << MacText(mac) << ": " << Printable(outcome.message) << '\n';
  }
}

// The sentence that leads in, then each cause: one catalog entry apiece, its line breaks inside it.
void ExplainSilence(std::ostream& err, const std::string& what, const Interfaces& interfaces) {
  err << TrFill("kt4ctl: %s. The usual causes:\n", {what})
      << Tr("  - a firewall on this computer drops the replies: they come back from UDP port 2362 to the\n"
            "    port the request left from, which a stateful firewall does not count as related to the\n"
            "    request (it went to the multicast group); allow UDP from source port 2362 (with firewalld:\n"
            "    firewall-cmd --add-service=kt4config; with ufw: ufw allow proto udp from any port 2362);\n")
      << TrFill(
             "  - the wrong interface: the request went out on %s;\n"
             "    name the one on the converters' network with --interface ADDR.\n",
             {InterfaceList(interfaces)});
}

}  // namespace kt4::cli
