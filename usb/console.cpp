// The exchange with the converter's command line: write a line, let one read collect what the module
// sends until its prompt (or the read timeout), and search that reply for a word.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
#include "res/resource.h"
#include "res/resources.h"
#include "usb/usb_link.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The console ends a login-stage line at the carriage return and ignores the zero byte before it; the
// reboot and the commands end with a line feed.
constexpr std::string_view kProbeLine = "\0\r"sv;
constexpr std::string_view kLoginLineEnd = "\0\r"sv;
constexpr char kPasswordLineEnd = '\r';
constexpr std::string_view kLogoutLine = "exit\0\r"sv;
constexpr std::string_view kRebootLine = "boot action=r\n"sv;

constexpr std::string_view kPromptWord = "#>";
// What may follow the prompt at the end of a reply: its space, and line ends of a console that adds them.
constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kLoginIncorrectWord = "Login incorrect";
constexpr std::string_view kLoggedOutWord = "login";
constexpr std::string_view kRebootErrorWord = "Error";
constexpr std::string_view kCommandErrorWord = "error";

constexpr int kProbeAttempts = 6;
constexpr int kLoginAttempts = 6;
constexpr int kLogoutAttempts = 6;
// Before a login attempt, unless the last reply showed the console at a prompt, ready for the line.
constexpr auto kLoginPause = 100ms;
// What the log shows in place of the echo of a typed password.
constexpr std::string_view kMaskedEcho = "********";
// Bytes that end a console line: inside a login text they would make what follows a line of its own.
constexpr std::string_view kLineBreaking("\r\n\0", 3);
// The reboot's error shows within its first 170 bytes. A command's reply begins with its echo, which
// may hold the word itself ("set ... error=..."), so only bytes 20 to 189 are examined.
constexpr std::size_t kRebootExaminedBytes = 170;
constexpr std::size_t kCommandEchoBytes = 20;
constexpr std::size_t kCommandExaminedBytes = 170;

bool Holds(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Login-stage lines go out in one write each.
bool WriteWhole(UsbLink& link, std::string_view line) {
  link.ftStatus =
      FT_Write(link.hDevice, line.data(), static_cast<std::uint32_t>(line.size()), &link.nTxCount);
  return link.ftStatus == FT_OK;
}

// A reply of the login stage: until "login: ", "password: " or the command prompt.
bool ReadLoginReply(UsbLink& link) {
  return UsbReadReply(link, UsbReplyEnd::kLoginStage);
}

// A log entry is the text up to the first zero byte, as the console shows it.
void LogBytes(UsbLinkView& view, std::string_view bytes) {
  view.AddLogLine(kt4::Cp1250ToUtf8(bytes.substr(0, bytes.find('\0'))));
}

// The user name and password as the console takes them: Windows-1250, at most 16 characters.
std::string LoginBytes(const std::string& text) {
  std::string bytes = kt4::Utf8ToCp1250(text);
  if (bytes.size() > kUsbMaxLoginChars) {
    bytes.resize(kUsbMaxLoginChars);
  }
  return bytes;
}

std::string Text(int string_id) {
  return kt4::res::LoadString(string_id);
}

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// A reply that holds the prompt somewhere: the console may be waiting at it, so nothing secret is typed.
bool SeesPrompt(std::string_view reply) {
  return Holds(reply, kPromptWord) && !Holds(reply, kLoginIncorrectWord);
}

// The reply to the password as the log may keep it. A console that echoes what is typed puts the echo
// at the start of the reply, before the first line end: that part is masked, and so is the password
// wherever else it shows.
std::string MaskPasswordEcho(std::string_view reply, std::string_view password) {
  std::string text(reply);
  std::size_t echo_end = std::min(text.find_first_of("\r\n"), text.size());
  if (echo_end > 0) {
    text.replace(0, echo_end, kMaskedEcho);
  }
  if (!password.empty()) {
    for (std::size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
      text.replace(at, password.size(), kMaskedEcho);
      at += kMaskedEcho.size();
    }
  }
  return text;
}

// A stop asked for from outside ends the attempt between two exchanges: link closed, no message.
bool EndIfStopped(UsbLink& link, UsbLinkView& view) {
  if (!UsbStopRequested()) {
    return false;
  }
  link.nLinkError = 1;
  EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
  UsbCloseLink(link);
  view.EndProgress();
  return true;
}

// Login texts that cannot go out: nothing has been written, the attempt ends with the reason.
void RefuseLoginTexts(UsbLink& link, UsbLinkView& view, UsbLoginProblem problem) {
  link.nLinkError = 1;
  UsbCloseLink(link);
  view.MessageBox(
      Text(problem == UsbLoginProblem::kEmpty ? kt4::res::IDS_EMPTY_LOGIN : kt4::res::IDS_LOGIN_LINE_BREAK));
  view.EndProgress();
}

// One "exit" and its reply, whatever either gives.
void ExitOnce(UsbLink& link, UsbLinkView& view) {
  UsbPurgeReceiveQueue(link);
  bool written = WriteWhole(link, kLogoutLine);
  LogBytes(view, kLogoutLine);
  if (written) {
    ReadLoginReply(link);
    LogBytes(view, UsbReplyText(link));
  }
}

UsbLogoutResult LogoutExchange(UsbLink& link, UsbLinkView& view) {
  view.ClearLog();
  if (link.ftStatus != FT_OK) {
    return UsbLogoutResult::kSkipped;
  }
  for (int attempt = 0; attempt < kLogoutAttempts; ++attempt) {
    bool written = WriteWhole(link, kLogoutLine);
    LogBytes(view, kLogoutLine);
    if (!written) {
      continue;
    }
    bool read = ReadLoginReply(link);
    LogBytes(view, UsbReplyText(link));
    if (!read) {
      continue;
    }
    if (Holds(UsbReplyText(link), kLoggedOutWord)) {
      return UsbLogoutResult::kLoggedOut;
    }
  }
  return link.ftStatus != FT_OK ? UsbLogoutResult::kFailed : UsbLogoutResult::kNoAnswer;
}

// Writes a line one byte per write and reads its reply until the prompt. False, with nLinkError 1, when
// a write or the read failed or the read brought nothing: a working console always echoes what it is
// sent.
bool CommandExchange(UsbLink& link, std::string_view line) {
  UsbPurgeReceiveQueue(link);
  if (!UsbWriteLine(link, line) || !UsbReadReply(link, UsbReplyEnd::kCommandPrompt) || link.nRxCount == 0) {
    link.nLinkError = 1;
    return false;
  }
  return true;
}

}  // namespace

