// The console's behaviour without the terminal: line editing and echo, the login, the commands and
// their replies, and the faults that spoil them. The emulator feeds it the bytes that arrive and sends
// what it gives back; it is not thread-safe, the emulator serialises every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/console_emulator.h"

namespace kt4::sim {

// Bytes for the program, due `delay` (nominal) after they were produced.
struct ConsoleOutput {
  std::string bytes;
  clock::Duration delay{};
};

// What one Feed produced, in order.
struct ConsoleEffects {
  std::vector<ConsoleOutput> output;
  std::vector<std::string> log;  // filled only when the options have a log
  // The adapter hangs up now; the bytes after the line that caused it were not taken in.
  bool hang_up = false;
};

class ConsoleSession {
 public:
  explicit ConsoleSession(const ConsoleOptions& options);

  void Feed(std::string_view bytes, ConsoleEffects& effects);

  // Not const: a reboot whose silence has run out ends here.
  ConsoleStage Stage();
  void SetLoggedIn(bool logged_in);
  const ConsoleSettings& Settings() const { return settings_; }
  void SetSettings(const ConsoleSettings& settings) { settings_ = settings; }
  unsigned Reboots() const { return reboots_; }

  void InjectFault(const ConsoleFault& fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }

  const std::vector<ReceivedLine>& Lines() const { return lines_; }
  void ClearLines() { lines_.clear(); }
  // Lines taken since the start, whether recorded or not.
  std::uint64_t LinesTaken() const { return lines_taken_; }

 private:
  void EndRebootIfDue();
  void Type(std::uint8_t byte, ConsoleEffects& effects);
  void Echo(std::string_view bytes, ConsoleEffects& effects);
  // A line ended: recorded, answered, and its echo and answer given out as a fault on it spoils them.
  void EndLine(std::uint8_t end, ConsoleEffects& effects);
  void Record(const std::string& line, ConsoleStage stage, std::uint8_t end, ConsoleEffects& effects);
  // The answer to a line taken at `stage` (a fault may refuse it, log a line before it, or find the
  // console logged out), without its echo.
  std::string Answer(const std::string& line, ConsoleStage stage, const std::optional<ConsoleFault>& fault);
  // Gives out the echo and the answer, as `fault` spoils them.
  void Emit(const std::optional<ConsoleFault>& fault, const std::string& echo, const std::string& reply,
            ConsoleEffects& effects);
  std::string WithoutPrompt(std::string reply) const;
  std::string Respond(const std::string& line, ConsoleStage stage);
  std::string Refuse(const std::string& line, ConsoleStage stage);
  std::string RunCommand(const std::string& line);
  std::string Boot(const std::vector<std::string>& tokens);
  std::string Set(const std::vector<std::string>& tokens);
  std::string Show(const std::vector<std::string>& tokens) const;
  std::string Display(const std::vector<std::string>& tokens) const;
  std::string Uptime() const;
  bool FaultMayApply(const std::string& partial_line) const;
  std::optional<ConsoleFault> TakeFault(const std::string& line);
  std::string Noise(std::size_t count);
  // The console's own line ends in place of CR LF.
  std::string Out(std::string text) const;
  std::string LoginPrompt() const;
  std::string PasswordPrompt() const;
  std::string LoginIncorrect() const;

  // From the options, fixed.
  std::string user_;      // Windows-1250
  std::string password_;  // Windows-1250
  std::string banner_;    // Windows-1250, each line with its CR LF
  std::string greeting_;  // Windows-1250, each line with its CR LF
  bool echo_password_;
  ConsoleLineEnd line_end_;
  bool capitals_;
  clock::Duration reboot_silence_;
  Mac mac_;
  std::string model_;
  std::string firmware_;
  bool logging_;
  bool recording_;

  ConsoleSettings settings_;
  ConsoleStage stage_;
  clock::TimePoint reboot_end_{};
  clock::TimePoint booted_at_;
  unsigned reboots_ = 0;
  std::string line_;          // typed so far
  std::string held_;          // its echo, held back while a fault may still take the line
  std::string user_attempt_;  // the user name given at "login: "
  bool after_cr_ = false;     // a line feed right after a carriage return ends no line of its own
  std::vector<ConsoleFault> faults_;
  std::vector<ReceivedLine> lines_;
  std::uint64_t lines_taken_ = 0;
  std::uint32_t noise_state_ = 0x2545f491;
};

}  // namespace kt4::sim
