#include "usb/console_exchange.h"

#include <algorithm>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "platform/net/address.h"
#include "platform/serial/port_error.h"

namespace kt4::usb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The login stage ends its lines at the carriage return and ignores the zero byte before it; the
// reboot and the commands end with a line feed. The probe line is an empty line at any prompt.
constexpr std::string_view kProbeLine = "\0\r"sv;
constexpr std::string_view kLogoutLine = "exit\0\r"sv;
constexpr std::string_view kRebootLine = "boot action=r\n"sv;

// A line after the echo that holds this word (in any case) refuses a "set" line or the restart.
constexpr std::string_view kRefusalWord = "error";
// An information query fails on this word anywhere in its reply, as the console writes it.
constexpr std::string_view kInfoErrorWord = "Error";

constexpr std::chrono::milliseconds kReadTimeout{kUsbReadTimeoutMs};
// However long bytes keep coming, a reply ends after this (plus the read timeout), or after the time that
// kLongestReplyBytes take on a slow line: a console that never stops talking cannot hold the exchange.
constexpr std::chrono::seconds kReplyBound{10};
constexpr long long kLongestReplyBytes = 2000;
// The restart's reply, which a restarting converter may fill with its boot log for a long time, ends
// after this (plus the read timeout), or after the time that kRestartReplyBytes take on a slow line:
// enough for the echo and a refusal, which come first.
constexpr std::chrono::seconds kRestartReplyBound{1};
constexpr long long kRestartReplyBytes = 200;
// What one read asks the adapter for.
constexpr std::size_t kReadChunk = 4096;

ConsoleState StateOf(Prompt prompt) {
  switch (prompt) {
    case Prompt::kCommand:
      return ConsoleState::kCommandPrompt;
    case Prompt::kLogin:
      return ConsoleState::kLoginPrompt;
    case Prompt::kPassword:
      return ConsoleState::kPasswordPrompt;
    case Prompt::kNone:
      break;
  }
  return ConsoleState::kUnknown;
}

// The text of a line as it is logged and echoed: without its line end and the zero byte before it.
std::string_view LineText(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == '\0')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string PasswordBytes(const std::string& user, const std::string& password) {
  UsbLoginLines lines;
  if (UsbBuildLoginLines(user.empty() ? std::string("-") : user, password, &lines) !=
      UsbLoginProblem::kNone) {
    return Utf8ToCp1250(password);
  }
  std::string bytes = lines.password.substr(0, lines.password.size() - 1);
  std::fill(lines.password.begin(), lines.password.end(), '\0');
  return bytes;
}

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

struct ConsoleExchange::Reply {
  ReplyTracker tracker{kUsbRxBufferSize};
  Prompt prompt = Prompt::kNone;  // the confirmed prompt that ended it; kNone when its deadline did
  std::string sent_text;          // the line as its echo shows it

  const std::string& text() const { return tracker.text(); }
  bool Trusted() const { return !tracker.untrusted(); }
  // Ended at `wanted`, confirmed, with bytes that can be trusted.
  bool At(Prompt wanted) const { return Trusted() && prompt == wanted; }
  bool AtLoginStage() const { return At(Prompt::kLogin) || At(Prompt::kPassword); }
  // The console echoed the line.
  bool Echoed() const { return !sent_text.empty() && text().find(sent_text) != std::string::npos; }
  // From the echo of the line on: what the console printed before it on its own is no part of it.
  std::string_view FromEcho() const { return std::string_view(text()).substr(EchoStart(text(), sent_text)); }
  // The lines after the echo.
  std::string_view AfterEchoText() const {
    return std::string_view(text()).substr(AfterEcho(text(), sent_text));
  }
};

bool ConfigRead::Complete() const {
  return std::all_of(read.begin(), read.end(), [](bool r) { return r; });
}

std::vector<Setting> ConfigRead::Missing() const {
  std::vector<Setting> missing;
  for (Setting setting : kSettings) {
    if (!Read(setting)) {
      missing.push_back(setting);
    }
  }
  return missing;
}