void ConnectThreadProc(UsbLink& link, UsbLinkView& view) {
  link.nLinkError = 0;
  link.atPrompt = false;
  const std::string no_devices = Text(kt4::res::IDS_NO_DEVICES);
  if (view.DeviceListCount() == 1 && view.DeviceListEntry(0) == no_devices) {
    link.nLinkError = 1;
    view.MessageBox(no_devices);
    view.EndProgress();
    return;
  }
  view.ClearLog();
  UsbOpenSelectedDevice(link, view);
  if (link.nLinkError != 0) {
    EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
    return;
  }
  view.AddLogLine("open success");
  FT_Purge(link.hDevice, FT_PURGE_RX | FT_PURGE_TX);
  UsbConnectConsole(link, view);
  if (link.nLinkError == 0) {
    view.AddLogLine("Check ok");
  }
}

UsbLoginProblem UsbCheckLoginText(const std::string& text) {
  std::string bytes = LoginBytes(text);
  UsbLoginProblem problem = UsbLoginProblem::kNone;
  if (bytes.empty()) {
    problem = UsbLoginProblem::kEmpty;
  } else if (bytes.find_first_of(kLineBreaking) != std::string::npos) {
    problem = UsbLoginProblem::kLineBreak;
  }
  Wipe(bytes);  // the text may be the password
  return problem;
}

UsbLoginProblem UsbBuildLoginLines(const std::string& user, const std::string& password,
                                   UsbLoginLines* lines) {
  const UsbLoginProblem user_problem = UsbCheckLoginText(user);
  const UsbLoginProblem password_problem = UsbCheckLoginText(password);
  if (user_problem == UsbLoginProblem::kEmpty || password_problem == UsbLoginProblem::kEmpty) {
    return UsbLoginProblem::kEmpty;
  }
  if (user_problem != UsbLoginProblem::kNone || password_problem != UsbLoginProblem::kNone) {
    return UsbLoginProblem::kLineBreak;
  }
  std::string password_bytes = LoginBytes(password);
  lines->user = LoginBytes(user) + std::string(kLoginLineEnd);
  lines->password = password_bytes + kPasswordLineEnd;
  Wipe(password_bytes);
  return UsbLoginProblem::kNone;
}

