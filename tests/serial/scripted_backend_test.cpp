// The scripted backend itself: lines and replies, failures on demand, records, and reads in real time.
#include "platform/serial/scripted_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using Op = ScriptedBackend::Op;
using Reply = ScriptedBackend::Reply;

constexpr const char* kPath = "/dev/ttyUSB0";

class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::UseVirtualTime(true);
    backend_.AddAdapter(kPath, "KT4 USB");
  }
  void TearDown() override { clock::UseVirtualTime(false); }

  static bool Write(Port& port, const std::string& bytes) {
    std::size_t written = 0;
    return port.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 1000ms, &written) ==
           Status::kOk;
  }
  // A read as the console exchange makes it: 6000 bytes within a second. "<failed>" on failure.
  static std::string Read(Port& port, std::size_t count = 6000, clock::Duration timeout = 1000ms) {
    std::vector<std::uint8_t> buffer(count);
    std::size_t received = 0;
    if (port.Read(buffer.data(), count, timeout, &received) != Status::kOk) {
      return "<failed>";
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received));
  }

  ScriptedBackend backend_;
};

TEST_F(Scripted, ReplyToLinesAnswersEachLineInOrderThenFallsSilent) {
  backend_.ReplyToLines(kPath, {"Login incorrect\r\nlogin: ", Reply::Silence(), "#> ", "rebooting\r\n"});
  std::unique_ptr<Port> port = backend_.Open(kPath);
  ASSERT_NE(port, nullptr);

  struct Step {
    std::vector<std::string> writes;
    std::string reply;
  };
  const Step steps[] = {
      {{"\0\r"s}, "Login incorrect\r\nlogin: "},
      {{"root\0\r"s}, ""},  // silence
      {{"dbps\r"}, "#> "},
      {{"b", "o", "o", "t", " ", "a", "c", "t", "i", "o", "n", "=", "r", "\n"}, "rebooting\r\n"},
      {{"exit\0\r"s}, ""},  // the script has run out
  };
  for (const Step& step : steps) {
    for (const std::string& bytes : step.writes) {
      ASSERT_TRUE(Write(*port, bytes));
    }
    EXPECT_EQ(Read(*port), step.reply) << "after " << step.writes.front();
  }
  EXPECT_EQ(backend_.PendingReplies(kPath), 0u);
  EXPECT_EQ(backend_.WriteCalls(kPath).size(), 18u) << "one record per write call";
  EXPECT_EQ(backend_.Written(kPath), "\0\rroot\0\rdbps\rboot action=r\nexit\0\r"s);
}

TEST_F(Scripted, LinesEndAtEachCrOrLfAndMayCrossWriteCalls) {
  std::vector<std::string> lines;
  backend_.SetLineResponder(kPath, [&](const std::string& line) {
    lines.push_back(line);
    return Reply("echo " + line);
  });
  std::unique_ptr<Port> port = backend_.Open(kPath);
  for (const std::string& bytes : {"ab"s, "c\rde\n"s, "\0\r"s, "tail"s}) {
    ASSERT_TRUE(Write(*port, bytes));
  }
  EXPECT_THAT(lines, ElementsAre("abc\r", "de\n", "\0\r"s));
  EXPECT_EQ(Read(*port), "echo abc\recho de\necho \0\r"s);
}

TEST_F(Scripted, ScriptedFailuresAndDelays) {
  backend_.ReplyToLines(kPath,
                        {Reply::ReadFailure(), Reply::Data("late", 1500ms), "ok", Reply::HangUp(), "never"});
  std::unique_ptr<Port> port = backend_.Open(kPath);
  ASSERT_TRUE(Write(*port, "1\r"));
  EXPECT_EQ(Read(*port), "<failed>");
  EXPECT_EQ(Read(*port), "") << "only the next read fails";

  ASSERT_TRUE(Write(*port, "2\r"));
  clock::TimePoint start = clock::Now();
  EXPECT_EQ(Read(*port), "");
  EXPECT_EQ(Read(*port), "late");
  EXPECT_EQ(clock::Now() - start, 2000ms);

  ASSERT_TRUE(Write(*port, "3\r"));
  EXPECT_EQ(Read(*port), "ok");
  ASSERT_TRUE(Write(*port, "4\r"));
  EXPECT_EQ(Read(*port), "<failed>");
  EXPECT_FALSE(Write(*port, "5\r"));
  EXPECT_EQ(backend_.PendingReplies(kPath), 1u) << "a write after the hang-up reaches no one";

  backend_.HangUp(kPath, false);
  EXPECT_TRUE(Write(*port, "6\r"));
  EXPECT_EQ(Read(*port), "never");
}

