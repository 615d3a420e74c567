// The scripted backend itself: lines and replies, failures on demand, records, and reads in real time.
#include "platform/serial/scripted_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "tests/support/gate.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using Op = ScriptedBackend::Op;
using Reply = ScriptedBackend::Reply;

// Drives the scripted backend through its Port interface and compares what the port returns with
// what the backend has recorded. A test scripts replies or delivers bytes, opens the port, writes
// and reads, then checks the log, the queue and the call records. The fixture publishes one
// adapter and turns virtual time on, so that timeouts and delays can be compared as exact
// durations. Two tests go back to real time, because there a second thread delivers bytes while
// the read is waiting.
constexpr const char* kPath = "/dev/ttyUSB0";

// Each test gets a fixture, and so a backend, of its own, with nothing left in its records from
// another test. The ports are locals of the test bodies and so are destroyed before backend_.
class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::UseVirtualTime(true);
    backend_.AddAdapter(kPath, "KT4 USB");
  }
  // The clock switch is not part of the fixture object and would outlive it, so it is set back
  // here. The real-time tests have turned it off already; doing so again changes nothing.
  void TearDown() override { clock::UseVirtualTime(false); }

  // True means status kOk within a second; the count in `written` is not compared with the size
  // asked for.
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
      // A timeout is no failure: it gives kOk with the bytes that came, so silence reads as "" and
      // stays distinct from this marker.
      return "<failed>";
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received));
  }

  // Opens `path`; the system error of a failed open in *error.
  std::unique_ptr<Port> Open(const std::string& path, int* error = nullptr) {
    // Takes the error when the caller does not want it, so the backend is handed a valid pointer
    // either way.
    int ignored = 0;
    return backend_.Open(path, error != nullptr ? error : &ignored);
  }

  ScriptedBackend backend_;
};

// Each finished line uses up one scripted reply. Silence is a reply too: "root" consumes it and
// reads nothing, while "exit" reads nothing because the four replies are spent.
TEST_F(Scripted, ReplyToLinesAnswersEachLineInOrderThenFallsSilent) {
  backend_.ReplyToLines(kPath, {"Login incorrect\r\nlogin: ", Reply::Silence(), "#> ", "rebooting\r\n"});
  std::unique_ptr<Port> port = Open(kPath);
  ASSERT_NE(port, nullptr);

  struct Step {
    std::vector<std::string> writes;
    std::string reply;
  };
  // The s suffix keeps the zero byte: "\0\r"s holds two bytes, whereas the bare literal would
  // convert to an empty string.
  const Step steps[] = {
      {{"\0\r"s}, "Login incorrect\r\nlogin: "},
      {{"root\0\r"s}, ""},  // silence
      {{"dbps\r"}, "#> "},
      {{"b", "o", "o", "t", " ", "a", "c", "t", "i", "o", "n", "=", "r", "\n"}, "rebooting\r\n"},
      {{"exit\0\r"s}, ""},  // the script has run out
  };
  for (const Step& step : steps) {
    for (const std::string& bytes : step.writes) {
      // The boot command goes out one byte at a time, so its reply may come only after the last
      // write, the "\n".
      ASSERT_TRUE(Write(*port, bytes));
    }
    EXPECT_EQ(Read(*port), step.reply) << "after " << step.writes.front();
  }
  EXPECT_EQ(backend_.PendingReplies(kPath), 0u);
  // 1 + 1 + 1 + 14 + 1 writes: the boot command alone makes 14 of them.
  EXPECT_EQ(backend_.WriteCalls(kPath).size(), 18u) << "one record per write call";
  EXPECT_EQ(backend_.Written(kPath), "\0\rroot\0\rdbps\rboot action=r\nexit\0\r"s);
}

TEST_F(Scripted, LinesEndAtEachCrOrLfAndMayCrossWriteCalls) {
  std::vector<std::string> lines;
  // The responder receives the line with its terminator, which is why the echo carries it back as
  // well.
  backend_.SetLineResponder(kPath, [&](const std::string& line) {
    lines.push_back(line);
    return Reply("echo " + line);
  });
  std::unique_ptr<Port> port = Open(kPath);
  for (const std::string& bytes : {"ab"s, "c\rde\n"s, "\0\r"s, "tail"s}) {
    ASSERT_TRUE(Write(*port, bytes));
  }
  // "ab" and "c\r" join into one line, and "c\rde\n" holds the end of one line and the whole of
  // the next. "tail" has no terminator, so the responder never sees it. The check comes before any
  // read: the responder has run by the time the writes return.
  EXPECT_THAT(lines, ElementsAre("abc\r", "de\n", "\0\r"s));
  // The three replies wait in the queue in order, and a single read collects them.
  EXPECT_EQ(Read(*port), "echo abc\recho de\necho \0\r"s);
}

