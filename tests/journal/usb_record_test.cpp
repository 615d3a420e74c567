// The USB road's values as the journal records them, and back: what a write records is what an undo
// writes again.
#include "journal/usb/record.h"

#include <gtest/gtest.h>

namespace kt4::tests {
namespace {

using namespace journal;

// Gives each field a usable value, so a test can change just the fields it is about and tie the
// result to that change. Speed and profile are list indexes, not texts.
usb::ConfigSelection StaticSelection() {
  usb::ConfigSelection selection;
  selection.ip = "10.0.0.7";
  selection.submask = "255.255.255.0";
  selection.gateway = "10.0.0.1";
  selection.dhcp = usb::kDhcpOff;
  selection.ethernet_speed = 2;
  selection.profile = 3;
  return selection;
}

// Goes through the recorded form and back: speed index 2 becomes the text "100 Mbit/s" and profile
// 3 the entry text of kProfiles[3], and SelectionOf has to find the same indexes from those texts.
TEST(UsbRecordTest, ARecordedSelectionReadsBackAsTheSameSelection) {
  const usb::ConfigSelection selection = StaticSelection();
  const UsbSettings read = UsbSettingsAsRead(selection);
  EXPECT_EQ(read.values[kUsbDhcp], kUsbDhcpOff);
  EXPECT_EQ(read.values[kUsbSpeed], "100 Mbit/s");
  EXPECT_EQ(read.values[kUsbProfile], usb::kProfiles[3].entry);
  const std::optional<usb::ConfigSelection> back = SelectionOf(read);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ip, selection.ip);
  EXPECT_EQ(back->submask, selection.submask);
  EXPECT_EQ(back->gateway, selection.gateway);
  EXPECT_EQ(back->dhcp, selection.dhcp);
  EXPECT_EQ(back->ethernet_speed, selection.ethernet_speed);
  EXPECT_EQ(back->profile, selection.profile);
}

TEST(UsbRecordTest, UnknownValuesAreNullAndAWriteUnderDhcpSendsNoAddress) {
  usb::ConfigSelection selection = StaticSelection();
  selection.gateway.clear();
  selection.profile = -1;
  const UsbSettings read = UsbSettingsAsRead(selection);
  EXPECT_EQ(read.values[kUsbGateway], std::nullopt);
  EXPECT_EQ(read.values[kUsbProfile], std::nullopt);
  EXPECT_EQ(SelectionOf(read), std::nullopt) << "no profile to write";

  // Starts from the full selection again, so the nulls below come from DHCP being on and not from
  // the gateway and profile emptied above.
  selection = StaticSelection();
  selection.dhcp = 0;  // "On"
  const UsbSettings written = UsbSettingsAsWritten(selection);
  EXPECT_EQ(written.values[kUsbIp], std::nullopt);
  EXPECT_EQ(written.values[kUsbSubmask], std::nullopt);
  EXPECT_EQ(written.values[kUsbGateway], std::nullopt);
  EXPECT_EQ(written.values[kUsbDhcp], "On");
  EXPECT_EQ(UsbSettingsAsRead(selection).values[kUsbIp], "10.0.0.7") << "a read keeps what it shows";
}

TEST(UsbRecordTest, AListValueThatIsNoEntryCannotBeWrittenBack) {
  UsbSettings settings = UsbSettingsAsRead(StaticSelection());
  // A text that matches no list entry costs the whole selection: SelectionOf gives nullopt rather
  // than putting some default speed in its place.
  settings.values[kUsbSpeed] = "1000 Mbit/s";
  EXPECT_EQ(SelectionOf(settings), std::nullopt);
}

TEST(UsbRecordTest, EachOutcomeIsRecordedInItsOwnWord) {
  usb::WriteResult result;
  // One outcome per setting, by position: kNotPart in the first place becomes null, and the other
  // five keep their meaning and their place.
  result.settings = {usb::SettingOutcome::kNotPart, usb::SettingOutcome::kWritten,
                     usb::SettingOutcome::kRefused, usb::SettingOutcome::kUnconfirmed,
                     usb::SettingOutcome::kNotSent, usb::SettingOutcome::kWritten};
  const UsbResult recorded = UsbResultOf(result);
  const UsbResult expected{{std::nullopt, SettingResult::kWritten, SettingResult::kRefused,
                            SettingResult::kUnconfirmed, SettingResult::kNotSent, SettingResult::kWritten}};
  EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace kt4::tests
