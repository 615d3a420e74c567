/*
 * Runs the dialogue of the simulated console as a state machine that does no input or output
 * itself: typed bytes go in, and output chunks, log lines and a hang-up flag come out in a
 * ConsoleEffects. Feed() passes each byte to Type(), which edits line_ and echoes until a line end
 * calls EndLine(). EndLine() records the line, takes at most one fault, lets Answer() work out the
 * reply and change the state, and leaves it to Emit() to shape what is sent. The stage steers all
 * of this, and a reboot ends only when EndRebootIfDue() is next called, so that call has to come
 * before the stage is read. Nothing here takes a lock, so calls on one session must not overlap.
 */
#include "sim/console_session.h"

#include <array>
#include <cstdio>
#include <span>

#include "platform/base/cp1250.h"

namespace kt4::sim {
namespace {

// Replies are built with CR LF whatever line end the options ask for; Out() searches for this pair
// and rewrites it when the echo and the reply are finished.
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPrompt = "#> ";
constexpr std::string_view kLoginPrompt = "login: ";
constexpr std::string_view kPasswordPrompt = "password: ";
constexpr std::string_view kLoginIncorrectLine = "Login incorrect\r\n\r\n";
constexpr std::string_view kRebooting = "Rebooting...\r\n";
// The texts of a refusal on demand: a set command's reply carries "error", any other reply "Error".
constexpr std::string_view kSetRefused = "Configuration error: setting refused (simulated fault)\r\n";
constexpr std::string_view kSetRefusedInCapitals =
    "Configuration ERROR: setting refused (simulated fault)\r\n";
constexpr std::string_view kCommandFailed = "Error: command failed (simulated fault)\r\n";
constexpr std::string_view kLoginFailed = "Error: login failed (simulated fault)\r\n\r\n";
// A line that a module logs on its own: nothing in it is a word the program looks for.
constexpr std::string_view kLogLineText =
    "[kernel] serial port 1: login: session #> closed, modem status changed, DCD up, CTS up, DSR up";
// Control bytes that no console prints, as line noise at a wrong speed gives them.
constexpr std::string_view kControlNoise("\x01\x02\x00\x7f\x1a", 5);
// One line of an overlong reply's filler: nothing that the program searches a reply for.
constexpr std::string_view kFillerLine = "..............................................................\r\n";
// 62 dots and CR LF. Filler is added in whole lines, so it overshoots the size asked for by less
// than 64 bytes.
static_assert(kFillerLine.size() == 64);

// Indexed by SerialProfile, and Set() casts a matched index back to the enum, so the order here
// must stay that of the enumerators.
constexpr std::array<std::string_view, kSerialProfileCount> kProfileKeywords{
    "console_management", "ia",          "modem_emulation", "realport",     "tcp_sockets",
    "tunneling",          "udp_sockets", "custom",          "local_config", "ppp"};

// Command words, groups, parameters and enumerated values, each list in the order of its use below.
constexpr std::array<std::string_view, 5> kCommands{"boot", "display", "exit", "set", "show"};
// Positions in kCommands, which RunCommand() and Refuse() compare with the index from Match(): a
// word added to the list needs its enumerator at the same place.
enum { kBoot, kDisplay, kExit, kSet, kShow };
constexpr std::array<std::string_view, 3> kSetGroups{"ethernet", "network", "profile"};
constexpr std::array<std::string_view, 5> kNetworkParams{"dhcp", "gateway", "ip", "static", "submask"};
constexpr std::array<std::string_view, 1> kEthernetParams{"speed"};
constexpr std::array<std::string_view, 2> kProfileParams{"port", "profile"};
// In the order of EthernetSpeed, because Set() casts the index to it: "100" is index 2, k100.
constexpr std::array<std::string_view, 3> kSpeeds{"auto", "10", "100"};
// Index 1 means on; Set() tests for exactly that.
constexpr std::array<std::string_view, 2> kOnOff{"off", "on"};
constexpr std::array<std::string_view, 4> kShown{"ethernet", "network", "permissions", "profile"};
constexpr std::array<std::string_view, 2> kDisplayed{"device", "uptime"};
constexpr std::array<std::string_view, 1> kBootParams{"action"};
constexpr std::array<std::string_view, 1> kBootActions{"reset"};

// Folds ASCII letters only and ignores the locale, so Windows-1250 bytes above 0x7F compare as
// they are.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Which of `names` a word means: the one it spells (in any case), else the only one it abbreviates.
// The module's command line takes abbreviations; "boot action=r" relies on it.
struct Choice {
  // Stays -1 both when nothing matches and when several names do; only the flag below tells the
  // two apart, for the wording of the error.
  int index = -1;
  bool ambiguous = false;
};

Choice Match(std::string_view word, std::span<const std::string_view> names) {
  Choice choice;
  // An empty word would be an abbreviation of every name, so it is turned away here as unknown,
  // not as ambiguous.
  if (word.empty()) {
    return choice;
  }
  // Whole words go first, in a pass of their own: "10" is also the beginning of "100" and would
  // otherwise be ambiguous among the speeds.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (EqualsIgnoringCase(word, names[i])) {
      return {static_cast<int>(i), false};
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (word.size() < names[i].size() && EqualsIgnoringCase(word, names[i].substr(0, word.size()))) {
      // A second name with the same beginning settles it: "s" could be "set" or "show" and is
      // refused, while "se" and "sh" each leave one.
      if (choice.index >= 0) {
        return {-1, true};
      }
      choice.index = static_cast<int>(i);
    }
  }
  return choice;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string SyntaxError(const std::string& detail) {
  return "Syntax error: " + detail + std::string(kCrLf);
}

// Takes a Choice whose index is -1; called for a successful match it would still report the word
// as unknown.
std::string MatchError(const Choice& choice, std::string_view what, std::string_view word) {
  return SyntaxError(std::string(choice.ambiguous ? "ambiguous " : "unknown ") + std::string(what) + " " +
                     Quoted(word));
}

// Splits a command line at spaces; double quotes keep spaces inside a value and are dropped. A quote left
// open runs to the end of the line: the one double quote that the program sends for an empty value is
// an empty value.
std::vector<std::string> Tokenize(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_token = false;
  bool quoted = false;
  for (char c : line) {
    // A quote may open or close in the middle of a token: name="a b" becomes the one token name=a
    // b. Setting in_token here makes a bare pair of quotes count as an empty token instead of
    // vanishing.
    if (c == '"') {
      quoted = !quoted;
      in_token = true;
    } else if (c == ' ' && !quoted) {
      if (in_token) {
        tokens.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next token is
        // gathered.
        current.clear();
        in_token = false;
      }
    } else {
      current.push_back(c);
      in_token = true;
    }
  }
  if (in_token) {
    tokens.push_back(std::move(current));
  }
  return tokens;
}

// "name=value" with the name looked up among `names`; the error line when that fails.
struct Param {
  int index = -1;
  std::string value;
};

std::optional<std::string> TakeParam(const std::string& token, std::span<const std::string_view> names,
                                     Param& param) {
  // Without a "=" the position is npos and the name below is the whole token. The name is looked
  // up before the missing value is reported, so a misspelt name is called unknown even when it has
  // no value.
  const std::size_t equals = token.find('=');
  const std::string name = token.substr(0, equals);
  const Choice choice = Match(name, names);
  if (choice.index < 0) {
    return MatchError(choice, "parameter", name);
  }
  if (equals == std::string::npos) {
    return SyntaxError("missing value for " + Quoted(names[static_cast<std::size_t>(choice.index)]));
  }
  param.index = choice.index;
  // Everything after the first "=" belongs to the value, further "=" signs included; "gateway="
  // gives an empty value, which the caller has to judge.
  param.value = token.substr(equals + 1);
  return std::nullopt;
}

std::string InvalidValue(const std::string& value, std::string_view name) {
  return SyntaxError("invalid value " + Quoted(value) + " for " + Quoted(name));
}

// One "name : value" line of a reply: the keyword, a space-padded column, a colon, one space, the value.
std::string Row(std::string_view name, std::string_view value) {
  std::string row = "   " + std::string(name);
  // Three spaces and the name are filled up to 17 columns, so the colons line up for names of up
  // to 14 characters; "Link" gets ten spaces. A longer name is not cut and pushes its colon to the
  // right.
  if (row.size() < 17) {
    row.append(17 - row.size(), ' ');
  }
  return row + " : " + std::string(value) + std::string(kCrLf);
}

const char* OnOff(bool on) {
  return on ? "on" : "off";
}

std::string UpperMac(const Mac& mac) {
  // Six pairs of digits, five colons and the closing NUL.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

// A line as the log shows it: printable ASCII as it is, anything else as \xNN.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c, so that a typed "\x41" cannot be confused in the log
    // with an escaped byte.
    if (b >= 0x20 && b < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    }
  }
  return out;
}

const char* StageName(ConsoleStage stage) {
  switch (stage) {
    case ConsoleStage::kLogin:
      return "login";
    case ConsoleStage::kPassword:
      return "password";
    case ConsoleStage::kCommand:
      return "prompt";
    case ConsoleStage::kRebooting:
      return "reboot";
  }
  return "?";
}

const char* FaultName(ConsoleFaultKind kind) {
  switch (kind) {
    case ConsoleFaultKind::kSilence:
      return "silence";
    case ConsoleFaultKind::kGarbage:
      return "garbage";
    case ConsoleFaultKind::kError:
      return "error";
    case ConsoleFaultKind::kOverlong:
      return "overlong";
    case ConsoleFaultKind::kHangUp:
      return "hang-up";
    case ConsoleFaultKind::kDelay:
      return "delay";
    case ConsoleFaultKind::kSlow:
      return "slow";
    case ConsoleFaultKind::kNoPrompt:
      return "no prompt";
    case ConsoleFaultKind::kLogLine:
      return "log line";
    case ConsoleFaultKind::kBinary:
      return "binary";
    case ConsoleFaultKind::kLogout:
      return "logout";
  }
  return "?";
}

// substr() stops at the end of a shorter text, so a text shorter than the prefix simply compares
// unequal. An empty prefix matches every text, which is how a fault without a prefix applies to
// any line.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const char* ProfileKeyword(SerialProfile profile) {
  const auto index = static_cast<std::size_t>(profile);
  // The views cover string literals, so the pointer is NUL-terminated and stays valid for the
  // whole run; a value outside the enum gives an empty string.
  return index < kProfileKeywords.size() ? kProfileKeywords[index].data() : "";
}