TEST_F(Scripted, ScriptedFailuresAndDelays) {
  backend_.ReplyToLines(kPath,
                        {Reply::ReadFailure(), Reply::Data("late", 1500ms), "ok", Reply::HangUp(), "never"});
  std::unique_ptr<Port> port = Open(kPath);
  ASSERT_TRUE(Write(*port, "1\r"));
  EXPECT_EQ(Read(*port), "<failed>");
  EXPECT_EQ(Read(*port), "") << "only the next read fails";

  ASSERT_TRUE(Write(*port, "2\r"));
  // The reply falls due 1500ms after the write. The first read gives up at 1000ms with nothing;
  // the second has the four bytes at 1500ms but wants 6000, so it runs to its own timeout, at
  // 2000ms.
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

  // Ends the hang-up. The port opened before it works again without a new open, and the next line
  // gets the reply that was still pending.
  backend_.HangUp(kPath, false);
  EXPECT_TRUE(Write(*port, "6\r"));
  EXPECT_EQ(Read(*port), "never");
}

TEST_F(Scripted, FailuresOnDemandCountFromNow) {
  int error = 0;
  // Stays in force until it is called again with false, unlike FailNth, which hits a single call.
  backend_.FailAlways(kPath, Op::kOpen);
  EXPECT_EQ(Open(kPath, &error), nullptr);
  EXPECT_EQ(error, EIO) << "a failed open always names a system error";
  backend_.FailAlways(kPath, Op::kOpen, false);
  std::unique_ptr<Port> port = Open(kPath, &error);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Open(kPath, &error), nullptr) << "exclusive";
  EXPECT_EQ(error, EBUSY);
  EXPECT_EQ(Open("/dev/unknown", &error), nullptr);
  EXPECT_EQ(error, ENOENT);

  ASSERT_TRUE(Write(*port, "a"));
  // Counting starts at this call, so the "a" already written does not matter. Both counts start
  // from the same point: of "b", "c", "d", "e", the second and the third fail.
  backend_.FailNth(kPath, Op::kWrite, 2);
  backend_.FailNth(kPath, Op::kWrite, 3);
  backend_.FailAlways(kPath, Op::kSetBaudRate);
  // Without a number the very next call fails, and the one after it succeeds.
  backend_.FailNth(kPath, Op::kPurge);
  std::vector<bool> written;
  for (const char* bytes : {"b", "c", "d", "e"}) {
    written.push_back(Write(*port, bytes));
  }
  EXPECT_THAT(written, ElementsAre(true, false, false, true));
  // A refused baud rate comes back as kMismatch, while a failed purge gives kIoError; the format
  // call between them is not touched by either.
  EXPECT_EQ(port->SetBaudRate(9600), Status::kMismatch);
  EXPECT_EQ(port->SetBaudRate(9600), Status::kMismatch);
  EXPECT_EQ(port->SetFormat(LineFormat{8, StopBits::kTwo, Parity::kNone}), Status::kOk);
  EXPECT_EQ(port->Purge(true, true), Status::kIoError);
  EXPECT_EQ(port->Purge(true, false), Status::kOk);
  // Destroying the port closes it, which puts "close" at the end of the log compared below.
  port.reset();
  // Failed calls are logged as well. The number after "write" is the byte count; after "purge" it
  // is 3 for both directions and 1 for the first alone. The open of /dev/unknown does not show up,
  // since the log belongs to one path.
  EXPECT_THAT(backend_.Log(kPath),
              ElementsAre("open failed", "open", "open failed", "write 1", "write 1", "write 1 failed",
                          "write 1 failed", "write 1", "baud 9600 failed", "baud 9600 failed", "format 8N2",
                          "purge 3 failed", "purge 1", "close"));
}

// Adding an adapter at a path already in use replaces the old one. The old port object stays valid
// to call but fails, and although it still exists it does not make the new adapter busy.
TEST_F(Scripted, ReplacingAnAdapterLeavesTheOldPortDead) {
  std::unique_ptr<Port> old_port = Open(kPath);
  backend_.AddAdapter(kPath, "KT4 USB again");
  EXPECT_FALSE(Write(*old_port, "x"));
  EXPECT_EQ(Read(*old_port), "<failed>");
  std::unique_ptr<Port> port = Open(kPath);
  ASSERT_NE(port, nullptr) << "the fresh adapter is not open";
  // The log starts afresh with the new adapter: the first open and the failed write are gone.
  EXPECT_THAT(backend_.Log(kPath), ElementsAre("open"));
  EXPECT_EQ(backend_.ListAdapters(), (std::vector<AdapterInfo>{{kPath, "KT4 USB again", 0x0403, 0x6009}}));
}

