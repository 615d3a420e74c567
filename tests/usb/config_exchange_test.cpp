// The configuration read's steps, the write's lines and the information queries on an open link, on
// virtual time with a scripted adapter.
#include "usb/config_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tests/usb/usb_fixture.h"

namespace kt4::tests {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

// Runs the exchanges on a link that is already open. A test scripts the replies in backend_, calls
// an exchange on link_, and then compares the bytes written, the outcome and nLinkError. That
// error number carries over from one exchange to the next, so tests set it by hand wherever the
// starting state matters.
class ConfigExchange : public UsbTest {
 protected:
  void SetUp() override {
    // The override replaces the base set-up, so it has to be called here, before the link is
    // opened.
    UsbTest::SetUp();
    OpenLink();
  }
  // The lines written, each as a whole (the exchanges write one byte per call).
  std::vector<std::string> WrittenLines() const {
    std::vector<std::string> lines;
    std::string current;
    for (char c : backend_.Written(kPort)) {
      current.push_back(c);
      if (c == '\n') {
        lines.push_back(current);
        current.clear();
      }
    }
    // Bytes after the last line feed are dropped, so a command broken off midway does not count as
    // a line.
    return lines;
  }
};

TEST_F(ConfigExchange, AReadStepWritesItsCommandAndTakesTheReplyText) {
  backend_.ReplyToLines(kPort, {"show network\r\nipaddress : 10.0.0.7\r\n#> "});
  std::string reply;
  ASSERT_TRUE(usb::UsbReadConfigStep(link_, usb::kShowNetwork, &reply));
  EXPECT_EQ(WriteCalls(), Bytewise("show network\n"));
  // The command's text stands in front of the reply, and the scripted reply repeats it, hence
  // twice. The text does not come from the bytes sent: further down only "show prof" goes out, yet
  // the result begins with "show profile".
  EXPECT_EQ(reply, "show networkshow network\r\nipaddress : 10.0.0.7\r\n#> ");
  EXPECT_EQ(link_.nLinkError, 0);

  // Drops the first step's writes, so that the comparison below sees the second command alone.
  backend_.ClearRecords(kPort);
  backend_.ReplyToLines(kPort, {"x"});
  ASSERT_TRUE(usb::UsbReadConfigStep(link_, usb::kShowProfile, &reply));
  EXPECT_EQ(WriteCalls(), Bytewise("show prof\n")) << "only nine characters of the command are written";
  EXPECT_EQ(reply, "show profilex");
}

TEST_F(ConfigExchange, AReadStepFailsOnASilentConverterAndSkipsAfterAFailure) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Three ways to fail that must look alike to the caller: false, error 1 and an untouched reply.
  // As each byte is a write call of its own, a write can also fail in the middle of a command.
  for (const Case& c : {Case{"silence", [&] { backend_.ReplyToLines(kPort, {Reply::Silence()}); }},
                        Case{"failed read", [&] { backend_.ReplyToLines(kPort, {Reply::ReadFailure()}); }},
                        Case{"failed middle byte", [&] { backend_.FailNth(kPort, Op::kWrite, 5); }}}) {
    SCOPED_TRACE(c.name);
    // Needed in each round: a step on a link that has already failed sends nothing, so without the
    // reset the later cases would pass without ever meeting their own failure.
    link_.nLinkError = 0;
    c.arrange();
    std::string reply = "untouched";
    EXPECT_FALSE(usb::UsbReadConfigStep(link_, usb::kShowEthernet, &reply));
    EXPECT_EQ(link_.nLinkError, 1);
    EXPECT_EQ(reply, "untouched");
  }
  // nLinkError is still 1 from the last case and is left so on purpose; only the records are
  // cleared, so that any byte sent by the next step would show.
  backend_.ClearRecords(kPort);
  std::string reply;
  EXPECT_FALSE(usb::UsbReadConfigStep(link_, usb::kShowNetwork, &reply));
  EXPECT_TRUE(WriteCalls().empty()) << "a step after a failure sends nothing";
}

TEST_F(ConfigExchange, AReadStepNeverTakesTheTailOfAnEarlierReply) {
  // A reply longer than the buffer: its unread tail waits in the adapter's queue.
  std::string long_reply = std::string(kUsbRxBufferSize, 'A') + "\r\nipaddress : 10.9.9.9\r\n";
  backend_.ReplyToLines(kPort, {long_reply, "show network\r\nipaddress : 10.0.0.7\r\n#> "});
  // Takes the first part of the long reply and leaves the rest, with its own ipaddress line,
  // unread in the queue.
  UsbSendCommand(link_, view_, "set network static=on\n");
  std::string reply;
  ASSERT_TRUE(usb::UsbReadConfigStep(link_, usb::kShowNetwork, &reply));
  // If the leftover bytes were taken for this reply, the address found would be 10.9.9.9.
  EXPECT_EQ(usb::ExtractNetworkField(reply, "ipaddress"), "10.0.0.7");
}