// Converts the texts to Windows-1250 once, so that later comparisons and replies work on wire
// bytes. The log callback itself is not called from here: only whether there is one is kept, and
// log lines leave through the effects.
ConsoleSession::ConsoleSession(const ConsoleOptions& options)
    : user_(Utf8ToCp1250(options.user)),
      password_(Utf8ToCp1250(options.password)),
      banner_([&] {
        std::string banner;
        for (const std::string& line : options.login_banner) {
          banner += Utf8ToCp1250(line) + std::string(kCrLf);
        }
        return banner;
      }()),
      greeting_([&] {
        std::string greeting;
        for (const std::string& line : options.greeting) {
          greeting += Utf8ToCp1250(line) + std::string(kCrLf);
        }
        return greeting;
      }()),
      echo_password_(options.echo_password),
      line_end_(options.line_end),
      capitals_(options.capitals),
      reboot_silence_(options.reboot_silence),
      mac_(options.mac),
      model_(Utf8ToCp1250(options.model)),
      firmware_(Utf8ToCp1250(options.firmware)),
      logging_(static_cast<bool>(options.log)),
      recording_(options.record_lines),
      settings_(options.settings),
      stage_(options.logged_in ? ConsoleStage::kCommand : ConsoleStage::kLogin),
      booted_at_(clock::Now()) {}