// The responder runs inside Write and calls Deliver and Log. A backend that held a non-recursive
// lock during that call would hang here.
TEST_F(Scripted, AResponderMayCallTheBackendBack) {
  // Receives the bytes as written, with no line end needed, and returns nothing: its answer goes
  // through Deliver.
  backend_.SetResponder(kPath, [&](const std::string& written) {
    backend_.Deliver(kPath, "[" + written + "]");
    EXPECT_FALSE(backend_.Log(kPath).empty());
  });
  std::unique_ptr<Port> port = Open(kPath);
  ASSERT_TRUE(Write(*port, "ping"));
  // Six is the length of "[ping]", so the count ends the read.
  EXPECT_EQ(Read(*port, 6), "[ping]");
}

TEST_F(Scripted, ARealTimeReadWakesWhenItsCountArrives) {
  clock::UseVirtualTime(false);
  std::unique_ptr<Port> port = Open(kPath);
  // "ab" is short of the four bytes wanted, so the read must go on waiting; "cdef" completes them
  // and leaves "ef" queued.
  std::thread far_end([&] {
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "ab");
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "cdef");
  });
  // A read that missed the bytes would run for a minute and then come back short.
  EXPECT_EQ(Read(*port, 4, 60s), "abcd");
  // A std::thread destroyed while joinable ends the process, so the check before this line is an
  // EXPECT, which lets the test go on to the join.
  far_end.join();
  // A zero timeout takes what is queued without waiting.
  EXPECT_EQ(Read(*port, 4, 0ms), "ef");
}

// A read given reply ends returns once what has arrived ends with one of them; bytes that arrive
// together count together. Each case runs twice, with the ends and as a plain read (the count or the
// timeout), to show that only the waiting changes: whenever nothing follows the prompt, both keep the
// same bytes.
TEST_F(Scripted, AReadToAPromptReturnsWhenThePromptEndsWhatHasArrived) {
  struct Delivery {
    std::string bytes;
    // Counted from the moment of the Deliver call. Virtual time stands still between these calls,
    // so deliveries of 10ms and 25ms are complete at 25ms, not at 35ms.
    clock::Duration after;
  };
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    std::vector<std::string_view> ends;
    std::size_t count;
    clock::Duration took;
    std::string got;
    std::size_t left;    // bytes still queued afterwards
    bool same_as_plain;  // the plain read keeps the same bytes
  };
  const std::vector<std::string_view> kCommand = {"#> "};
  const std::vector<std::string_view> kLogin = {"#> ", "login: ", "password: "};
  // In "a prompt, then more in a later delivery" the read stops at 10ms and leaves the 7 bytes of
  // "Link up"; the plain read goes on to 1000ms and takes them too, hence false. In "the count
  // before the prompt" 4 of 13 bytes are taken and 9 stay.
  const Case cases[] = {
      {"a prompt ends the reply",
       {{"show network\r\nipaddress : 10.0.0.7\r\n#> ", 30ms}},
       kCommand,
       6000,
       30ms,
       "show network\r\nipaddress : 10.0.0.7\r\n#> ",
       0,
       true},
      {"there already", {{"\r\n#> ", 0ms}}, kCommand, 6000, 0ms, "\r\n#> ", 0, true},
      {"a prompt split across two deliveries",
       {{"set ethernet speed=auto\r\n#", 10ms}, {"> ", 25ms}},
       kCommand,
       6000,
       25ms,
       "set ethernet speed=auto\r\n#> ",
       0,
       true},
      {"the prompt without its blank yet",
       {{"\r\n#>", 10ms}, {" ", 40ms}},
       kCommand,
       6000,
       40ms,
       "\r\n#> ",
       0,
       true},
      {"a prompt with more behind it in the same delivery",
       {{"\r\n#> Link up", 10ms}},
       kCommand,
       6000,
       1000ms,
       "\r\n#> Link up",
       0,
       true},
      {"a prompt and more due at the same moment",
       {{"\r\n#> ", 10ms}, {"Link up", 10ms}},
       kCommand,
       6000,
       1000ms,
       "\r\n#> Link up",
       0,
       true},
      {"a prompt, then more in a later delivery",
       {{"\r\n#> ", 10ms}, {"Link up", 50ms}},
       kCommand,
       6000,
       10ms,
       "\r\n#> ",
       7,
       false},
      {"a reply that never ends",
       {{"boot action=r\r\nRebooting...\r\n", 10ms}},
       kCommand,
       6000,
       1000ms,
       "boot action=r\r\nRebooting...\r\n",
       0,
       true},
      {"silence", {}, kCommand, 6000, 1000ms, "", 0, true},
      {"a prompt after the deadline", {{"\r\n#> ", 1500ms}}, kCommand, 6000, 1000ms, "", 5, true},
      {"the count before the prompt", {{"0123456789#> ", 10ms}}, kCommand, 4, 10ms, "0123", 9, true},
      {"a login-stage prompt", {{"kt4\r\npassword: ", 5ms}}, kLogin, 6000, 5ms, "kt4\r\npassword: ", 0, true},
      {"the login prompt is no command prompt",
       {{"exit\r\n\r\nlogin: ", 5ms}},
       kCommand,
       6000,
       1000ms,
       "exit\r\n\r\nlogin: ",
       0,
       true},
      {"no ends: a plain read", {{"\r\n#> ", 10ms}}, {}, 6000, 1000ms, "\r\n#> ", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    for (bool until : {true, false}) {
      // Replacing the adapter also clears the call records, which the check for exactly one read
      // call below relies on.
      backend_.AddAdapter(kPath, "KT4 USB");  // a fresh adapter, with an empty queue
      std::unique_ptr<Port> port = Open(kPath);
      ASSERT_NE(port, nullptr);
      for (const Delivery& d : c.deliveries) {
        backend_.Deliver(kPath, d.bytes, d.after);
      }
      std::vector<std::uint8_t> buffer(c.count);
      std::size_t received = 0;
      clock::TimePoint start = clock::Now();
      ASSERT_EQ(
          port->ReadUntil(buffer.data(), c.count, 1000ms, until ? ReplyEnds(c.ends) : ReplyEnds(), &received),
          Status::kOk);
      std::string got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received));
      // The second pass only keeps its bytes for the comparison after the loop; duration and
      // leftovers are expected values of the pass with ends.
      if (!until) {
        plain = got;
        continue;
      }
      EXPECT_EQ(clock::Now() - start, c.took);
      EXPECT_EQ(got, c.got);
      EXPECT_EQ(backend_.Queued(kPath), c.left);
      ASSERT_EQ(backend_.ReadCalls(kPath).size(), 1u);
      EXPECT_EQ(backend_.ReadCalls(kPath)[0].ends, std::vector<std::string>(c.ends.begin(), c.ends.end()));
      EXPECT_EQ(backend_.Log(kPath).back(),
                "read " + std::to_string(c.count) + ": " + std::to_string(received));
    }
    EXPECT_EQ(plain == c.got, c.same_as_plain) << "plain read: " << plain;
  }
}

