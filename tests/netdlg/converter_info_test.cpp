// The converter information text and the model-name replacement.
#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <cstring>

#include "netdlg/converter_info.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace {

// Checks two things done to a discovery record: formatting it as the Polish details text, and
// rewriting one model name in place. The record tests fill a zeroed record, call the function and
// compare the text. The dialog tests open the modal window on such a record and act on it from a
// lambda while it is open. Because the dialog renames the caller's record through its pointer, the
// expected text is formatted from that same record after the run.
AddpDevice Record(const char* model) {
  AddpDevice d{};
  d.size = sizeof d;
  std::snprintf(d.device_name, sizeof d.device_name, "%s", model);
  return d;
}

// The match is exact in length and case: "Digi Connect ME2" rules out a prefix comparison and
// "digi connect me" a case-blind one.
TEST(ReplaceModuleName, OnlyTheExactConnectMeNameIsReplaced) {
  struct Case {
    const char* model;
    const char* after;
  };
  for (const Case& c :
       {Case{"Digi Connect ME", "Konwerter KT4"}, Case{"Digi Connect ME2", "Digi Connect ME2"},
        Case{"digi connect me", "digi connect me"}, Case{"Digi Connect M", "Digi Connect M"},
        Case{"Konwerter KT4", "Konwerter KT4"}, Case{"", ""}}) {
    AddpDevice d = Record(c.model);
    ReplaceModuleName(&d);
    EXPECT_STREQ(d.device_name, c.after) << c.model;
    ReplaceModuleName(&d);
    EXPECT_STREQ(d.device_name, c.after) << "applying it again changes nothing";
  }
  // There is nothing to assert here: the check is that a null record returns without being
  // dereferenced.
  ReplaceModuleName(nullptr);
}

TEST(ConverterDetails, EveryLineAsTheDialogShowsIt) {
  AddpDevice d = Record("Konwerter KT4");
  // 0x0B shows that a byte below 16 keeps its leading zero ("0b"), and 0xFF that the digits are
  // lower case.
  const std::uint8_t mac[6] = {0x00, 0x40, 0x9D, 0x2A, 0x0B, 0xFF};
  std::memcpy(d.mac, mac, 6);
  const std::uint8_t ip[4] = {0xC0, 0xA8, 0x01, 0x0A};
  std::memcpy(&d.ip, ip, 4);
  const std::uint8_t mask[4] = {255, 255, 255, 0};
  std::memcpy(&d.netmask, mask, 4);
  std::snprintf(d.firmware, sizeof d.firmware, "Version 82000856_K1");
  // The largest 16-bit value; read as a signed 16-bit number it would print as -1.
  d.realport_port = 65535;
  d.fields = kAddpFieldDhcp;
  d.dhcp = 1;
  EXPECT_EQ(FormatConverterDetails(d),
            "Nazwa: Konwerter KT4\n"
            "Adres MAC: 00:40:9d:2a:0b:ff\n"
            "Adres IP: 192.168.1.10\n"
            "Maska Podsieci: 255.255.255.0\n"
            "Adres Bramki: 0.0.0.0\n"
            "Adres DNS: 0.0.0.0\n"
            "Tryb DHCP: Włączony\n"
            "Wersja Firmware: Version 82000856_K1\n"
            "Numer Portu TCP dla usługi RealPort: 65535\n");
}

TEST(ConverterDetails, DhcpLineFollowsThePresenceBit) {
  struct Case {
    bool reported;
    std::uint8_t dhcp;
    const char* line;
  };
  // Without the presence bit the value is ignored, so 1 still gives N/A. With it, 1 alone means
  // on; 2 reads as off.
  for (const Case& c : {Case{false, 1, "Tryb DHCP: N/A\n"}, Case{false, 0, "Tryb DHCP: N/A\n"},
                        Case{true, 1, "Tryb DHCP: Włączony\n"}, Case{true, 0, "Tryb DHCP: Wyłączony\n"},
                        Case{true, 2, "Tryb DHCP: Wyłączony\n"}}) {
    AddpDevice d = Record("x");
    d.fields = c.reported ? kAddpFieldDhcp : 0;
    d.dhcp = c.dhcp;
    std::string text = FormatConverterDetails(d);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
}

TEST(ConverterDetails, TextsTheConverterSentAreShownInTheProgramsEncoding) {
  // The plain letter "d" is written \x64 because it is also a hex digit and would be swallowed by
  // the \xF3 before it.
  AddpDevice d = Record("Konwerter \xA3\xF3\x64\x9F");  // Windows-1250 for "Łódź"
  // Searching backwards from position 0 can match at the start alone, so this is a "starts with"
  // test.
  EXPECT_EQ(FormatConverterDetails(d).rfind("Nazwa: Konwerter Łódź\n", 0), 0u);
}

TEST(ConverterInfoDialog, ShowsTheTextAndRenamesTheRecord) {
  AddpDevice d = Record("Digi Connect ME");
  CConverterInfo dialog(nullptr);
  dialog.m_pDevice = &d;
  std::string shown;
  int end = kt4::tests::RunModal(dialog, [&](kt4::ui::Dialog& info) {
    shown = info.GetDlgItem(kt4::res::IDC_CONVERTER_DETAILS).GetText();
    kt4::ui::Button(&info, kt4::ui::IDOK).Click();
  });
  EXPECT_EQ(end, kt4::ui::IDOK);
  EXPECT_EQ(shown, FormatConverterDetails(d));
  EXPECT_STREQ(d.device_name, "Konwerter KT4");
  EXPECT_EQ(shown.rfind("Nazwa: Konwerter KT4\n", 0), 0u);
}

// The details can be selected and copied, with the mouse or from the keyboard (Tab reaches them); the
// dialog opens on "OK", so Enter still closes it at once.
TEST(ConverterInfoDialog, TheDetailsCanBeSelectedAndCopied) {
  AddpDevice d = Record("Digi Connect ME");
  CConverterInfo dialog(nullptr);
  dialog.m_pDevice = &d;
  std::string copied;
  bool opened_on_ok = false;
  kt4::tests::RunModal(dialog, [&](kt4::ui::Dialog& info) {
    QWidget* window = kt4::ui::test_hooks::WindowWidget(info);
    // Key presses need the window to be active first, or the focus checks below would depend on
    // timing.
    ASSERT_TRUE(kt4::tests::WaitUntil([&] { return QApplication::activeWindow() == window; }));
    opened_on_ok = info.GetDlgItem(kt4::ui::IDOK).HasFocus();
    kt4::tests::PressKey(Qt::Key_Tab);
    EXPECT_TRUE(info.GetDlgItem(kt4::res::IDC_CONVERTER_DETAILS).HasFocus());
    // Emptied first, so text left from an earlier copy cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    kt4::tests::PressKey(Qt::Key_A, Qt::ControlModifier);
    kt4::tests::PressKey(Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text().toStdString();
    kt4::tests::PressKey(Qt::Key_Return);
  });
  EXPECT_TRUE(opened_on_ok);
  EXPECT_EQ(copied, FormatConverterDetails(d)) << "every line";
  EXPECT_FALSE(dialog.HasWindow()) << "Enter on the text closes the dialog";
}

}  // namespace
