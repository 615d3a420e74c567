#include "cli/args.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/base/messages.h"
#include "platform/net/address.h"

namespace kt4::cli {

namespace {

const OptionSpec kHelp{"--help", false};

// Both help spellings resolve to kHelp before the table is searched, so -h is stored as "--help"
// and Has("--help") finds either.
const OptionSpec* FindOption(std::span<const OptionSpec> options, std::string_view name) {
  if (name == "-h" || name == kHelp.name) {
    return &kHelp;
  }
  for (const OptionSpec& option : options) {
    if (name == option.name) {
      return &option;
    }
  }
  return nullptr;
}

// Matches "passw" anywhere in the name in either case, so --Passwd is refused too; the one
// exception is --password-file.
bool NamesAPassword(std::string_view name) {
  std::string lower;
  for (char c : name) {
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower.find("passw") != std::string::npos && lower != "--password-file";
}

}  // namespace

std::optional<std::string> ParsedArgs::Value(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->second.empty()) {
    return std::nullopt;
  }
  return it->second.back();
}

std::vector<std::string> ParsedArgs::Values(std::string_view name) const {
  auto it = values_.find(std::string(name));
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<ParsedArgs> ParseArgs(const Args& args, std::span<const OptionSpec> options,
                                    std::string* error) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      parsed.positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (std::size_t equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    if (NamesAPassword(name)) {
      *error = TrFill(
          "%s: a password is never taken from the command line, where every user of the computer can read "
          "it; "
          "use --password-file FILE, the variable KT4_PASSWORD, or type it when asked",
          {name});
      return std::nullopt;
    }
    const OptionSpec* option = FindOption(options, name);
    if (option == nullptr) {
      *error = TrFill("unknown option %s", {name});
      return std::nullopt;
    }
    if (option->takes_value && !value) {
      if (i + 1 >= args.size()) {
        *error = TrFill("%s needs a value", {name});
        return std::nullopt;
      }
      value = args[++i];
    } else if (!option->takes_value && value) {
      *error = TrFill("%s takes no value", {name});
      return std::nullopt;
    }
    std::vector<std::string>& values = parsed.values_[option->name];
    if (!values.empty() && !option->repeatable) {
      *error = TrFill("%s given twice", {option->name});
      return std::nullopt;
    }
    values.push_back(value.value_or(""));
  }
  return parsed;
}

std::optional<std::uint32_t> ParseIpv4Address(std::string_view text) {
  // Network byte order, as the discovery client takes addresses.
  return net::ParseIpv4(text);
}

std::optional<double> ParseSeconds(std::string_view text, double max) {
  std::string copy(text);
  // strtod by itself would also take blanks, signs, exponents and "inf". "1.2.3" passes this
  // filter, but strtod stops at the second point and the end check refuses it.
  if (copy.empty() || copy.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !(value > 0) || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<long> ParseInteger(std::string_view text, long min, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow in ec and stops at the first character it cannot use, so "12x"
  // fails on end.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace kt4::cli
