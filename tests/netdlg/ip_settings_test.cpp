// The IP settings dialog offscreen against a simulated converter on 127.0.0.1.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "journal/journal.h"
#include "netdlg/ip_settings.h"
#include "netdlg/request_result.h"
#include "platform/base/clock.h"
#include "platform/base/messages.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "sim/discovery_responder.h"
#include "tests/support/simulated_network.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
namespace sim = kt4::sim;
using kt4::tests::Recorder;
using RecordingServicesBox = kt4::tests::RecordingServices::Box;
using kt4::tests::RunModal;
using kt4::ui::Button;
using kt4::ui::Dialog;
using kt4::ui::IpAddressControl;

// Drives the modal IP settings dialog against a simulated converter and checks what the window
// shows, which bytes arrive and what state the converter ends in. In most tests a record matching
// that converter is handed to the dialog, and a lambda run while the window is open fills in the
// fields and applies them. Message boxes go to a shared recorder, so tests with several cases
// clear it, or read it, case by case. The journal tests also read the change journal, both at the
// moment a request arrives and after its outcome is known. One table test checks the outcome texts
// without a window.
constexpr sim::Mac kMac{0x00, 0x40, 0x9d, 0x11, 0x22, 0x33};
constexpr const char* kPassword = "tajne";

// The simulated device's starting state. Its addresses equal those in RecordWithDhcp(), so a test
// that needs the list and the device to disagree has to change one of them itself.
sim::Converter Converter() {
  sim::Converter c;
  c.mac = kMac;
  c.ip = sim::MakeIpv4(10, 1, 2, 3);
  c.netmask = sim::MakeIpv4(255, 255, 0, 0);
  c.gateway = sim::MakeIpv4(10, 1, 0, 1);
  c.dhcp = false;
  c.password = kPassword;
  return c;
}

// The record as the main list holds it for that converter.
AddpDevice RecordWithDhcp(std::uint8_t dhcp) {
  // Zero-filled, so the parts not set below hold zeros rather than leftovers from the stack.
  AddpDevice d{};
  d.size = sizeof d;
  std::memcpy(d.mac, kMac.data(), 6);
  d.ip = sim::MakeIpv4(10, 1, 2, 3);
  d.netmask = sim::MakeIpv4(255, 255, 0, 0);
  d.gateway = sim::MakeIpv4(10, 1, 0, 1);
  d.dhcp = dhcp;
  // The presence bits go with the values set above. The DHCP bit is set whatever the dhcp value
  // is, so 0 means "reported as off" and not "unknown".
  d.fields = kAddpFieldMac | kAddpFieldIp | kAddpFieldNetmask | kAddpFieldGateway | kAddpFieldDhcp;
  // The model name the dialog is expected to replace; the opening test looks for "Konwerter KT4"
  // both in the window and in this record.
  std::snprintf(d.device_name, sizeof d.device_name, "Digi Connect ME");
  return d;
}

// A snapshot of the three address fields. The enabled flag is read from the address control and
// stands for the group.
struct Fields {
  std::string address, mask, gateway;
  bool enabled;
};
Fields Addresses(Dialog& d) {
  return {d.GetDlgItem(res::IDC_IP_ADDRESS).GetText(), d.GetDlgItem(res::IDC_IP_MASK).GetText(),
          d.GetDlgItem(res::IDC_IP_GATEWAY).GetText(), d.GetDlgItem(res::IDC_IP_ADDRESS).IsEnabled()};
}

// Presses "Zastosuj" and waits until the press has ended: the converter asked and the request answered,
// or nothing sent.
void PressApply(Dialog& d) {
  // The click returns while the work may still be going on, so the result can be checked only
  // after Applying() has turned false. The cast is unchecked: the dialog passed in has to be a
  // CIPSettings. A failed wait leaves this helper alone, and the calling lambda carries on.
  Button(&d, kt4::ui::IDOK).Click();
  ASSERT_TRUE(kt4::tests::WaitUntil([&] { return !static_cast<CIPSettings&>(d).Applying(); }));
}

// Gives each test a fresh responder with one converter, so requests and changed settings do not
// carry over between tests. Inside a test they do, and loops over several cases have to clear them
// or allow for them.
class IpSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override { responder = kt4::tests::StartSimulator({Converter()}); }
  void TearDown() override { kt4::clock::SetSpeedup(1); }

  // Returns copies of the requests with one type number, in the order the responder lists them.
  // Here type 3 carries static addresses and type 7 the DHCP mode. Counting by type matters
  // because the converter is also queried before a change goes out, and that query should not be
  // taken for a change.
  std::vector<sim::ReceivedRequest> RequestsOfType(std::uint16_t type) {
    std::vector<sim::ReceivedRequest> found;
    for (const auto& r : responder->Requests()) {
      if (r.type == type) {
        found.push_back(r);
      }
    }
    return found;
  }

  std::unique_ptr<sim::DiscoveryResponder> responder;
};

TEST_F(IpSettingsDialog, OpensInTheRecordsModeShowingItsAddressesAndName) {
  struct Case {
    std::uint8_t dhcp;
    bool dhcp_radio;
  };
  // Only a dhcp value of 1 opens the dialog in DHCP mode. The value 2 falls to the static side,
  // just as the details text shows it as off.
  for (const Case& c : {Case{1, true}, Case{0, false}, Case{2, false}}) {
    AddpDevice record = RecordWithDhcp(c.dhcp);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    RunModal(dialog, [&](Dialog& d) {
      EXPECT_EQ(Button(&d, res::IDC_IP_MODE_DHCP).GetCheck(), c.dhcp_radio);
      EXPECT_EQ(Button(&d, res::IDC_IP_MODE_STATIC).GetCheck(), !c.dhcp_radio);
      Fields f = Addresses(d);
      EXPECT_EQ(f.address, "10.1.2.3");
      EXPECT_EQ(f.mask, "255.255.0.0");
      EXPECT_EQ(f.gateway, "10.1.0.1");
      // The addresses are shown in both modes but can be edited only in the static one.
      EXPECT_EQ(f.enabled, !c.dhcp_radio);
      EXPECT_EQ(d.GetDlgItem(res::IDC_IP_NAME).GetText(), "Konwerter KT4");
      EXPECT_EQ(d.GetDlgItem(res::IDC_IP_MAC).GetText(), "00:40:9d:11:22:33");
      EXPECT_EQ(kt4::ui::Edit(&d, res::IDC_IP_PASSWORD).GetLimitText(), 255);
      d.SendCommand(kt4::ui::IDCANCEL);
    });
    // The new name is written to the caller's record on opening, so it is there even though the
    // dialog was cancelled.
    EXPECT_STREQ(record.device_name, "Konwerter KT4");
  }
  // Requests are not cleared between the cases, so this zero covers the three runs together.
  EXPECT_EQ(responder->RequestCount(), 0u) << "opening and cancelling sends nothing";
}