TEST_F(Scripted, FailuresOnDemandCountFromNow) {
  backend_.FailAlways(kPath, Op::kOpen);
  EXPECT_EQ(backend_.Open(kPath), nullptr);
  backend_.FailAlways(kPath, Op::kOpen, false);
  std::unique_ptr<Port> port = backend_.Open(kPath);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(backend_.Open(kPath), nullptr) << "exclusive";
  EXPECT_EQ(backend_.Open("/dev/unknown"), nullptr);

  ASSERT_TRUE(Write(*port, "a"));
  backend_.FailNth(kPath, Op::kWrite, 2);
  backend_.FailNth(kPath, Op::kWrite, 3);
  backend_.FailAlways(kPath, Op::kSetBaudRate);
  backend_.FailNth(kPath, Op::kPurge);
  std::vector<bool> written;
  for (const char* bytes : {"b", "c", "d", "e"}) {
    written.push_back(Write(*port, bytes));
  }
  EXPECT_THAT(written, ElementsAre(true, false, false, true));
  EXPECT_EQ(port->SetBaudRate(9600), Status::kMismatch);
  EXPECT_EQ(port->SetBaudRate(9600), Status::kMismatch);
  EXPECT_EQ(port->SetFormat(LineFormat{8, StopBits::kTwo, Parity::kNone}), Status::kOk);
  EXPECT_EQ(port->Purge(true, true), Status::kIoError);
  EXPECT_EQ(port->Purge(true, false), Status::kOk);
  port.reset();
  EXPECT_THAT(backend_.Log(kPath),
              ElementsAre("open failed", "open", "open failed", "write 1", "write 1", "write 1 failed",
                          "write 1 failed", "write 1", "baud 9600 failed", "baud 9600 failed", "format 8N2",
                          "purge 3 failed", "purge 1", "close"));
}

TEST_F(Scripted, ReplacingAnAdapterLeavesTheOldPortDead) {
  std::unique_ptr<Port> old_port = backend_.Open(kPath);
  backend_.AddAdapter(kPath, "KT4 USB again");
  EXPECT_FALSE(Write(*old_port, "x"));
  EXPECT_EQ(Read(*old_port), "<failed>");
  std::unique_ptr<Port> port = backend_.Open(kPath);
  ASSERT_NE(port, nullptr) << "the fresh adapter is not open";
  EXPECT_THAT(backend_.Log(kPath), ElementsAre("open"));
  EXPECT_EQ(backend_.ListAdapters(), (std::vector<AdapterInfo>{{kPath, "KT4 USB again", 0x0403, 0x6009}}));
}

TEST_F(Scripted, AResponderMayCallTheBackendBack) {
  backend_.SetResponder(kPath, [&](const std::string& written) {
    backend_.Deliver(kPath, "[" + written + "]");
    EXPECT_FALSE(backend_.Log(kPath).empty());
  });
  std::unique_ptr<Port> port = backend_.Open(kPath);
  ASSERT_TRUE(Write(*port, "ping"));
  EXPECT_EQ(Read(*port, 6), "[ping]");
}

TEST_F(Scripted, ARealTimeReadWakesWhenItsCountArrives) {
  clock::UseVirtualTime(false);
  std::unique_ptr<Port> port = backend_.Open(kPath);
  std::thread far_end([&] {
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "ab");
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "cdef");
  });
  // A read that missed the bytes would run for a minute and then come back short.
  EXPECT_EQ(Read(*port, 4, 60s), "abcd");
  far_end.join();
  EXPECT_EQ(Read(*port, 4, 0ms), "ef");
}

TEST_F(Scripted, AWorkerExchangesWhileTheTestInspects) {
  backend_.SetLineResponder(kPath, [](const std::string&) { return Reply("#> "); });
  std::unique_ptr<Port> port = backend_.Open(kPath);
  constexpr int kRounds = 200;
  std::atomic<int> good_replies{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (Write(*port, "\0\r"s) && Read(*port) == "#> ") {
        ++good_replies;
      }
    }
    done = true;
  });
  while (!done) {
    (void)backend_.WriteCalls(kPath);
    (void)backend_.Log(kPath);
    (void)backend_.Queued(kPath);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(good_replies, kRounds);
  EXPECT_EQ(backend_.ReadCalls(kPath).size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace kt4::serial