bool WriteResult::Complete() const {
  return std::all_of(settings.begin(), settings.end(), [](SettingOutcome outcome) {
    return outcome == SettingOutcome::kWritten || outcome == SettingOutcome::kNotPart;
  });
}

bool WriteResult::AnyHeld() const {
  return std::any_of(settings.begin(), settings.end(), [](SettingOutcome outcome) {
    return outcome == SettingOutcome::kWritten || outcome == SettingOutcome::kUnconfirmed;
  });
}

ConsoleExchange::ConsoleExchange(UsbLink& link, ConsoleHooks hooks)
    : link_(link),
      hooks_(std::move(hooks)),
      password_(PasswordBytes(link.strUser, link.strPassword)),
      character_time_(CharacterTime(link.nBaudRate, link.nStopBits, link.nParity)) {
  mask_ = std::make_unique<SecretMask>(password_);
  std::uint8_t latency_ms = 16;
  if (link_.hDevice == 0 || FT_GetLatencyTimer(link_.hDevice, &latency_ms) != FT_OK) {
    latency_ms = 16;
  }
  quiet_ = QuietTime(character_time_, std::chrono::milliseconds(latency_ms));
}

ConsoleExchange::~ConsoleExchange() {
  const std::string held = mask_->Flush();
  if (!held.empty()) {
    Log(ConsoleTraffic::Kind::kReceived, held);
  }
  Wipe(password_);
}

bool ConsoleExchange::Stopped() const {
  return hooks_.stop && hooks_.stop();
}

void ConsoleExchange::Log(ConsoleTraffic::Kind kind, std::string_view bytes) {
  if (hooks_.log) {
    hooks_.log({kind, Cp1250ToUtf8(bytes.substr(0, bytes.find('\0')))});
  }
}

void ConsoleExchange::LogReply(std::string_view bytes, bool password_reply) {
  // A log entry is the text up to its first zero byte: the mask works on what a person will read, so
  // that no password shows across two entries either.
  std::string text(bytes.substr(0, bytes.find('\0')));
  if (password_reply) {
    // A console that echoes what is typed puts the echo first: all of it is masked, even when cut short,
    // and so is a first line that begins the password.
    const std::size_t echo_end = std::min(text.find_first_of("\r\n"), text.size());
    if (echo_end > 0) {
      text.replace(0, echo_end, kMaskedSecret);
    } else {
      const std::size_t start = text.find_first_not_of("\r\n");
      const std::size_t end =
          std::min(text.find_first_of("\r\n", start == std::string::npos ? text.size() : start), text.size());
      if (start != std::string::npos && end > start &&
          std::string_view(password_).starts_with(std::string_view(text).substr(start, end - start))) {
        text.replace(start, end - start, kMaskedSecret);
      }
    }
  }
  const std::string masked = mask_->Take(text);
  Wipe(text);
  Log(ConsoleTraffic::Kind::kReceived, masked);
}

void ConsoleExchange::Fail(FT_STATUS status, bool half_typed, int system_error, bool nothing_sent) {
  failure_ = LinkFailure{status == FT_OK ? FT_IO_ERROR : status, half_typed, system_error, nothing_sent};
  link_.ftStatus = failure_.status;
  UsbCloseLink(link_);
}

