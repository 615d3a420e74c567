/*
 * Works out what putting a change back would mean by comparing three sets of settings: the
 * recorded `before`, the recorded `after` and what the converter reports now. Each of the two
 * planners takes its own road's write and outcome out of the change and passes them to Plan, which
 * sees every set through InForceOf, so that values without effect in the current mode do not
 * count. The finders walk a list that must already be newest first and return pointers into it,
 * valid as long as the caller keeps that list unchanged.
 */
#include "journal/undo.h"

#include <algorithm>

namespace kt4::journal {

namespace {

// A road's settings seen through the values in force: which keys count, and their values.
struct InForce {
  std::vector<const char*> keys;
  // Runs parallel to `keys`: values[i] belongs to keys[i]. The pointers lead into the settings
  // given to InForceOf, which must outlive this object.
  std::vector<const std::optional<std::string>*> values;

  bool Known() const {
    return std::all_of(values.begin(), values.end(), [](const auto* value) { return value->has_value(); });
  }
  std::vector<const char*> Missing() const {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!values[i]->has_value()) {
        missing.push_back(keys[i]);
      }
    }
    return missing;
  }
  // Both known, and the same keys with the same values.
  bool Same(const InForce& other) const {
    // Known comes first because the double dereference below needs a value in each optional. The
    // keys are compared as pointers, not as text, so both sides must come from the same InForceOf
    // overload.
    if (!Known() || !other.Known() || keys != other.keys) {
      return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (**values[i] != **other.values[i]) {
        return false;
      }
    }
    return true;
  }
};

InForce InForceOf(const NetworkSettings& settings) {
  InForce in_force{{"mode"}, {&settings.mode}};
  // An unset mode does not equal kModeStatic, so the mode alone counts then and is what Missing
  // reports. A static mode without a gateway reports "gateway".
  if (settings.mode == kModeStatic) {
    in_force.keys.insert(in_force.keys.end(), {"ip", "mask", "gateway"});
    in_force.values.insert(in_force.values.end(), {&settings.ip, &settings.mask, &settings.gateway});
  }
  return in_force;
}

InForce InForceOf(const UsbSettings& settings) {
  InForce in_force;
  // With DHCP on or unknown the three addresses are left out, so differing or absent addresses
  // neither block an undo nor look like a later change.
  const bool addresses = settings.values[kUsbDhcp] == kUsbDhcpOff;
  for (std::size_t key = 0; key < kUsbKeys.size(); ++key) {
    const bool address = key == kUsbIp || key == kUsbSubmask || key == kUsbGateway;
    if (addresses || !address) {
      in_force.keys.push_back(kUsbKeys[key]);
      in_force.values.push_back(&settings.values[key]);
    }
  }
  return in_force;
}

// `before` alone decides whether an undo is possible here; `now`, the outcome and the two flags
// affect just the standing and the doubts. An undo can therefore be possible and still need a
// question first.
template <typename Settings>
UndoPlan Plan(const std::optional<Settings>& before, const Settings& after,
              const std::optional<Settings>& now, bool outcome_known, bool refused, bool incomplete) {
  UndoPlan plan;
  if (before) {
    plan.missing = InForceOf(*before).Missing();
    plan.possible = plan.missing.empty();
  }
  const std::optional<InForce> current = now ? std::optional(InForceOf(*now)) : std::nullopt;
  if (current && current->Known()) {
    // `after` is tested first, so a change that wrote the values already in force counts as kAfter
    // and raises no doubt by its standing. An `after` with a value missing matches nothing, and
    // the result is then kBefore or kOther.
    plan.standing = InForceOf(after).Same(*current)               ? Standing::kAfter
                    : before && InForceOf(*before).Same(*current) ? Standing::kBefore
                                                                  : Standing::kOther;
  }
  // The pushes follow the order of the Doubt enum, as UndoPlan promises. The first two exclude
  // each other, while the later ones can join either of them.
  if (plan.standing == Standing::kOther) {
    plan.doubts.push_back(Doubt::kChangedSince);
  }
  if (plan.standing == Standing::kNotKnown) {
    plan.doubts.push_back(Doubt::kNoCurrent);
  }
  if (!outcome_known) {
    plan.doubts.push_back(Doubt::kOutcomeUnknown);
  }
  if (refused) {
    plan.doubts.push_back(Doubt::kRefused);
  }
  if (incomplete) {
    plan.doubts.push_back(Doubt::kIncomplete);
  }
  return plan;
}

}  // namespace

UndoPlan PlanNetworkUndo(const Change& change, const std::optional<NetworkSettings>& now) {
  const auto* write = std::get_if<NetworkWrite>(&change.entry.write);
  // A change of the other road gives an empty plan. It has no doubts either, so AskFirst() is
  // false: a caller must look at `possible` and not at the doubts alone.
  if (write == nullptr) {
    return UndoPlan{};
  }
  const auto* result = change.outcome ? std::get_if<NetworkResult>(&*change.outcome) : nullptr;
  // Plan sets `possible` only when `before` holds a value, which is what allows the dereference of
  // `before` further down. The last argument is false because kIncomplete belongs to the USB road.
  UndoPlan plan = Plan(write->before, write->after, now, change.outcome.has_value(),
                       result != nullptr && *result == NetworkResult::kRefused, false);
  // What is sent must also read as a request: a mode and addresses that parse (the journal's reader
  // guarantees it for what it read; a caller's own entry may hold anything).
  plan.possible = plan.possible && RequestFor(*write->before).has_value();
  return plan;
}

UndoPlan PlanUsbUndo(const Change& change, const std::optional<UsbSettings>& now) {
  const auto* write = std::get_if<UsbWrite>(&change.entry.write);
  if (write == nullptr) {
    return UndoPlan{};
  }
  bool refused = false;
  bool incomplete = false;
  if (const auto* result = change.outcome ? std::get_if<UsbResult>(&*change.outcome) : nullptr) {
    // The flags gather over all settings, so one write can be both refused and incomplete. A
    // setting that was not part of the write is empty and equals none of these results.
    for (const std::optional<SettingResult>& setting : result->settings) {
      refused = refused || setting == SettingResult::kRefused;
      incomplete = incomplete || setting == SettingResult::kUnconfirmed || setting == SettingResult::kNotSent;
    }
  }
  return Plan(write->before, write->after, now, change.outcome.has_value(), refused, incomplete);
}

const Change* NewestNetworkChange(std::span<const Change> newest_first,
                                  std::span<const std::uint8_t, 6> mac) {
  // The MAC is turned into text once and compared exactly, so a recorded MAC matches only in the
  // form MacText gives.
  const std::string wanted = MacText(mac);
  for (const Change& change : newest_first) {
    const auto* write = std::get_if<NetworkWrite>(&change.entry.write);
    if (write != nullptr && write->mac == wanted) {
      return &change;
    }
  }
  return nullptr;
}

// The first match is the newest because of the list's order; nothing is sorted here.
const Change* NewestUsbChange(std::span<const Change> newest_first, std::string_view port) {
  for (const Change& change : newest_first) {
    const auto* write = std::get_if<UsbWrite>(&change.entry.write);
    if (write != nullptr && write->port == port) {
      return &change;
    }
  }
  return nullptr;
}

const Change* FindChange(std::span<const Change> newest_first, std::string_view id) {
  for (const Change& change : newest_first) {
    if (change.entry.id == id) {
      return &change;
    }
  }
  return nullptr;
}

}  // namespace kt4::journal