TEST_F(ConfigExchange, AReadGivesOnlyWhatTheRepliesSaid) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    bool network_read;
    // An empty optional means either that the reply held no known value or that the step was not
    // reached; profile_read tells the two apart for the profile.
    std::optional<int> dhcp, speed, profile;
    bool profile_read;
    int link_error;
  };
  // The replies answer the network, Ethernet and profile steps in that order. A speed of "10"
  // becomes index 1, while "1000" is in no list and gives no value, although the read itself
  // succeeds. In the last row the replies after the silence are never asked for.
  const Case cases[] = {
      {"every value",
       {"ipaddress : 1.2.3.4\r\ndhcp : on\r\n", "Speed : (set to 10)\r\n", "    1     ia\r\n"},
       true,
       usb::kDhcpOn,
       1,
       1,
       true,
       0},
      {"values the lists do not know",
       {"dhcp : maybe\r\n", "Speed : (set to 1000)\r\n", "    1     tcp\r\n"},
       true,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       true,
       0},
      {"a silent first step",
       {Reply::Silence(), "Speed : (set to 10)\r\n", "    1     ia\r\n"},
       false,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.nLinkError = 2;  // left by an earlier write: cleared by the read
    backend_.ClearRecords(kPort);
    backend_.ReplyToLines(kPort, c.replies);
    // The clock is virtual, so elapsed time can be compared exactly. A full read takes 5000 ms:
    // three reads of 1000 ms, which leaves 2000 ms for the two pauses.
    clock::TimePoint start = clock::Now();
    usb::ConfigRead read = usb::UsbReadConfiguration(link_);
    EXPECT_EQ(read.network_read, c.network_read);
    EXPECT_EQ(read.dhcp, c.dhcp);
    EXPECT_EQ(read.ethernet_speed, c.speed);
    EXPECT_EQ(read.profile, c.profile);
    EXPECT_EQ(read.profile_read, c.profile_read);
    EXPECT_EQ(link_.nLinkError, c.link_error);
    if (c.link_error == 0) {
      // The name is compared as a std::string because comparing two char pointers would compare
      // addresses and not text. The other successful row has no ipaddress line, so its address
      // stays empty.
      EXPECT_EQ(read.ip, c.name == std::string("every value") ? "1.2.3.4" : "");
      // Three reads of a whole second each and the two pauses between them.
      EXPECT_EQ(MillisecondsSince(start), 5000);
    } else {
      EXPECT_EQ(WrittenLines().size(), 1u) << "nothing is sent after a failed step";
    }
  }
}

TEST_F(ConfigExchange, AWriteSendsItsLinesAndStopsAfterARefusal) {
  usb::ConfigSelection selection{"10.0.0.7", "255.0.0.0", "10.0.0.1", usb::kDhcpOff, 1, 4};
  // The replies answer the address, mask and gateway lines in turn. The third contains "error",
  // and the user is shown the text from that word on, without "Syntax" before it.
  backend_.ReplyToLines(kPort, {"set network ip=10.0.0.7\r\n#> ", "set network submask=255.0.0.0\r\n#> ",
                                "set network gateway=10.0.0.1\r\nSyntax error: refused\r\n#> "});
  link_.nLinkError = 2;  // left by an earlier write: does not keep this one from sending
  usb::UsbWriteConfig(link_, view_, selection);
  EXPECT_THAT(WrittenLines(), ElementsAre("set network ip=10.0.0.7\n", "set network submask=255.0.0.0\n",
                                          "set network gateway=10.0.0.1\n"));
  // A refusal by the converter leaves 2, whereas silence, in the second half of this test, leaves
  // 1.
  EXPECT_EQ(link_.nLinkError, 2);
  EXPECT_THAT(view_.messages, ElementsAre("error: refused"));

  backend_.ClearRecords(kPort);
  view_.ClearRecords();
  // The link error is still 2 from the refusal above, and the address line goes out all the same.
  // The silence then meets the mask line.
  backend_.ReplyToLines(kPort, {"ok\r\n#> ", Reply::Silence()});
  usb::UsbWriteConfig(link_, view_, selection);
  EXPECT_EQ(WrittenLines().size(), 2u) << "silence fails the submask line and nothing follows it";
  EXPECT_EQ(link_.nLinkError, 1);
}

