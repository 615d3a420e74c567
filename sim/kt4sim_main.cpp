// kt4sim: simulated KT4 converters on the discovery protocol and, behind a simulated USB adapter, on the
// console, for running the program without hardware.

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp1250.h"
#include "platform/net/udp.h"
#include "sim/console_emulator.h"
#include "sim/discovery_responder.h"

namespace {

using namespace kt4::sim;

// One raw string literal, printed exactly as laid out here. Its defaults and limits are typed by
// hand, so a change to Settings, to ParseArguments or to a constant has to be repeated in it: the
// range "50 to 4000000" of --baud, for example, repeats kMinConsoleBaud and kMaxConsoleBaud.
constexpr const char* kUsage =
    R"(Usage: kt4sim [options]

Simulates KT4 converters (Digi Connect ME modules) that answer the discovery protocol
(UDP multicast group 224.0.5.128) and, with --usb, the first converter's command line
behind a simulated USB-serial adapter (a pseudo-terminal). Runs until SIGINT (Ctrl+C) or
SIGTERM. Once everything is up it prints one line that starts with "kt4sim: ready"; with
--usb the line ends in KT4_SERIAL_ADAPTERS=VALUE: run the program with that variable set
to VALUE and its USB dialog lists the simulated adapter.

Converters:
  -n, --count N            simulate N generated converters
                           (default: 1 without --converter, 0 with it)
      --base-ip A.B.C.D    address of the first generated converter
                           (default 10.10.0.10; mask 255.255.0.0)
      --password TEXT      password of generated converters and of the console
                           (default "kt4sim")
      --converter LIST     add one converter; LIST is key=value pairs separated by commas:
                           mac, ip, mask, gateway, dns, dhcp (0 or 1), name, domain, model,
                           firmware, realport, hwtype, hwrev, ports, password (values
                           without commas), from (a loopback address its replies leave
                           from, e.g. 127.0.0.2); keys left out take the values of the next
                           generated converter, gateway and dns host 1 of its network
                           (example: mac=00:40:9d:01:02:03,ip=10.0.0.5,name=hall,password=x)
      --shared-macs        let converters share a MAC (a cloned module): each of them
                           answers, and acts on, every request for it
Network:
  -i, --interface A.B.C.D  join the group on this local address; repeatable
                           (default 127.0.0.1 only: any other address must be named here)
  -p, --port N             UDP port (default 2362)
Behaviour:
      --reboot-silence S   seconds a converter answers nothing after an accepted reboot,
                           on the network and on the console (default 20; 0 for none)
      --reboot-silence-requests N
                           also let N requests pass unanswered after a reboot (default 0)
      --reply-delay MS     delay every reply by MS milliseconds (default 0)
      --silent MAC[,MAC...]
                           these converters are switched off: they answer nothing and
                           change nothing; repeatable
      --silent-count N     the last N generated converters are switched off
      --fault LIST         spoil replies: KIND[,count=K][,mac=MAC][,ms=MS]
                           KIND: drop, delay, duplicate, wrong-type, foreign-mac, malformed,
                           truncated, oversize, flag-without-code, cut-before-result;
                           without count every reply, without mac every converter; ms is
                           the delay of KIND delay; repeatable (one per MAC)
USB console:
      --usb                also simulate the first converter's console behind a USB adapter
                           (vendor 0403, product 6009); it starts at "login: " with the
                           settings of the first converter
      --usb-only           the console alone: no discovery protocol, no UDP port
      --user NAME          the console's user name (default "kt4"); the password is
                           --password's
      --usb-banner TEXT    a line that a successful login prints before the prompt (as
                           "Last login ..." on a module); repeatable, one line each
      --usb-greeting TEXT  a line printed before every "login: " prompt; repeatable, one line
                           each (it may hold "#> " or "login: " inside it)
      --usb-echo-password  echo the password's characters as it is typed
      --usb-line-end END   the line end the console prints: crlf (default), cr or lf
      --usb-capitals       "Login: ", "Password: " and "ERROR" in a refusal, in capitals
      --baud N             send the console's output at the pace of a serial line of N bit/s
                           (ten bits a byte, 50 to 4000000), as a converter's cable does
                           (default: as fast as the pseudo-terminal goes)
      --usb-fault LIST     spoil console replies: KIND[,count=K][,prefix=TEXT][,ms=MS][,bytes=N]
                           KIND: silence, garbage, error, overlong, hangup, delay, slow (the
                           echo at once, the rest ms later), no-prompt, log-line (a line
                           logged between the echo and the reply), binary (control bytes in
                           the reply), logout (logged out before the line); without count
                           every matching line, without prefix every line (TEXT is the start
                           of the lines it takes, without commas); ms is the delay of delay
                           and slow, bytes the size of garbage, an overlong reply or a log line;
                           after hangup the adapter is gone, as if unplugged, until kt4sim
                           restarts; repeatable (a line takes the first fault that matches)
  -v, --verbose            log every request, reply and console line on stderr (passwords
                           by length only)
  -h, --help               show this text
)";

