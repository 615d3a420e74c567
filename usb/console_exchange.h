// The exchange with the converter's command line over an open link: probe, login, logout, the
// configuration read and write, the information queries and the restart. Each operation returns a value
// that says what happened; the USB dialog and kt4ctl turn those values into their own words. Nothing here
// knows of windows, resources or message texts.
//
// The exchange keeps track of where the console is (UsbLink::console) instead of judging each read by the
// words in it. A reply is the bytes from the echo of the line sent to the console's prompt; the prompt
// counts only as the whole last line of what has arrived (ReplyTracker) and once the line has stayed quiet
// for QuietTime afterwards, so that a prompt-shaped text that more bytes follow is not taken for one.
// Where the console's state is unknown (after a banner that ran to a deadline, garbage, a late prompt),
// the exchange sends an empty line and decides from the confirmed prompt that answers it; credentials are
// typed only straight after a confirmed "login: " (the user name) or the "password: " that answers it.
//
// Waiting: a read lasts as long as bytes keep coming; its deadline is the read timeout (1000 ms) from the
// last byte received (from the line's last byte before the first), with an upper bound that grows with
// the bytes the line can carry, so that 300 bit/s works as 115 200 does and a silent console fails in a
// second. The restart's reply has a short bound of its own (see Restart).
//
// Failures: a failed write or read ends the exchange there. The link is closed and nothing more is sent,
// no empty line and no "exit" either: a line end would make the console run a line that was half typed.
//
// The log: every line sent (but the password) and every reply go to ConsoleHooks::log, the password and
// any echo of it masked (also one split between reads, and one inside the user name).
//
// Threads: an exchange runs on one thread with its link (see UsbLink).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/d2xx.h"
#include "usb/config.h"
#include "usb/console_reply.h"
#include "usb/usb_link.h"

namespace kt4::usb {

inline constexpr int kProbeAttempts = 6;
inline constexpr int kLoginAttempts = 6;
inline constexpr int kLogoutAttempts = 6;
// Empty lines that a resynchronisation sends before it gives up: a prompt-less console fails in seconds.
inline constexpr int kResyncLines = 2;

// One entry of the console traffic, UTF-8: a line sent (without its line end), a reply received, or the
// caller's own note ("open success").
struct ConsoleTraffic {
  enum class Kind { kSent, kReceived, kNote };
  Kind kind;
  std::string text;
};

struct ConsoleHooks {
  // Receives the traffic, on the exchange's thread; may be empty.
  std::function<void(const ConsoleTraffic&)> log;
  // Asked between lines (never inside one): true ends the operation there, as a signal asks kt4ctl. May
  // be empty: never.
  std::function<bool()> stop;
};

// Why a link failed: the adapter library's status of the failed call, the system's error number behind
// it (FT_LastSystemError; 0 when there was none), and whether the console may hold part of a line (a
// byte write failed after the line's first byte had gone out).
struct LinkFailure {
  FT_STATUS status = FT_OK;
  bool half_typed_line = false;
  int system_error = 0;
  // The failed call was the first write of a line and took none of its bytes: the console has nothing of
  // that line.
  bool nothing_of_line_sent = false;
};

// ---- Login ------------------------------------------------------------------------------------------

enum class ProbeOutcome {
  kLoginStage,   // a confirmed "login: "
  kLoggedIn,     // a confirmed "#> "
  kNoPrompt,     // six probes without a confirmed prompt
  kLinkFailure,  // link closed
  kStopped,
};
struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kNoPrompt;
  LinkFailure failure;
};

enum class LoginOutcome {
  kLoggedIn,  // a confirmed "#> " after the credentials
  // Six attempts, and a password typed was answered by the login prompt again ("Login incorrect").
  kRefused,
  // No prompt after the credentials: one "exit" was sent, no further credential. Also six attempts in
  // which no password could be typed (no confirmed "password: " answered the user name): the console
  // stands at its login prompt and nothing more is sent.
  kNoPrompt,
  // The console stood at its command prompt before anything was typed (a session not ours): nothing
  // was sent after the empty line that found it.
  kAlreadyLoggedIn,
  kLinkFailure,  // link closed
  kStopped,      // a stop request between two lines
};
struct LoginResult {
  LoginOutcome outcome = LoginOutcome::kRefused;
  LinkFailure failure;
  int attempts = 0;  // user names typed
  int refusals = 0;  // passwords typed that the login prompt answered again
};

