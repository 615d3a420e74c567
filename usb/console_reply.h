// What a reply of the converter's console is, as the console exchange judges it: where the console's
// prompt stands (only a whole last line, confirmed by a quiet line), whether the bytes can be trusted at
// all, where the echo of the line sent ends, which line refuses it, and the password masked wherever it
// shows. Plain functions and small value types on bytes (Windows-1250), without a link or a clock, so
// that they are tested and fuzzed alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt4::usb {

// The console's prompts: "#> " once logged in, "login: " and "password: " in the login stage.
enum class Prompt { kNone, kCommand, kLogin, kPassword };

// The prompt that a line is: the whole line (the text after the last CR or LF, or the start of the
// console's output) is the prompt's word, in any case, followed by nothing but spaces or tabs. "#> "
// inside a banner line, "Last login: ..." and a prompt word inside any line are text, not prompts.
Prompt PromptOfLine(std::string_view line);

// Bytes a console never prints: control bytes other than CR, LF, tab and ESC, and DEL. A reply holding
// one (line noise, a wrong speed, a zero byte) is not trusted.
bool IsUntrustedByte(unsigned char byte);

// One character on the line: a start bit, eight data bits, the parity bit if any and the stop bits.
// `stop_bits` and `parity` are the adapter library's codes.
std::chrono::nanoseconds CharacterTime(std::uint32_t bits_per_second, std::uint8_t stop_bits,
                                       std::uint8_t parity);
// How long the line must stay quiet after a prompt-shaped last line before it counts as the prompt:
// three character times, but at least twice the adapter's latency timer (bytes may wait that long in
// the adapter), and at most 50 ms.
std::chrono::nanoseconds QuietTime(std::chrono::nanoseconds character_time, std::chrono::nanoseconds latency);

// Gathers the bytes of one reply as they arrive: the text (whole, up to `keep` bytes), whether any byte
// was untrusted, and the console's last line, which tells whether the bytes so far end at a prompt.
class ReplyTracker {
 public:
  explicit ReplyTracker(std::size_t keep);

  void Feed(std::string_view bytes);
  // The prompt that the last line of what has arrived is (kNone while more of a line may follow).
  Prompt TailPrompt() const;
  // The reply held a byte that no console prints, or more bytes than are kept.
  bool untrusted() const { return untrusted_ || cut_; }
  bool cut() const { return cut_; }
  std::size_t received() const { return received_; }
  const std::string& text() const { return text_; }

 private:
  // The last line, while it is short enough to be a prompt.
  static constexpr std::size_t kLongestPromptLine = 32;

  std::size_t keep_;
  std::string text_;
  std::string last_line_;
  bool last_line_long_ = false;
  bool untrusted_ = false;
  bool cut_ = false;
  std::size_t received_ = 0;
};

// Where the reply to a line sent starts: at the echo of the line (the line's text without its end), the
// first place it shows; 0 when the console did not echo it. Bytes before it (a log line the console
// printed on its own) are no part of the reply.
std::size_t EchoStart(std::string_view reply, std::string_view sent_text);
// Where the lines after the echo start: after the line end that ends the echo (0 without an echo).
std::size_t AfterEcho(std::string_view reply, std::string_view sent_text);
// A line that holds a word: the line as the console wrote it, and where the word starts in it.
struct WordLine {
  std::string line;
  std::size_t word_at = 0;

  // The line from the word on.
  std::string FromWord() const { return line.substr(word_at); }
};
// The first line of `text` that holds `word`, compared without regard to case (ASCII); nullopt when
// none does. Lines end at CR or LF.
std::optional<WordLine> LineHolding(std::string_view text, std::string_view word);

// What logs show in place of the password, and of any echo of it.
inline constexpr std::string_view kMaskedSecret = "********";

// Takes a stream of console bytes in pieces and gives them back with every occurrence of the secret
// masked, also one that arrives split between pieces: the end of a piece that could begin the secret is
// held back until the next piece (or Flush) shows what it is.
class SecretMask {
 public:
  // `secret`: bytes as they travel (Windows-1250); empty masks nothing.
  explicit SecretMask(std::string secret);
  ~SecretMask();
  SecretMask(const SecretMask&) = delete;
  SecretMask& operator=(const SecretMask&) = delete;

  // The masked text of what can be shown now.
  std::string Take(std::string_view bytes);
  // What was held back: masked, since it began the secret.
  std::string Flush();

 private:
  std::string secret_;
  std::string held_;
};

// Replaces every occurrence of `secret` in `text` (nothing for an empty secret).
std::string MaskSecret(std::string_view text, std::string_view secret);

}  // namespace kt4::usb