// Beyond this the start-up listing alone would bury the terminal; the benchmark needs 1000.
constexpr unsigned long kMaxConverters = 100000;
// The console's line speeds: the slowest rate a terminal names, the fastest an FTDI chip runs at.
constexpr unsigned long kMinConsoleBaud = 50;
constexpr unsigned long kMaxConsoleBaud = 4000000;

// Accepts only a text that is decimal digits from end to end and at most `max`, the limit
// included. "12x", "-1", " 5" and an empty text give no value. Zero passes, so a caller that needs
// at least 1 has to test for it.
std::optional<unsigned long> ParseNumber(std::string_view text, unsigned long max) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports an empty text and a number too large for unsigned long as errors, so
  // neither gets as far as the comparison with `max`. The end pointer catches trailing characters:
  // for "12x" it stops at the x.
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Takes fractions such as "0.5", which ParseNumber would refuse, within 0 to 86400 seconds (one
// day).
std::optional<double> ParseSeconds(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Written as !(value >= 0) and not as value < 0 because strtod reads "nan" as a number and every
  // ordering comparison with NaN is false; this form refuses it. "inf" fails at the upper limit.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0) || value > 86400) {
    return std::nullopt;
  }
  return value;
}

// Splits "a=1,b=2" into pairs; a part without '=' becomes a key with an empty value.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // The <= gives one pass more when `start` equals the size, so an empty list still yields one
  // empty pair and "a," yields an empty second one. The fault parsers rely on this when they call
  // front() unchecked. For "a=1,b=2" (7 characters) `start` goes 0, 4, 8, and 8 ends the loop.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) {
      comma = list.size();
    }
    std::string part = list.substr(start, comma - start);
    // Only the first '=' separates, so a value may hold more of them: "password=a=b" gives the
    // value "a=b".
    std::size_t equals = part.find('=');
    if (equals == std::string::npos) {
      pairs.emplace_back(part, "");
    } else {
      pairs.emplace_back(part.substr(0, equals), part.substr(equals + 1));
    }
    start = comma + 1;
  }
  return pairs;
}

// The result is false in all cases, so that a parser can report and give up in one statement,
// `return Fail(...)`. The callers up to main then add no message of their own.
bool Fail(const std::string& message) {
  std::fprintf(stderr, "kt4sim: %s\n", message.c_str());
  return false;
}

bool ApplyConverterKey(Converter& c, const std::string& key, const std::string& value) {
  auto address = [&](Ipv4& into) {
    auto parsed = ParseIpv4(value);
    if (!parsed) {
      return Fail("--converter " + key + ": not an IPv4 address: " + value);
    }
    into = *parsed;
    return true;
  };
  auto number = [&](auto& into, unsigned long max) {
    auto parsed = ParseNumber(value, max);
    if (!parsed) {
      return Fail("--converter " + key + ": not a number up to " + std::to_string(max) + ": " + value);
    }
    into = static_cast<std::remove_reference_t<decltype(into)>>(*parsed);
    return true;
  };
  if (key == "mac") {
    auto mac = kt4::net::ParseMac(value);
    if (!mac) {
      return Fail("--converter mac: not a MAC address: " + value);
    }
    c.mac = *mac;
    return true;
  }
  if (key == "ip") {
    return address(c.ip);
  }
  if (key == "mask") {
    return address(c.netmask);
  }
  if (key == "gateway") {
    return address(c.gateway);
  }
  if (key == "dns") {
    return address(c.dns);
  }
  if (key == "from") {
    // A source address of this computer's loopback only: replies never leave from another interface.
    if (!address(c.reply_from)) {
      return false;
    }
    return Octets(c.reply_from)[0] == 127 ||
           Fail("--converter from: a loopback address (127.x.x.x), not " + value);
  }
  if (key == "dhcp") {
    if (value != "0" && value != "1") {
      return Fail("--converter dhcp: 0 or 1, not " + value);
    }
    c.dhcp = value == "1";
    return true;
  }
  if (key == "realport") {
    return number(c.realport_port, 65535);
  }
  if (key == "hwtype") {
    return number(c.hw_type, 255);
  }
  if (key == "hwrev") {
    return number(c.hw_revision, 255);
  }
  if (key == "ports") {
    return number(c.port_count, 255);
  }
  std::string* text = key == "name"       ? &c.network_name
                      : key == "domain"   ? &c.domain
                      : key == "model"    ? &c.device_name
                      : key == "firmware" ? &c.firmware
                      : key == "password" ? &c.password
                                          : nullptr;
  if (text == nullptr) {
    return Fail("--converter: unknown key \"" + key + "\"");
  }
  if (value.size() > wire::kMaxFieldLength) {
    return Fail("--converter " + key + ": longer than 255 bytes");
  }
  *text = value;
  return true;
}