TEST_F(IpSettingsDialog, SwitchingModeReloadsTheRecordAndTheLastAppliedPassword) {
  AddpDevice record = RecordWithDhcp(0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(res::IDC_IP_ADDRESS).SetText("192.168.7.7");
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText("typed");
    Button(&d, res::IDC_IP_MODE_DHCP).Click();
    Fields f = Addresses(d);
    EXPECT_EQ(f.address, "10.1.2.3");
    EXPECT_FALSE(f.enabled);
    EXPECT_EQ(d.GetDlgItem(res::IDC_IP_PASSWORD).GetText(), "") << "no Zastosuj yet: back to empty";

    // The same in the other direction, from DHCP to static. Nothing has been applied in between,
    // so the password to go back to is still the empty one.
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText("typed");
    Button(&d, res::IDC_IP_MODE_STATIC).Click();
    EXPECT_TRUE(Addresses(d).enabled);
    EXPECT_TRUE(Button(&d, res::IDC_IP_MODE_STATIC).GetCheck());
    EXPECT_EQ(d.GetDlgItem(res::IDC_IP_PASSWORD).GetText(), "");
    d.SendCommand(kt4::ui::IDCANCEL);
  });
}

TEST_F(IpSettingsDialog, DhcpModeSendsTheDhcpRequestAndClosesWhenAccepted) {
  AddpDevice record = RecordWithDhcp(0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  int end = RunModal(dialog, [&](Dialog& d) {
    Button(&d, res::IDC_IP_MODE_DHCP).Click();
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
    PressApply(d);
  });
  EXPECT_EQ(end, kt4::ui::IDOK);
  // An accepted request closes the dialog without a message.
  EXPECT_TRUE(Recorder().boxes().empty());
  auto sent = RequestsOfType(7);
  ASSERT_EQ(sent.size(), 1u);
  // An eight-byte header comes first: "DIGI", the type 7 and the length 13, both two bytes with
  // the high byte first. The body is one byte for DHCP on, six of MAC, one for the password's
  // length and five of password: 1 + 6 + 1 + 5 = 13. The length does not count the header, so 21
  // bytes travel.
  const std::vector<std::uint8_t> expected = {'D',  'I',  'G',  'I',  0, 7,   0,   13,  1,   0x00, 0x40,
                                              0x9d, 0x11, 0x22, 0x33, 5, 't', 'a', 'j', 'n', 'e'};
  EXPECT_EQ(sent[0].bytes, expected);
  // Seen from the converter's side: it accepted the password and changed its mode.
  EXPECT_TRUE(responder->FindConverter(kMac)->dhcp);
}

TEST_F(IpSettingsDialog, StaticModeSendsTheTypedAddressesInNetworkOrder) {
  AddpDevice record = RecordWithDhcp(1);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  int end = RunModal(dialog, [&](Dialog& d) {
    // The record opens in DHCP mode, where the addresses are disabled. The click enables them and
    // reloads them, so it has to come before they are set.
    Button(&d, res::IDC_IP_MODE_STATIC).Click();
    IpAddressControl(&d, res::IDC_IP_ADDRESS).SetAddress({192, 168, 1, 10});
    IpAddressControl(&d, res::IDC_IP_MASK).SetAddress({255, 255, 255, 0});
    IpAddressControl(&d, res::IDC_IP_GATEWAY).ClearAddress();  // blank reads as 0.0.0.0
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
    PressApply(d);
  });
  EXPECT_EQ(end, kt4::ui::IDOK);
  auto sent = RequestsOfType(3);
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<std::uint8_t> expected = {'D',  'I',  'G',  'I',  0, 3,   0,   24,  0xC0, 0xA8, 0x01,
                                              0x0A, 255,  255,  255,  0, 0,   0,   0,   0,    0x00, 0x40,
                                              0x9d, 0x11, 0x22, 0x33, 5, 't', 'a', 'j', 'n',  'e'};
  EXPECT_EQ(sent[0].bytes, expected);
  auto converter = responder->FindConverter(kMac);
  EXPECT_EQ(converter->ip, sim::MakeIpv4(192, 168, 1, 10));
  EXPECT_FALSE(converter->dhcp);
  EXPECT_TRUE(RequestsOfType(7).empty()) << "DHCP is not switched off by a request of its own";
}

TEST_F(IpSettingsDialog, RefusedPasswordShowsTheConvertersErrorAndKeepsTheDialogOpen) {
  AddpDevice record = RecordWithDhcp(0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  // Copied inside the run, between the two attempts, so the texts can be tied to the refused
  // attempt and not to the accepted one.
  std::vector<std::string> boxes_before_retry;
  int end = RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText("zle");
    PressApply(d);
    EXPECT_TRUE(d.HasWindow());
    for (const auto& box : Recorder().boxes()) {
      boxes_before_retry.push_back(box.text);
    }
    // A refusal leaves the typed password in place to be corrected.
    EXPECT_EQ(d.GetDlgItem(res::IDC_IP_PASSWORD).GetText(), "zle");
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
    PressApply(d);
  });
  EXPECT_EQ(end, kt4::ui::IDOK);
  EXPECT_EQ(boxes_before_retry,
            std::vector<std::string>{"Wystąpił błąd przy ustawianiu konwertera.\nNumer błędu: 1\n"
                                     "Treść błędu: Brak autoryzacji\n"});
  // Still one box after both attempts: the accepted retry added none.
  EXPECT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].caption, "KT4Config");
  // Both attempts reached the converter, which did the refusing; the dialog did not judge the
  // password itself.
  EXPECT_EQ(RequestsOfType(3).size(), 2u);
}

