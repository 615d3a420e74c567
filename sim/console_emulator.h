// A simulated KT4 converter's command line behind a simulated USB-serial adapter: a pseudo-terminal
// whose far end behaves like a Digi Connect ME console. The program opens the terminal side as it opens
// a real adapter and logs in, reads and writes settings, runs the information queries and reboots, all
// with the replies a module gives; faults on demand spoil chosen replies.
//
// The pseudo-terminal is raw from the moment it exists, and the emulator keeps a descriptor of the
// terminal side open itself, so that the program can close the port and open it again without the
// terminal going away. Timed behaviour (a delayed reply, the silence after a reboot, the pace of a
// serial line) goes through the clock service on real or sped-up time; the kernel delivers pty bytes on
// its own schedule, so the emulator does not take part in virtual time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "sim/addp_wire.h"

namespace kt4::sim {

// Simulator values, never a real device's: the user name and password that the console accepts unless
// the options say otherwise.
inline constexpr const char* kConsoleUser = "kt4";
inline constexpr const char* kConsolePassword = "kt4sim";
// How the simulated adapter introduces itself: FTDI's vendor id and the product id the program lists.
inline constexpr const char* kAdapterDescription = "KT4 USB (kt4sim)";
inline constexpr std::uint16_t kAdapterVendorId = 0x0403;
inline constexpr std::uint16_t kAdapterProductId = 0x6009;
// The program reads at most this many bytes per reply; an overlong reply goes past it by default.
inline constexpr std::size_t kProgramReadBuffer = 6000;
inline constexpr std::size_t kOverlongReplyBytes = 6600;
inline constexpr std::size_t kGarbageReplyBytes = 64;
// A longer line is cut there: further characters ring the bell and are dropped.
inline constexpr std::size_t kMaxLineLength = 256;

enum class EthernetSpeed { kAuto, k10, k100 };

// The serial port profiles, in the order of their keywords below.
enum class SerialProfile {
  kConsoleManagement,
  kIndustrialAutomation,
  kModemEmulation,
  kRealPort,
  kTcpSockets,
  kTunneling,
  kUdpSockets,
  kCustom,
  kLocalConfig,
  kPpp,
};
inline constexpr std::size_t kSerialProfileCount = 10;
// The keyword that "set profile profile=" takes and "show profile" prints ("udp_sockets" for UDP).
const char* ProfileKeyword(SerialProfile profile);

// The settings that the console shows and changes. "static" and "dhcp" are separate settings on the
// module, each switched by its own "set network" parameter.
struct ConsoleSettings {
  Ipv4 ip = MakeIpv4(10, 10, 0, 10);
  Ipv4 submask = MakeIpv4(255, 255, 0, 0);
  Ipv4 gateway = MakeIpv4(10, 10, 0, 1);
  bool static_ip = true;
  bool dhcp = false;
  EthernetSpeed speed = EthernetSpeed::kAuto;
  SerialProfile profile = SerialProfile::kTcpSockets;
  bool operator==(const ConsoleSettings&) const = default;
};

enum class ConsoleStage {
  kLogin,      // at "login: ", waiting for a user name
  kPassword,   // at "password: "
  kCommand,    // logged in, at the "#> " prompt
  kRebooting,  // restarting after "boot": reads nothing and says nothing
};

// A way to spoil the output for one received line (its echo and its reply). The console acts on the
// line in any case, except for kError, which refuses it.
enum class ConsoleFaultKind {
  kSilence,   // nothing comes back, not even the echo
  kGarbage,   // `size` bytes of line noise (0x80..0xFF) instead of the echo and the reply
  kError,     // refused: "Configuration error: ..." for a set command, "Error: ..." for anything else
  kOverlong,  // filler lines between the echo and the reply make the whole at least `size` bytes
  kHangUp,    // the adapter hangs up before replying: the program's next read or write fails
  kDelay,     // the echo and the reply leave `delay` (nominal) later; later output queues behind it
  kSlow,      // the echo at once, the reply `delay` later: a late prompt, a slow confirmation
  kNoPrompt,  // the reply without the prompt that ends it: the console says nothing more
  kLogLine,   // a line the console logs on its own (`size` bytes, default kLogLineBytes) comes between
              // the echo and the reply
  kBinary,    // the reply carries control bytes that no console prints (line noise at a wrong speed)
  kLogout,    // the console has logged itself out (an idle timeout) before the line: it takes the line at
              // its login prompt
};

// The size of an asynchronous log line of kLogLine, its line end included.
inline constexpr std::size_t kLogLineBytes = 200;

// How the console ends the lines it prints.
enum class ConsoleLineEnd { kCrLf, kCr, kLf };

struct ConsoleFault {
  ConsoleFaultKind kind = ConsoleFaultKind::kSilence;
  // Applies to lines that begin with these bytes (as typed, without NULs and the line end); empty
  // applies to any line.
  std::string prefix;
  // How many lines it spoils; nullopt spoils every matching line until the faults are cleared.
  std::optional<unsigned> replies = 1;
  clock::Duration delay{};  // kDelay and kSlow
  // kGarbage (default kGarbageReplyBytes), kOverlong (default kOverlongReplyBytes), kLogLine (default
  // kLogLineBytes).
  std::size_t size = 0;
  // Any kind: a log line of this many bytes comes before the reply too (0: none), as a module's logs do
  // when they come at the wrong moment.
  std::size_t log_line = 0;
};

// One line that reached the console.
struct ReceivedLine {
  ConsoleStage stage = ConsoleStage::kLogin;  // the stage that took it in
  // The bytes typed, in Windows-1250, with NULs dropped and backspaces applied; empty when redacted.
  std::string text;
  std::size_t length = 0;  // of the typed text, also when redacted
  // A password (the line at "password: ", or any line equal to the password): its text is never kept.
  bool redacted = false;
  std::uint8_t end = '\r';  // the byte that ended the line: 0x0D or 0x0A
};

struct ConsoleOptions {
  // UTF-8 here; the console compares what arrives with their Windows-1250 bytes.
  std::string user = kConsoleUser;
  std::string password = kConsolePassword;
  ConsoleSettings settings;
  bool logged_in = false;  // start at the prompt, as a console that an earlier session left logged in
  // Lines that a successful login prints before the prompt ("Last login ...", a welcome), each ended by
  // CR LF; none by default. Windows-1250 on the wire, UTF-8 here.
  std::vector<std::string> login_banner;
  // Lines printed before every "login: " prompt (a greeting such as "Welcome to KT4"), each ended by its
  // line end; none by default. They may hold the prompts' words ("#> ", "login: ") inside a line.
  std::vector<std::string> greeting;
  // Echo the password's characters as it is typed, as a console set up carelessly does.
  bool echo_password = false;
  // The line end of everything the console prints (CR LF, as a module does, unless told).
  ConsoleLineEnd line_end = ConsoleLineEnd::kCrLf;
  // The login prompts capitalised ("Login: ", "Password: ") and a refusal's word in capitals
  // ("Configuration ERROR: ..."), as other consoles write them.
  bool capitals = false;
  // After "boot action=reset" the console reads and says nothing for this long (nominal; 0: none).
  clock::Duration reboot_silence = std::chrono::seconds(20);
  // What "display device" reports.
  Mac mac{0x00, 0x40, 0x9d, 0x00, 0x00, 0x01};
  std::string model = "Digi Connect ME";
  std::string firmware = "Version 82000856_K1 05/12/2011";
  // The adapter's product text in AdapterEntry(); neither '|' nor ';'.
  std::string description = kAdapterDescription;
  // One line per event (lines received, faults, reboots, hang-ups), called on the emulator's thread,
  // which it must not stop. Lines never hold a password, only its length. Null: quiet.
  std::function<void(const std::string&)> log;
  // Keep every received line for Lines(); a long-running simulator turns this off.
  bool record_lines = true;
  // The console's output leaves at the pace of a serial line of this many bits per second, ten bits a
  // byte (start, eight data bits, stop): each byte reaches the program one byte time after the one
  // before it. 0: as fast as the pseudo-terminal takes it. What the program writes is taken at once.
  std::uint32_t baud = 0;
};

// Thread-safe: every member may be called from any thread while the emulator runs.
class ConsoleEmulator {
 public:
  explicit ConsoleEmulator(ConsoleOptions options = {});
  ~ConsoleEmulator();  // stops
  ConsoleEmulator(const ConsoleEmulator&) = delete;
  ConsoleEmulator& operator=(const ConsoleEmulator&) = delete;