std::optional<FaultKind> ParseFaultKind(const std::string& name) {
  static const std::map<std::string, FaultKind> kinds{
      {"drop", FaultKind::kDrop},
      {"delay", FaultKind::kDelay},
      {"duplicate", FaultKind::kDuplicate},
      {"wrong-type", FaultKind::kWrongType},
      {"foreign-mac", FaultKind::kForeignMac},
      {"malformed", FaultKind::kMalformedField},
      {"truncated", FaultKind::kTruncated},
      {"oversize", FaultKind::kOversize},
      {"flag-without-code", FaultKind::kFlagWithoutCode},
      {"cut-before-result", FaultKind::kCutBeforeResult},
  };
  auto found = kinds.find(name);
  if (found == kinds.end()) {
    return std::nullopt;
  }
  return found->second;
}

// A fault together with its target; without a MAC it is meant for every converter. ParseArguments
// only collects these, because whether a MAC exists can be told only after main has built the
// converters.
struct FaultRequest {
  Fault fault;
  std::optional<Mac> mac;
};

// The first part is the bare kind, then come key=value parts in any order. Keys left out keep what
// the caller's Fault was initialised with. "delay,count=3,ms=500" gives kDelay, 3 replies and 500
// ms. On failure `out` may be half filled, and the caller drops it.
bool ParseFault(const std::string& list, FaultRequest& out) {
  auto pairs = SplitPairs(list);
  auto kind = ParseFaultKind(pairs.front().first);
  // The kind takes no value, so "drop=1" is refused along with unknown names.
  if (!kind || !pairs.front().second.empty()) {
    return Fail("--fault: unknown kind \"" + pairs.front().first + "\"");
  }
  out.fault.kind = *kind;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const auto& [key, value] = pairs[i];
    if (key == "count") {
      auto count = ParseNumber(value, 1000000);
      if (!count || *count == 0) {
        return Fail("--fault count: a number from 1, not " + value);
      }
      out.fault.replies = static_cast<unsigned>(*count);
    } else if (key == "mac") {
      out.mac = kt4::net::ParseMac(value);
      if (!out.mac) {
        return Fail("--fault mac: not a MAC address: " + value);
      }
    } else if (key == "ms") {
      auto ms = ParseNumber(value, 3600000);
      if (!ms) {
        return Fail("--fault ms: not a number of milliseconds: " + value);
      }
      out.fault.delay = std::chrono::milliseconds(*ms);
    } else {
      return Fail("--fault: unknown key \"" + key + "\"");
    }
  }
  return true;
}