TEST_F(IpSettingsDialog, NoReplyOrOneCutShortIsReportedAsSuchAndTheDialogStaysOpen) {
  kt4::clock::UseVirtualTime(true);  // the 7.5 s reply wait passes at once
  // Two failures that must read differently: no reply at all, and a reply that arrived but ended
  // before its result. In the second case the converter did answer, so "no reply" would be untrue.
  for (auto [fault, message] : {std::pair{sim::FaultKind::kDrop, kNoReplyMessage},
                                std::pair{sim::FaultKind::kCutBeforeResult, kCutShortMessage}}) {
    SCOPED_TRACE(message);
    Recorder().Reset();
    responder->ClearFaults();
    // Without a count the fault stays in force for later replies too. It therefore also hits the
    // query made before the request, and the request still goes out.
    responder->InjectFault({fault, std::nullopt, {}});
    // Requests add up over the two cases, so the count is noted here. Finding exactly one more
    // afterwards also shows that the request is not repeated when its reply fails.
    const std::size_t sent = RequestsOfType(3).size();
    AddpDevice record = RecordWithDhcp(0);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    int end = RunModal(dialog, [&](Dialog& d) {
      d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
      PressApply(d);
      EXPECT_TRUE(d.HasWindow());
      d.SendCommand(kt4::ui::IDCANCEL);
    });
    EXPECT_EQ(end, kt4::ui::IDCANCEL);
    ASSERT_EQ(Recorder().boxes().size(), 1u);
    EXPECT_EQ(Recorder().boxes()[0].text, message);
    EXPECT_EQ(RequestsOfType(3).size(), sent + 1);
  }
}

TEST_F(IpSettingsDialog, ARefusalWithoutAnErrorCodeShowsTheConvertersTextAndCloses) {
  responder->InjectFault({sim::FaultKind::kFlagWithoutCode, std::nullopt, {}});
  AddpDevice record = RecordWithDhcp(0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  int end = RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
    PressApply(d);
    // If the dialog stayed open, cancelling ends the run, and the IDOK check below then fails
    // instead of the test waiting for a window nobody closes.
    if (d.HasWindow()) {
      d.SendCommand(kt4::ui::IDCANCEL);
    }
  });
  // The dialog closes as after a success although a box was shown: a refusal flag with error code
  // 0 gives no error to correct. The RequestReport table has the same outcome with stays_open
  // false.
  EXPECT_EQ(end, kt4::ui::IDOK);
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  EXPECT_EQ(Recorder().boxes()[0].text, "Operation Successful\n");
}

// Takes the place of the function that creates the request context and fails by returning null.
AddpContext* FailingInit(std::uint32_t) {
  return nullptr;
}

TEST_F(IpSettingsDialog, NoContextForTheRequestShowsErrorMinusOneAndStaysOpen) {
  AddpDevice record = RecordWithDhcp(0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  dialog.m_pInit = FailingInit;
  int end = RunModal(dialog, [&](Dialog& d) {
    // No password is typed because the attempt ends before anything could be sent.
    PressApply(d);
    EXPECT_TRUE(d.HasWindow());
    d.SendCommand(kt4::ui::IDCANCEL);
  });
  EXPECT_EQ(end, kt4::ui::IDCANCEL);
  ASSERT_EQ(Recorder().boxes().size(), 1u);
  // The number -1 appears here because there is no context to ask for an error. With a context, a
  // result of -1 means no reply and gets a message of its own.
  EXPECT_EQ(Recorder().boxes()[0].text,
            "Wystąpił błąd przy ustawianiu konwertera.\nNumer błędu: -1\nTreść błędu: \n");
  EXPECT_EQ(responder->RequestCount(), 0u);
}

// The question before settings with blank parts or with which the converter could not be reached: one
// line per partly filled field (what was typed, what is sent), then one line per reason, naming the field
// as its label does, the value as it would be sent, and the rule.
std::string ExpectedQuestion(const std::vector<std::string>& blank,
                             const std::vector<std::string>& unusable) {
  // Puts a line break before each line except the first, so the text has no trailing break and the
  // callers below choose what follows it.
  auto join = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
      text += (text.empty() ? "" : "\n") + line;
    }
    return text;
  };
  const std::string kBlank =
      "Nie wszystkie pola adresu są wypełnione; puste pola zostaną wysłane do konwertera jako 0:\n";
  const std::string kUnusable = "Z tymi ustawieniami IP konwerter nie będzie osiągalny w sieci:\n";
  // Four outcomes. With both lists empty the result is empty, meaning nothing is asked. With only
  // unusable settings or only blank parts, the question has that one section. The closing sentence
  // says "mimo to" only where the converter would become unreachable.
  if (blank.empty()) {
    return unusable.empty() ? "" : kUnusable + join(unusable) + "\nCzy mimo to wysłać je do konwertera?";
  }
  if (unusable.empty()) {
    return kBlank + join(blank) + "\nCzy wysłać te ustawienia do konwertera?";
  }
  // With both kinds there is still one question: the blank parts first, an empty line, then the
  // reasons, and a single closing sentence.
  return kBlank + join(blank) + "\n\n" + kUnusable + join(unusable) +
         "\nCzy mimo to wysłać je do konwertera?";
}