// Ends a reboot whose time is up. No timer does this, so the stage stays kRebooting until Feed()
// or Stage() looks, and no login prompt is printed at that moment.
void ConsoleSession::EndRebootIfDue() {
  if (stage_ == ConsoleStage::kRebooting && clock::Now() >= reboot_end_) {
    stage_ = ConsoleStage::kLogin;
    // The time at which the silence was due to end, not the present one, so the uptime does not
    // depend on when somebody first looked.
    booted_at_ = reboot_end_;
    // Type() goes on collecting characters during the silence; dropping them here keeps half a
    // line typed then from becoming the start of a user name.
    line_.clear();
    held_.clear();
    after_cr_ = false;
  }
}

ConsoleStage ConsoleSession::Stage() {
  EndRebootIfDue();
  return stage_;
}

// Also cuts a reboot short, since the stage is overwritten, and drops any half-typed line with its
// held echo. Settings, faults and recorded lines stay.
void ConsoleSession::SetLoggedIn(bool logged_in) {
  stage_ = logged_in ? ConsoleStage::kCommand : ConsoleStage::kLogin;
  line_.clear();
  held_.clear();
  user_attempt_.clear();
  after_cr_ = false;
}

void ConsoleSession::Feed(std::string_view bytes, ConsoleEffects& effects) {
  for (char c : bytes) {
    // Checked before each byte, because the silence may run out, or an earlier byte in the same
    // chunk may have started a reboot.
    EndRebootIfDue();
    Type(static_cast<std::uint8_t>(c), effects);
    // The bytes left in the chunk are dropped: they would have been typed into an adapter that is
    // gone.
    if (effects.hang_up) {
      return;
    }
  }
}

