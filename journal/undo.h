// Putting a recorded change back, decided without any I/O: kt4ctl undo and the window ask the converter
// for its settings, and these functions say what sending the change's `before` would mean. The caller
// then asks, sends (recording the undo as a change of its own) or stops, in its own words.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "journal/entry.h"

namespace kt4::journal {

// What the converter reports now, beside the change.
enum class Standing {
  kAfter,     // the change's `after` is in force: sending `before` undoes it
  kBefore,    // the converter reports the `before`: the change was taken but is not in force yet (a
              // converter on the network applies a configuration when it restarts), so sending `before`
              // replaces the pending change
  kOther,     // something else: the converter was changed since
  kNotKnown,  // the converter did not answer, or did not report a value in force
};

// A reason to ask the user before anything is sent.
enum class Doubt {
  kChangedSince,    // Standing::kOther
  kNoCurrent,       // Standing::kNotKnown
  kOutcomeUnknown,  // the program that made the change ended before it knew how the change ended
  kRefused,         // the converter refused the change (a setting of it, on the USB road)
  kIncomplete,      // USB: some setting was not sent, or sent without an answer
};

struct UndoPlan {
  // Whether there is anything to send: false when the change recorded no `before` (the query for it got no
  // answer), or a `before` that lacks a value that would be sent (see `missing`), or the change is not of
  // the road asked for. Nothing is sent then, whatever the user answers.
  bool possible = false;
  Standing standing = Standing::kNotKnown;
  std::vector<Doubt> doubts;         // ask first when there is any; in the order of the enum
  std::vector<const char*> missing;  // the keys of `before` that an undo would send and it lacks

  bool AskFirst() const { return !doubts.empty(); }
};

// The undo of a network change, given the settings a discovery reply reports now (nullopt: no answer).
// The settings compared are those in force: the mode, and for a static one the address, mask and gateway
// (a DHCP converter's lease is not compared, as apply does not); a reply that lacks one of those of its
// own mode leaves the standing kNotKnown. What is then sent is RequestFor(*before).
UndoPlan PlanNetworkUndo(const Change& change, const std::optional<NetworkSettings>& now);

// The undo of a USB change, given the six settings a read gives now (nullopt: the read failed). The
// settings compared are DHCP, the Ethernet speed, the profile and, while DHCP is kUsbDhcpOff, the three
// addresses. What is then sent is the `before` as a write of its own.
UndoPlan PlanUsbUndo(const Change& change, const std::optional<UsbSettings>& now);

// The newest change of a converter on the network road, of a USB adapter (its port as recorded), and the
// change with an id; null when there is none. `newest_first` as History::changes holds them.
const Change* NewestNetworkChange(std::span<const Change> newest_first, std::span<const std::uint8_t, 6> mac);
const Change* NewestUsbChange(std::span<const Change> newest_first, std::string_view port);
const Change* FindChange(std::span<const Change> newest_first, std::string_view id);

}  // namespace kt4::journal