bool ConsoleExchange::Exchange(std::string_view line, WriteMode mode, const char* logged, Reply& reply,
                               ReplyTime time) {
  reply = Reply{};
  reply.sent_text = std::string(LineText(line));
  if (link_.hDevice == 0) {
    Fail(FT_INVALID_HANDLE, false);
    return false;
  }
  // An unread tail of an earlier reply, or a line the console printed on its own meanwhile, is no part
  // of this reply.
  FT_Purge(link_.hDevice, FT_PURGE_RX);
  if (logged != nullptr) {
    // A password that the user name holds is masked there too.
    std::string masked = MaskSecret(logged, password_);
    Log(ConsoleTraffic::Kind::kSent, masked);
    Wipe(masked);
  }
  if (mode == WriteMode::kWhole) {
    std::uint32_t written = 0;
    const FT_STATUS status =
        FT_Write(link_.hDevice, line.data(), static_cast<std::uint32_t>(line.size()), &written);
    if (status != FT_OK) {
      Fail(status, written > 0, FT_LastSystemError(), written == 0);
      return false;
    }
  } else {
    // One byte per write, as the console's line editor takes commands; the first failure ends the line,
    // and nothing more goes out: the line end would make the console run what it holds.
    for (std::size_t i = 0; i < line.size(); ++i) {
      std::uint32_t written = 0;
      const FT_STATUS status = FT_Write(link_.hDevice, &line[i], 1, &written);
      if (status != FT_OK) {
        Fail(status, i > 0 || written > 0, FT_LastSystemError(), i == 0 && written == 0);
        return false;
      }
    }
  }
  if (!ReadReply(reply, time)) {
    return false;
  }
  LogReply(reply.text(), logged == nullptr);
  link_.console = reply.Trusted() ? StateOf(reply.prompt) : ConsoleState::kUnknown;
  return true;
}

bool ConsoleExchange::ReadReply(Reply& reply, ReplyTime time) {
  const clock::TimePoint start = clock::Now();
  const std::chrono::milliseconds first_extra = time.first_extra;
  const clock::Duration longest =
      (time.longest > clock::Duration::zero()
           ? clock::Duration(time.longest)
           : std::max<clock::Duration>(kReplyBound, kLongestReplyBytes * character_time_)) +
      kReadTimeout;
  const clock::TimePoint bound = start + first_extra + longest;
  clock::TimePoint last = start;
  bool any = false;
  char buffer[kReadChunk];
  for (;;) {
    const Prompt tail = reply.tracker.TailPrompt();
    const clock::TimePoint now = clock::Now();
    if (now >= bound) {
      reply.prompt = Prompt::kNone;
      return true;
    }
    clock::Duration wait = quiet_;
    if (tail == Prompt::kNone) {
      const clock::TimePoint deadline =
          std::min(any ? last + kReadTimeout : start + first_extra + kReadTimeout, bound);
      if (now >= deadline) {
        reply.prompt = Prompt::kNone;
        return true;
      }
      wait = deadline - now;
    }
    const auto wait_us =
        std::clamp<long long>(std::chrono::ceil<std::chrono::microseconds>(wait).count(), 1, 0xFFFFFFFFLL);
    std::uint32_t got = 0;
    const FT_STATUS status =
        FT_ReadArrived(link_.hDevice, buffer, sizeof buffer, static_cast<std::uint32_t>(wait_us), &got);
    if (status != FT_OK) {
      Fail(status, false, FT_LastSystemError());
      return false;
    }
    if (got == 0) {
      if (tail != Prompt::kNone) {
        // The prompt-shaped last line stayed alone for the quiet time: the console waits there.
        reply.prompt = tail;
        return true;
      }
      continue;
    }
    reply.tracker.Feed(std::string_view(buffer, std::min<std::size_t>(got, sizeof buffer)));
    last = clock::Now();
    any = true;
  }
}

Prompt ConsoleExchange::Resync(int lines) {
  bool extra_line = false;
  for (int i = 0; i < lines; ++i) {
    Reply reply;
    if (!Exchange(kProbeLine, WriteMode::kWhole, "", reply)) {
      return Prompt::kNone;
    }
    if (!reply.Trusted() || reply.prompt == Prompt::kNone) {
      continue;
    }
    if (reply.prompt == Prompt::kPassword && !extra_line) {
      // The empty line went in as a user name: one more, an empty password, brings back the login prompt.
      extra_line = true;
      ++lines;
      continue;
    }
    return reply.prompt;
  }
  return Prompt::kNone;
}

