// Drives the whole console exchange (connect with probe, logout and login, the configuration read, a
// write of seven lines, the logout) against a console whose every answer comes from the fuzzer's bytes,
// on virtual time with a scripted adapter. Beyond the sanitizers' findings it traps when:
//  - a credential goes out anywhere but straight after the console's own prompt for it: the user name
//    only where the output so far ends in a "login:" line, the password only where it ends in a
//    "password:" line (never at "#>");
//  - a setting is reported written although a reply to one of its lines held a byte no console prints,
//    said "error" after its echo, or did not end at a "#>" line; or reported refused with no such word,
//    or although a line of it had gone out before the refused one (the converter holds part of it);
//    or not sent although a line of it went out, or unconfirmed although none did (the link did not
//    fail); or any byte went out after a failed write;
//  - the login is reported refused although no password was answered by a "login:" line;
//  - the password shows in the log.
//
// The input is a series of answers, one per line the program sends, separated by 0x1E: each answer's
// first byte times it (low nibble + 1: the bytes per piece; high nibble x 3 ms: the gap between pieces,
// below and above the 32 ms quiet time), 0xFF in its place hangs the adapter up; the rest is what the
// console prints. Lines after the last answer meet silence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/checks.h"
#include "platform/base/clock.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/scripted_backend.h"
#include "usb/console_exchange.h"

namespace {

using namespace std::chrono_literals;
using kt4::fuzz::Require;
using Bytes = kt4::serial::ScriptedBackend::Bytes;

constexpr const char* kPort = "/dev/ttyUSB3";
constexpr const char* kEntry = "KT4 USB, COM 3";
constexpr const char* kUser = "kt4";
constexpr const char* kPassword = "Sekret-77";
const Bytes kUserLine = std::string(kUser) + std::string("\0\r", 2);
const Bytes kPasswordLine = std::string(kPassword) + "\r";
constexpr char kSeparator = 0x1E;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The last line of `output` (after its last CR or LF), less trailing blanks, in lower case.
std::string LastLine(std::string_view output) {
  const std::size_t start = output.find_last_of("\r\n");
  std::string line(output.substr(start == std::string_view::npos ? 0 : start + 1));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  for (char& c : line) {
    c = Lower(c);
  }
  return line;
}

bool Untrusted(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != 0x1B) || b == 0x7F) {
      return true;
    }
  }
  return false;
}

bool SaysError(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = Lower(c);
  }
  return lower.find("error") != std::string::npos;
}

// One line the program sent, and what arrived between it and the next line.
struct Turn {
  Bytes line;
  Bytes reply;
};

class Session {
 public:
  Session(std::string_view input, kt4::serial::ScriptedBackend& backend) : backend_(backend) {
    std::size_t start = 0;
    while (start <= input.size()) {
      const std::size_t end = std::min(input.find(kSeparator, start), input.size());
      answers_.emplace_back(input.substr(start, end - start));
      start = end + 1;
    }
    backend_.SetResponder(kPort, [this](const Bytes& written) { Written(written); });
  }
  ~Session() { backend_.SetResponder(kPort, nullptr); }

  // Every line sent, each with the bytes that arrived after it; the last turn's reply taken at the end.
  std::vector<Turn> Turns() {
    TakeArrived();
    return turns_;
  }
  // Nothing more went out once the link had failed.
  bool QuietAfterHangUp() const {
    return !hung_up_ || backend_.WriteCalls(kPort).size() == writes_at_hang_up_;
  }

 private:
  // Moves what the program has read since the last look into the current turn's reply.
  void TakeArrived() {
    const auto reads = backend_.ReadCalls(kPort);
    for (; reads_seen_ < reads.size(); ++reads_seen_) {
      output_ += reads[reads_seen_].delivered;
      if (!turns_.empty()) {
        turns_.back().reply += reads[reads_seen_].delivered;
      }
    }
  }

  void Written(const Bytes& written) {
    TakeArrived();
    for (char c : written) {
      partial_ += c;
      if (c != '\r' && c != '\n') {
        continue;
      }
      const Bytes line = std::move(partial_);
      partial_.clear();
      // A credential only straight after the console's own prompt for it, at the end of what it printed
      // in answer to the line before.
      const std::string_view last_reply = turns_.empty() ? std::string_view(output_) : turns_.back().reply;
      if (line == kUserLine) {
        Require(LastLine(last_reply) == "login:");
      }
      if (line == kPasswordLine) {
        Require(LastLine(last_reply) == "password:");
        Require(!turns_.empty() && turns_.back().line == kUserLine);
      }
      turns_.push_back({line, {}});
      Answer();
    }
  }

  void Answer() {
    if (next_ >= answers_.size()) {
      return;
    }
    const std::string& answer = answers_[next_++];
    if (answer.empty()) {
      return;
    }
    const auto timing = static_cast<unsigned char>(answer[0]);
    if (timing == 0xFF) {
      hung_up_ = true;
      writes_at_hang_up_ = backend_.WriteCalls(kPort).size();
      backend_.HangUp(kPort);
      return;
    }
    const std::size_t piece = 1 + (timing & 0x0F);
    const auto gap = std::chrono::milliseconds(3 * (timing >> 4));
    kt4::clock::Duration at{};
    for (std::size_t i = 1; i < answer.size(); i += piece) {
      backend_.Deliver(kPort, answer.substr(i, piece), at);
      at += gap;
    }
  }