enum class LogoutOutcome {
  kSkipped,      // the link is not open: nothing sent
  kLoggedOut,    // a confirmed "login: "
  kNoAnswer,     // no confirmed "login: " after the attempts
  kLinkFailure,  // link closed
};
struct LogoutResult {
  LogoutOutcome outcome = LogoutOutcome::kSkipped;
  LinkFailure failure;
};

// A whole connection attempt on an open link, as "Połącz" runs it: the login texts checked, the probe,
// a logout of a console left logged in, the login.
enum class ConnectOutcome {
  kConnected,
  kOpenFailed,      // no adapter matched, or it could not be opened or set up (failure.status)
  kEmptyLogin,      // the user name or the password is empty: nothing written
  kLoginLineBreak,  // a login text holds a line end or NUL byte: nothing written
  kProbeFailed,     // no prompt answered six probes
  kLogoutFailed,    // the link failed while a console left logged in was logged out
  kNotLoggedOut,    // a console left logged in did not confirm its logout: no credential was typed
  kRefused,         // wrong user name or password (LoginOutcome::kRefused)
  kNoPrompt,        // no prompt after the credentials (LoginOutcome::kNoPrompt)
  kLinkFailure,
  kStopped,
};
struct ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::kOpenFailed;
  LinkFailure failure;
};

// ---- Why, for a person --------------------------------------------------------------------------------

// What stands behind a failed link or connection, as far as the person at the computer can mend it; the
// window names it below its connection error, each with its cure. The system's errors are classified by
// the adapter layer (kt4::serial::ClassifyPortError), as kt4ctl's notes on standard error are.
enum class FailureCause {
  kUnknown,        // nothing more can be said (no system error: a write that timed out, say)
  kNotPermitted,   // the port may not be opened: the udev rule, or the dialout group
  kBusy,           // another program holds the port
  kGone,           // the adapter is gone or its far end hung up: the cable was pulled out
  kPortSettings,   // the port did not take the chosen speed or format
  kSilentConsole,  // the port works, but no prompt answered the probes: the speed and format
  kSystem,         // another error of the system (its text names it)
};
FailureCause CauseOf(const LinkFailure& failure);
// A connection attempt's: CauseOf its failure, a port that refused its settings, or a console that
// answered no probe.
FailureCause CauseOf(const ConnectResult& result);

// ---- Configuration ----------------------------------------------------------------------------------

// Why a read or a write ended before its last line.
enum class ExchangeStop {
  kNone,         // it ran to its end
  kRefused,      // the converter refused a line (a write)
  kLoggedOut,    // the console was found logged out (a "login: " or "password: " prompt answered)
  kUnconfirmed,  // a reply ran to its deadline or held bytes no console prints
  kNoPrompt,     // the console answered no empty line with a prompt
  kLinkFailure,  // link closed
  kStopped,      // a stop request between two lines
};

// What a configuration read found: the values in exactly the form the file and the command line take
// (an address of four numbers 0 to 255 without leading zeros, a list's entry), and which were read.
struct ConfigRead {
  ConfigSelection values;      // a setting not read: an empty address, a list at -1
  std::array<bool, 6> read{};  // by Setting (kSettings' order)
  ExchangeStop stop = ExchangeStop::kNone;
  LinkFailure failure;

  bool Read(Setting setting) const { return read[static_cast<std::size_t>(setting)]; }
  bool Complete() const;
  // The settings not read, in kSettings' order.
  std::vector<Setting> Missing() const;
};