ExchangeStop ConsoleExchange::EnsureCommandPrompt() {
  if (link_.hDevice == 0) {
    failure_ = LinkFailure{FT_INVALID_HANDLE, false};
    return ExchangeStop::kLinkFailure;
  }
  switch (link_.console) {
    case ConsoleState::kCommandPrompt:
      return ExchangeStop::kNone;
    case ConsoleState::kLoginPrompt:
      return ExchangeStop::kLoggedOut;
    case ConsoleState::kUnknown:
    case ConsoleState::kPasswordPrompt:
      break;
  }
  const Prompt prompt = Resync();
  if (link_.hDevice == 0) {
    return ExchangeStop::kLinkFailure;
  }
  switch (prompt) {
    case Prompt::kCommand:
      return ExchangeStop::kNone;
    case Prompt::kLogin:
    case Prompt::kPassword:
      return ExchangeStop::kLoggedOut;
    case Prompt::kNone:
      break;
  }
  return ExchangeStop::kNoPrompt;
}

template <typename Result>
bool ConsoleExchange::AtCommandPrompt(Result& result) {
  using Outcome = decltype(result.outcome);
  switch (EnsureCommandPrompt()) {
    case ExchangeStop::kNone:
      return true;
    case ExchangeStop::kLoggedOut:
      result.outcome = Outcome::kLoggedOut;
      break;
    case ExchangeStop::kNoPrompt:
      result.outcome = Outcome::kNoPrompt;
      break;
    default:
      result.outcome = Outcome::kLinkFailure;
      result.failure = failure_;
      break;
  }
  return false;
}

ProbeResult ConsoleExchange::Probe() {
  ProbeResult result;
  if (link_.hDevice == 0) {
    result.outcome = ProbeOutcome::kLinkFailure;
    result.failure = LinkFailure{FT_INVALID_HANDLE, false};
    return result;
  }
  FT_SetTimeouts(link_.hDevice, kUsbReadTimeoutMs, kUsbReadTimeoutMs);
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (Stopped()) {
      result.outcome = ProbeOutcome::kStopped;
      return result;
    }
    Reply reply;
    if (!Exchange(kProbeLine, WriteMode::kWhole, "", reply)) {
      result.outcome = ProbeOutcome::kLinkFailure;
      result.failure = failure_;
      return result;
    }
    if (reply.At(Prompt::kLogin)) {
      result.outcome = ProbeOutcome::kLoginStage;
      return result;
    }
    if (reply.At(Prompt::kCommand)) {
      result.outcome = ProbeOutcome::kLoggedIn;
      return result;
    }
    // A password prompt takes the next empty line as an empty password, and gives the login prompt.
  }
  result.outcome = ProbeOutcome::kNoPrompt;
  return result;
}

LoginResult ConsoleExchange::Login() {
  LoginResult result;
  UsbLoginLines lines;
  if (UsbBuildLoginLines(link_.strUser, link_.strPassword, &lines) != UsbLoginProblem::kNone) {
    result.outcome = LoginOutcome::kRefused;
    return result;
  }
  const std::string user_text(LineText(lines.user));
  auto end = [&](LoginOutcome outcome) {
    Wipe(lines.password);
    result.outcome = outcome;
    result.failure = failure_;
    return result;
  };
  // Without a prompt after the credentials the console may be logged in all the same: one "exit", and
  // no further credential.
  auto no_prompt = [&] {
    if (link_.hDevice != 0) {
      Reply reply;
      Exchange(kLogoutLine, WriteMode::kWhole, "exit", reply);
    }
    return end(link_.hDevice == 0 ? LoginOutcome::kLinkFailure : LoginOutcome::kNoPrompt);
  };

  // Our credentials went out since the console last showed its login prompt: a command prompt that
  // comes now, late, is the login's.
  bool typed = false;
  for (;;) {
    if (Stopped()) {
      return end(LoginOutcome::kStopped);
    }
    if (link_.console != ConsoleState::kLoginPrompt) {
      const Prompt prompt = Resync();
      if (link_.hDevice == 0) {
        return end(LoginOutcome::kLinkFailure);
      }
      if (prompt == Prompt::kCommand) {
        // Only the first turn asks before anything was typed.
        return end(typed ? LoginOutcome::kLoggedIn : LoginOutcome::kAlreadyLoggedIn);
      }
      if (prompt != Prompt::kLogin) {
        return no_prompt();
      }
    }
    typed = false;
    if (result.attempts == kLoginAttempts) {
      break;
    }
    ++result.attempts;
    Reply reply;
    if (!Exchange(lines.user, WriteMode::kWhole, user_text.c_str(), reply)) {
      return end(LoginOutcome::kLinkFailure);
    }
    typed = true;
    if (reply.At(Prompt::kCommand)) {
      return end(LoginOutcome::kLoggedIn);  // a console that asks no password
    }
    if (!reply.At(Prompt::kPassword)) {
      continue;  // the login prompt again (a refused name), or an unknown state that the next turn resolves
    }
    // Straight after the confirmed "password: " that answered the user name, and nowhere else.
    if (!Exchange(lines.password, WriteMode::kWhole, nullptr, reply)) {
      return end(LoginOutcome::kLinkFailure);
    }
    if (reply.At(Prompt::kCommand)) {
      return end(LoginOutcome::kLoggedIn);
    }
    if (reply.At(Prompt::kLogin)) {
      ++result.refusals;  // "Login incorrect"
    }
    // Anything else: the next turn asks where the console is.
  }
  // The console stands at its login prompt. Wrong credentials only where the console said so: attempts
  // whose password could not be typed prove nothing.
  return end(result.refusals > 0 ? LoginOutcome::kRefused : LoginOutcome::kNoPrompt);
}