bool UsbReplyShowsPrompt(std::string_view reply) {
  std::size_t last = reply.find_last_not_of(kBlanks);
  return last != std::string_view::npos && last >= 1 && reply.substr(last - 1, 2) == kPromptWord &&
         !Holds(reply, kLoginIncorrectWord);
}

void UsbConnectConsole(UsbLink& link, UsbLinkView& view) {
  UsbLoginLines lines;
  UsbLoginProblem problem = UsbBuildLoginLines(link.strUser, link.strPassword, &lines);
  Wipe(lines.password);
  if (problem != UsbLoginProblem::kNone) {
    RefuseLoginTexts(link, view, problem);
    return;
  }
  if (EndIfStopped(link, view)) {
    return;
  }
  UsbLoginStart start = UsbLoginStart::kLoginStage;
  if (UsbProbePrompt(link, view)) {
    switch (UsbLogout(link, view)) {
      case UsbLogoutResult::kFailed:
        return;
      case UsbLogoutResult::kLoggedOut:
        break;
      case UsbLogoutResult::kSkipped:
      case UsbLogoutResult::kNoAnswer:
        // Nothing showed the console leaving its prompt: typing the user name there would run it as a
        // command.
        start = UsbLoginStart::kMaybeAtPrompt;
        break;
    }
  } else if (link.nLinkError != 0) {
    if (!EndIfStopped(link, view)) {
      UsbEndAfterLinkFailure(link, view, ConfigOnDisconnect::kUnchanged);
      view.EndProgress();
    }
    return;
  }
  if (EndIfStopped(link, view)) {
    return;
  }
  EnterConnectingState(view);
  UsbLogin(link, view, start);
}

bool UsbProbePrompt(UsbLink& link, UsbLinkView& view) {
  FT_SetTimeouts(link.hDevice, kUsbReadTimeoutMs, kUsbReadTimeoutMs);
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (UsbStopRequested()) {
      break;
    }
    bool written = WriteWhole(link, kProbeLine);
    LogBytes(view, kProbeLine);
    bool read = written && ReadLoginReply(link);
    if (written) {
      LogBytes(view, UsbReplyText(link));
    }
    if (!read) {
      link.nLinkError = 1;
      UsbCloseLink(link);
      return false;
    }
    std::string_view reply = UsbReplyText(link);
    if (Holds(reply, kLoginIncorrectWord)) {
      return false;
    }
    if (Holds(reply, kPromptWord)) {
      return true;
    }
  }
  link.nLinkError = 1;
  return false;
}