  kt4::serial::ScriptedBackend& backend_;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  Bytes partial_;
  Bytes output_;  // everything the program has read so far
  std::vector<Turn> turns_;
  std::size_t reads_seen_ = 0;
  bool hung_up_ = false;
  std::size_t writes_at_hang_up_ = 0;
};

// The set lines of `setting` among the turns, with their replies.
std::vector<const Turn*> LinesOf(const std::vector<Turn>& turns, const char* const* prefixes) {
  std::vector<const Turn*> lines;
  for (const Turn& turn : turns) {
    for (const char* const* prefix = prefixes; *prefix != nullptr; ++prefix) {
      if (turn.line.starts_with(*prefix)) {
        lines.push_back(&turn);
      }
    }
  }
  return lines;
}

// Whether a line's reply confirms it: trusted, no "error" after its echo, ending at "#>".
bool Confirms(const Turn& turn) {
  const std::string echo = turn.line.substr(0, turn.line.size() - 1);
  std::string_view after = turn.reply;
  if (const std::size_t at = after.find(echo); at != std::string_view::npos) {
    const std::size_t end = after.find_first_of("\r\n", at + echo.size());
    after = after.substr(end == std::string_view::npos ? after.size() : end);
  }
  return !Untrusted(turn.reply) && !SaysError(after) && LastLine(turn.reply) == "#>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kt4::clock::UseVirtualTime(true);
  ::unsetenv(kt4::serial::kPublishedAdaptersVariable);
  std::vector<kt4::usb::ConsoleTraffic> log;
  kt4::usb::WriteResult write;
  kt4::usb::ConnectOutcome connected = kt4::usb::ConnectOutcome::kOpenFailed;
  std::vector<Turn> turns;
  {
    kt4::serial::ScriptedBackend backend;
    kt4::serial::ScopedBackend installed(backend);
    backend.AddAdapter(kPort, "KT4 USB");
    Session session(std::string_view(reinterpret_cast<const char*>(data), size), backend);
    UsbLink link;
    UsbListDevices(link);
    link.strUser = kUser;
    link.strPassword = kPassword;
    kt4::usb::ConsoleHooks hooks;
    hooks.log = [&log](const kt4::usb::ConsoleTraffic& traffic) { log.push_back(traffic); };
    const kt4::usb::ConnectResult connect = kt4::usb::UsbConnect(link, kEntry, {}, hooks);
    connected = connect.outcome;
    if (connect.outcome == kt4::usb::ConnectOutcome::kConnected) {
      kt4::usb::ConsoleExchange(link, hooks).ReadConfiguration();
      const kt4::usb::ConfigSelection selection{
          "10.1.2.3", "255.255.255.0", "10.1.2.1", kt4::usb::kDhcpOff, 2, 3};
      write = kt4::usb::ConsoleExchange(link, hooks).WriteConfiguration(selection);
      kt4::usb::ConsoleExchange(link, hooks).Logout();
    }
    UsbCloseLink(link);
    turns = session.Turns();
    Require(session.QuietAfterHangUp());
  }
  kt4::clock::UseVirtualTime(false);

  // Wrong credentials only where the console answered a password with its login prompt.
  if (connected == kt4::usb::ConnectOutcome::kRefused) {
    bool answered = false;
    for (const Turn& turn : turns) {
      answered = answered || (turn.line == kPasswordLine && LastLine(turn.reply) == "login:");
    }
    Require(answered);
  }

  // Each setting's outcome from its own lines' replies.
  static const char* const kIp[] = {"set network ip=", nullptr};
  static const char* const kSubmask[] = {"set network submask=", nullptr};
  static const char* const kGateway[] = {"set network gateway=", nullptr};
  static const char* const kDhcp[] = {"set network static=", "set network dhcp=", nullptr};
  static const char* const kSpeed[] = {"set ethernet speed=", nullptr};
  static const char* const kProfile[] = {"set profile profile=", nullptr};
  const char* const* prefixes[] = {kIp, kSubmask, kGateway, kDhcp, kSpeed, kProfile};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::vector<const Turn*> lines = LinesOf(turns, prefixes[i]);
    switch (write.settings[i]) {
      case kt4::usb::SettingOutcome::kWritten:
        Require(lines.size() == (i == 3 ? 2u : 1u));
        for (const Turn* turn : lines) {
          Require(Confirms(*turn));
        }
        break;
      case kt4::usb::SettingOutcome::kRefused:
        Require(lines.size() == 1 && SaysError(lines.back()->reply));
        break;
      case kt4::usb::SettingOutcome::kNotSent:
      case kt4::usb::SettingOutcome::kNotPart:
        Require(lines.empty());
        break;
      case kt4::usb::SettingOutcome::kUnconfirmed:
        // A failed write may have ended it before its line end.
        Require(!lines.empty() || write.stop == kt4::usb::ExchangeStop::kLinkFailure);
        break;
    }
  }

  // The password in no log entry, nor across the entries of what was received.
  std::string received;
  for (const kt4::usb::ConsoleTraffic& traffic : log) {
    Require(traffic.text.find(kPassword) == std::string::npos);
    if (traffic.kind == kt4::usb::ConsoleTraffic::Kind::kReceived) {
      received += traffic.text;
    }
  }
  Require(received.find(kPassword) == std::string::npos);
  Require(write.refusal.find(kPassword) == std::string::npos);
  return 0;
}