LogoutResult ConsoleExchange::Logout(int attempts) {
  return LogoutWithin(attempts, attempts);
}

LogoutResult ConsoleExchange::LogoutBeforeClosing() {
  return LogoutWithin(2, 1);
}

LogoutResult ConsoleExchange::LogoutWithin(int attempts, int exits) {
  LogoutResult result;
  if (link_.hDevice == 0) {
    result.outcome = LogoutOutcome::kSkipped;
    return result;
  }
  for (int attempt = 0; attempt < attempts;) {
    if (link_.console == ConsoleState::kLoginPrompt) {
      break;
    }
    if (link_.console != ConsoleState::kCommandPrompt) {
      // Where the console stands decides: "exit" at a login prompt would be taken for a user name.
      Resync(1);
      if (link_.hDevice == 0) {
        result.outcome = LogoutOutcome::kLinkFailure;
        result.failure = failure_;
        return result;
      }
      // Counted as an attempt whatever it brought, so that a console that keeps asking for a password
      // cannot hold the logout.
      ++attempt;
      continue;
    }
    if (exits == 0) {
      break;
    }
    ++attempt;
    --exits;
    Reply reply;
    if (!Exchange(kLogoutLine, WriteMode::kWhole, "exit", reply)) {
      result.outcome = LogoutOutcome::kLinkFailure;
      result.failure = failure_;
      return result;
    }
  }
  result.outcome =
      link_.console == ConsoleState::kLoginPrompt ? LogoutOutcome::kLoggedOut : LogoutOutcome::kNoAnswer;
  return result;
}

ConnectResult ConsoleExchange::Connect() {
  ConnectResult result;
  UsbLoginLines lines;
  const UsbLoginProblem problem = UsbBuildLoginLines(link_.strUser, link_.strPassword, &lines);
  Wipe(lines.password);
  if (problem != UsbLoginProblem::kNone) {
    result.outcome =
        problem == UsbLoginProblem::kEmpty ? ConnectOutcome::kEmptyLogin : ConnectOutcome::kLoginLineBreak;
    return result;
  }
  if (Stopped()) {
    result.outcome = ConnectOutcome::kStopped;
    return result;
  }
  const ProbeResult probe = Probe();
  switch (probe.outcome) {
    case ProbeOutcome::kLinkFailure:
      result.outcome = ConnectOutcome::kLinkFailure;
      result.failure = probe.failure;
      return result;
    case ProbeOutcome::kNoPrompt:
      result.outcome = ConnectOutcome::kProbeFailed;
      return result;
    case ProbeOutcome::kStopped:
      result.outcome = ConnectOutcome::kStopped;
      return result;
    case ProbeOutcome::kLoggedIn: {
      // A console that an earlier session left logged in. Until it logs out, nothing is typed.
      const LogoutResult logout = Logout();
      if (logout.outcome == LogoutOutcome::kLinkFailure) {
        result.outcome = ConnectOutcome::kLogoutFailed;
        result.failure = logout.failure;
        return result;
      }
      if (logout.outcome != LogoutOutcome::kLoggedOut) {
        result.outcome = ConnectOutcome::kNotLoggedOut;
        return result;
      }
      break;
    }
    case ProbeOutcome::kLoginStage:
      break;
  }
  const LoginResult login = Login();
  result.failure = login.failure;
  switch (login.outcome) {
    case LoginOutcome::kLoggedIn:
      result.outcome = ConnectOutcome::kConnected;
      break;
    case LoginOutcome::kRefused:
      result.outcome = ConnectOutcome::kRefused;
      break;
    case LoginOutcome::kNoPrompt:
      result.outcome = ConnectOutcome::kNoPrompt;
      break;
    case LoginOutcome::kAlreadyLoggedIn:
      result.outcome = ConnectOutcome::kNotLoggedOut;
      break;
    case LoginOutcome::kLinkFailure:
      result.outcome = ConnectOutcome::kLinkFailure;
      break;
    case LoginOutcome::kStopped:
      result.outcome = ConnectOutcome::kStopped;
      break;
  }
  return result;
}