std::optional<ConsoleFaultKind> ParseConsoleFaultKind(const std::string& name) {
  static const std::map<std::string, ConsoleFaultKind> kinds{
      {"silence", ConsoleFaultKind::kSilence},  {"garbage", ConsoleFaultKind::kGarbage},
      {"error", ConsoleFaultKind::kError},      {"overlong", ConsoleFaultKind::kOverlong},
      {"hangup", ConsoleFaultKind::kHangUp},    {"delay", ConsoleFaultKind::kDelay},
      {"slow", ConsoleFaultKind::kSlow},        {"no-prompt", ConsoleFaultKind::kNoPrompt},
      {"log-line", ConsoleFaultKind::kLogLine}, {"binary", ConsoleFaultKind::kBinary},
      {"logout", ConsoleFaultKind::kLogout},
  };
  auto found = kinds.find(name);
  if (found == kinds.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Built like ParseFault, with one difference in the target: a console fault is tied to the start
// of a line through `prefix`, not to a MAC.
bool ParseConsoleFault(const std::string& list, ConsoleFault& out) {
  auto pairs = SplitPairs(list);
  auto kind = ParseConsoleFaultKind(pairs.front().first);
  if (!kind || !pairs.front().second.empty()) {
    return Fail("--usb-fault: unknown kind \"" + pairs.front().first + "\"");
  }
  out.kind = *kind;
  // Emptied explicitly, so that a fault without count has no limit whatever ConsoleFault starts
  // with.
  out.replies = std::nullopt;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const auto& [key, value] = pairs[i];
    if (key == "count") {
      auto count = ParseNumber(value, 1000000);
      if (!count || *count == 0) {
        return Fail("--usb-fault count: a number from 1, not " + value);
      }
      out.replies = static_cast<unsigned>(*count);
    } else if (key == "prefix") {
      out.prefix = kt4::Utf8ToCp1250(value);
    } else if (key == "ms") {
      auto ms = ParseNumber(value, 3600000);
      if (!ms) {
        return Fail("--usb-fault ms: not a number of milliseconds: " + value);
      }
      out.delay = std::chrono::milliseconds(*ms);
    } else if (key == "bytes") {
      auto bytes = ParseNumber(value, 1000000);
      if (!bytes || *bytes == 0) {
        return Fail("--usb-fault bytes: a number from 1 to 1000000, not " + value);
      }
      out.size = static_cast<std::size_t>(*bytes);
    } else {
      return Fail("--usb-fault: unknown key \"" + key + "\"");
    }
  }
  return true;
}

struct Settings {
  std::optional<unsigned long> count;
  GeneratorOptions generator;
  std::vector<std::string> converter_lists;
  std::vector<Ipv4> interfaces;
  std::uint16_t port = kStandardPort;
  RebootSilence silence;
  kt4::clock::Duration reply_delay{};
  std::vector<FaultRequest> faults;
  std::vector<Mac> silent;
  unsigned long silent_count = 0;
  bool shared_macs = false;
  bool usb = false;
  bool usb_only = false;
  std::string user = kConsoleUser;
  std::vector<std::string> usb_banner;
  std::vector<std::string> usb_greeting;
  bool usb_echo_password = false;
  ConsoleLineEnd usb_line_end = ConsoleLineEnd::kCrLf;
  bool usb_capitals = false;
  // 0 means that --baud was not given. The option cannot produce it, since values below
  // kMinConsoleBaud are refused.
  std::uint32_t usb_baud = 0;
  std::vector<ConsoleFault> usb_faults;
  bool verbose = false;
  bool help = false;
};

// One branch per option, in the order of the usage text above: each reads its own kind of value and
// names its own mistake, so a table of options would still need a parser per option; long, but flat.
bool ParseArguments(int argc, char** argv, Settings& s) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline_value = false;
    if (arg.rfind("--", 0) == 0) {
      if (auto equals = arg.find('='); equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
        has_inline_value = true;
      }
    }
    auto take = [&]() -> bool {
      if (has_inline_value) {
        return true;
      }
      if (i + 1 >= argc) {
        return Fail(arg + " needs a value");
      }
      value = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      s.help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      s.verbose = true;
    } else if (arg == "--shared-macs") {
      s.shared_macs = true;
    } else if (arg == "--usb") {
      s.usb = true;
    } else if (arg == "--usb-only") {
      s.usb = true;
      s.usb_only = true;
    } else if (arg == "--user") {
      if (!take()) {
        return false;
      }
      s.user = value;
    } else if (arg == "--usb-banner") {
      if (!take()) {
        return false;
      }
      if (value.find_first_of("\r\n") != std::string::npos) {
        return Fail("--usb-banner: one line per option, without line ends");
      }
      s.usb_banner.push_back(value);
    } else if (arg == "--usb-greeting") {
      if (!take()) {
        return false;
      }
      if (value.find_first_of("\r\n") != std::string::npos) {
        return Fail("--usb-greeting: one line per option, without line ends");
      }
      s.usb_greeting.push_back(value);
    } else if (arg == "--usb-echo-password") {
      s.usb_echo_password = true;
    } else if (arg == "--usb-line-end") {
      if (!take()) {
        return false;
      }
      if (value == "crlf") {
        s.usb_line_end = ConsoleLineEnd::kCrLf;
      } else if (value == "cr") {
        s.usb_line_end = ConsoleLineEnd::kCr;
      } else if (value == "lf") {
        s.usb_line_end = ConsoleLineEnd::kLf;
      } else {
        return Fail("--usb-line-end: crlf, cr or lf, not " + value);
      }
    } else if (arg == "--usb-capitals") {
      s.usb_capitals = true;
    } else if (arg == "--baud") {
      if (!take()) {
        return false;
      }
      std::optional<unsigned long> baud = ParseNumber(value, kMaxConsoleBaud);
      if (!baud || *baud < kMinConsoleBaud) {
        return Fail("--baud: bits per second from " + std::to_string(kMinConsoleBaud) + " to " +
                    std::to_string(kMaxConsoleBaud) + ", not " + value);
      }
      s.usb_baud = static_cast<std::uint32_t>(*baud);
    } else if (arg == "--usb-fault") {
      if (!take()) {
        return false;
      }
      ConsoleFault fault;
      if (!ParseConsoleFault(value, fault)) {
        return false;
      }
      s.usb_faults.push_back(fault);
    } else if (arg == "-n" || arg == "--count") {
      if (!take()) {
        return false;
      }
      s.count = ParseNumber(value, kMaxConverters);
      if (!s.count) {
        return Fail(arg + ": a number up to " + std::to_string(kMaxConverters) + ", not " + value);
      }
    } else if (arg == "--base-ip") {
      if (!take()) {
        return false;
      }
      auto ip = ParseIpv4(value);
      if (!ip) {
        return Fail("--base-ip: not an IPv4 address: " + value);
      }
      s.generator.first_ip = *ip;
    } else if (arg == "--password") {
      if (!take()) {
        return false;
      }
      if (value.size() > wire::kMaxFieldLength) {
        return Fail("--password: longer than 255 bytes");
      }
      s.generator.password = value;
    } else if (arg == "--converter") {
      if (!take()) {
        return false;
      }
      s.converter_lists.push_back(value);
    } else if (arg == "-i" || arg == "--interface") {
      if (!take()) {
        return false;
      }
      auto ip = ParseIpv4(value);
      if (!ip) {
        return Fail(arg + ": not an IPv4 address: " + value);
      }
      s.interfaces.push_back(*ip);
    } else if (arg == "-p" || arg == "--port") {
      if (!take()) {
        return false;
      }
      auto port = ParseNumber(value, 65535);
      if (!port || *port == 0) {
        return Fail(arg + ": a port from 1 to 65535, not " + value);
      }
      s.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--reboot-silence") {
      if (!take()) {
        return false;
      }
      auto seconds = ParseSeconds(value);
      if (!seconds) {
        return Fail("--reboot-silence: a number of seconds, not " + value);
      }
      s.silence.time =
          std::chrono::duration_cast<kt4::clock::Duration>(std::chrono::duration<double>(*seconds));
    } else if (arg == "--reboot-silence-requests") {
      if (!take()) {
        return false;
      }
      auto requests = ParseNumber(value, 1000000);
      if (!requests) {
        return Fail("--reboot-silence-requests: a number, not " + value);
      }
      s.silence.requests = static_cast<unsigned>(*requests);
    } else if (arg == "--reply-delay") {
      if (!take()) {
        return false;
      }
      auto ms = ParseNumber(value, 3600000);
      if (!ms) {
        return Fail("--reply-delay: a number of milliseconds, not " + value);
      }
      s.reply_delay = std::chrono::milliseconds(*ms);
    } else if (arg == "--silent") {
      if (!take()) {
        return false;
      }
      for (const auto& [text, rest] : SplitPairs(value)) {
        auto mac = kt4::net::ParseMac(text);
        if (!mac || !rest.empty()) {
          return Fail("--silent: not a MAC address: " + (rest.empty() ? text : text + "=" + rest));
        }
        s.silent.push_back(*mac);
      }
    } else if (arg == "--silent-count") {
      if (!take()) {
        return false;
      }
      auto count = ParseNumber(value, kMaxConverters);
      if (!count) {
        return Fail("--silent-count: a number up to " + std::to_string(kMaxConverters) + ", not " + value);
      }
      s.silent_count = *count;
    } else if (arg == "--fault") {
      if (!take()) {
        return false;
      }
      FaultRequest fault;
      if (!ParseFault(value, fault)) {
        return false;
      }
      s.faults.push_back(fault);
    } else {
      return Fail("unknown option \"" + arg + "\" (see --help)");
    }
  }
  return true;
}