// Handles one typed byte. line_ is changed before Echo() is called, because Echo() decides by the
// new contents of line_ whether a fault may still apply.
void ConsoleSession::Type(std::uint8_t byte, ConsoleEffects& effects) {
  // The program ends its login lines with NUL and CR: the NUL is no character of the line.
  if (byte == 0x00) {
    // Returns without touching after_cr_, so CR, NUL, LF still counts as a single line end.
    return;
  }
  if (byte == '\r' || byte == '\n') {
    // CR alone, LF alone and CR LF each end one line. Without this check the LF of a CR LF would
    // enter an empty line, which the login prompt answers with a refusal.
    const bool second_half_of_crlf = byte == '\n' && after_cr_;
    after_cr_ = byte == '\r';
    if (!second_half_of_crlf) {
      EndLine(byte, effects);
    }
    return;
  }
  after_cr_ = false;
  if (byte == 0x08 || byte == 0x7f) {
    if (!line_.empty()) {
      line_.pop_back();
      // Steps back, blanks the character and steps back again. At the start of a line there is
      // nothing to erase and nothing is echoed.
      Echo("\b \b", effects);
    }
    return;
  }
  // Other control characters are neither stored nor echoed. Bytes from 0x80 up pass, as letters of
  // Windows-1250.
  if (byte < 0x20) {
    return;
  }
  // The 257th character is the first to be dropped. The line stays open and can still be ended or
  // shortened with a backspace.
  if (line_.size() >= kMaxLineLength) {
    Echo("\a", effects);
    return;
  }
  line_.push_back(static_cast<char>(byte));
  Echo(std::string_view(reinterpret_cast<const char*>(&byte), 1), effects);
}

// Sends the echo at once or keeps it in held_. With a fault for "set", a typed "s" is held; when
// "h" follows, "sh" can no longer become "set", and both characters leave together, in order.
void ConsoleSession::Echo(std::string_view bytes, ConsoleEffects& effects) {
  const bool echoed = stage_ == ConsoleStage::kLogin || stage_ == ConsoleStage::kCommand ||
                      (stage_ == ConsoleStage::kPassword && echo_password_);
  if (!echoed) {
    return;  // no echo of a password (unless asked for), and a rebooting module says nothing
  }
  // While a fault may take this line, its echo waits, so that a silenced or garbled line shows none.
  if (FaultMayApply(line_)) {
    held_ += bytes;
    return;
  }
  std::string out = std::move(held_);
  held_.clear();
  out += bytes;
  effects.output.push_back({std::move(out), {}});
}

// Looks both ways: the line may still grow into the prefix ("se" for "set") or already have gone
// past it ("set network"). A fault with an empty prefix holds the echo of every line.
bool ConsoleSession::FaultMayApply(const std::string& partial_line) const {
  for (const ConsoleFault& fault : faults_) {
    if (StartsWith(fault.prefix, partial_line) || StartsWith(partial_line, fault.prefix)) {
      return true;
    }
  }
  return false;
}

std::optional<ConsoleFault> ConsoleSession::TakeFault(const std::string& line) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!StartsWith(line, it->prefix)) {
      continue;
    }
    // Copied before the count is touched, because the erase below destroys the entry.
    ConsoleFault taken = *it;
    // A count of 2 leaves 1 for a later line, and a count of 1 removes the fault now. A fault
    // without a count skips the decrement and stays.
    if (it->replies && --*it->replies == 0) {
      faults_.erase(it);
    }
    return taken;
  }
  return std::nullopt;
}

// Carries a finished line through its steps. The order matters: the line is recorded under the
// stage that received it, since Answer() may move stage_ on, and the state has already changed by
// the time Emit() decides what the program gets to see.
void ConsoleSession::EndLine(std::uint8_t end, ConsoleEffects& effects) {
  const std::string line = std::move(line_);
  line_.clear();
  std::string echo = std::move(held_);
  held_.clear();
  const ConsoleStage stage = stage_;
  Record(line, stage, end, effects);
  // The line is recorded but uses up no fault and gets no answer.
  if (stage == ConsoleStage::kRebooting) {
    return;
  }
  echo += kCrLf;  // also after a password, whose characters were not echoed
  const std::optional<ConsoleFault> fault = TakeFault(line);
  if (fault && logging_) {
    effects.log.push_back(std::string("fault: ") + FaultName(fault->kind));
  }
  std::string reply = Answer(line, stage, fault);
  Emit(fault, Out(std::move(echo)), Out(std::move(reply)), effects);
}