TEST_F(IpSettingsDialog, BlankPartsAndUnusableSettingsAreSentOnlyAfterYes) {
  struct Case {
    const char* name;
    const char* address;  // as typed into the control ("" blank, ".." a blank field)
    const char* mask;
    const char* gateway;
    std::vector<std::string> blank;     // lines about blank parts
    std::vector<std::string> unusable;  // lines about an unreachable converter; both empty: sent at once
    std::uint32_t sent_ip;              // what goes out after "Tak"
  };
  const Case cases[] = {
      {"usable", "192.168.1.10", "255.255.255.0", "192.168.1.1", {}, {}, sim::MakeIpv4(192, 168, 1, 10)},
      {"usable, no gateway", "192.168.1.10", "255.255.255.0", "", {}, {}, sim::MakeIpv4(192, 168, 1, 10)},
      {"address blank",
       "",
       "255.255.255.0",
       "",
       {},
       {"Adres IP 0.0.0.0: adres 0.0.0.0 nie jest adresem urządzenia"},
       0},
      {"address partly blank, usable as sent",
       "192.168..10",
       "255.255.255.0",
       "",
       {"Adres IP: wpisano 192.168..10, konwerter otrzyma 192.168.0.10"},
       {},
       sim::MakeIpv4(192, 168, 0, 10)},
      {"partly blank and then the subnet's own address",
       "10.1..",
       "255.255.255.0",
       "",
       {"Adres IP: wpisano 10.1.., konwerter otrzyma 10.1.0.0"},
       {"Adres IP 10.1.0.0: to adres samej podsieci, nie urządzenia"},
       sim::MakeIpv4(10, 1, 0, 0)},
      {"loopback and a gateway beside it",
       "127.0.0.1",
       "255.0.0.0",
       "127.0.0.1",
       {},
       {"Adres IP 127.0.0.1: adresy 127.0.0.0/8 to adresy pętli zwrotnej (wskazują na samo urządzenie)",
        "Brama domyślna 127.0.0.1: brama jest tym samym adresem co adres IP"},
       sim::MakeIpv4(127, 0, 0, 1)},
      {"mask blank",
       "192.168.1.10",
       "",
       "",
       {},
       {"Maska podsieci 0.0.0.0: maska 0.0.0.0 nie wyznacza żadnej podsieci"},
       sim::MakeIpv4(192, 168, 1, 10)},
      {"mask not contiguous",
       "192.168.1.10",
       "255.0.255.0",
       "",
       {},
       {"Maska podsieci 255.0.255.0: maska nie jest ciągła (po jedynkach mogą następować tylko zera)"},
       sim::MakeIpv4(192, 168, 1, 10)},
      {"subnet broadcast, gateway elsewhere",
       "192.168.1.255",
       "255.255.255.0",
       "192.168.2.1",
       {},
       {"Adres IP 192.168.1.255: to adres rozgłoszeniowy podsieci",
        "Brama domyślna 192.168.2.1: brama leży poza podsiecią adresu IP"},
       sim::MakeIpv4(192, 168, 1, 255)},
      {"mask and gateway partly blank, the gateway then outside",
       "192.168.1.10",
       "255.255.255.",
       "192...",
       {"Maska podsieci: wpisano 255.255.255., konwerter otrzyma 255.255.255.0",
        "Brama domyślna: wpisano 192..., konwerter otrzyma 192.0.0.0"},
       {"Brama domyślna 192.0.0.0: brama leży poza podsiecią adresu IP"},
       sim::MakeIpv4(192, 168, 1, 10)},
  };
  for (const Case& c : cases) {
    // Each asking case runs twice. A case with nothing to ask runs once, under the "Tak" branch,
    // because its settings are sent straight away.
    for (int answer : {kt4::ui::IDNO, kt4::ui::IDYES}) {
      const std::string question = ExpectedQuestion(c.blank, c.unusable);
      if (question.empty() && answer == kt4::ui::IDNO) {
        continue;  // nothing is asked
      }
      SCOPED_TRACE(std::string(c.name) + (answer == kt4::ui::IDYES ? ", Tak" : ", Nie"));
      responder->ClearRequests();
      // An earlier "Tak" may have given the converter another address; putting it back lets the
      // "Nie" branch check that the address did not change.
      responder->ReplaceConverter(Converter());
      Recorder().Reset();
      Recorder().question_answer = answer;
      AddpDevice record = RecordWithDhcp(0);
      CIPSettings dialog(nullptr);
      dialog.m_pDevice = &record;
      bool open_after_no = false;
      int end = RunModal(dialog, [&](Dialog& d) {
        d.GetDlgItem(res::IDC_IP_ADDRESS).SetText(c.address);
        d.GetDlgItem(res::IDC_IP_MASK).SetText(c.mask);
        d.GetDlgItem(res::IDC_IP_GATEWAY).SetText(c.gateway);
        d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
        PressApply(d);
        if (d.HasWindow()) {
          open_after_no = true;
          EXPECT_EQ(d.GetDlgItem(res::IDC_IP_ADDRESS).GetText(), c.address) << "what was typed stays";
          EXPECT_EQ(d.GetDlgItem(res::IDC_IP_PASSWORD).GetText(), kPassword);
          d.SendCommand(kt4::ui::IDCANCEL);
        }
      });
      std::vector<RecordingServicesBox> boxes = Recorder().boxes();
      if (question.empty()) {
        EXPECT_TRUE(boxes.empty());
      } else {
        ASSERT_EQ(boxes.size(), 1u);
        // A box with a question offers two answers; a plain message would leave this empty.
        ASSERT_TRUE(boxes[0].question.has_value());
        EXPECT_EQ(boxes[0].question->yes, "Tak");
        EXPECT_EQ(boxes[0].question->no, "Nie");
        EXPECT_EQ(boxes[0].caption, "KT4Config");
        EXPECT_EQ(boxes[0].text, question);
      }
      if (answer == kt4::ui::IDNO) {
        EXPECT_EQ(end, kt4::ui::IDCANCEL);
        EXPECT_TRUE(open_after_no) << "Nie keeps the dialog open";
        EXPECT_EQ(responder->RequestCount(), 0u) << "Nie sends nothing";
        // The converter's own state agrees with the empty request list.
        EXPECT_EQ(responder->FindConverter(kMac)->ip, Converter().ip);
      } else {
        EXPECT_EQ(end, kt4::ui::IDOK);
        // One request, even when the question was asked first; the answer does not cause a second
        // one.
        ASSERT_EQ(RequestsOfType(3).size(), 1u);
        EXPECT_EQ(responder->FindConverter(kMac)->ip, c.sent_ip) << "Tak sends as typed";
      }
    }
  }
}