ConfigRead ConsoleExchange::ReadConfiguration() {
  ConfigRead read;
  auto mark = [&](Setting setting) { read.read[static_cast<std::size_t>(setting)] = true; };
  // An address counts only as exactly an address; anything else is not read, never reshaped.
  auto address = [&](const std::string& reply, const char* keyword, Setting setting, std::string& field) {
    const std::string value = ExtractNetworkField(reply, keyword);
    if (net::ParseIpv4(value)) {
      field = value;
      mark(setting);
    }
  };
  const ReadCommand* const kSteps[] = {&kShowNetwork, &kShowEthernet, &kShowProfile};
  for (const ReadCommand* command : kSteps) {
    if (Stopped()) {
      read.stop = ExchangeStop::kStopped;
      break;
    }
    if (const ExchangeStop stop = EnsureCommandPrompt(); stop != ExchangeStop::kNone) {
      read.stop = stop;
      break;
    }
    Reply reply;
    const std::string line = std::string(command->written) + '\n';
    if (!Exchange(line, WriteMode::kBytewise, command->written, reply)) {
      read.stop = ExchangeStop::kLinkFailure;
      break;
    }
    if (reply.AtLoginStage()) {
      read.stop = ExchangeStop::kLoggedOut;  // the command went in as a user name
      break;
    }
    if (!reply.At(Prompt::kCommand)) {
      continue;  // cut off or spoilt: nothing of it is read; the next step asks where the console is
    }
    const std::string text = ReplyText(*command, reply.FromEcho());
    if (command == &kShowNetwork) {
      address(text, "ipaddress", Setting::kIp, read.values.ip);
      address(text, "submask", Setting::kSubmask, read.values.submask);
      address(text, "gateway", Setting::kGateway, read.values.gateway);
      if (std::optional<int> dhcp = DhcpEntryForValue(ExtractNetworkField(text, "dhcp"))) {
        read.values.dhcp = *dhcp;
        mark(Setting::kDhcp);
      }
    } else if (command == &kShowEthernet) {
      if (std::optional<int> speed = ParseEthernetSpeed(text)) {
        read.values.ethernet_speed = *speed;
        mark(Setting::kEthernetSpeed);
      }
    } else if (std::optional<int> profile = ParseSerialProfile(text)) {
      read.values.profile = *profile;
      mark(Setting::kProfile);
    }
  }
  if (read.stop == ExchangeStop::kLoggedOut && link_.console == ConsoleState::kPasswordPrompt) {
    Resync(1);  // leave the console at its login prompt, not at a password prompt
  }
  read.failure = failure_;
  return read;
}