TEST_F(Scripted, ARealTimeReadWakesWhenThePromptArrives) {
  clock::UseVirtualTime(false);
  std::unique_ptr<Port> port = Open(kPath);
  std::thread far_end([&] {
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "show prof\r\n#");
    std::this_thread::sleep_for(20ms);
    backend_.Deliver(kPath, "> ");
  });
  // The prompt arrives in two parts, "#" and then "> ", so the end has to be matched against all
  // that has arrived, not against the latest delivery.
  const std::string_view ends[] = {"#> "};
  std::vector<std::uint8_t> buffer(6000);
  std::size_t received = 0;
  // A read that missed the prompt would run for a minute and then come back short.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port->ReadUntil(buffer.data(), buffer.size(), 60s, ends, &received), Status::kOk);
  // The 6000 bytes are never reached, so only the prompt or the 60s timeout can end the read;
  // staying under 10s rules out the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  far_end.join();
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received)),
            "show prof\r\n#> ");
}

// The clock stays virtual here, so 200 reads that each run to a one-second timeout do not take 200
// seconds.
TEST_F(Scripted, AWorkerExchangesWhileTheTestInspects) {
  backend_.SetLineResponder(kPath, [](const std::string&) { return Reply("#> "); });
  std::unique_ptr<Port> port = Open(kPath);
  constexpr int kRounds = 200;
  std::atomic<int> good_replies{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      // A failed write skips the read, so the number of read calls checked at the end also shows
      // that no write failed.
      if (Write(*port, "\0\r"s) && Read(*port) == "#> ") {
        ++good_replies;
      }
    }
    done = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + tests::kLivenessLimit;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    (void)backend_.WriteCalls(kPath);
    (void)backend_.Log(kPath);
    (void)backend_.Queued(kPath);
    // Gives the worker a chance to run between two rounds of inspection.
    std::this_thread::yield();
  }
  if (!done) {
    // The worker is stuck (a lock the inspection took and never gave back, say) and may not be left
    // behind: the process ends with the failure.
    ADD_FAILURE() << "the worker's exchanges did not end while the test inspected the backend";
    std::abort();
  }
  worker.join();
  EXPECT_EQ(good_replies, kRounds);
  EXPECT_EQ(backend_.ReadCalls(kPath).size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace kt4::serial
