// The link itself and the login texts that go out over it.
#include <algorithm>

#include "platform/base/cp1250.h"
#include "usb/usb_link.h"

namespace {

using namespace std::string_view_literals;

// The console ends a login-stage line at the carriage return and ignores the zero byte before it.
constexpr std::string_view kLoginLineEnd = "\0\r"sv;
constexpr char kPasswordLineEnd = '\r';
// Bytes that end a console line: inside a login text they would make what follows a line of its own.
constexpr std::string_view kLineBreaking("\r\n\0", 3);

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

// The user name and password as the console takes them: Windows-1250, at most 16 characters.
std::string LoginBytes(const std::string& text) {
  std::string bytes = kt4::Utf8ToCp1250(text);
  if (bytes.size() > kUsbMaxLoginChars) {
    bytes.resize(kUsbMaxLoginChars);
  }
  return bytes;
}

}  // namespace

UsbLink::~UsbLink() {
  UsbCloseLink(*this);
  Wipe(strPassword);
}

void UsbCloseLink(UsbLink& link) {
  if (link.hDevice != 0) {
    FT_Close(link.hDevice);
    link.hDevice = 0;
  }
  link.strDevicePath.clear();
  link.console = ConsoleState::kUnknown;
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