WriteResult ConsoleExchange::WriteConfiguration(const ConfigSelection& selection) {
  WriteResult result;
  result.settings.fill(SettingOutcome::kNotPart);
  const std::vector<SetLine> lines = BuildSetLines(selection);
  for (const SetLine& line : lines) {
    result.settings[static_cast<std::size_t>(line.command->setting)] = SettingOutcome::kNotSent;
  }
  result.stop = EnsureCommandPrompt();
  const SetCommand* previous = nullptr;
  for (const SetLine& line : lines) {
    if (result.stop != ExchangeStop::kNone) {
      break;
    }
    const Setting setting = line.command->setting;
    const bool first_of_setting = previous == nullptr || previous->setting != setting;
    previous = line.command;
    SettingOutcome& outcome = result.settings[static_cast<std::size_t>(setting)];
    // Between two settings, never between the two lines of DHCP.
    if (first_of_setting && Stopped()) {
      result.stop = ExchangeStop::kStopped;
      break;
    }
    Reply reply;
    const std::string text(LineText(line.bytes));
    if (!Exchange(line.bytes, WriteMode::kBytewise, text.c_str(), reply)) {
      // A setting none of whose bytes left was not sent; any other may or may not have reached it.
      outcome = first_of_setting && failure_.nothing_of_line_sent ? SettingOutcome::kNotSent
                                                                  : SettingOutcome::kUnconfirmed;
      result.stop = ExchangeStop::kLinkFailure;
      break;
    }
    if (!reply.Trusted()) {
      outcome = SettingOutcome::kUnconfirmed;
      result.stop = ExchangeStop::kUnconfirmed;
      break;
    }
    if (std::optional<WordLine> refusal = LineHolding(reply.AfterEchoText(), kRefusalWord)) {
      // A later line refused after the first was confirmed leaves the setting half written.
      outcome = first_of_setting ? SettingOutcome::kRefused : SettingOutcome::kUnconfirmed;
      result.stop = ExchangeStop::kRefused;
      // The converter's line from its word on, as the window has always shown it.
      result.refusal = Cp1250ToUtf8(MaskSecret(refusal->FromWord(), password_));
      break;
    }
    if (reply.At(Prompt::kCommand)) {
      outcome = SettingOutcome::kWritten;  // its earlier line, if any, was confirmed too
      continue;
    }
    // Its own reply did not end at the prompt: the setting may or may not have taken.
    outcome = SettingOutcome::kUnconfirmed;
    result.stop = reply.AtLoginStage() ? ExchangeStop::kLoggedOut : ExchangeStop::kUnconfirmed;
  }
  if (result.stop == ExchangeStop::kUnconfirmed && link_.hDevice != 0) {
    // Where the console stands now tells a logged-out console from a slow one.
    const Prompt prompt = Resync();
    if (prompt == Prompt::kLogin || prompt == Prompt::kPassword) {
      result.stop = ExchangeStop::kLoggedOut;
    }
  }
  if (result.stop == ExchangeStop::kLoggedOut && link_.console == ConsoleState::kPasswordPrompt) {
    Resync(1);
  }
  result.failure = failure_;
  return result;
}

InfoResult ConsoleExchange::RunInfoQuery(const InfoQuery& query) {
  InfoResult result;
  if (!AtCommandPrompt(result)) {
    return result;
  }
  Reply reply;
  const std::string line = std::string(query.command) + '\n';
  if (!Exchange(line, WriteMode::kBytewise, query.command, reply, {query.pause, {}})) {
    result.outcome = InfoOutcome::kLinkFailure;
    result.failure = failure_;
    return result;
  }
  if (!reply.Trusted() || reply.text().empty()) {
    result.outcome = InfoOutcome::kUnconfirmed;
    return result;
  }
  if (reply.AtLoginStage()) {
    if (link_.console == ConsoleState::kPasswordPrompt) {
      Resync(1);
    }
    result.outcome = InfoOutcome::kLoggedOut;
    return result;
  }
  // Bytes that are neither its echo nor end at the prompt answer nothing.
  if (!reply.Echoed() && reply.prompt != Prompt::kCommand) {
    result.outcome = InfoOutcome::kUnconfirmed;
    return result;
  }
  const std::string_view text = reply.FromEcho();
  if (text.find(kInfoErrorWord) != std::string_view::npos) {
    result.outcome = InfoOutcome::kError;
    return result;
  }
  // The answer runs from the echo of the query to the confirmed prompt: one that ran to its deadline may
  // have more to come (an "Error" too), and one without the echo may answer something else.
  if (!reply.Echoed() || !reply.At(Prompt::kCommand)) {
    result.outcome = InfoOutcome::kUnconfirmed;
    return result;
  }
  result.lines = SplitInfoReply(text.substr(0, kInfoRxSize));
  result.outcome = InfoOutcome::kListed;
  return result;
}

