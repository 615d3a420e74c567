// The checks that a configuration passes before the first byte of it is written to a converter: every
// setting has a value, every address is exactly an address, and no address is one that cannot work. The
// USB dialog, the command-line tool and the file load share them, so that one rule decides everywhere.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/net/address.h"
#include "usb/config.h"

namespace kt4::usb {

struct ConfigProblem {
  enum class Kind {
    kMissing,        // no value: an empty address while DHCP is off (the gateway may be empty), or no
                     // DHCP, speed or profile entry chosen
    kNotAnAddress,   // an address text that is not exactly a dotted address; `value` holds it
    kUnknownChoice,  // a list's text that is none of its entries (a file's "off"); `value` holds it
    kUnusable,       // an address that cannot work on a network; `rule` says why
  };
  Setting setting;
  Kind kind;
  std::string value;                                         // UTF-8, as given (kMissing: empty)
  net::AddressRule rule = net::AddressRule::kIpUnspecified;  // kUnusable only

  bool operator==(const ConfigProblem&) const = default;
};

// A problem that no "send anyway" can override: anything but an unusable address. A setting without a
// value would go out as a lone double quote, and a text that is no address would reach the converter as
// it stands.
bool IsRefusal(const ConfigProblem& problem);
// Whether any of `problems` is a refusal.
bool AnyRefusal(const std::vector<ConfigProblem>& problems);

// The problems of writing `selection`, in the order of the settings: nothing may be written while a
// refusal stands, and an unusable address only when the user insists. The addresses are checked only
// while DHCP is "Off", since only then are they written: a converter without a lease reports 0.0.0.0,
// and that must not block a change of speed or profile.
std::vector<ConfigProblem> CheckConfigSelection(const ConfigSelection& selection);

// What a configuration file gives: the selection its values make and every problem of writing it, in the
// order of the settings. Each address is read strictly (never clamped or cut): a
// text that is not exactly an address is kNotAnAddress and leaves the selection's field empty. Each list's
// text must be one of its entries exactly (the profile by its file name), else kUnknownChoice and no
// entry. A missing line, or an empty DHCP, speed or profile, is kMissing. A setting without such a
// problem of the file's own gets those of CheckConfigSelection (an empty address that the write needs, an
// address that cannot work).
struct LoadedConfig {
  ConfigSelection selection;
  std::vector<ConfigProblem> problems;
};
LoadedConfig SelectionFromFile(const ConfigFileLines& lines);

}  // namespace kt4::usb