void ConsoleSession::Record(const std::string& line, ConsoleStage stage, std::uint8_t end,
                            ConsoleEffects& effects) {
  // A password typed at the wrong prompt is hidden as well. An empty password is left out of the
  // comparison, or each empty line would count as secret.
  const bool secret = stage == ConsoleStage::kPassword || (!password_.empty() && line == password_);
  ++lines_taken_;
  if (recording_) {
    lines_.push_back({stage, secret ? std::string() : line, line.size(), secret, end});
  }
  if (logging_) {
    effects.log.push_back("line at " + std::string(StageName(stage)) + ": " +
                          (secret ? "a password of " + std::to_string(line.size()) + " bytes (not shown)"
                                  : Quoted(Printable(line))));
  }
}

// Works out the reply and makes the line's changes to the session. A logout fault makes a command
// such as "show network" a user name, so the answer is the password prompt and the stage ends at
// kPassword.
std::string ConsoleSession::Answer(const std::string& line, ConsoleStage stage,
                                   const std::optional<ConsoleFault>& fault) {
  const bool logged_out = fault && fault->kind == ConsoleFaultKind::kLogout;
  if (logged_out) {
    // An idle timeout came first: the line reaches the login prompt as a user name.
    stage_ = ConsoleStage::kLogin;
    user_attempt_.clear();
  }
  // An error fault replaces Respond() altogether, so the command is not carried out: a refused
  // "set" changes no setting and a refused "boot" does not reboot.
  std::string reply = fault && fault->kind == ConsoleFaultKind::kError
                          ? Refuse(line, stage)
                          : Respond(line, logged_out ? ConsoleStage::kLogin : stage);
  if (fault && (fault->log_line > 0 || fault->kind == ConsoleFaultKind::kLogLine)) {
    // A line the module logs on its own comes first.
    const std::size_t size = fault->log_line > 0 ? fault->log_line
                             : fault->size > 0   ? fault->size
                                                 : kLogLineBytes;
    // Filler extends the text until two bytes are left for CR LF: for the default 200 it stops at
    // 198 characters. Every tenth position gets a space, the others a dot.
    std::string log_line(kLogLineText.substr(0, size));
    while (log_line.size() + 2 < size) {
      log_line += log_line.size() % 10 == 0 ? ' ' : '.';
    }
    reply = log_line + std::string(kCrLf) + reply;
  }
  return reply;
}

// Turns the echo and the reply into output chunks. The line has been acted on by now, so a
// silenced or hung-up "boot" still reboots the console.
void ConsoleSession::Emit(const std::optional<ConsoleFault>& fault, const std::string& echo,
                          const std::string& reply, ConsoleEffects& effects) {
  if (!fault) {
    effects.output.push_back({echo + reply, {}});
    return;
  }
  switch (fault->kind) {
    case ConsoleFaultKind::kSilence:
      break;
    case ConsoleFaultKind::kGarbage:
      effects.output.push_back({Noise(fault->size > 0 ? fault->size : kGarbageReplyBytes), {}});
      break;
    case ConsoleFaultKind::kError:
    case ConsoleFaultKind::kLogLine:
    case ConsoleFaultKind::kLogout:
      // Spoilt in what was answered, not in how it comes.
      effects.output.push_back({echo + reply, {}});
      break;
    case ConsoleFaultKind::kOverlong: {
      const std::size_t target = fault->size > 0 ? fault->size : kOverlongReplyBytes;
      std::string out = echo;
      // Example: an echo of 14 bytes and a reply of 386 make 400; 97 filler lines add 6208, which
      // gives 6608 for a target of 6600. The real reply with its prompt stays at the end.
      while (out.size() + reply.size() < target) {
        out += kFillerLine;
      }
      effects.output.push_back({out + reply, {}});
      break;
    }
    case ConsoleFaultKind::kHangUp:
      effects.hang_up = true;
      break;
    case ConsoleFaultKind::kDelay:
      effects.output.push_back({echo + reply, fault->delay});
      break;
    case ConsoleFaultKind::kSlow:
      // Two chunks, so that only the second one carries the delay; kDelay puts both texts into one
      // delayed chunk.
      effects.output.push_back({echo, {}});
      effects.output.push_back({reply, fault->delay});
      break;
    case ConsoleFaultKind::kNoPrompt:
      effects.output.push_back({echo + WithoutPrompt(reply), {}});
      break;
    case ConsoleFaultKind::kBinary:
      // The control bytes land in the middle of the reply, so both its beginning and its end
      // arrive intact.
      effects.output.push_back({echo + reply.substr(0, reply.size() / 2) + std::string(kControlNoise) +
                                    reply.substr(reply.size() / 2),
                                {}});
      break;
  }
}

