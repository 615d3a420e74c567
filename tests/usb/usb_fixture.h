// Shared by the USB link's tests: a recording fake of the USB dialog, a fixture with a scripted adapter
// library on virtual time, and a simulated console wired to a scripted adapter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/scripted_backend.h"
#include "res/resource.h"
#include "res/resources.h"
#include "sim/console_session.h"
#include "usb/usb_link.h"

namespace kt4::tests {

using Bytes = serial::ScriptedBackend::Bytes;
using Reply = serial::ScriptedBackend::Reply;
using Op = serial::ScriptedBackend::Op;

// What the dialog's controls show, as the link's operations left them.
struct ViewState {
  int status = res::IDS_DISCONNECTED;
  bool connection = true;
  bool config = false;
  std::map<int, bool> buttons;
  std::map<int, bool> menu;

  bool operator==(const ViewState&) const = default;
};

inline ViewState State(int status, bool connection, bool config, bool menu) {
  return ViewState{
      status,
      connection,
      config,
      {{kUsbConnectButton, connection}, {kUsbDisconnectButton, !connection}, {kUsbRefreshButton, connection}},
      {{kUsbSaveToFileItem, menu}, {kUsbLoadFromFileItem, menu}}};
}
inline ViewState Disconnected() {
  return State(res::IDS_DISCONNECTED, true, false, false);
}
inline ViewState Connecting() {
  return State(res::IDS_DISCONNECTED, false, false, false);
}
inline ViewState Connected() {
  return State(res::IDS_CONNECTED, false, true, true);
}

inline void PrintTo(const ViewState& state, std::ostream* os) {
  *os << "{status " << state.status << ", connection " << state.connection << ", config " << state.config
      << ", buttons";
  for (auto [id, on] : state.buttons) {
    *os << ' ' << id << '=' << on;
  }
  *os << ", menu";
  for (auto [id, on] : state.menu) {
    *os << ' ' << id << '=' << on;
  }
  *os << '}';
}

// The USB dialog as the link drives it: keeps the state its operations leave and records what it was
// told, in order. Starts as the dialog opens: disconnected.
class RecordingView final : public UsbLinkView {
 public:
  ViewState state = Disconnected();
  std::vector<std::string> events;  // every call, in order, for the order of messages and the panel's end
  std::vector<std::string> messages;
  std::vector<std::string> log;
  int end_progress = 0;
  bool shown = true;
  std::vector<std::string> device_entries;
  std::string device_text;

  void SetStatusText(int string_id) override {
    state.status = string_id;
    events.push_back("status " + std::to_string(string_id));
  }
  void EnableConnectionControls(bool enable) override {
    state.connection = enable;
    events.push_back(std::string("connection ") + (enable ? "on" : "off"));
  }
  void EnableConfigControls(bool enable) override {
    state.config = enable;
    events.push_back(std::string("config ") + (enable ? "on" : "off"));
  }
  void EnableButton(int id, bool enable) override {
    state.buttons[id] = enable;
    events.push_back("button " + std::to_string(id) + (enable ? " on" : " off"));
  }
  void EnableMenuItem(int id, bool enable) override {
    state.menu[id] = enable;
    events.push_back("menu " + std::to_string(id) + (enable ? " on" : " off"));
  }
  void ShowDialogControls(bool show) override {
    shown = show;
    events.push_back(std::string("show ") + (show ? "on" : "off"));
  }
  void MessageBox(const std::string& text) override {
    messages.push_back(text);
    events.push_back("message " + text);
  }
  void EndProgress() override {
    ++end_progress;
    events.push_back("end progress");
  }
  void AddLogLine(const std::string& text) override { log.push_back(text); }
  void ClearLog() override { log.clear(); }
  void SetDeviceList(const std::vector<std::string>& entries) override {
    device_entries = entries;
    device_text = entries.empty() ? std::string() : entries.front();
  }
  std::string DeviceListText() override { return device_text; }
  int DeviceListCount() override { return static_cast<int>(device_entries.size()); }
  std::string DeviceListEntry(int index) override {
    return index >= 0 && index < DeviceListCount() ? device_entries[static_cast<std::size_t>(index)] : "";
  }

