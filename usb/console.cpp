// The exchange with the converter's command line: write a line, let one read collect what the module
// sends within the read timeout, and search that reply for a word.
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
constexpr std::string_view kLoginIncorrectWord = "Login incorrect";
constexpr std::string_view kLoggedOutWord = "login";
constexpr std::string_view kRebootErrorWord = "Error";
constexpr std::string_view kCommandErrorWord = "error";

constexpr int kProbeAttempts = 6;
constexpr int kLoginAttempts = 6;
constexpr int kLogoutAttempts = 6;
// Every read waits out this timeout unless the buffer fills: the exchange relies on it, not on framing.
constexpr std::uint32_t kConsoleTimeoutMs = 1000;
constexpr auto kLoginPause = 100ms;
// "\r\n#> ": the reply of a console that took the password and shows nothing but its prompt.
constexpr std::uint32_t kLoggedInReplyBytes = 5;
// The reboot's error shows within its first 170 bytes. A command's reply begins with its echo, which
// may hold the word itself ("set ... error=..."), so only bytes 20 to 189 are examined.
constexpr std::size_t kRebootExaminedBytes = 170;
constexpr std::size_t kCommandEchoBytes = 20;
constexpr std::size_t kCommandExaminedBytes = 170;

bool Holds(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Login-stage lines go out in one write each.
bool WriteWhole(std::string_view line) {
  g_ftStatus = FT_Write(g_hDevice, line.data(), static_cast<std::uint32_t>(line.size()), &g_nTxCount);
  return g_ftStatus == FT_OK;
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

enum class LogoutResult {
  kSkipped,    // an earlier library call had failed: nothing sent
  kLoggedOut,  // a reply held "login"
  kFailed,     // no "login" in six attempts, and the last library call failed
  kNoAnswer,   // no "login" in six attempts, without a failure
};

LogoutResult LogoutExchange(UsbLinkView& view) {
  view.ClearLog();
  if (g_ftStatus != FT_OK) {
    return LogoutResult::kSkipped;
  }
  for (int attempt = 0; attempt < kLogoutAttempts; ++attempt) {
    bool written = WriteWhole(kLogoutLine);
    LogBytes(view, kLogoutLine);
    if (!written) {
      continue;
    }
    bool read = UsbReadReply();
    LogBytes(view, UsbReplyText());
    if (!read) {
      continue;
    }
    if (Holds(UsbReplyText(), kLoggedOutWord)) {
      return LogoutResult::kLoggedOut;
    }
  }
  return g_ftStatus != FT_OK ? LogoutResult::kFailed : LogoutResult::kNoAnswer;
}

// Writes a line one byte per write and reads its reply. False, with g_nLinkError 1, when a write or the
// read failed or the read brought nothing: a working console always echoes what it is sent.
bool CommandExchange(std::string_view line) {
  UsbPurgeReceiveQueue();
  if (!UsbWriteLine(line) || !UsbReadReply() || g_nRxCount == 0) {
    g_nLinkError = 1;
    return false;
  }
  return true;
}

}  // namespace

void ConnectThreadProc(UsbLinkView& view) {
  g_nLinkError = 0;
  const std::string no_devices = Text(kt4::res::IDS_NO_DEVICES);
  if (view.DeviceListCount() == 1 && view.DeviceListEntry(0) == no_devices) {
    g_nLinkError = 1;
    view.MessageBox(no_devices);
    view.EndProgress();
    return;
  }
  view.ClearLog();
  UsbOpenSelectedDevice(view);
  if (g_nLinkError != 0) {
    EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
    return;
  }
  view.AddLogLine("open success");
  FT_Purge(g_hDevice, FT_PURGE_RX | FT_PURGE_TX);
  UsbConnectConsole(view);
  if (g_nLinkError == 0) {
    view.AddLogLine("Check ok");
  }
}

void UsbConnectConsole(UsbLinkView& view) {
  g_nUserLen = static_cast<int>(LoginBytes(g_strUser).size());
  g_nPasswordLen = static_cast<int>(LoginBytes(g_strPassword).size());
  if (g_nUserLen == 0 || g_nPasswordLen == 0) {
    g_nLinkError = 1;
    UsbCloseLink();
    view.MessageBox(Text(kt4::res::IDS_EMPTY_LOGIN));
    view.EndProgress();
    return;
  }
  if (UsbProbePrompt(view)) {
    if (UsbLogout(view)) {
      return;
    }
  } else if (g_nLinkError != 0) {
    EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
    ShowConnectionError(view);
    UsbCloseLink();
    view.EndProgress();
    return;
  }
  EnterConnectingState(view);
  UsbLogin(view);
}

bool UsbProbePrompt(UsbLinkView& view) {
  FT_SetTimeouts(g_hDevice, kConsoleTimeoutMs, kConsoleTimeoutMs);
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    bool written = WriteWhole(kProbeLine);
    LogBytes(view, kProbeLine);
    bool read = written && UsbReadReply();
    if (written) {
      LogBytes(view, UsbReplyText());
    }
    if (!read) {
      g_nLinkError = 1;
      UsbCloseLink();
      return false;
    }
    std::string_view reply = UsbReplyText();
    if (Holds(reply, kLoginIncorrectWord)) {
      return false;
    }
    if (Holds(reply, kPromptWord)) {
      return true;
    }
  }
  g_nLinkError = 1;
  return false;
}

