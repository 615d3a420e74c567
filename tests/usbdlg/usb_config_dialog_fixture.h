// The USB dialog offscreen, on virtual time, with a scripted adapter behind which the simulator's console
// answers (see tests/usb/usb_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/scripted_backend.h"
#include "platform/ui/dialog.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "tests/support/ui_test.h"
#include "tests/usb/usb_fixture.h"
#include "usb/usb_link.h"
#include "usbdlg/usb_config_dialog.h"

namespace kt4::tests {

namespace res = kt4::res;

// ReadState reports each of these groups as one flag, taken from the first id, so a group must not
// be empty and a control belongs in it only if it is enabled and disabled together with the rest.
inline constexpr int kConnectionControlIds[] = {res::IDC_USB_DEVICE_LIST, res::IDC_USB_BAUD,
                                                res::IDC_USB_FORMAT, res::IDC_USB_PASSWORD,
                                                res::IDC_USB_USER};
// The dialog's OK button counts as a configuration control: it must be disabled whenever the
// address fields are.
inline constexpr int kConfigControlIds[] = {res::IDC_USB_PROFILE,        res::IDC_USB_DEVICE_INFO,
                                            res::IDC_USB_WRITE_CONFIG,   res::IDC_USB_READ_CONFIG,
                                            res::IDC_USB_IP_ADDRESS,     res::IDC_USB_MASK,
                                            res::IDC_USB_GATEWAY,        res::IDC_USB_DHCP,
                                            res::IDC_USB_ETHERNET_SPEED, ui::IDOK};

// What the dialog shows of its state; each group of controls must agree within itself.
struct DialogState {
  std::string status;
  // Each flag means enabled, not visible: controls hidden behind the progress panel still report
  // here.
  bool connection, connect, disconnect, refresh, config, menu;
  // Compares every field, so a field added here takes part in each state check at once.
  bool operator==(const DialogState&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a failed state comparison with
// named fields instead of raw bytes.
inline void PrintTo(const DialogState& s, std::ostream* os) {
  *os << "{" << s.status << ", connection " << s.connection << ", connect " << s.connect << ", disconnect "
      << s.disconnect << ", refresh " << s.refresh << ", config " << s.config << ", menu " << s.menu << "}";
}

inline DialogState ReadState(ui::Dialog& d) {
  // A control that disagrees with its group fails the test without stopping it, and the first
  // control's value still stands for the group.
  auto all = [&](const auto& ids) {
    bool first = d.GetDlgItem(ids[0]).IsEnabled();
    for (int id : ids) {
      EXPECT_EQ(d.GetDlgItem(id).IsEnabled(), first) << "control " << id << " differs from its group";
    }
    return first;
  };
  ui::Menu menu = d.GetMenu();
  // The three file items must agree, which lets the single `menu` flag be read from ID_FILE_SAVE
  // alone.
  EXPECT_EQ(menu.IsItemEnabled(res::ID_FILE_SAVE), menu.IsItemEnabled(res::ID_FILE_LOAD));
  EXPECT_EQ(menu.IsItemEnabled(res::ID_FILE_LOAD_BEFORE_WRITE), menu.IsItemEnabled(res::ID_FILE_LOAD));
  // Values go in by position, in the order of DialogState's fields; six bools in a row mean a
  // swapped pair would still compile.
  return {d.GetDlgItem(res::IDC_USB_STATUS).GetText(),    all(kConnectionControlIds),
          d.GetDlgItem(res::IDC_USB_CONNECT).IsEnabled(), d.GetDlgItem(res::IDC_USB_DISCONNECT).IsEnabled(),
          d.GetDlgItem(res::IDC_USB_REFRESH).IsEnabled(), all(kConfigControlIds),
          menu.IsItemEnabled(res::ID_FILE_SAVE)};
}

inline DialogState DisconnectedState(bool menu = false) {
  return {"Rozłączony", true, true, false, true, false, menu};
}
inline DialogState ConnectedState() {
  return {"Połączony", false, false, true, false, true, true};
}

// Texts come in the order recorded and pile up across dialogs, so a test that runs several resets
// the Recorder between them.
inline std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (const auto& box : Recorder().boxes()) {
    texts.push_back(box.text);
  }
  return texts;
}

// Runs the USB dialog with `script` inside it; the dialog is closed afterwards if the script left it open.
inline void RunDialog(const std::function<void(CWLan&)>& script) {
  CWLan dialog;
  RunModal(dialog, [&](ui::Dialog& d) {
    script(dialog);
    if (d.HasWindow()) {
      d.SendCommand(ui::IDCANCEL);
    }
  });
}

class UsbDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An inherited value must not reach the tests; TearDown does not put it back.
    unsetenv(serial::kPublishedAdaptersVariable);
    clock::UseVirtualTime(true);
    backend_.AddAdapter(kPort, kPortDescription);
    console_ = std::make_unique<SimulatedConsole>(backend_, kPort, ConsoleOptions());
  }
  void TearDown() override {
    // The console goes while the backend it was built on still exists and time is still virtual.
    console_.reset();
    clock::UseVirtualTime(false);
  }

  static sim::ConsoleOptions ConsoleOptions() {
    sim::ConsoleOptions options;
    options.reboot_silence = clock::Duration::zero();
    return options;
  }
  // The reference holds only until `console_` is reset or replaced, which some tests do.
  sim::ConsoleSession& console() { return console_->session(); }

  // Types the user name and password and presses "Połącz"; returns when the connect (and the read that
  // follows a login) has ended.
  static void Connect(ui::Dialog& d, const std::string& user = sim::kConsoleUser,
                      const std::string& password = sim::kConsolePassword) {
    d.GetDlgItem(res::IDC_USB_USER).SetText(user);
    d.GetDlgItem(res::IDC_USB_PASSWORD).SetText(password);
    // The progress panels run inside this click, so scripts for them must be registered with
    // OnNextModal before Connect is called.
    ui::Button(&d, res::IDC_USB_CONNECT).Click();
  }

  // The lines the console took in, as typed (passwords redacted).
  std::vector<std::string> ConsoleLines() {
    std::vector<std::string> lines;
    for (const auto& line : console().Lines()) {
      lines.push_back(line.text);
    }
    return lines;
  }

  // Declaration order matters: `installed_` and `console_` refer to `backend_`, and members are
  // destroyed in reverse, so it outlives both.
  serial::ScriptedBackend backend_;
  serial::ScopedBackend installed_{backend_};
  std::unique_ptr<SimulatedConsole> console_;
};

}  // namespace kt4::tests