// Typed as a person types, key by key, into the dialog as it opens on a static record (10.1.2.3, mask
// 255.255.0.0, gateway 10.1.0.1): Tab from the chosen mode into the address fields, over the addresses
// they hold, the password, Enter. What reaches the converter is exactly what was typed.
TEST_F(IpSettingsDialog, TypedAddressesReachTheConverterExactlyAsTyped) {
  // The key strings use names in angle brackets for special keys; other characters are typed as
  // they stand. The clipboard text matters to the row that pastes.
  struct Case {
    const char* name;
    const char* keys;
    const char* clipboard;
    std::array<std::uint8_t, 12> sent;  // address, mask, gateway as they travel
  };
  // In the row with 256, "25" is taken and the "6" refused because 256 exceeds 255; backspace
  // leaves 2, the 4 makes 24 and ".5" ends the address as 10.1.24.5. Without dots, three digits
  // fill a part, so 192168001150 reads as 192.168.1.150. Tab moves from one whole address to the
  // next, not part by part, so passing over a field without typing keeps its old value.
  const Case cases[] = {
      {"dotted",
       "<TAB>192.168.1.150<TAB>255.255.255.0<TAB>192.168.1.1<TAB>tajne<ENTER>",
       "",
       {192, 168, 1, 150, 255, 255, 255, 0, 192, 168, 1, 1}},
      {"without dots",
       "<TAB>192168001150<TAB>255255255000<TAB>192168001001<TAB>tajne<ENTER>",
       "",
       {192, 168, 1, 150, 255, 255, 255, 0, 192, 168, 1, 1}},
      {"spaces and short parts over long ones",
       "<TAB>172 16 254 100<TAB>255 240 0 0<TAB>172 16 0 1<TAB>tajne<ENTER>",
       "",
       {172, 16, 254, 100, 255, 240, 0, 0, 172, 16, 0, 1}},
      {"a 256 refused, then corrected; the gateway kept",
       "<TAB>10.1.256<BS>4.5<TAB>255.255.0.0<TAB><TAB>tajne<ENTER>",
       "",
       {10, 1, 24, 5, 255, 255, 0, 0, 10, 1, 0, 1}},
      {"Shift+Tab from the gateway's last part goes back to the mask",
       "<TAB><TAB><TAB>10.1.2.10<BACKTAB>255.255.255.0<TAB><TAB>tajne<ENTER>",
       "",
       {10, 1, 2, 3, 255, 255, 255, 0, 10, 1, 2, 10}},
      {"pasted",
       "<TAB><PASTE><TAB><TAB><TAB>tajne<ENTER>",
       "10.1.7.9",
       {10, 1, 7, 9, 255, 255, 0, 0, 10, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    responder->ClearRequests();
    responder->ReplaceConverter(Converter());
    Recorder().Reset();
    // Set for each case, so the pasting row gets its own text and the other rows do not inherit
    // one.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    AddpDevice record = RecordWithDhcp(0);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    int end = RunModal(dialog, [&](Dialog& d) {
      // Keys go to whatever has the focus, and the strings count their first Tab from the chosen
      // mode. Typing before the focus has settled would shift the input into other fields.
      ASSERT_TRUE(kt4::tests::WaitUntil([&] { return Button(&d, res::IDC_IP_MODE_STATIC).HasFocus(); }))
          << "the dialog opens on the chosen mode";
      kt4::tests::TypeKeys(c.keys);
      // Enter starts the request here instead of PressApply(), so the wait for its end has to be
      // made separately.
      ASSERT_TRUE(kt4::tests::WaitUntil([&] { return !static_cast<CIPSettings&>(d).Applying(); }));
      d.EndDialog(kt4::ui::IDCANCEL);  // does nothing once Enter has ended the run
    });
    EXPECT_EQ(end, kt4::ui::IDOK);
    EXPECT_TRUE(Recorder().boxes().empty()) << "nothing to ask about";
    auto sent = RequestsOfType(3);
    ASSERT_EQ(sent.size(), 1u);
    // Guards the ranges below, which reach up to byte 20 and back five bytes from the end.
    ASSERT_GE(sent[0].bytes.size(), 20u);
    // Bytes 8 to 19: the eight-byte header is skipped, then come address, mask and gateway with
    // four bytes each.
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].bytes.begin() + 8, sent[0].bytes.begin() + 20),
              std::vector<std::uint8_t>(c.sent.begin(), c.sent.end()));
    EXPECT_EQ(std::vector<std::uint8_t>(sent[0].bytes.end() - 5, sent[0].bytes.end()),
              (std::vector<std::uint8_t>{'t', 'a', 'j', 'n', 'e'}));
  }
}

TEST_F(IpSettingsDialog, DhcpModeAsksNothingWhateverTheAddressesShow) {
  AddpDevice record = RecordWithDhcp(1);
  record.ip = 0;
  record.netmask = sim::MakeIpv4(255, 0, 255, 0);
  CIPSettings dialog(nullptr);
  dialog.m_pDevice = &record;
  int end = RunModal(dialog, [&](Dialog& d) {
    d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
    PressApply(d);
  });
  EXPECT_EQ(end, kt4::ui::IDOK);
  EXPECT_TRUE(Recorder().boxes().empty());
  EXPECT_EQ(RequestsOfType(7).size(), 1u);
}

TEST(IpSettingsTexts, TheQuestionNamesTheFieldsAsTheirLabelsDo) {
  const kt4::ui::DialogTemplate* dialog = res::FindDialogTemplate(res::IDD_IP_SETTINGS);
  ASSERT_NE(dialog, nullptr);
  std::vector<std::string> labels;
  for (const kt4::ui::ControlTemplate& control : dialog->controls) {
    // Controls without a text have a null pointer here, which a std::string must not be built
    // from.
    if (control.text != nullptr) {
      labels.emplace_back(control.text);
    }
  }
  // The question's field names and the dialog's labels are kept separately, the label with a colon
  // at its end. Changing the wording of one without the other fails here.
  for (int id : {res::IDS_FIELD_IP_ADDRESS, res::IDS_FIELD_SUBNET_MASK, res::IDS_FIELD_DEFAULT_GATEWAY}) {
    EXPECT_NE(std::find(labels.begin(), labels.end(), res::LoadString(id) + ":"), labels.end())
        << res::LoadString(id);
  }
}

