// What putting a recorded change back means, given what the converter reports now: undo at once, replace
// a pending change, or ask first; and which change is the newest of a converter or an adapter.
#include "journal/undo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/journal/samples.h"

namespace kt4::tests {
namespace {

using namespace journal;

// Checks the plans PlanNetworkUndo and PlanUsbUndo make from a recorded change and the settings
// reported now. Each table row gives both inputs and an Expected, which ExpectPlan compares with
// the plan field by field: whether undoing is possible, where the converter stands, the doubts to
// raise first and the settings the record lacks. Possible and doubtful are separate answers, so a
// plan can be possible and still need a question. The last test covers the searches that pick a
// change from a list ordered newest first.
struct Expected {
  bool possible;
  Standing standing;
  std::vector<Doubt> doubts;
  // Has a default so that rows with nothing missing can leave it out.
  std::vector<std::string> missing = {};
};

// Doubts are compared as a list, so their order counts as well. AskFirst has no column of its own:
// it must be true exactly when there are doubts. The missing names are copied into strings so that
// the comparison is by content.
void ExpectPlan(const UndoPlan& plan, const Expected& expected, const char* name) {
  EXPECT_EQ(plan.possible, expected.possible) << name;
  EXPECT_EQ(plan.standing, expected.standing) << name;
  EXPECT_EQ(plan.doubts, expected.doubts) << name;
  EXPECT_EQ(plan.AskFirst(), !expected.doubts.empty()) << name;
  EXPECT_EQ(std::vector<std::string>(plan.missing.begin(), plan.missing.end()), expected.missing) << name;
}

// The current settings are matched against both sides of the change: equal to the after is kAfter,
// equal to the before is kBefore, neither is kOther. Doubts come from that standing and from the
// recorded outcome.
TEST(JournalUndo, ANetworkChangeIsUndoneReplacedOrAskedAbout) {
  const NetworkSettings before = StaticSettings("10.0.0.5", "255.255.255.0", "10.0.0.1");
  const NetworkSettings after = StaticSettings("10.0.0.9", "255.255.255.0", "10.0.0.1");
  const NetworkSettings other = StaticSettings("10.0.0.7", "255.255.255.0", "10.0.0.1");
  const NetworkSettings lease = ReportedSettings(true, Ip("10.0.0.77"), Ip("255.255.255.0"), Ip("10.0.0.1"));
  // The same addresses as the after but without a mode, so a match on addresses alone must not
  // count as kAfter.
  const NetworkSettings no_mode =
      ReportedSettings(std::nullopt, Ip("10.0.0.9"), Ip("255.255.255.0"), Ip("10.0.0.1"));
  NetworkSettings no_gateway = before;
  no_gateway.gateway.reset();
  // An empty from is a change whose earlier settings were not recorded; an empty outcome is one
  // whose result is unknown.
  const auto change = [](std::optional<NetworkSettings> from, NetworkSettings to,
                         std::optional<Outcome> outcome) {
    return Change{NetworkEntry(Program::kKt4ctl, kMac, std::move(from), std::move(to)), std::move(outcome)};
  };
  struct Case {
    const char* name;
    Change change;
    std::optional<NetworkSettings> now;
    Expected expected;
  };
  const Case cases[] = {
      {"in force", change(before, after, NetworkResult::kDone), after, {true, Standing::kAfter, {}}},
      {"taken, not restarted",
       change(before, after, NetworkResult::kDone),
       before,
       {true, Standing::kBefore, {}}},
      {"changed since",
       change(before, after, NetworkResult::kDone),
       other,
       {true, Standing::kOther, {Doubt::kChangedSince}}},
      {"no answer now",
       change(before, after, NetworkResult::kDone),
       std::nullopt,
       {true, Standing::kNotKnown, {Doubt::kNoCurrent}}},
      {"a reply without its mode",
       change(before, after, NetworkResult::kDone),
       no_mode,
       {true, Standing::kNotKnown, {Doubt::kNoCurrent}}},
      {"outcome unknown",
       change(before, after, std::nullopt),
       after,
       {true, Standing::kAfter, {Doubt::kOutcomeUnknown}}},
      {"outcome unknown, changed since",
       change(before, after, std::nullopt),
       other,
       {true, Standing::kOther, {Doubt::kChangedSince, Doubt::kOutcomeUnknown}}},
      {"refused",
       change(before, after, NetworkResult::kRefused),
       before,
       {true, Standing::kBefore, {Doubt::kRefused}}},
      {"no reply then, in force now",
       change(before, after, NetworkResult::kNoReply),
       after,
       {true, Standing::kAfter, {}}},
      {"no before recorded",
       change(std::nullopt, after, NetworkResult::kDone),
       after,
       {false, Standing::kAfter, {}}},
      {"a before without its gateway",
       change(no_gateway, after, NetworkResult::kDone),
       after,
       {false, Standing::kAfter, {}, {"gateway"}}},
      {"to DHCP: a lease is DHCP in force",
       change(before, DhcpRequest(), NetworkResult::kDone),
       lease,
       {true, Standing::kAfter, {}}},
      {"from DHCP: another lease is still the before",
       change(lease, after, NetworkResult::kDone),
       ReportedSettings(true, Ip("10.0.0.78"), Ip("255.255.0.0"), Ip("10.0.0.2")),
       {true, Standing::kBefore, {}}},
      {"a USB change",
       Change{UsbChange(), AllWritten()},
       after,
       {false, Standing::kNotKnown, {Doubt::kNoCurrent}}},
  };
  for (const Case& c : cases) {
    // A USB change cannot be put back over the network, so the one thing required of this planner
    // is that it says so.
    if (c.change.entry.road() == Road::kUsb) {
      EXPECT_FALSE(PlanNetworkUndo(c.change, c.now).possible) << c.name;
      continue;
    }
    ExpectPlan(PlanNetworkUndo(c.change, c.now), c.expected, c.name);
  }
}

// The same rules as on the network road, applied to six separate settings, each with its own
// result.
TEST(JournalUndo, AUsbChangeComparesTheSettingsInForce) {
  const UsbSettings before = UsbValues("10.0.0.5", "Off", "auto", "RealPort");
  const UsbSettings after = UsbValues("10.0.0.9", "Off", "auto", "TCP Sockets");
  // The addresses stay empty, as in a write that turns DHCP on. The record is still complete,
  // because DHCP makes them irrelevant.
  UsbSettings dhcp_on;
  dhcp_on.values[kUsbDhcp] = "On";
  dhcp_on.values[kUsbSpeed] = "auto";
  dhcp_on.values[kUsbProfile] = "TCP Sockets";
  UsbSettings profile_not_read = after;
  profile_not_read.values[kUsbProfile].reset();
  UsbSettings speed_not_read = before;
  speed_not_read.values[kUsbSpeed].reset();
  UsbResult refused = AllWritten();
  refused.settings[kUsbGateway] = SettingResult::kRefused;
  // Two settings are unfinished in different ways, not sent and unconfirmed, but together they
  // raise kIncomplete once.
  UsbResult cut_short = AllWritten();
  cut_short.settings[kUsbProfile] = SettingResult::kNotSent;
  cut_short.settings[kUsbSpeed] = SettingResult::kUnconfirmed;
  const auto change = [](std::optional<UsbSettings> from, UsbSettings to, std::optional<Outcome> outcome) {
    return Change{UsbEntry(Program::kWindow, "/dev/ttyUSB0", std::nullopt, std::move(from), std::move(to)),
                  std::move(outcome)};
  };
  struct Case {
    const char* name;
    Change change;
    std::optional<UsbSettings> now;
    Expected expected;
  };
  const Case cases[] = {
      {"in force", change(before, after, AllWritten()), after, {true, Standing::kAfter, {}}},
      {"the before", change(before, after, AllWritten()), before, {true, Standing::kBefore, {}}},
      {"another profile since",
       change(before, after, AllWritten()),
       UsbValues("10.0.0.9", "Off", "auto", "Custom"),
       {true, Standing::kOther, {Doubt::kChangedSince}}},
      {"DHCP on: addresses are not compared",
       change(before, dhcp_on, AllWritten()),
       UsbValues("192.168.7.7", "On", "auto", "TCP Sockets"),
       {true, Standing::kAfter, {}}},
      {"a setting not read now",
       change(before, after, AllWritten()),
       profile_not_read,
       {true, Standing::kNotKnown, {Doubt::kNoCurrent}}},
      {"the read failed",
       change(before, after, AllWritten()),
       std::nullopt,
       {true, Standing::kNotKnown, {Doubt::kNoCurrent}}},
      {"a setting refused",
       change(before, after, refused),
       before,
       {true, Standing::kBefore, {Doubt::kRefused}}},
      {"cut short",
       change(before, after, cut_short),
       UsbValues("10.0.0.9", "Off", "auto", "RealPort"),
       {true, Standing::kOther, {Doubt::kChangedSince, Doubt::kIncomplete}}},
      {"outcome unknown",
       change(before, after, std::nullopt),
       after,
       {true, Standing::kAfter, {Doubt::kOutcomeUnknown}}},
      {"a before without its speed",
       change(speed_not_read, after, AllWritten()),
       after,
       {false, Standing::kAfter, {}, {"speed"}}},
      {"a DHCP before needs no addresses",
       change(dhcp_on, after, AllWritten()),
       after,
       {true, Standing::kAfter, {}}},
      {"no before", change(std::nullopt, after, AllWritten()), after, {false, Standing::kAfter, {}}},
  };
  for (const Case& c : cases) {
    ExpectPlan(PlanUsbUndo(c.change, c.now), c.expected, c.name);
  }
  // The mirror of the USB row in the network test: a network change cannot be undone through the
  // adapter.
  EXPECT_FALSE(PlanUsbUndo(Change{StaticChange(), NetworkResult::kDone}, after).possible);
}

// Network changes are found by MAC and USB changes by port. Entries of both roads are mixed in one
// list, so each search must skip the other road's.
TEST(JournalUndo, TheNewestChangeOfAConverterOrAnAdapter) {
  std::vector<Change> newest_first;
  // Appends, so the calls below must run from newest to oldest.
  const auto add = [&](Entry entry, const char* id) {
    entry.id = id;
    newest_first.push_back(Change{std::move(entry), std::nullopt});
  };
  Entry usb_with_mac = UsbChange("/dev/ttyUSB0");
  // Gives the USB entry the MAC that the network search looks for. It heads the list, so a search
  // that ignored the road would return it instead of "network-newest".
  std::get<UsbWrite>(usb_with_mac.write).mac = MacText(kMac);
  add(usb_with_mac, "usb-newest");
  add(StaticChange(kMac), "network-newest");
  add(UsbChange("/dev/ttyUSB1"), "usb-other");
  add(StaticChange(kOtherMac), "other-mac");
  add(StaticChange(kMac), "network-older");
  add(UsbChange("/dev/ttyUSB0"), "usb-older");

  // Turns a null result into "(none)", so a failed search shows as a readable mismatch and is not
  // dereferenced.
  const auto id = [](const Change* change) { return change != nullptr ? change->entry.id : "(none)"; };
  EXPECT_EQ(id(NewestNetworkChange(newest_first, kMac)), "network-newest");  // the USB road's is not it
  EXPECT_EQ(id(NewestNetworkChange(newest_first, kOtherMac)), "other-mac");
  EXPECT_EQ(id(NewestNetworkChange(newest_first, std::array<std::uint8_t, 6>{})), "(none)");
  EXPECT_EQ(id(NewestUsbChange(newest_first, "/dev/ttyUSB0")), "usb-newest");
  EXPECT_EQ(id(NewestUsbChange(newest_first, "/dev/ttyUSB1")), "usb-other");
  EXPECT_EQ(id(NewestUsbChange(newest_first, "/dev/ttyUSB2")), "(none)");
  EXPECT_EQ(id(FindChange(newest_first, "network-older")), "network-older");
  // "network" is the start of two ids in the list, yet nothing is found: an id must match in full.
  EXPECT_EQ(id(FindChange(newest_first, "network")), "(none)");
}

}  // namespace
}  // namespace kt4::tests