// What each setting of a write came to, so that a failure can say exactly what reached the converter.
TEST_F(ConfigExchange, AWriteSaysWhatBecameOfEachSetting) {
  using O = usb::SettingOutcome;
  const usb::ConfigSelection fixed{"10.0.0.7", "255.0.0.0", "10.0.0.1", usb::kDhcpOff, 1, 4};
  const Bytes ok = "ok\r\n#> ";
  const Bytes refused = "....................error: invalid value\r\n#> ";
  struct Case {
    const char* name;
    usb::ConfigSelection selection;
    std::vector<Reply> replies;
    // In the order address, mask, gateway, DHCP mode, speed, profile.
    std::array<O, 6> outcomes;
    bool complete;
    bool any_written;
    // Counts lines and not settings. With DHCP off the mode takes two lines, static=on and
    // dhcp=off, so six settings make seven lines.
    std::size_t lines_sent;
  };
  usb::ConfigSelection dhcp = fixed;
  dhcp.dhcp = usb::kDhcpOn;
  // A setting is written only when all its lines are accepted: with the fifth reply refused, the
  // static line has gone through, but the DHCP mode counts as refused. A read failure gives
  // kUnconfirmed, since the line was sent and its effect is unknown. Settings left out because of
  // DHCP do not keep a write from being complete.
  const Case cases[] = {
      {"all accepted",
       fixed,
       std::vector<Reply>(7, ok),
       {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kWritten},
       true,
       true,
       7},
      {"DHCP on leaves the addresses out",
       dhcp,
       std::vector<Reply>(4, ok),
       {O::kNotPart, O::kNotPart, O::kNotPart, O::kWritten, O::kWritten, O::kWritten},
       true,
       true,
       4},
      {"the profile refused after six accepted lines",
       fixed,
       {ok, ok, ok, ok, ok, ok, refused},
       {O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kRefused},
       false,
       true,
       7},
      {"the DHCP mode refused after the static mode",
       fixed,
       {ok, ok, ok, ok, refused},
       {O::kWritten, O::kWritten, O::kWritten, O::kRefused, O::kNotSent, O::kNotSent},
       false,
       true,
       5},
      {"the first line refused",
       fixed,
       {refused},
       {O::kRefused, O::kNotSent, O::kNotSent, O::kNotSent, O::kNotSent, O::kNotSent},
       false,
       false,
       1},
      {"the link fails at the gateway",
       fixed,
       {ok, ok, Reply::ReadFailure()},
       {O::kWritten, O::kWritten, O::kUnconfirmed, O::kNotSent, O::kNotSent, O::kNotSent},
       false,
       true,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link_.nLinkError = 0;
    backend_.ClearRecords(kPort);
    backend_.ReplyToLines(kPort, c.replies);
    usb::WriteResult result = usb::UsbWriteConfig(link_, view_, c.selection);
    EXPECT_EQ(result.settings, c.outcomes);
    EXPECT_EQ(result.Complete(), c.complete);
    EXPECT_EQ(result.AnyWritten(), c.any_written);
    // A refusal or a link failure ends the write early too, but stopped is kept for a stop
    // request.
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(WrittenLines().size(), c.lines_sent);
  }
}

TEST_F(ConfigExchange, AStopRequestEndsAWriteBetweenSettingsAndAReadBetweenSteps) {
  // Has to exist before the signal is raised, as the default action of SIGINT would end the test
  // process.
  StopSignals stop;
  using O = usb::SettingOutcome;
  int answered = 0;
  backend_.SetLineResponder(kPort, [&answered](const Bytes&) -> Reply {
    // Replies one to three belong to the addresses and the fourth to static=on, so the request
    // arrives between the two lines of one setting. std::raise returns only after the handler has
    // run, so the request is already pending when this reply is delivered.
    if (++answered == 4) {
      std::raise(SIGINT);  // while the static mode is answered: its DHCP line still goes out
    }
    return Reply("ok\r\n#> ");
  });
  usb::WriteResult result =
      usb::UsbWriteConfig(link_, view_, {"10.0.0.7", "255.0.0.0", "10.0.0.1", usb::kDhcpOff, 1, 4});
  EXPECT_TRUE(result.stopped);
  // The DHCP mode is finished and counts as written; the stop takes effect before the speed.
  EXPECT_EQ(result.settings,
            (std::array<O, 6>{O::kWritten, O::kWritten, O::kWritten, O::kWritten, O::kNotSent, O::kNotSent}));
  EXPECT_THAT(WrittenLines(), ElementsAre("set network ip=10.0.0.7\n", "set network submask=255.0.0.0\n",
                                          "set network gateway=10.0.0.1\n", "set network static=on\n",
                                          "set network dhcp=off\n"));
  EXPECT_EQ(link_.nLinkError, 0) << "a stop is no link failure";

  // The stop request is still pending, so the read ends before its first step, with no byte sent
  // and no time spent.
  backend_.ClearRecords(kPort);
  clock::TimePoint start = clock::Now();
  usb::ConfigRead read = usb::UsbReadConfiguration(link_);
  EXPECT_TRUE(read.stopped);
  EXPECT_FALSE(read.network_read);
  EXPECT_THAT(backend_.WriteCalls(kPort), ::testing::IsEmpty());
  EXPECT_EQ(MillisecondsSince(start), 0) << "no pauses either";
}

class InfoQueries : public ConfigExchange {
 protected:
  bool Run(const usb::InfoQuery& query, std::vector<std::string>* lines) {
    // The query works on the handle of the link already open, and so shares its queue with
    // commands sent through link_.
    info_.handle = link_.hDevice;
    return usb::UsbRunInfoQuery(info_, query, lines);
  }
  // Lives through a whole test, so what one query leaves in its buffer is still there for the
  // next. GoogleTest builds a new fixture for each test, so nothing passes between tests.
  usb::InfoLink info_;
};

TEST_F(InfoQueries, ListTheReplyOrFailOnError) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::vector<std::string> lines;
  };
  // The echoed command is listed as a single blank, each later line gets a blank in front, and the
  // prompt is left out. The search for "Error" minds case and not word limits: "RxErrors" fails
  // the query, "no error" does not. A failed query lists nothing.
  const Case cases[] = {
      {"listed", "display device\r\nProduct: KT4\r\n#> ", true, {" ", " Product: KT4"}},
      {"lower-case error is listed", "display device\r\nno error\r\n#> ", true, {" ", " no error"}},
      {"Error inside a word", "display device\r\nRxErrors: 0\r\n#> ", false, {}},
      {"Error", "display device\r\nError: command failed\r\n#> ", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ReplyToLines(kPort, {c.reply});
    std::vector<std::string> lines;
    EXPECT_EQ(Run(usb::kInfoQueries[0], &lines), c.ok);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(InfoQueries, PauseReadAndSearchOnlyWhatThisReadDelivered) {
  // The reply has 14 + 1990 + 5 = 2009 bytes, more than the 2000 the read asks for, so the read is
  // full at once.
  backend_.ReplyToLines(kPort, {"show network\r\n" + std::string(1990, 'n') + "\r\n#> "});
  std::vector<std::string> lines;
  clock::TimePoint start = clock::Now();
  ASSERT_TRUE(Run(usb::kInfoQueries[2], &lines));
  EXPECT_EQ(WriteCalls(), Bytewise("show network\n"));
  // The read had its 2000 bytes at once: the 1200 ms pause is part of its deadline, not a wait.
  EXPECT_EQ(MillisecondsSince(start), 0);
  EXPECT_EQ(backend_.ReadCalls(kPort).back().asked, 2000u);

  // A failed query leaves "Error" in the buffer, which is never cleared; a shorter reply after it is
  // searched only as far as its own bytes go.
  backend_.ReplyToLines(
      kPort, {"display device\r\n" + std::string(100, 'x') + " Error\r\n", "display uptime\r\nUp 5 s\r\n"});
  // "Error" starts 117 bytes into this reply, while the next one is only 24 bytes long. A search
  // of the whole buffer would find the old word and fail the second query as well.
  EXPECT_FALSE(Run(usb::kInfoQueries[0], &lines));
  lines.clear();
  ASSERT_TRUE(Run(usb::kInfoQueries[3], &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{" ", " Up 5 s"}));
}

TEST_F(InfoQueries, TheTailOfAnEarlierLongReplyIsNotThisQuerysReply) {
  // The A's alone fill the receive buffer, so the line with "Error" is left over in the queue.
  // Taken for the query's own reply, it would make the query fail.
  std::string long_reply = std::string(kUsbRxBufferSize, 'A') + "\r\nError: stale\r\n";
  backend_.ReplyToLines(kPort, {long_reply, "display device\r\nProduct: KT4\r\n#> "});
  UsbSendCommand(link_, view_, "set network static=on\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(Run(usb::kInfoQueries[0], &lines));
  EXPECT_EQ(lines, (std::vector<std::string>{" ", " Product: KT4"}));
}

}  // namespace
}  // namespace kt4::tests
