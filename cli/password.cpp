#include "cli/password.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "addp/password.h"
#include "cli/common.h"
#include "cli/format.h"
#include "cli/kt4ctl.h"
#include "platform/base/messages.h"
#include "platform/base/safe_open.h"

namespace kt4::cli {

namespace {

// A typed line longer than this is cut; no password of a converter comes near it.
constexpr std::size_t kMaxTypedLine = 1024;

// What a signal handler needs to give the terminal its echo back: written before the handlers are
// installed and read only by them.
int g_echo_fd = -1;
termios g_echo_settings{};

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int signal_number) {
  tcsetattr(g_echo_fd, TCSAFLUSH, &g_echo_settings);
  // The default action, as if this handler had never been there: the program ends.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// Up to the first line end; a missing one is fine.
std::string FirstLine(std::string_view bytes) {
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return std::string(line);
}

std::optional<std::string> ReadPasswordFile(const std::string& path, std::ostream& err, int* status) {
  // A pipe is fine (--password-file <(pass kt4)); a device is never opened: a serial port's open would
  // reset the board behind it.
  OpenedForReading opened;
  if (path == "-") {
    opened.fd = ::dup(STDIN_FILENO);
    opened.error = opened.fd < 0 ? errno : 0;
  } else {
    opened = OpenForReading(path, ReadableKinds::kRegularOrPipe);
  }
  const int fd = opened.fd;
  if (fd < 0) {
    err << TrFill(
        "kt4ctl: cannot read the password file %s: %s\n",
        {Printable(path), opened.wrong_kind && opened.error == 0 ? Tr("not a regular file or a pipe")
                                                                 : ErrorText(opened.error)});
    *status = kExitUsage;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    err << TrFill("kt4ctl: warning: other users can read the password file %s (chmod 600 it)\n", {path});
  }
  std::string bytes;
  char buffer[512];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      err << TrFill("kt4ctl: cannot read the password file %s: %s\n", {path, ErrorText(errno)});
      ::close(fd);
      *status = kExitUsage;
      return std::nullopt;
    }
    if (count == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > kMaxPasswordFileBytes) {
      err << TrFillPlural("kt4ctl: the password file %s is longer than %s byte: not a password file\n",
                          "kt4ctl: the password file %s is longer than %s bytes: not a password file\n",
                          kMaxPasswordFileBytes, {path, std::to_string(kMaxPasswordFileBytes)});
      ::close(fd);
      *status = kExitUsage;
      return std::nullopt;
    }
  }
  ::close(fd);
  return FirstLine(bytes);
}

}  // namespace

std::optional<std::string> ReadLineWithoutEcho(int fd, const char* prompt) {
  termios settings{};
  if (!::isatty(fd) || tcgetattr(fd, &settings) != 0) {
    return std::nullopt;
  }
  g_echo_fd = fd;
  g_echo_settings = settings;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndReraise;
  sigemptyset(&restore.sa_mask);
  struct sigaction previous[std::size(kRestoringSignals)];
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], &restore, &previous[i]);
  }

  termios silent = settings;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  silent.c_lflag |= ECHONL | ICANON;  // the line end still shows, so the next output starts on a new line
  std::optional<std::string> line;
  // Echo goes off before the prompt shows, so that nothing typed in answer to it is ever echoed.
  if (tcsetattr(fd, TCSAFLUSH, &silent) == 0 && WriteAll(fd, prompt)) {
    std::string typed;
    char c = 0;
    bool ended = false;
    for (;;) {
      ssize_t count = ::read(fd, &c, 1);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count <= 0) {
        break;  // end of input: what was typed so far, if anything
      }
      if (c == '\n') {
        ended = true;
        break;
      }
      if (typed.size() < kMaxTypedLine) {
        typed += c;
      }
    }
    if (ended || !typed.empty()) {
      line = FirstLine(typed);
    }
    std::fill(typed.begin(), typed.end(), '\0');
  }
  tcsetattr(fd, TCSAFLUSH, &settings);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    sigaction(kRestoringSignals[i], &previous[i], nullptr);
  }
  return line;
}

std::optional<std::string> ReadPassword(const PasswordSource& source, std::ostream& err, int* status) {
  if (source.file) {
    return ReadPasswordFile(*source.file, err, status);
  }
  if (const char* value = std::getenv(kPasswordVariable)) {
    return std::string(value);
  }
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    std::optional<std::string> typed = ReadLineWithoutEcho(fd, source.prompt);
    ::close(fd);
    if (typed) {
      return typed;
    }
  }
  err << TrFill(
      "kt4ctl: no password: give --password-file FILE, set %s, or run this at a terminal to type it\n",
      {kPasswordVariable});
  *status = kExitUsage;
  return std::nullopt;
}

std::optional<std::string> ReadConverterPassword(const ParsedArgs& parsed, std::ostream& err,
                                                 const std::string& command, int* status) {
  PasswordSource source;
  source.file = parsed.Value("--password-file");
  source.prompt = Tr("Converter password: ");
  std::optional<std::string> typed = ReadPassword(source, err, status);
  if (!typed) {
    return std::nullopt;
  }
  std::string wire = addp::WirePassword(*typed);
  std::fill(typed->begin(), typed->end(), '\0');
  if (wire.size() > addp::kMaxPasswordBytes) {
    *status = UsageError(err, command, Tr("the password is longer than 255 characters"));
    return std::nullopt;
  }
  return wire;
}

}  // namespace kt4::cli