// Cuts one prompt at most, and only at the very end. A reply that ends otherwise, such as the one
// to a successful "boot", comes back unchanged.
std::string ConsoleSession::WithoutPrompt(std::string reply) const {
  for (const std::string& prompt : {std::string(kPrompt), LoginPrompt(), PasswordPrompt()}) {
    if (reply.ends_with(prompt)) {
      reply.resize(reply.size() - prompt.size());
      break;
    }
  }
  return reply;
}

std::string ConsoleSession::Respond(const std::string& line, ConsoleStage stage) {
  switch (stage) {
    case ConsoleStage::kLogin:
      // A name-less login can never succeed: refused at once, without asking for a password.
      if (line.empty()) {
        return LoginIncorrect();
      }
      // Kept until the next line, since the name is judged only together with the password.
      user_attempt_ = line;
      stage_ = ConsoleStage::kPassword;
      return PasswordPrompt();
    case ConsoleStage::kPassword: {
      // Any user name is asked for a password, so that a wrong name and a wrong password look alike.
      const bool accepted = user_attempt_ == user_ && line == password_;
      user_attempt_.clear();
      stage_ = accepted ? ConsoleStage::kCommand : ConsoleStage::kLogin;
      return accepted ? banner_ + std::string(kPrompt) : LoginIncorrect();
    }
    case ConsoleStage::kCommand:
      return RunCommand(line);
    case ConsoleStage::kRebooting:
      break;
  }
  return {};
}

std::string ConsoleSession::Refuse(const std::string& line, ConsoleStage stage) {
  // At either login stage the attempt is thrown away and the login starts over, even if the name
  // or password was right.
  if (stage != ConsoleStage::kCommand) {
    stage_ = ConsoleStage::kLogin;
    user_attempt_.clear();
    return std::string(kLoginFailed) + LoginPrompt();
  }
  const std::vector<std::string> tokens = Tokenize(line);
  // Uses the same matching as RunCommand(), so "se" gets the wording of a set command, while the
  // ambiguous "s" gets the general one.
  const bool set = !tokens.empty() && Match(tokens.front(), kCommands).index == kSet;
  const std::string_view refusal = !set ? kCommandFailed : capitals_ ? kSetRefusedInCapitals : kSetRefused;
  return std::string(refusal) + std::string(kPrompt);
}

std::string ConsoleSession::RunCommand(const std::string& line) {
  const std::vector<std::string> tokens = Tokenize(line);
  if (tokens.empty()) {
    return std::string(kPrompt);
  }
  const Choice command = Match(tokens.front(), kCommands);
  switch (command.index) {
    case kBoot:
      // Boot() adds the prompt to its errors itself, because its successful reply must end without
      // one; for the other commands the prompt is added here.
      return Boot(tokens);
    case kDisplay:
      return Display(tokens) + std::string(kPrompt);
    case kExit:
      if (tokens.size() > 1) {
        return SyntaxError("unexpected " + Quoted(tokens[1])) + std::string(kPrompt);
      }
      stage_ = ConsoleStage::kLogin;
      return std::string(kCrLf) + LoginPrompt();
    case kSet:
      return Set(tokens) + std::string(kPrompt);
    case kShow:
      return Show(tokens) + std::string(kPrompt);
    default:
      return MatchError(command, "command", tokens.front()) + std::string(kPrompt);
  }
}

std::string ConsoleSession::Boot(const std::vector<std::string>& tokens) {
  if (tokens.size() < 2) {
    return SyntaxError("missing parameter \"action\"") + std::string(kPrompt);
  }
  // Every parameter is checked before the reboot begins, so one bad parameter after a good
  // "action=reset" still prevents it. An empty value matches no action and is refused.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    Param param;
    if (auto error = TakeParam(tokens[i], kBootParams, param)) {
      return *error + std::string(kPrompt);
    }
    const Choice action = Match(param.value, kBootActions);
    if (action.index < 0) {
      return InvalidValue(param.value, kBootParams[0]) + std::string(kPrompt);
    }
  }
  ++reboots_;
  user_attempt_.clear();
  // With no silence configured the console is at the login stage at once and the uptime restarts
  // now; otherwise EndRebootIfDue() does both later. The reply is the same either way.
  if (reboot_silence_ > clock::Duration::zero()) {
    stage_ = ConsoleStage::kRebooting;
    reboot_end_ = clock::Deadline(reboot_silence_);
  } else {
    stage_ = ConsoleStage::kLogin;
    booted_at_ = clock::Now();
  }
  return std::string(kRebooting);
}