  // Makes a new raw pseudo-terminal and starts serving it. False, with the reason in *error when given,
  // if it runs already or the terminal cannot be made. After Stop() or a hang-up it makes a fresh one
  // (another path); the console's state (stage, settings, reboots, record) carries over, as a module's
  // does when its adapter is pulled and plugged in again.
  bool Start(std::string* error = nullptr);
  // Ends the thread and closes both sides of the terminal: to the program, a hang-up. Output still
  // waiting for a delay is dropped.
  void Stop();
  // Stop() and Start().
  bool Restart(std::string* error = nullptr);
  // False once stopped or hung up.
  bool Running() const;

  // The terminal side's path (/dev/pts/N) of the current or last terminal; empty before Start().
  std::string SlavePath() const;
  // The adapter as KT4_SERIAL_ADAPTERS publishes it: "PATH|DESCRIPTION|0403:6009".
  std::string AdapterEntry() const;

  ConsoleSettings Settings() const;
  void SetSettings(const ConsoleSettings& settings);
  ConsoleStage Stage() const;
  bool LoggedIn() const { return Stage() == ConsoleStage::kCommand; }
  // Puts the console at the prompt (true) or at "login: " (false), as a test's starting point.
  void SetLoggedIn(bool logged_in);
  // Reboot commands carried out so far.
  unsigned Reboots() const;

  // Adds a fault; a line takes the first matching fault in the order they were added.
  void InjectFault(const ConsoleFault& fault);
  void ClearFaults();

  // Bytes the console has taken from the program and sent to it since the start (over every terminal
  // it made): what a serial line would carry both ways.
  std::uint64_t BytesReceived() const;
  std::uint64_t BytesSent() const;
  // Lines the console has taken since the start, recorded or not: each a round trip the program waits
  // for.
  std::uint64_t LinesTaken() const;

  // Every line received since the start or the last ClearLines, in arrival order (nothing when the
  // options turned the record off).
  std::vector<ReceivedLine> Lines() const;
  void ClearLines();
  // Waits until at least `count` lines are recorded; false after `timeout` of real time (not scaled:
  // it guards a test, it simulates nothing).
  bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kt4::sim