enum class SettingOutcome {
  kNotPart,  // not part of this write (the addresses while DHCP is "On")
  kWritten,  // every line of it was answered by its own confirmed prompt, without an error
  kRefused,  // the converter answered its first line with an error: it holds nothing of it
  // A line of it went out (perhaps in part) and no confirmation came; or a later line of it (DHCP's
  // second) was refused after the first had been confirmed. Either way the converter may hold part of it.
  kUnconfirmed,
  kNotSent,  // nothing of it was sent
};
struct WriteResult {
  std::array<SettingOutcome, 6> settings{};  // by Setting (kSettings' order)
  ExchangeStop stop = ExchangeStop::kNone;
  LinkFailure failure;
  // ExchangeStop::kRefused: the converter's line that refused the write, from its "error" on (UTF-8).
  std::string refusal;

  SettingOutcome Of(Setting setting) const { return settings[static_cast<std::size_t>(setting)]; }
  // Every setting of the write was confirmed.
  bool Complete() const;
  // Some setting was written or may have been: the converter may hold part of the configuration.
  bool AnyHeld() const;
};

// ---- Information queries and the restart ------------------------------------------------------------

struct InfoQuery {
  const char* command;
  // How much longer than the read timeout the reply's first byte may take: these queries' replies can be
  // slow to start. A reply that starts sooner ends the wait; nothing is waited out on its own.
  std::chrono::milliseconds pause;
};
// display device, show ethernet, show network, display uptime, show permissions.
inline constexpr std::array<InfoQuery, 5> kInfoQueries = {
    InfoQuery{"display device", std::chrono::milliseconds(0)},
    InfoQuery{"show ethernet", std::chrono::milliseconds(0)},
    InfoQuery{"show network", std::chrono::milliseconds(1200)},
    InfoQuery{"display uptime", std::chrono::milliseconds(0)},
    InfoQuery{"show permissions", std::chrono::milliseconds(1200)},
};
// The bytes of a query's reply that are examined and listed.
inline constexpr std::size_t kInfoRxSize = 2000;

enum class InfoOutcome {
  kListed,  // lines as SplitInfoReply cuts them
  kError,   // the reply says "Error" (also inside a longer word)
  // No reply at all, one without the echo of the query or without the confirmed prompt that ends it (it
  // ran to its deadline: incomplete), or one holding bytes no console prints. Nothing of it is listed.
  kUnconfirmed,
  kLoggedOut,  // the console was found logged out
  kNoPrompt,   // the console answered no empty line with a prompt
  kLinkFailure,
};
struct InfoResult {
  InfoOutcome outcome = InfoOutcome::kLinkFailure;
  std::vector<std::string> lines;
  LinkFailure failure;
};

enum class RestartOutcome {
  kRestarting,   // "boot action=r" was echoed and no line after its echo says "Error"
  kRefused,      // a line after the echo says "Error"
  kUnconfirmed,  // no reply at all, none with the echo of the line, or bytes no console prints
  // The console was found logged out: before the line (nothing sent), or by the reply (the line went in
  // at its login prompt as a user name: nothing restarts).
  kLoggedOut,
  kNoPrompt,
  kLinkFailure,
};
struct RestartResult {
  RestartOutcome outcome = RestartOutcome::kLinkFailure;
  LinkFailure failure;
};

// ---- The exchange -------------------------------------------------------------------------------------

class ConsoleExchange {
 public:
  // On `link`, which stays the caller's; the password for masking is taken from link.strPassword.
  explicit ConsoleExchange(UsbLink& link, ConsoleHooks hooks = {});
  // Gives the log what it held back (see SecretMask).
  ~ConsoleExchange();
  ConsoleExchange(const ConsoleExchange&) = delete;
  ConsoleExchange& operator=(const ConsoleExchange&) = delete;

  // The console part of "Połącz" on an open link: checks the login texts (nothing is written when they
  // cannot go out), probes, logs out a console left logged in and logs in with the link's texts.
  ConnectResult Connect();