void UsbLogin(UsbLinkView& view) {
  std::string user_line = LoginBytes(g_strUser);
  user_line += kLoginLineEnd;
  std::string password_line = LoginBytes(g_strPassword);
  password_line += kPasswordLineEnd;

  bool logged_in = false;
  for (int attempt = 0; attempt < kLoginAttempts && !logged_in; ++attempt) {
    kt4::clock::Sleep(kLoginPause);
    bool written = WriteWhole(user_line);
    LogBytes(view, user_line);
    if (!written) {
      continue;
    }
    bool read = UsbReadReply();
    LogBytes(view, UsbReplyText());
    if (!read || !WriteWhole(password_line)) {
      continue;  // the password line itself is never logged
    }
    read = UsbReadReply();
    LogBytes(view, UsbReplyText());
    logged_in = read && g_nRxCount == kLoggedInReplyBytes && Holds(UsbReplyText(), kPromptWord);
  }

  if (logged_in) {
    g_nLinkError = 0;
    EnterConnectedState(view);
    view.MessageBox(Text(kt4::res::IDS_CONNECTED));
    view.EndProgress();
    return;
  }
  g_nLinkError = 1;
  EnterDisconnectedState(view, ConfigOnDisconnect::kUnchanged);
  UsbCloseLink();
  if (g_ftStatus != FT_OK) {
    ShowConnectionError(view);
  } else {
    view.MessageBox(Text(kt4::res::IDS_BAD_LOGIN));
  }
  view.EndProgress();
}

bool UsbLogout(UsbLinkView& view) {
  switch (LogoutExchange(view)) {
    case LogoutResult::kLoggedOut:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      return false;
    case LogoutResult::kFailed:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      UsbCloseLink();
      ShowConnectionError(view);
      view.EndProgress();
      return true;
    case LogoutResult::kSkipped:
    case LogoutResult::kNoAnswer:
      break;
  }
  return false;
}

void UsbDisconnect(UsbLinkView& view) {
  switch (LogoutExchange(view)) {
    case LogoutResult::kLoggedOut:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      UsbCloseLink();
      break;
    case LogoutResult::kFailed:
      EnterDisconnectedState(view, ConfigOnDisconnect::kDisableWithMenu);
      UsbCloseLink();
      ShowConnectionError(view);
      break;
    case LogoutResult::kSkipped:
    case LogoutResult::kNoAnswer:
      break;
  }
}

void UsbReboot(UsbLinkView& view) {
  if (!CommandExchange(kRebootLine)) {
    return;
  }
  std::string_view examined = UsbReplyText(0, kRebootExaminedBytes);
  g_nLinkError = Holds(examined, kRebootErrorWord) ? 1 : 0;
  LogBytes(view, examined);
}

void UsbSendCommand(UsbLinkView& view, std::string_view line) {
  if (!CommandExchange(line)) {
    return;
  }
  std::string_view examined = UsbReplyText(kCommandEchoBytes, kCommandExaminedBytes);
  std::size_t at = examined.find(kCommandErrorWord);
  if (at != std::string_view::npos) {
    g_nLinkError = 2;
    std::string_view error_line = examined.substr(at);
    view.MessageBox(kt4::Cp1250ToUtf8(error_line.substr(0, error_line.find_first_of("\r\n"))));
  } else {
    g_nLinkError = 0;
  }
  LogBytes(view, examined);
}
