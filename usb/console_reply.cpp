#include "usb/console_reply.h"

#include <algorithm>

#include "platform/serial/d2xx.h"

namespace kt4::usb {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLineEnds = "\r\n";
constexpr auto kLongestQuietTime = 50ms;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

Prompt PromptOfLine(std::string_view line) {
  const std::size_t last = line.find_last_not_of(" \t");
  if (last == std::string_view::npos) {
    return Prompt::kNone;
  }
  const std::string_view word = line.substr(0, last + 1);
  if (word == "#>") {
    return Prompt::kCommand;
  }
  if (EqualsIgnoringCase(word, "login:")) {
    return Prompt::kLogin;
  }
  if (EqualsIgnoringCase(word, "password:")) {
    return Prompt::kPassword;
  }
  return Prompt::kNone;
}

bool IsUntrustedByte(unsigned char byte) {
  if (byte == '\r' || byte == '\n' || byte == '\t' || byte == 0x1B) {
    return false;
  }
  return byte < 0x20 || byte == 0x7F;
}

std::chrono::nanoseconds CharacterTime(std::uint32_t bits_per_second, std::uint8_t stop_bits,
                                       std::uint8_t parity) {
  const long long bits = 1 + 8 + (parity == FT_PARITY_NONE ? 0 : 1) + (stop_bits == FT_STOP_BITS_2 ? 2 : 1);
  const long long rate = std::max<long long>(bits_per_second, 1);
  return std::chrono::nanoseconds((bits * 1'000'000'000LL + rate - 1) / rate);
}

std::chrono::nanoseconds QuietTime(std::chrono::nanoseconds character_time,
                                   std::chrono::nanoseconds latency) {
  return std::min<std::chrono::nanoseconds>(std::max(3 * character_time, 2 * latency), kLongestQuietTime);
}

ReplyTracker::ReplyTracker(std::size_t keep) : keep_(keep) {}

void ReplyTracker::Feed(std::string_view bytes) {
  received_ += bytes.size();
  const std::size_t room = keep_ - std::min(keep_, text_.size());
  text_.append(bytes.substr(0, room));
  cut_ = cut_ || bytes.size() > room;
  for (char c : bytes) {
    untrusted_ = untrusted_ || IsUntrustedByte(static_cast<unsigned char>(c));
    if (c == '\r' || c == '\n') {
      last_line_.clear();
      last_line_long_ = false;
    } else if (last_line_.size() < kLongestPromptLine) {
      last_line_.push_back(c);
    } else {
      last_line_long_ = true;
    }
  }
}

Prompt ReplyTracker::TailPrompt() const {
  return last_line_long_ ? Prompt::kNone : PromptOfLine(last_line_);
}

std::size_t EchoStart(std::string_view reply, std::string_view sent_text) {
  if (sent_text.empty()) {
    return 0;
  }
  const std::size_t at = reply.find(sent_text);
  return at == std::string_view::npos ? 0 : at;
}

std::size_t AfterEcho(std::string_view reply, std::string_view sent_text) {
  if (sent_text.empty()) {
    return 0;
  }
  const std::size_t at = reply.find(sent_text);
  if (at == std::string_view::npos) {
    return 0;
  }
  const std::size_t end = reply.find_first_of(kLineEnds, at + sent_text.size());
  return end == std::string_view::npos ? reply.size() : end;
}

std::optional<WordLine> LineHolding(std::string_view text, std::string_view word) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(kLineEnds, start), text.size());
    const std::string_view line = text.substr(start, end - start);
    auto found = std::search(line.begin(), line.end(), word.begin(), word.end(),
                             [](char a, char b) { return Lower(a) == Lower(b); });
    if (!word.empty() && found != line.end()) {
      return WordLine{std::string(line), static_cast<std::size_t>(found - line.begin())};
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string MaskSecret(std::string_view text, std::string_view secret) {
  std::string masked(text);
  if (secret.empty()) {
    return masked;
  }
  for (std::size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at)) {
    masked.replace(at, secret.size(), kMaskedSecret);
    at += kMaskedSecret.size();
  }
  return masked;
}

SecretMask::SecretMask(std::string secret) : secret_(std::move(secret)) {}

SecretMask::~SecretMask() {
  std::fill(secret_.begin(), secret_.end(), '\0');
  std::fill(held_.begin(), held_.end(), '\0');
}

std::string SecretMask::Take(std::string_view bytes) {
  std::string pending = held_ + std::string(bytes);
  std::fill(held_.begin(), held_.end(), '\0');
  held_.clear();
  if (secret_.empty()) {
    return pending;
  }
  std::string masked = MaskSecret(pending, secret_);
  std::fill(pending.begin(), pending.end(), '\0');
  // The longest end of the text that begins the secret (never all of it: that was masked).
  for (std::size_t length = std::min(secret_.size() - 1, masked.size()); length > 0; --length) {
    if (std::string_view(masked).substr(masked.size() - length) ==
        std::string_view(secret_).substr(0, length)) {
      held_ = masked.substr(masked.size() - length);
      std::fill(masked.end() - static_cast<std::ptrdiff_t>(length), masked.end(), '\0');
      masked.resize(masked.size() - length);
      break;
    }
  }
  return masked;
}

std::string SecretMask::Flush() {
  if (held_.empty()) {
    return {};
  }
  std::fill(held_.begin(), held_.end(), '\0');
  held_.clear();
  return std::string(kMaskedSecret);
}

}  // namespace kt4::usb