  // Up to six empty lines, each answered until a confirmed prompt (or its deadline). Sets the link's
  // read and write timeouts to 1000 ms first.
  ProbeResult Probe();
  // Up to six attempts from a confirmed login prompt (an empty line first when the console's state is not
  // that): the user name, and the password only when a confirmed "password: " answers it.
  LoginResult Login();
  // "exit" until a confirmed "login: " answers it, at most `attempts` lines (an empty line where the
  // console's state is unknown counts as one). Nothing is sent at a confirmed login prompt.
  LogoutResult Logout(int attempts = kLogoutAttempts);
  // The logout of a link about to close, which cannot wait for many attempts: one empty line where the
  // console's state is unknown and one "exit" at its command prompt, at most.
  LogoutResult LogoutBeforeClosing();

  // "show network", "show ethernet", "show prof", each from a confirmed command prompt. A setting is read
  // only from a trusted reply that ended at the prompt, and only in its exact form.
  ConfigRead ReadConfiguration();
  // The "set" lines of `selection` (BuildSetLines), one byte per write each, from a confirmed command
  // prompt. Stops at the first line not confirmed: its setting refused or unconfirmed, the later ones not
  // sent. A stop request is honoured between two settings.
  WriteResult WriteConfiguration(const ConfigSelection& selection);
  // One information query from a confirmed command prompt.
  InfoResult RunInfoQuery(const InfoQuery& query);
  // "boot action=r", one byte per write. A restarting converter answers with silence or its boot log, so
  // the reply lasts its deadline, a second after its last byte, but at most 2 s (more on a line so slow
  // that a refusal's bytes take longer): a boot log that runs on cannot hold the caller, the window's
  // thread. The console's state is unknown afterwards.
  RestartResult Restart();

  // How long a prompt-shaped last line must stay quiet on this link.
  std::chrono::nanoseconds quiet_time() const { return quiet_; }

  struct Reply;  // one framed reply (console_exchange.cpp)

 private:
  enum class WriteMode { kWhole, kBytewise };
  // How long a reply may take: `first_extra` beyond the read timeout for its first byte, and at most
  // `longest` beyond that (zero: the usual bound, which grows with the bytes the line can carry).
  // Value-initialised ({}): both zero.
  struct ReplyTime {
    std::chrono::milliseconds first_extra;
    std::chrono::nanoseconds longest;
  };
  // Writes `line` (logged as `logged`; null for the password, which is not logged and whose reply's echo
  // is masked whole), reads its reply, logs it and takes where the console stands from it (unknown after
  // a reply that cannot be trusted). False after a link failure (link closed, failure_ set).
  bool Exchange(std::string_view line, WriteMode mode, const char* logged, Reply& reply, ReplyTime time = {});
  bool ReadReply(Reply& reply, ReplyTime time);
  // Brings the console to a confirmed prompt with empty lines; the prompt, or kNone.
  Prompt Resync(int lines = kResyncLines);
  // A confirmed command prompt to start a command from, else why not.
  ExchangeStop EnsureCommandPrompt();
  // EnsureCommandPrompt for a query or the restart: true at the prompt, else false with the outcome set.
  template <typename Result>
  bool AtCommandPrompt(Result& result);
  LogoutResult LogoutWithin(int attempts, int exits);
  // The link failed with `status` (and the system's `system_error`, read straight after the failed call).
  void Fail(FT_STATUS status, bool half_typed, int system_error = 0, bool nothing_sent = false);
  bool Stopped() const;
  void Log(ConsoleTraffic::Kind kind, std::string_view bytes);
  void LogReply(std::string_view bytes, bool password_reply = false);

  UsbLink& link_;
  ConsoleHooks hooks_;
  std::unique_ptr<SecretMask> mask_;
  std::string password_;  // Windows-1250, as it goes out
  std::chrono::nanoseconds character_time_;
  std::chrono::nanoseconds quiet_;
  LinkFailure failure_;
};

// Opens the adapter the user chose (UsbOpenSelectedDevice), empties its queues and runs Connect. On any
// outcome but kConnected the link is closed.
ConnectResult UsbConnect(UsbLink& link, const std::string& chosen_entry, const std::string& chosen_path,
                         ConsoleHooks hooks = {});

}  // namespace kt4::usb
