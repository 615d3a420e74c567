// Shared by the USB link's tests: a fixture with a scripted adapter library on virtual time, the console
// traffic that an exchange logs, and a simulated console wired to a scripted adapter that delivers its
// output in chosen pieces at chosen moments.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/serial/adapter_list.h"
#include "platform/serial/scripted_backend.h"
#include "res/resource.h"
#include "res/strings.h"
#include "sim/console_session.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"

namespace kt4::tests {

using Bytes = serial::ScriptedBackend::Bytes;
using Reply = serial::ScriptedBackend::Reply;
using Op = serial::ScriptedBackend::Op;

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

  // Attaches the converter's adapter, lists it and opens the link, then forgets what that recorded. The
  // console is taken to stand at its command prompt, as after a login.
  void OpenLink() {
    backend_.AddAdapter(kPort, kPortDescription);
    ASSERT_EQ(UsbListDevices(link_), std::vector<std::string>{kPortEntry});
    ASSERT_EQ(UsbOpenSelectedDevice(link_, kPortEntry), FT_OK);
    ASSERT_NE(link_.hDevice, 0u);
    ASSERT_TRUE(backend_.IsOpen(kPort));
    link_.console = ConsoleState::kCommandPrompt;
    backend_.ClearRecords(kPort);
    log_.clear();
  }

  // Hooks that keep the traffic in log_ (and stop when `stop` says so).
  usb::ConsoleHooks Hooks() {
    usb::ConsoleHooks hooks;
    hooks.log = [this](const usb::ConsoleTraffic& traffic) { log_.push_back(traffic); };
    hooks.stop = [this] { return stop_ && stop_(); };
    return hooks;
  }
  usb::ConsoleExchange Exchange() { return usb::ConsoleExchange(link_, Hooks()); }

  // Every text that reached the log, and the received ones joined (a password split between two replies
  // shows only there).
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const usb::ConsoleTraffic& traffic : log_) {
      texts.push_back(traffic.text);
    }
    return texts;
  }
  std::string ReceivedLog() const {
    std::string joined;
    for (const usb::ConsoleTraffic& traffic : log_) {
      if (traffic.kind == usb::ConsoleTraffic::Kind::kReceived) {
        joined += traffic.text;
      }
    }
    return joined;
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
  UsbLink link_;  // after the backend: it closes its adapter before the backend goes
  std::vector<usb::ConsoleTraffic> log_;
  std::function<bool()> stop_;
};

// How a console's output reaches the program: in pieces of `piece` bytes (0: each output as the console
// made it), `gap` apart, or one byte per `byte_time` as over a serial line.
struct Delivery {
  std::size_t piece = 0;
  clock::Duration gap{};
  clock::Duration byte_time{};
};

// The simulator's console behind a scripted adapter: what the program writes is typed into it, and what
// it answers arrives in the adapter's receive queue, as `delivery` cuts and times it. Runs on virtual
// time like the rest of the fixture; output never overtakes output made before it.
class SimulatedConsole {
 public:
  SimulatedConsole(serial::ScriptedBackend& backend, const std::string& path,
                   const sim::ConsoleOptions& options, clock::Duration byte_time = {})
      : SimulatedConsole(backend, path, options, Delivery{0, {}, byte_time}) {}
  SimulatedConsole(serial::ScriptedBackend& backend, const std::string& path,
                   const sim::ConsoleOptions& options, Delivery delivery)
      : backend_(backend), path_(path), session_(options) {
    backend.SetResponder(path, [this, &backend, path, delivery](const Bytes& written) {
      if (on_written_) {
        on_written_(written);
      }
      sim::ConsoleEffects effects;
      session_.Feed(written, effects);
      const clock::TimePoint now = clock::Now();
      for (const sim::ConsoleOutput& output : effects.output) {
        bytes_sent_ += output.bytes.size();
        output_ += output.bytes;
        const std::size_t piece = delivery.byte_time > clock::Duration::zero()
                                      ? 1
                                      : (delivery.piece == 0 ? output.bytes.size() : delivery.piece);
        const clock::Duration step =
            delivery.byte_time > clock::Duration::zero() ? delivery.byte_time : delivery.gap;
        // The first piece one step after what went before it, or at once on an idle line.
        line_free_ = std::max(line_free_, now + output.delay);
        for (std::size_t at = 0; at < output.bytes.size(); at += piece) {
          line_free_ += at == 0 && step == clock::Duration::zero() ? clock::Duration::zero() : step;
          backend.Deliver(path, output.bytes.substr(at, piece), line_free_ - now);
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
  // The bytes the console has answered with, and all of them in order.
  std::size_t BytesSent() const { return bytes_sent_; }
  const std::string& Output() const { return output_; }
  // Called with each write call's bytes before the console takes them, on the writing thread (a test
  // looks at what stands elsewhere at that moment). Set while nothing writes.
  void OnWritten(std::function<void(const Bytes&)> observer) { on_written_ = std::move(observer); }

 private:
  serial::ScriptedBackend& backend_;
  std::string path_;
  sim::ConsoleSession session_;
  // The writing thread's alone (one link writes to one console).
  clock::TimePoint line_free_{};
  std::size_t bytes_sent_ = 0;
  std::string output_;
  std::function<void(const Bytes&)> on_written_;
};

}  // namespace kt4::tests
