#include "usb/config.h"

#include "platform/base/cp1250.h"

namespace kt4::usb {
namespace {

constexpr std::ptrdiff_t kNotFound = -1;

// The text as the console's searches see it: up to its first zero byte.
std::string_view AsText(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

// The first occurrence of `what` that begins at or after `from`; kNotFound when there is none, when
// `from` is negative or when it lies beyond the end of the text.
std::ptrdiff_t Find(std::string_view text, std::string_view what, std::ptrdiff_t from) {
  if (from < 0 || static_cast<std::size_t>(from) > text.size()) {
    return kNotFound;
  }
  std::size_t at = text.find(what, static_cast<std::size_t>(from));
  return at == std::string_view::npos ? kNotFound : static_cast<std::ptrdiff_t>(at);
}

// The characters from `first` up to `last` (both included); empty when the range is empty or a bound is
// missing.
std::string_view Range(std::string_view text, std::ptrdiff_t first, std::ptrdiff_t last) {
  if (first < 0 || last < first || static_cast<std::size_t>(last) >= text.size()) {
    return {};
  }
  return text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
}

}  // namespace

const FormatChoice* FindFormat(std::string_view label) {
  for (const FormatChoice& format : kFormats) {
    if (label == format.label) {
      return &format;
    }
  }
  return nullptr;
}

std::string GetProfileDisplayName(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= kProfiles.size()) {
    return {};
  }
  return kProfiles[static_cast<std::size_t>(index)].file_name;
}

std::string ReplyText(const ReadCommand& command, std::string_view delivered) {
  return std::string(command.name) + std::string(AsText(delivered));
}

std::string ExtractNetworkField(std::string_view reply, std::string_view keyword) {
  std::string_view text = AsText(reply);
  std::ptrdiff_t k = Find(text, keyword, 0);
  std::ptrdiff_t c = Find(text, ":", k);
  std::ptrdiff_t e = Find(text, "\r", c);
  if (k == kNotFound || c == kNotFound || e == kNotFound) {
    return {};
  }
  // Collected while exactly one space has been met: from the first space after the colon up to the next.
  std::string collected;
  int spaces = 0;
  for (std::ptrdiff_t i = c + 1; i < e; ++i) {
    char ch = text[static_cast<std::size_t>(i)];
    if (ch == ' ') {
      ++spaces;
    }
    if (spaces == 1) {
      collected.push_back(ch);
    }
  }
  return collected.empty() ? std::string() : collected.substr(1);
}

std::optional<int> DhcpEntryForValue(std::string_view value) {
  if (value == "off") {
    return kDhcpOff;
  }
  if (value == "supplied" || value == "on") {
    return kDhcpOn;
  }
  return std::nullopt;
}

std::optional<int> ParseEthernetSpeed(std::string_view reply) {
  std::string_view text = AsText(reply);
  std::ptrdiff_t s = Find(text, "Speed", 0);
  std::ptrdiff_t t = Find(text, "set to", s);
  std::ptrdiff_t e = Find(text, "\r", t);
  if (t == kNotFound || e == kNotFound) {
    return std::nullopt;
  }
  std::string value;
  for (char ch : Range(text, t + 7, e - 1)) {
    if (ch != ' ') {
      value.push_back(ch);
    }
  }
  if (value == "auto)") {
    return 0;
  }
  if (value == "10)") {
    return 1;
  }
  if (value == "100)") {
    return 2;
  }
  return std::nullopt;
}

std::optional<int> ParseSerialProfile(std::string_view reply) {
  std::string_view text = AsText(reply);
  std::ptrdiff_t c = Find(text, "1", 0);
  std::ptrdiff_t d = Find(text, " ", c);
  std::ptrdiff_t e = Find(text, "\r", d);
  if (d == kNotFound || e == kNotFound) {
    return std::nullopt;
  }
  std::string_view keyword = Range(text, d + 5, e - 1);
  for (std::size_t i = 0; i < kProfiles.size(); ++i) {
    if (keyword == kProfiles[i].keyword_read || keyword == kProfiles[i].keyword_written) {
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

std::string BuildSetLine(const SetCommand& command, std::string_view value) {
  std::string line = command.prefix;
  line += value.empty() && command.quote_when_empty ? std::string_view("\"") : value;
  line += '\n';
  return line;
}

std::vector<SetLine> BuildSetLines(const ConfigSelection& selection) {
  // The words each list entry stands for on the console, by entry index.
  static constexpr const char* kStaticWords[] = {"off", "on"};
  static constexpr const char* kDhcpWords[] = {"on", "off"};
  static constexpr const char* kSpeedWords[] = {"auto", "10", "100"};
  auto word = [](const auto& words, int index) -> std::string {
    return index >= 0 && static_cast<std::size_t>(index) < std::size(words) ? words[index] : "";
  };

  std::vector<SetLine> lines;
  auto add = [&](const SetCommand& command, std::string_view value) {
    lines.push_back({&command, BuildSetLine(command, value)});
  };
  if (selection.dhcp == kDhcpOff) {
    // The address fields hold dotted text only; the converter gets it as it stands.
    add(kSetIp, Utf8ToCp1250(selection.ip));
    add(kSetSubmask, Utf8ToCp1250(selection.submask));
    add(kSetGateway, Utf8ToCp1250(selection.gateway));
  }
  add(kSetStatic, word(kStaticWords, selection.dhcp));
  add(kSetDhcp, word(kDhcpWords, selection.dhcp));
  add(kSetEthernetSpeed, word(kSpeedWords, selection.ethernet_speed));
  std::string profile;
  if (selection.profile >= 0 && static_cast<std::size_t>(selection.profile) < kProfiles.size()) {
    profile = kProfiles[static_cast<std::size_t>(selection.profile)].keyword_written;
  }
  add(kSetProfile, profile);
  return lines;
}

std::string FormatConfigFile(const ConfigValues& values) {
  const std::string* fields[] = {&values.ip,   &values.submask, &values.gateway,
                                 &values.dhcp, &values.speed,   &values.profile};
  std::string text;
  for (std::size_t i = 0; i < kFileLabels.size(); ++i) {
    text += kFileLabels[i];
    text += Utf8ToCp1250(*fields[i]);
    text += '\r';
  }
  return text;
}

ConfigFileLines ReadConfigFileLines(std::string_view bytes) {
  std::string_view text = AsText(bytes);
  ConfigFileLines lines;
  std::ptrdiff_t position = 0;
  for (std::size_t i = 0; i < kFileLabels.size(); ++i) {
    std::string_view label = kFileLabels[i];
    std::ptrdiff_t p = Find(text, label, position);
    std::ptrdiff_t e = Find(text, "\r", p);
    if (p != kNotFound && e != kNotFound) {
      lines[i] = Cp1250ToUtf8(Range(text, p + static_cast<std::ptrdiff_t>(label.size()), e - 1));
    }
    position = e;  // a missing label or carriage return leaves every later search empty-handed
  }
  return lines;
}

ConfigValues ParseConfigFile(std::string_view bytes) {
  ConfigFileLines lines = ReadConfigFileLines(bytes);
  ConfigValues values;
  std::string* fields[] = {&values.ip,   &values.submask, &values.gateway,
                           &values.dhcp, &values.speed,   &values.profile};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    *fields[i] = lines[i].value_or("");
  }
  return values;
}

std::vector<std::string> SplitInfoReply(std::string_view delivered) {
  constexpr std::ptrdiff_t kStart = 14;  // the same for every command, whatever its length
  std::string_view text = AsText(delivered);
  std::vector<std::string> lines;
  std::ptrdiff_t previous = kStart;
  std::ptrdiff_t cr = Find(text, "\r", kStart);
  while (cr != kNotFound) {
    lines.push_back(" " + Cp1250ToUtf8(Range(text, previous + 2, cr - 1)));
    previous = cr;
    cr = Find(text, "\r", cr + 1);
  }
  return lines;
}

}  // namespace kt4::usb