// The console compares Windows-1250 bytes, and the program's login edits take 16 characters at most.
bool CheckConsoleText(const std::string& option, const std::string& text) {
  constexpr std::size_t kProgramLimit = 16;
  if (text.empty()) {
    return Fail(option + ": the console needs a non-empty value");
  }
  const std::string bytes = kt4::Utf8ToCp1250(text);
  // The round trip finds characters without a place in Windows-1250: "ł" comes back unchanged, a
  // Cyrillic letter cannot. The check is needed because the conversion alone would let a changed
  // name or password through.
  if (kt4::Cp1250ToUtf8(bytes) != text) {
    return Fail(option + ": has characters that Windows-1250 cannot carry");
  }
  // Measured on the converted text, where one character is one byte: "łódź" counts 4 here but
  // takes 7 bytes in UTF-8. Too long a text only brings a warning, because the console can still
  // be used by hand.
  if (bytes.size() > kProgramLimit) {
    std::fprintf(stderr, "kt4sim: warning: %s is longer than the %zu characters that the program can send\n",
                 option.c_str(), kProgramLimit);
  }
  return true;
}

// The console belongs to the first converter: it starts with that converter's settings.
ConsoleOptions ConsoleFor(const Settings& s, const std::vector<Converter>& converters) {
  ConsoleOptions options;
  options.user = s.user;
  options.password = s.generator.password;
  options.login_banner = s.usb_banner;
  options.echo_password = s.usb_echo_password;
  options.greeting = s.usb_greeting;
  options.line_end = s.usb_line_end;
  options.capitals = s.usb_capitals;
  options.baud = s.usb_baud;
  options.reboot_silence = s.silence.time;
  options.record_lines = false;
  if (!converters.empty()) {
    const Converter& c = converters.front();
    options.settings.ip = c.ip;
    options.settings.submask = c.netmask;
    options.settings.gateway = c.gateway;
    options.settings.dhcp = c.dhcp;
    options.settings.static_ip = !c.dhcp;
    options.mac = c.mac;
    options.model = c.device_name;
    options.firmware = c.firmware;
  }
  if (s.verbose) {
    options.log = [](const std::string& line) {
      std::fprintf(stderr, "kt4sim: console: %s\n", line.c_str());
    };
  }
  return options;
}