// Returns an error line, or an empty string on success, so that a successful "set" is answered by
// the prompt alone.
std::string ConsoleSession::Set(const std::vector<std::string>& tokens) {
  if (tokens.size() < 2) {
    return SyntaxError("missing parameters");
  }
  const Choice group = Match(tokens[1], kSetGroups);
  if (group.index < 0) {
    return MatchError(group, "settings group", tokens[1]);
  }
  if (tokens.size() < 3) {
    return SyntaxError("missing parameters");
  }
  // Every parameter is checked before any is applied: a refused line changes nothing.
  ConsoleSettings next = settings_;
  for (std::size_t i = 2; i < tokens.size(); ++i) {
    Param param;
    using Names = std::span<const std::string_view>;
    const Names names = group.index == 0   ? Names(kEthernetParams)
                        : group.index == 1 ? Names(kNetworkParams)
                                           : Names(kProfileParams);
    if (auto error = TakeParam(tokens[i], names, param)) {
      return *error;
    }
    // The full keyword from the list, not the word as typed, so the comparisons below hold for
    // abbreviations too.
    const std::string_view name = names[static_cast<std::size_t>(param.index)];
    if (name == "gateway" && param.value.empty()) {
      next.gateway = MakeIpv4(0, 0, 0, 0);  // no gateway, shown as 0.0.0.0
    } else if (name == "ip" || name == "submask" || name == "gateway") {
      const auto address = ParseIpv4(param.value);
      if (!address) {
        return InvalidValue(param.value, name);
      }
      (name == "ip" ? next.ip : name == "submask" ? next.submask : next.gateway) = *address;
    } else if (name == "static" || name == "dhcp") {
      // "of" is enough for "off", but "o" fits both words and is refused. The two switches are
      // independent: turning one on does not turn the other off.
      const Choice on = Match(param.value, kOnOff);
      if (on.index < 0) {
        return InvalidValue(param.value, name);
      }
      (name == "static" ? next.static_ip : next.dhcp) = on.index == 1;
    } else if (name == "speed") {
      const Choice speed = Match(param.value, kSpeeds);
      if (speed.index < 0) {
        return InvalidValue(param.value, name);
      }
      next.speed = static_cast<EthernetSpeed>(speed.index);
    } else if (name == "port") {
      // Checked but not stored. The comparison is exact, so "01" is refused.
      if (param.value != "1") {  // the module has one serial port
        return InvalidValue(param.value, name);
      }
    } else {
      // Only "profile" is left here. A new parameter name needs its own branch above, or its value
      // would be looked up among the profiles.
      const Choice profile = Match(param.value, kProfileKeywords);
      if (profile.index < 0) {
        return InvalidValue(param.value, name);
      }
      next.profile = static_cast<SerialProfile>(profile.index);
    }
  }
  settings_ = next;
  return {};
}