TEST(RequestReport, WhatTheDialogsShowForEachOutcome) {
  struct Case {
    const char* name;
    int result;
    bool have_context;
    RequestResult last;
    const char* plain_text;
    RequestReport expected;
  };
  const char* heading = "Wystąpił błąd.";
  // The result decides first: 0 is accepted whatever error is on record, even code 5. A result of
  // -1 means no reply if there was a context, and otherwise gives the numbered error. A cut reply
  // gets its own message even when a fixed text is supplied. For other results a non-zero code
  // gives heading, number and text, while code 0 gives the fixed text if there is one, else the
  // converter's, and lets the dialog close.
  const Case cases[] = {
      {"accepted", 0, true, {0, "Operation Successful"}, nullptr, {true, false, ""}},
      {"accepted with a code", 0, true, {5, "x"}, nullptr, {true, false, ""}},
      {"no reply", -1, true, {0, "Operation Successful"}, nullptr, {false, true, kNoReplyMessage}},
      {"cut short before its result",
       kAddpReplyCutShort,
       true,
       {0, ""},
       "Operacja przeprowadzona pomyślnie.\n",
       {false, true, kCutShortMessage}},
      {"refused",
       1,
       true,
       {1, "Brak autoryzacji"},
       nullptr,
       {false, true, "Wystąpił błąd.\nNumer błędu: 1\nTreść błędu: Brak autoryzacji\n"}},
      {"flag without code: the converter's text",
       2,
       true,
       {0, "Done, sort of"},
       nullptr,
       {false, false, "Done, sort of\n"}},
      {"flag without code: a fixed text",
       2,
       true,
       {0, "Done, sort of"},
       "Operacja przeprowadzona pomyślnie.\n",
       {false, false, "Operacja przeprowadzona pomyślnie.\n"}},
      {"no context",
       -1,
       false,
       {-1, ""},
       nullptr,
       {false, true, "Wystąpił błąd.\nNumer błędu: -1\nTreść błędu: \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialogs act on these three values: whether the request was accepted, whether to stay
    // open, and what to show. An accepted request has an empty message.
    RequestReport report = DescribeRequestResult(c.result, c.have_context, c.last, heading, c.plain_text);
    EXPECT_EQ(report.accepted, c.expected.accepted);
    EXPECT_EQ(report.stays_open, c.expected.stays_open);
    EXPECT_EQ(report.message, c.expected.message);
  }
}

// A password with Polish letters goes out in Windows-1250, as the converters hold it: one byte a letter,
// so that the 255 letters the field takes fit the request's length byte. In UTF-8 the converter would
// refuse it, and 255 letters would not fit at all.
TEST_F(IpSettingsDialog, APasswordWithPolishLettersGoesOutInWindows1250) {
  const std::string typed_short = "Zażółć1";  // UTF-8, as typed
  // One byte a letter: 7 bytes here against 11 in UTF-8. The final "1" is written \x31 because as
  // a plain digit it would become part of the \xe6 escape.
  const std::string wire_short = "Za\xbf\xf3\xb3\xe6\x31";
  std::string typed_long;
  // Two bytes a letter in UTF-8 make 510 bytes, twice what one length byte can express; in
  // Windows-1250 they are 255, exactly its maximum.
  for (int i = 0; i < 255; ++i) {
    typed_long += "ż";
  }
  struct Case {
    std::string typed, wire;
  };
  for (const Case& c : {Case{typed_short, wire_short}, Case{typed_long, std::string(255, '\xbf')}}) {
    const std::string& wire = c.wire;
    SCOPED_TRACE(wire.size());
    responder->ClearRequests();
    sim::Converter converter = Converter();
    // The converter holds the password in its wire form, so a request in another encoding would be
    // refused and leave DHCP off.
    converter.password = wire;
    responder->ReplaceConverter(converter);
    Recorder().Reset();
    AddpDevice record = RecordWithDhcp(0);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    int end = RunModal(dialog, [&](Dialog& d) {
      Button(&d, res::IDC_IP_MODE_DHCP).Click();
      d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(c.typed);
      PressApply(d);
      if (d.HasWindow()) {
        d.SendCommand(kt4::ui::IDCANCEL);
      }
    });
    EXPECT_EQ(end, kt4::ui::IDOK);
    EXPECT_TRUE(Recorder().boxes().empty());
    auto sent = RequestsOfType(7);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].bytes.size(), 16u);
    // Byte 15 follows the eight-byte header, the DHCP byte and the six MAC bytes: 8 + 1 + 6 = 15.
    // The password takes up the rest of the request.
    EXPECT_EQ(sent[0].bytes[15], wire.size()) << "the password's length byte";
    EXPECT_EQ(std::string(sent[0].bytes.begin() + 16, sent[0].bytes.end()), wire);
    EXPECT_TRUE(responder->FindConverter(kMac)->dhcp) << "the converter took its password";
  }
}

// The journal of changes, each test's own (ui_test.cpp gives it a state folder of its own).
std::string JournalPath() {
  // Asked for on each call rather than kept, since the state folder differs from test to test.
  return kt4::journal::DefaultPath().value_or("");
}