RestartResult ConsoleExchange::Restart() {
  RestartResult result;
  if (!AtCommandPrompt(result)) {
    return result;
  }
  Reply reply;
  const ReplyTime time{std::chrono::milliseconds(0),
                       std::max<clock::Duration>(kRestartReplyBound, kRestartReplyBytes * character_time_)};
  if (!Exchange(kRebootLine, WriteMode::kBytewise, "boot action=r", reply, time)) {
    result.outcome = RestartOutcome::kLinkFailure;
    result.failure = failure_;
    return result;
  }
  if (reply.text().empty() || !reply.Trusted()) {
    result.outcome = RestartOutcome::kUnconfirmed;
  } else if (LineHolding(reply.AfterEchoText(), kRefusalWord)) {
    result.outcome = RestartOutcome::kRefused;
  } else if (reply.AtLoginStage()) {
    result.outcome = RestartOutcome::kLoggedOut;
  } else if (!reply.Echoed()) {
    // Whatever came (a bare prompt, a line of the console's own) does not show that the line went in.
    result.outcome = RestartOutcome::kUnconfirmed;
  } else {
    result.outcome = RestartOutcome::kRestarting;
  }
  // Restarting, or nobody knows; a refusal at the prompt leaves the console there.
  if (!(result.outcome == RestartOutcome::kRefused && reply.At(Prompt::kCommand))) {
    link_.console = ConsoleState::kUnknown;
  }
  return result;
}

ConnectResult UsbConnect(UsbLink& link, const std::string& chosen_entry, const std::string& chosen_path,
                         ConsoleHooks hooks) {
  ConnectResult result;
  if (const FT_STATUS opened = UsbOpenSelectedDevice(link, chosen_entry, chosen_path); opened != FT_OK) {
    result.outcome = ConnectOutcome::kOpenFailed;
    result.failure = LinkFailure{opened, false, link.systemError};
    return result;
  }
  if (hooks.log) {
    hooks.log({ConsoleTraffic::Kind::kNote, "open success"});
  }
  FT_Purge(link.hDevice, FT_PURGE_RX | FT_PURGE_TX);
  const auto log = hooks.log;
  result = ConsoleExchange(link, std::move(hooks)).Connect();
  if (result.outcome != ConnectOutcome::kConnected) {
    UsbCloseLink(link);
  } else if (log) {
    log({ConsoleTraffic::Kind::kNote, "Check ok"});
  }
  return result;
}

FailureCause CauseOf(const LinkFailure& failure) {
  switch (serial::ClassifyPortError(failure.system_error)) {
    case serial::PortTrouble::kNone:
      break;
    case serial::PortTrouble::kNotPermitted:
      return FailureCause::kNotPermitted;
    case serial::PortTrouble::kBusy:
      return FailureCause::kBusy;
    case serial::PortTrouble::kGone:
      return FailureCause::kGone;
    case serial::PortTrouble::kOther:
      return FailureCause::kSystem;
  }
  return FailureCause::kUnknown;
}

FailureCause CauseOf(const ConnectResult& result) {
  if (result.outcome == ConnectOutcome::kProbeFailed) {
    return FailureCause::kSilentConsole;
  }
  const FailureCause cause = CauseOf(result.failure);
  if (cause == FailureCause::kUnknown && result.outcome == ConnectOutcome::kOpenFailed &&
      (result.failure.status == FT_INVALID_BAUD_RATE || result.failure.status == FT_INVALID_PARAMETER)) {
    return FailureCause::kPortSettings;  // opened, but the speed or the format did not take
  }
  return cause;
}

}  // namespace kt4::usb