  // Forgets what was recorded, keeping the state and the device list.
  void ClearRecords() {
    events.clear();
    messages.clear();
    log.clear();
    end_progress = 0;
  }
};

inline std::string Text(int string_id) {
  return res::LoadString(string_id);
}

// Each byte of `line` as a write call of its own.
inline std::vector<Bytes> Bytewise(const Bytes& line) {
  std::vector<Bytes> calls;
  for (char c : line) {
    calls.emplace_back(1, c);
  }
  return calls;
}

inline constexpr const char* kPort = "/dev/ttyUSB3";
inline constexpr const char* kPortDescription = "KT4 USB";
inline constexpr const char* kPortEntry = "KT4 USB, COM 3";

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(serial::kPublishedAdaptersVariable);
    clock::UseVirtualTime(true);
  }
  void TearDown() override {
    UsbCloseLink(link_);
    clock::UseVirtualTime(false);
  }

  // Attaches the converter's adapter, fills the device list with it and opens the link, then forgets
  // what that recorded.
  void OpenLink() {
    backend_.AddAdapter(kPort, kPortDescription);
    UsbFillDeviceList(link_, view_);
    UsbOpenSelectedDevice(link_, view_);
    ASSERT_NE(link_.hDevice, 0u);
    ASSERT_TRUE(backend_.IsOpen(kPort));
    backend_.ClearRecords(kPort);
    view_.ClearRecords();
  }

  std::vector<Bytes> WriteCalls(const char* path = kPort) const {
    std::vector<Bytes> calls;
    for (const auto& call : backend_.WriteCalls(path)) {
      calls.push_back(call.bytes);
    }
    return calls;
  }

  // The virtual time passed since `start`, in milliseconds.
  static long long MillisecondsSince(clock::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::Now() - start).count();
  }

  serial::ScriptedBackend backend_;
  serial::ScopedBackend installed_{backend_};
  RecordingView view_;
  UsbLink link_;  // after the backend: it closes its adapter before the backend goes
};

// The simulator's console behind a scripted adapter: what the program writes is typed into it, and what
// it answers arrives in the adapter's receive queue. Runs on virtual time like the rest of the fixture.
// With a byte time, the answers arrive as over a serial line: one byte per byte time, each after the one
// before it.
class SimulatedConsole {
 public:
  SimulatedConsole(serial::ScriptedBackend& backend, const std::string& path,
                   const sim::ConsoleOptions& options, clock::Duration byte_time = {})
      : backend_(backend), path_(path), session_(options) {
    backend.SetResponder(path, [this, &backend, path, byte_time](const Bytes& written) {
      sim::ConsoleEffects effects;
      session_.Feed(written, effects);
      for (const sim::ConsoleOutput& output : effects.output) {
        bytes_sent_ += output.bytes.size();
        if (byte_time == clock::Duration::zero()) {
          backend.Deliver(path, output.bytes, output.delay);
          continue;
        }
        const clock::TimePoint now = clock::Now();
        for (char byte : output.bytes) {
          line_free_ = std::max(line_free_, now + output.delay) + byte_time;
          backend.Deliver(path, Bytes(1, byte), line_free_ - now);
        }
      }
      if (effects.hang_up) {
        backend.HangUp(path);
      }
    });
  }

  ~SimulatedConsole() { backend_.SetResponder(path_, nullptr); }
  SimulatedConsole(const SimulatedConsole&) = delete;
  SimulatedConsole& operator=(const SimulatedConsole&) = delete;

  sim::ConsoleSession& session() { return session_; }
  // The bytes the console has answered with.
  std::size_t BytesSent() const { return bytes_sent_; }

 private:
  serial::ScriptedBackend& backend_;
  std::string path_;
  sim::ConsoleSession session_;
  // The writing thread's alone (one link writes to one console).
  clock::TimePoint line_free_{};
  std::size_t bytes_sent_ = 0;
};

}  // namespace kt4::tests