std::string ConsoleSession::Show(const std::vector<std::string>& tokens) const {
  if (tokens.size() < 2) {
    return SyntaxError("missing argument");
  }
  const Choice what = Match(tokens[1], kShown);
  if (what.index < 0) {
    return MatchError(what, "argument", tokens[1]);
  }
  if (tokens.size() > 2) {
    return SyntaxError("unexpected " + Quoted(tokens[2]));
  }
  // Every reply opens with an empty line, so that the program's line splitting, which starts at a fixed
  // position, begins at a line end whatever the command's length.
  std::string out(kCrLf);
  switch (what.index) {
    case 0: {
      static constexpr std::array<const char*, 3> kSetTo{"auto", "10", "100"};
      const auto speed = static_cast<std::size_t>(settings_.speed);
      // Automatic speed is reported as a 100 Mbit/s link; only a fixed 10 shows the lower rate.
      // The setting itself follows in brackets.
      const std::string actual = settings_.speed == EthernetSpeed::k10 ? "10 Mbit/s" : "100 Mbit/s";
      out += "Ethernet interface:\r\n";
      out += Row("Link", "up");
      out += Row("Speed", actual + " (set to " + kSetTo[speed] + ")");
      out += Row("Duplex", "full (set to auto)");
      break;
    }
    case 1:
      out += "Network configuration:\r\n";
      out += Row("ipaddress", FormatIpv4(settings_.ip));
      out += Row("submask", FormatIpv4(settings_.submask));
      out += Row("gateway", FormatIpv4(settings_.gateway));
      out += Row("static", OnOff(settings_.static_ip));
      out += Row("dhcp", OnOff(settings_.dhcp));
      break;
    case 2:
      out += "Permissions of user " + user_ + ":\r\n";
      out += Row("boot", "execute");
      out += Row("display", "read");
      out += Row("ethernet", "read-write");
      out += Row("network", "read-write");
      out += Row("profile", "read-write");
      break;
    // Index 3, "profile": a word added to kShown needs a case of its own, or it would print this
    // table.
    default:
      // The program finds the profile as the text that starts five characters after the space that
      // follows the first "1": the port number's column is followed by exactly five spaces.
      out += "Serial port profile:\r\n\r\n";
      out += " Port     Profile\r\n";
      out += " ----     -------\r\n";
      out += "    1     " + std::string(ProfileKeyword(settings_.profile)) + std::string(kCrLf);
      break;
  }
  return out + std::string(kCrLf);
}

std::string ConsoleSession::Display(const std::vector<std::string>& tokens) const {
  if (tokens.size() < 2) {
    return SyntaxError("missing argument");
  }
  const Choice what = Match(tokens[1], kDisplayed);
  if (what.index < 0) {
    return MatchError(what, "argument", tokens[1]);
  }
  if (tokens.size() > 2) {
    return SyntaxError("unexpected " + Quoted(tokens[2]));
  }
  std::string out(kCrLf);
  if (what.index == 0) {
    out += "Device information:\r\n";
    out += Row("Product", model_);
    out += Row("MAC address", UpperMac(mac_));
    out += Row("Firmware", firmware_);
    out += Row("Serial ports", "1");
  } else {
    out += Row("Uptime", Uptime());
  }
  return out + std::string(kCrLf);
}

std::string ConsoleSession::Uptime() const {
  const auto now = clock::Now();
  const long long seconds =
      now > booted_at_ ? std::chrono::duration_cast<std::chrono::seconds>(now - booted_at_).count() : 0;
  char text[64];
  // 93784 seconds print as "1 days, 02:03:04": the hours, minutes and seconds are what the larger
  // units leave over.
  std::snprintf(text, sizeof text, "%lld days, %02lld:%02lld:%02lld", seconds / 86400, seconds / 3600 % 24,
                seconds / 60 % 60, seconds % 60);
  return text;
}

std::string ConsoleSession::LoginPrompt() const {
  // The greeting is part of the prompt, so it is repeated after each failed login, after "exit"
  // and after a refusal at login.
  return greeting_ + (capitals_ ? "Login: " : std::string(kLoginPrompt));
}

std::string ConsoleSession::PasswordPrompt() const {
  return capitals_ ? "Password: " : std::string(kPasswordPrompt);
}

std::string ConsoleSession::LoginIncorrect() const {
  return std::string(kLoginIncorrectLine) + LoginPrompt();
}

std::string ConsoleSession::Out(std::string text) const {
  if (line_end_ == ConsoleLineEnd::kCrLf) {
    return text;
  }
  const std::string end = line_end_ == ConsoleLineEnd::kCr ? "\r" : "\n";
  // The search resumes behind the line end just written, so a CR put in here cannot pair with a
  // following LF and be replaced again.
  for (std::size_t at = text.find(kCrLf); at != std::string::npos; at = text.find(kCrLf, at + end.size())) {
    text.replace(at, kCrLf.size(), end);
  }
  return text;
}

std::string ConsoleSession::Noise(std::size_t count) {
  // Only bytes from 0x80 up: no NUL to cut the program's text short, no word it could find.
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A xorshift step: the state runs on from call to call, so noise differs between replies but
    // repeats from run to run for the same starting state. Zero would stay zero for good, so
    // noise_state_ must start at another value.
    noise_state_ ^= noise_state_ << 13;
    noise_state_ ^= noise_state_ >> 17;
    noise_state_ ^= noise_state_ << 5;
    // Keeps the low seven bits and sets the top one: a state ending in 0x41 gives 0xC1.
    out.push_back(static_cast<char>(0x80 | (noise_state_ & 0x7f)));
  }
  return out;
}

}  // namespace kt4::sim