// Each request is in the journal before it reaches the converter, with what the converter itself
// reported just before (one query, not the list's record) and what is sent; its outcome, in kt4ctl's
// words, follows once the reply is judged. A converter that does not answer the query is recorded with
// no `before`, and the request goes out all the same.
TEST(IpSettingsJournal, EachRequestIsRecordedBeforeItLeavesWithTheQueriedSettingsAndItsOutcome) {
  namespace journal = kt4::journal;
  struct Case {
    const char* name;
    bool dhcp;
    const char* password;
    bool drop;  // the converter answers nothing
    std::optional<journal::NetworkSettings> before;
    journal::NetworkSettings after;
    journal::NetworkResult result;
  };
  // What the simulated converter reports about itself. It differs from the list's record used
  // below in both mode and address, so a `before` taken from the record would not match.
  const journal::NetworkSettings reported{"static", "10.1.2.3", "255.255.0.0", "10.1.0.1"};
  // Three endings: taken, refused and unanswered. With no answer both the query and the request
  // stay without a reply, which gives an empty `before` together with kNoReply.
  const Case cases[] = {
      {"DHCP, taken", true, kPassword, false, reported, journal::DhcpRequest(),
       journal::NetworkResult::kDone},
      {"static, wrong password",
       false,
       "zle",
       false,
       reported,
       {"static", "192.168.1.10", "255.255.255.0", "192.168.1.1"},
       journal::NetworkResult::kRefused},
      {"no answer", true, kPassword, true, std::nullopt, journal::DhcpRequest(),
       journal::NetworkResult::kNoReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = JournalPath();
    // The file would otherwise keep the previous case's entry, and the checks below expect exactly
    // one change.
    std::filesystem::remove(path);
    kt4::clock::UseVirtualTime(c.drop);  // the reply waits pass at once
    Recorder().Reset();
    // The journal as it stands when a configuration request reaches the simulator.
    std::mutex mutex;
    // Filled from the responder's log callback, hence the mutex. Both are declared before the
    // responder, so they are destroyed after it and the callback's references stay valid while it
    // exists.
    std::vector<journal::History> at_request;
    kt4::tests::PinDiscoveryToLoopback();
    sim::ResponderOptions options;
    // Port 0 lets the system pick a free port. The number is known only after Start(), which is
    // why UseDiscoveryPort() comes after it.
    options.port = 0;
    options.converters = {Converter()};
    options.log = [&](const std::string& line) {
      // Picks the moment by the wording of the simulator's log line. If that wording changes, no
      // snapshot is taken and the size check below fails.
      if (line.find("configuration request for") != std::string::npos) {
        std::lock_guard lock(mutex);
        at_request.push_back(journal::ReadHistory(path));
      }
    };
    sim::DiscoveryResponder responder(std::move(options));
    ASSERT_TRUE(responder.Start());
    kt4::tests::UseDiscoveryPort(responder.Port());
    if (c.drop) {
      responder.InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
    }
    // The list's record is old: it shows another address, on DHCP.
    AddpDevice record = RecordWithDhcp(1);
    record.ip = sim::MakeIpv4(10, 9, 9, 9);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    RunModal(dialog, [&](Dialog& d) {
      // The mode comes before the addresses because clicking it reloads them from the record. In
      // the DHCP cases the typed addresses must not show up in the entry, whose `after` is simply
      // the DHCP request.
      Button(&d, c.dhcp ? res::IDC_IP_MODE_DHCP : res::IDC_IP_MODE_STATIC).Click();
      d.GetDlgItem(res::IDC_IP_ADDRESS).SetText("192.168.1.10");
      d.GetDlgItem(res::IDC_IP_MASK).SetText("255.255.255.0");
      d.GetDlgItem(res::IDC_IP_GATEWAY).SetText("192.168.1.1");
      d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(c.password);
      PressApply(d);
      if (d.HasWindow()) {
        d.SendCommand(kt4::ui::IDCANCEL);
      }
    });
    // Stopped before the snapshots are read below without the lock.
    responder.Stop();
    // Put back ahead of the first ASSERT, which could leave the test early with virtual time still
    // on.
    kt4::clock::UseVirtualTime(false);
    ASSERT_EQ(at_request.size(), 1u);
    ASSERT_EQ(at_request[0].changes.size(), 1u) << "the entry is on disk before the request arrives";
    // At this moment the entry says what is about to be sent; its result cannot be known yet.
    EXPECT_FALSE(at_request[0].changes[0].outcome.has_value());
    const journal::Entry& entry = at_request[0].changes[0].entry;
    EXPECT_EQ(entry.program, journal::Program::kWindow);
    const auto& write = std::get<journal::NetworkWrite>(entry.write);
    EXPECT_EQ(write.mac, "00:40:9d:11:22:33");
    EXPECT_EQ(write.before, c.before);
    EXPECT_EQ(write.after, c.after);
    const journal::History history = journal::ReadHistory(path);
    ASSERT_EQ(history.changes.size(), 1u);
    // Still one change: the outcome joined the entry already there instead of counting as a second
    // one.
    EXPECT_EQ(history.changes[0].outcome, journal::Outcome(c.result));
    EXPECT_EQ(history.damaged_lines, 0u);
  }
}

// A request whose entry cannot be written goes out only after a question that names the journal and the
// system's error: "Nie", the default, sends nothing and keeps the dialog open as typed; "Tak" sends it
// without a record.
TEST_F(IpSettingsDialog, AnUnwritableJournalAsksAndNieSendsNothing) {
  const std::string path = JournalPath();
  // The path is cut twice: here to the journal's folder, and on the next line to that folder's
  // parent, which has to exist before a plain file can be put in the folder's place.
  const std::string folder = path.substr(0, path.rfind('/'));
  std::filesystem::create_directories(folder.substr(0, folder.rfind('/')));
  std::ofstream(folder) << "not a folder";  // the journal's folder cannot be made
  // "Nie" goes first because the converter is not put back between the cases: its DHCP mode is
  // expected to be off after "Nie", and "Tak" switches it on.
  for (int answer : {kt4::ui::IDNO, kt4::ui::IDYES}) {
    SCOPED_TRACE(answer == kt4::ui::IDYES ? "Tak" : "Nie");
    responder->ClearRequests();
    Recorder().Reset();
    Recorder().question_answer = answer;
    AddpDevice record = RecordWithDhcp(0);
    CIPSettings dialog(nullptr);
    dialog.m_pDevice = &record;
    bool open_after = false;
    int end = RunModal(dialog, [&](Dialog& d) {
      Button(&d, res::IDC_IP_MODE_DHCP).Click();
      d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
      PressApply(d);
      if (d.HasWindow()) {
        open_after = true;
        EXPECT_EQ(d.GetDlgItem(res::IDC_IP_PASSWORD).GetText(), kPassword);
        d.SendCommand(kt4::ui::IDCANCEL);
      }
    });
    const std::vector<RecordingServicesBox> boxes = Recorder().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_TRUE(boxes[0].question.has_value());
    EXPECT_EQ(boxes[0].question->no, "Nie");
    EXPECT_EQ(boxes[0].caption, "KT4Config");
    EXPECT_NE(boxes[0].text.find(folder), std::string::npos) << boxes[0].text;
    // ENOTDIR is the system's error for a path that leads through a plain file as if it were a
    // folder, which is what the file made above brings about.
    EXPECT_NE(boxes[0].text.find(kt4::ErrorText(ENOTDIR)), std::string::npos) << boxes[0].text;
    // The answer alone decides whether the request leaves: the same unwritable journal gives one
    // request after "Tak" and none after "Nie".
    EXPECT_EQ(RequestsOfType(7).size(), answer == kt4::ui::IDYES ? 1u : 0u);
    EXPECT_EQ(responder->FindConverter(kMac)->dhcp, answer == kt4::ui::IDYES);
    EXPECT_TRUE(open_after || answer == kt4::ui::IDYES) << "Nie keeps the dialog open";
    EXPECT_EQ(end, answer == kt4::ui::IDYES ? kt4::ui::IDOK : kt4::ui::IDCANCEL);
  }
  // Removes the plain file so that it no longer blocks the journal's folder.
  std::filesystem::remove(folder);
}

// While the converter is asked and the request waits for its reply, the window works: "Zastosuj" and
// the modes are disabled, and Escape, "Anuluj" or the close box close the dialog at once, with no
// message; the worker then stops at its next look, so that nothing more is sent. A request that has
// left keeps its entry with no outcome: whether the converter took it is not known.
TEST_F(IpSettingsDialog, WhileItWaitsTheWindowWorksAndClosingStopsIt) {
  // The cases vary the moment of closing and the way of closing separately. The moment decides
  // what may be left in the journal; the way must make no difference.
  struct Case {
    const char* name;
    bool query_answered;  // closed while the request waits; else while the converter is asked
    std::function<void(Dialog&)> close;
  };
  // The event is delivered straight to the window and handled before sendEvent() returns, so the
  // result does not hang on which window is active.
  auto escape = [](Dialog& d) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(kt4::ui::test_hooks::WindowWidget(d), &key);
  };
  const Case cases[] = {
      {"Escape while the converter is asked", false, escape},
      {"Escape while the request waits", true, escape},
      {"Anuluj while the request waits", true, [](Dialog& d) { Button(&d, kt4::ui::IDCANCEL).Click(); }},
      {"the close box while the request waits", true,
       [](Dialog& d) { kt4::ui::test_hooks::WindowWidget(d)->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(JournalPath());
    responder->ClearRequests();
    // The drop fault set below has no count and would still be in force in the next case, where
    // the query may have to be answered.
    responder->ClearFaults();
    Recorder().Reset();
    if (c.query_answered) {
      // The query's reply goes out as it is (a delay of nothing); every reply after it is lost.
      responder->InjectFault(kMac, {sim::FaultKind::kDelay, 1, {}});
    }
    responder->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});  // silent: each wait lasts 7.5 s
    AddpDevice record = RecordWithDhcp(0);
    // Kept outside the block because it is compared after the dialog is gone.
    std::size_t sent_at_close = 0;
    {
      // The dialog lives in a block of its own, so that its worker has ended before requests and
      // journal are counted. Counting earlier could miss something sent late.
      CIPSettings dialog(nullptr);
      dialog.m_pDevice = &record;
      int end = RunModal(dialog, [&](Dialog& d) {
        Button(&d, res::IDC_IP_MODE_DHCP).Click();
        d.GetDlgItem(res::IDC_IP_PASSWORD).SetText(kPassword);
        // Clicked directly: PressApply() would wait for the end of the work, and the window has to
        // be examined while it is still going on.
        Button(&d, kt4::ui::IDOK).Click();
        EXPECT_TRUE(dialog.Applying());
        if (c.query_answered) {
          // The DHCP request has arrived, so the query is over and what remains is the wait for a
          // reply that will not come.
          ASSERT_TRUE(kt4::tests::WaitUntil([&] { return !RequestsOfType(7).empty(); }));
          EXPECT_TRUE(dialog.Applying());
        }
        // Neither a second request nor a change of mode may begin while one is under way; "Anuluj"
        // stays enabled as the way out.
        for (int id : {kt4::ui::IDOK, res::IDC_IP_MODE_DHCP, res::IDC_IP_MODE_STATIC}) {
          EXPECT_FALSE(d.GetDlgItem(id).IsEnabled()) << id;
        }
        EXPECT_TRUE(d.GetDlgItem(kt4::ui::IDCANCEL).IsEnabled());
        // One if the request had left, none if the converter was still being asked. The same
        // number must be found after the worker has ended.
        sent_at_close = RequestsOfType(7).size();
        c.close(d);
      });
      EXPECT_EQ(end, kt4::ui::IDCANCEL);
    }  // the worker has ended here
    EXPECT_TRUE(RequestsOfType(3).empty());
    EXPECT_EQ(RequestsOfType(7).size(), sent_at_close) << "nothing more was sent";
    const kt4::journal::History history = kt4::journal::ReadHistory(JournalPath());
    // The entry is written after the query and before the request. Closing during the query
    // therefore leaves no entry, while closing later leaves one whose outcome stays empty.
    if (c.query_answered) {
      ASSERT_EQ(history.changes.size(), 1u);
      EXPECT_EQ(std::get<kt4::journal::NetworkWrite>(history.changes[0].entry.write).after,
                kt4::journal::DhcpRequest());
      EXPECT_EQ(history.changes[0].outcome, std::nullopt) << "the outcome is not known";
    } else {
      EXPECT_TRUE(history.changes.empty()) << "nothing was sent";
      EXPECT_EQ(sent_at_close, 0u);
    }
    // The reply that never came is not reported either: once the dialog has been closed, the
    // failure is dropped without a box.
    EXPECT_TRUE(Recorder().boxes().empty());
  }
}

}  // namespace