// One row of the start-up listing. Addresses are padded to 15 characters, the longest dotted IPv4
// form, to keep the columns aligned. snprintf cuts a row at 511 characters, which a very long name
// and model can reach, and never writes past the buffer.
std::string Describe(const Converter& c) {
  char line[512];
  std::snprintf(line, sizeof line, "  %s  %-15s mask %-15s gateway %-15s %-6s %-12s %s%s",
                FormatMac(c.mac).c_str(), FormatIpv4(c.ip).c_str(), FormatIpv4(c.netmask).c_str(),
                FormatIpv4(c.gateway).c_str(), c.dhcp ? "dhcp" : "static", c.network_name.c_str(),
                c.device_name.c_str(), c.switched_off ? "  (switched off)" : "");
  // The return type is std::string, so the text is copied before the local buffer goes away.
  return line;
}

}  // namespace

// The start-up in the order it happens, each step stopping the program with its own message: the
// converters, the responder and its faults, the console, the signals, then serving and the ready line
// that scripts wait for. Long, but one straight path.
int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, settings)) {
    return 2;
  }
  if (settings.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  const std::size_t generated = settings.count.value_or(settings.converter_lists.empty() ? 1 : 0);
  // Explicit converters start from the details the generator would give the next ones, so that
  // whatever they leave out is still distinct.
  auto converters = GenerateConverters(generated + settings.converter_lists.size(), settings.generator);
  for (std::size_t k = 0; k < settings.converter_lists.size(); ++k) {
    Converter& c = converters[generated + k];
    std::set<std::string> given;
    for (const auto& [key, value] : SplitPairs(settings.converter_lists[k])) {
      if (!ApplyConverterKey(c, key, value)) {
        return 2;
      }
      given.insert(key);
    }
    // A converter moved to another network keeps its gateway and DNS server in that network.
    const Ipv4 host_one = MakeIpv4(0, 0, 0, 1);
    if (given.count("gateway") == 0) {
      c.gateway = (c.ip & c.netmask) | host_one;
    }
    if (given.count("dns") == 0) {
      c.dns = c.gateway;
    }
  }
  if (settings.silent_count > generated) {
    std::fprintf(stderr, "kt4sim: --silent-count %lu: only %zu converters are generated\n",
                 settings.silent_count, generated);
    return 2;
  }
  for (std::size_t i = generated - settings.silent_count; i < generated; ++i) {
    converters[i].switched_off = true;
  }
  for (const Mac& mac : settings.silent) {
    auto found =
        std::find_if(converters.begin(), converters.end(), [&](const Converter& c) { return c.mac == mac; });
    if (found == converters.end()) {
      std::fprintf(stderr, "kt4sim: --silent: no converter has the MAC %s\n", FormatMac(mac).c_str());
      return 2;
    }
    found->switched_off = true;
  }
  if (settings.usb && (!CheckConsoleText("--user", settings.user) ||
                       !CheckConsoleText("--password", settings.generator.password))) {
    return 2;
  }

  ResponderOptions options;
  options.port = settings.port;
  options.interfaces = settings.interfaces;
  options.converters = converters;
  options.reboot_silence = settings.silence;
  options.reply_delay = settings.reply_delay;
  options.record_requests = false;
  options.allow_shared_macs = settings.shared_macs;
  if (settings.verbose) {
    options.log = [](const std::string& line) { std::fprintf(stderr, "kt4sim: %s\n", line.c_str()); };
  }
  DiscoveryResponder responder(std::move(options));
  for (const FaultRequest& f : settings.faults) {
    if (f.mac) {
      if (!responder.InjectFault(*f.mac, f.fault)) {
        std::fprintf(stderr, "kt4sim: --fault: no converter has the MAC %s\n", FormatMac(*f.mac).c_str());
        return 2;
      }
    } else {
      responder.InjectFault(f.fault);
    }
  }

  ConsoleEmulator console(ConsoleFor(settings, converters));
  for (const ConsoleFault& fault : settings.usb_faults) {
    console.InjectFault(fault);
  }

  // Blocked before the responder's thread exists, so that the signals reach only sigwait below. A
  // shell starts background jobs with SIGINT ignored, and an ignored signal can be discarded before
  // sigwait sees it: a handler of our own (never run while blocked) keeps Ctrl+C and kill -INT working.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::string error;
  if (!settings.usb_only) {
    if (!responder.Start(&error)) {
      std::fprintf(stderr, "kt4sim: cannot serve the discovery protocol: %s\n", error.c_str());
      return 1;
    }
    std::string where;
    bool loopback_only = true;
    for (Ipv4 interface : settings.interfaces.empty() ? std::vector<Ipv4>{kLoopback} : settings.interfaces) {
      where += (where.empty() ? "" : ", ") + FormatIpv4(interface);
      loopback_only = loopback_only && Octets(interface)[0] == 127;
    }
    std::printf("kt4sim: %zu converter%s on group 224.0.5.128, UDP port %u, interface %s\n",
                converters.size(), converters.size() == 1 ? "" : "s", responder.Port(), where.c_str());
    for (const Converter& c : converters) {
      std::printf("%s\n", Describe(c).c_str());
    }
    if (!loopback_only) {
      std::fprintf(stderr,
                   "kt4sim: listening beyond loopback, as asked: converters on %s answer other hosts\n",
                   where.c_str());
    }
  }
  std::string ready = "kt4sim: ready";
  if (settings.usb) {
    if (!console.Start(&error)) {
      std::fprintf(stderr, "kt4sim: cannot make the simulated USB adapter: %s\n", error.c_str());
      return 1;
    }
    // The password by its length only: the terminal may be shared or recorded.
    std::printf("kt4sim: USB adapter on %s, console of %s: user \"%s\", password of %zu characters\n",
                console.SlavePath().c_str(),
                converters.empty() ? "a converter" : FormatMac(converters[0].mac).c_str(),
                settings.user.c_str(), kt4::Utf8ToCp1250(settings.generator.password).size());
    ready += " KT4_SERIAL_ADAPTERS=" + console.AdapterEntry();
  }
  // The last line of the start-up, and the one that scripts wait for.
  std::printf("%s\n", ready.c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  console.Stop();
  responder.Stop();
  std::printf("kt4sim: stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