void UsbLogin(UsbLink& link, UsbLinkView& view, UsbLoginStart start) {
  UsbLoginLines lines;
  if (UsbLoginProblem problem = UsbBuildLoginLines(link.strUser, link.strPassword, &lines);
      problem != UsbLoginProblem::kNone) {
    EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
    RefuseLoginTexts(link, view, problem);
    return;
  }
  std::string password = lines.password.substr(0, lines.password.size() - 1);

  bool logged_in = false;
  bool stopped = false;
  // The last reply held the prompt without ending at it, or the console was left at it: it may be waiting
  // there, so the next attempt asks with an empty line before it types anything else.
  bool maybe_at_prompt = start == UsbLoginStart::kMaybeAtPrompt;
  for (int attempt = 0; attempt < kLoginAttempts && !logged_in; ++attempt) {
    if (UsbStopRequested()) {
      stopped = true;
      break;
    }
    if (!link.atPrompt) {
      kt4::clock::Sleep(kLoginPause);
    }
    if (maybe_at_prompt) {
      bool written = WriteWhole(link, kProbeLine);
      LogBytes(view, kProbeLine);
      if (!written) {
        link.atPrompt = false;
        continue;
      }
      if (!ReadLoginReply(link)) {
        continue;
      }
      LogBytes(view, UsbReplyText(link));
      logged_in = UsbReplyShowsPrompt(UsbReplyText(link));
      maybe_at_prompt = SeesPrompt(UsbReplyText(link));
      if (logged_in || maybe_at_prompt) {
        continue;
      }
    }
    bool written = WriteWhole(link, lines.user);
    LogBytes(view, lines.user);
    if (!written) {
      link.atPrompt = false;
      continue;
    }
    bool read = ReadLoginReply(link);
    LogBytes(view, UsbReplyText(link));
    if (!read) {
      continue;
    }
    // A console that takes no password is at its prompt already: the password is not typed there.
    logged_in = UsbReplyShowsPrompt(UsbReplyText(link));
    maybe_at_prompt = SeesPrompt(UsbReplyText(link));
    if (logged_in || maybe_at_prompt) {
      continue;
    }
    if (!WriteWhole(link, lines.password)) {
      link.atPrompt = false;
      continue;  // the password line itself is never logged
    }
    read = ReadLoginReply(link);
    LogBytes(view, MaskPasswordEcho(UsbReplyText(link), password));
    if (!read) {
      continue;
    }
    logged_in = UsbReplyShowsPrompt(UsbReplyText(link));
    maybe_at_prompt = SeesPrompt(UsbReplyText(link));
  }
  Wipe(password);
  Wipe(lines.password);

  if (logged_in) {
    link.nLinkError = 0;
    EnterConnectedState(view);
    view.MessageBox(Text(kt4::res::IDS_CONNECTED));
    view.EndProgress();
    return;
  }
  link.nLinkError = 1;
  const bool link_failed = link.ftStatus != FT_OK;
  if (maybe_at_prompt && !link_failed) {
    ExitOnce(link, view);  // never leave a console at its prompt behind a failed attempt
  }
  EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
  UsbCloseLink(link);
  if (stopped) {
    // Asked for from outside: the caller says why it ended.
  } else if (link_failed) {
    ShowConnectionError(link, view);
  } else {
    view.MessageBox(Text(kt4::res::IDS_BAD_LOGIN));
  }
  view.EndProgress();
}

UsbLogoutResult UsbLogout(UsbLink& link, UsbLinkView& view) {
  const UsbLogoutResult result = LogoutExchange(link, view);
  switch (result) {
    case UsbLogoutResult::kLoggedOut:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      break;
    case UsbLogoutResult::kFailed:
      UsbEndAfterLinkFailure(link, view, ConfigOnDisconnect::kDisableWithMenu);
      view.EndProgress();
      break;
    case UsbLogoutResult::kSkipped:
    case UsbLogoutResult::kNoAnswer:
      break;
  }
  return result;
}

UsbLogoutResult UsbDisconnect(UsbLink& link, UsbLinkView& view) {
  const UsbLogoutResult result = LogoutExchange(link, view);
  switch (result) {
    case UsbLogoutResult::kLoggedOut:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      UsbCloseLink(link);
      break;
    case UsbLogoutResult::kFailed:
      UsbEndAfterLinkFailure(link, view, ConfigOnDisconnect::kDisableWithMenu);
      break;
    case UsbLogoutResult::kSkipped:
    case UsbLogoutResult::kNoAnswer:
      break;
  }
  return result;
}

void UsbLogoutAndClose(UsbLink& link, UsbLinkView& view) {
  if (link.hDevice == 0) {
    return;
  }
  ExitOnce(link, view);
  UsbCloseLink(link);
}

void UsbReboot(UsbLink& link, UsbLinkView& view) {
  // The restarting converter shows no prompt: the read lasts its timeout unless an error reply ends at
  // the prompt.
  if (!CommandExchange(link, kRebootLine)) {
    return;
  }
  std::string_view examined = UsbReplyText(link, 0, kRebootExaminedBytes);
  link.nLinkError = Holds(examined, kRebootErrorWord) ? 1 : 0;
  LogBytes(view, examined);
}

void UsbSendCommand(UsbLink& link, UsbLinkView& view, std::string_view line) {
  if (!CommandExchange(link, line)) {
    return;
  }
  std::string_view examined = UsbReplyText(link, kCommandEchoBytes, kCommandExaminedBytes);
  std::size_t at = examined.find(kCommandErrorWord);
  if (at != std::string_view::npos) {
    link.nLinkError = 2;
    std::string_view error_line = examined.substr(at);
    view.MessageBox(kt4::Cp1250ToUtf8(error_line.substr(0, error_line.find_first_of("\r\n"))));
  } else {
    link.nLinkError = 0;
  }
  LogBytes(view, examined);
}
