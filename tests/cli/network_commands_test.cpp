// kt4ctl's network commands in-process against simulated converters on 127.0.0.1. Searches run on real
// time (the search worker waits in real time), with --expect ending them as soon as every converter
// answered and a generous --wait as the liveness limit. Waits that are counted (a silent converter, the
// polls after a reboot) run on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include "platform/base/clock.h"
#include "sim/discovery_responder.h"
#include "tests/cli/cli_test.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kPassword = "tajne-haslo";

class NetworkCommandsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    responder_.reset();
    clock::UseVirtualTime(false);
  }

  void Start(std::vector<sim::Converter> converters) {
    for (sim::Converter& converter : converters) {
      converter.password = kPassword;
    }
    responder_ = StartSimulator(std::move(converters));
  }

  // The command with the options every test gives: loopback only, the password from a file.
  CliRun Run(std::vector<std::string> args, bool with_password = false) {
    args.insert(args.begin() + 1, {"--interface", "127.0.0.1"});
    if (with_password) {
      args.insert(args.end(), {"--password-file", password_file_});
    }
    return RunKt4ctl(args);
  }

  static std::string Mac(const sim::Converter& converter) { return sim::FormatMac(converter.mac); }

  ScratchDir dir_;
  const std::string password_file_ = dir_.Write("password", std::string(kPassword) + "\n");
  std::unique_ptr<sim::DiscoveryResponder> responder_;
};

TEST_F(NetworkCommandsTest, SearchListsTwentyConvertersAsJsonLines) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(20);
  Start(converters);
  CliRun run = Run({"search", "--json", "--expect", "20", "--wait", "60"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 20u);
  for (const sim::Converter& converter : converters) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.find("\"mac\":\"" + Mac(converter) + "\"") != std::string::npos;
                            }),
              1)
        << Mac(converter);
  }
  const std::string first = "{\"ip\":\"" + sim::FormatIpv4(converters[0].ip) + "\",\"mac\":\"" +
                            Mac(converters[0]) + "\",\"name\":\"kt4-0001\",\"model\":\"Digi Connect ME\"," +
                            "\"firmware\":\"" + converters[0].firmware +
                            "\",\"dhcp\":false,\"interface\":\"127.0.0.1\"}";
  EXPECT_THAT(lines, testing::Contains(first));
  EXPECT_EQ(run.err, "");
}

TEST_F(NetworkCommandsTest, SearchTableAndCsvAndConvertersThatShareAnAddress) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  converters[0].network_name = "hala \"B\", rozdzielnia";
  converters[1].network_name = "esc\x1b]0;pwned\x07";
  converters[2].ip = converters[0].ip;
  converters[2].dhcp = true;
  Start(converters);

  CliRun table = Run({"search", "--expect", "3", "--wait", "60"});
  ASSERT_EQ(table.status, 0) << testing::PrintToString(table);
  std::vector<std::string> lines = Lines(table.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], testing::MatchesRegex("IP ADDRESS +MAC +NAME +MODEL +FIRMWARE +DHCP +INTERFACE"));
  EXPECT_THAT(table.out, AllOf(HasSubstr("esc?]0;pwned?"), Not(HasSubstr("\x1b"))));
  EXPECT_THAT(table.out, testing::ContainsRegex(Mac(converters[2]) + " .* on +127\\.0\\.0\\.1"));
  // Two converters with one address are named, with both MACs; the third is not.
  EXPECT_THAT(table.err,
              AllOf(HasSubstr("2 converters report the IP address " + sim::FormatIpv4(converters[0].ip)),
                    HasSubstr(Mac(converters[0])), HasSubstr(Mac(converters[2])),
                    Not(HasSubstr(Mac(converters[1])))));

  CliRun csv = Run({"search", "--csv", "--expect", "3", "--wait", "60"});
  ASSERT_EQ(csv.status, 0) << testing::PrintToString(csv);
  lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ip,mac,name,model,firmware,dhcp,interface");
  EXPECT_THAT(csv.out, HasSubstr(Mac(converters[0]) + ",\"hala \"\"B\"\", rozdzielnia\",Digi Connect ME,"));
}

TEST_F(NetworkCommandsTest, ASearchThatHearsNothingSaysWhyOnStandardError) {
  Start(sim::GenerateConverters(2));
  responder_->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
  clock::UseVirtualTime(true);
  for (const char* format : {"--json", "--csv"}) {
    CliRun run = Run({"search", "--wait", "2", format});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, std::string(format) == "--csv" ? "ip,mac,name,model,firmware,dhcp,interface\n" : "");
    EXPECT_THAT(run.err, AllOf(HasSubstr("no converter answered within 2 s"), HasSubstr("firewall"),
                               HasSubstr("from UDP port 2362 to the\n    port the request left from"),
                               HasSubstr("went out on 127.0.0.1"), HasSubstr("--interface")));
  }
  ASSERT_TRUE(responder_->WaitForRequests(2, 10s));
  EXPECT_EQ(responder_->RequestCount(), 2u) << "one request per search";
}

TEST_F(NetworkCommandsTest, FewerThanExpectedIsAFailure) {
  Start(sim::GenerateConverters(2));
  clock::UseVirtualTime(true);
  // The wait ends on the virtual clock whatever the replies do: the status depends only on the count.
  CliRun run = Run({"search", "--json", "--expect", "3", "--wait", "1"});
  EXPECT_EQ(run.status, 2);
  // How many of the two answered before the virtual second ran out is not the point.
  EXPECT_THAT(run.err, HasSubstr("answered within 1 s"));
}

TEST_F(NetworkCommandsTest, InfoShowsOneConverterOrSaysItIsSilent) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  converters[1].domain = "zaklad.local";
  Start(converters);
  clock::UseVirtualTime(true);

  CliRun table = Run({"info", Mac(converters[1])});
  ASSERT_EQ(table.status, 0) << testing::PrintToString(table);
  EXPECT_THAT(Lines(table.out), testing::IsSupersetOf(std::vector<std::string>{
                                    "MAC address:       " + Mac(converters[1]),
                                    "IP address:        " + sim::FormatIpv4(converters[1].ip),
                                    "Domain:            zaklad.local", "RealPort TCP port: 771",
                                    "Interface:         127.0.0.1"}));

  CliRun json = Run({"info", "00-40-9D-3A-00-02", "--json"});  // the other notation, upper case
  ASSERT_EQ(json.status, 0) << testing::PrintToString(json);
  EXPECT_THAT(json.out, AllOf(testing::StartsWith("{\"mac\":\"" + Mac(converters[1]) + "\""),
                              HasSubstr("\"dhcp\":false"), HasSubstr("\"realport_port\":771"),
                              HasSubstr("\"serial_ports\":1,")));
  EXPECT_EQ(Lines(json.out).size(), 1u);

  const clock::TimePoint started = clock::Now();
  CliRun silent = Run({"info", "00:40:9d:ff:00:01"});
  EXPECT_EQ(silent.status, 2);
  EXPECT_EQ(silent.out, "");
  EXPECT_THAT(silent.err, HasSubstr("00:40:9d:ff:00:01 did not answer within 7.5 s"));
  EXPECT_EQ(clock::Now() - started, 7500ms);
}

TEST_F(NetworkCommandsTest, SetStaticAndDhcpOrTheConvertersRefusal) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  converters[1].dhcp = true;
  Start(converters);
  clock::UseVirtualTime(true);

  CliRun done = Run({"set", Mac(converters[0]), "--ip", "192.168.5.20", "--mask", "255.255.255.0",
                     "--gateway", "192.168.5.1"},
                    true);
  EXPECT_EQ(done.status, 0) << testing::PrintToString(done);
  EXPECT_THAT(done.out, HasSubstr("static 192.168.5.20 mask 255.255.255.0 gateway 192.168.5.1 set"));
  sim::Converter changed = *responder_->FindConverter(converters[0].mac);
  EXPECT_EQ(sim::FormatIpv4(changed.ip), "192.168.5.20");
  EXPECT_EQ(sim::FormatIpv4(changed.netmask), "255.255.255.0");
  EXPECT_EQ(sim::FormatIpv4(changed.gateway), "192.168.5.1");

  // No gateway given: 0.0.0.0, as a blank gateway field of the window sends.
  EXPECT_EQ(Run({"set", Mac(converters[1]), "--ip", "10.1.1.1", "--mask", "255.0.0.0"}, true).status, 0);
  EXPECT_EQ(responder_->FindConverter(converters[1].mac)->gateway, 0u);
  EXPECT_EQ(Run({"set", Mac(converters[0]), "--dhcp"}, true).status, 0);
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);

  const std::string wrong = dir_.Write("wrong", "nie to hasło\n");
  CliRun refused =
      RunKt4ctl({"set", Mac(converters[1]), "--dhcp", "--interface", "127.0.0.1", "--password-file", wrong});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, HasSubstr("refused by the converter: Authentication Failure (error 1)"));
  EXPECT_FALSE(responder_->FindConverter(converters[1].mac)->dhcp);
  for (const CliRun& run : {done, refused}) {
    EXPECT_THAT(run.out + run.err, AllOf(Not(HasSubstr("nie to hasło")), Not(HasSubstr("tajne"))));
  }

  responder_->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
  CliRun silent = Run({"set", Mac(converters[0]), "--dhcp"}, true);
  EXPECT_EQ(silent.status, 2);
  EXPECT_THAT(silent.err, AllOf(HasSubstr(Mac(converters[0]) + " did not answer."), HasSubstr("firewall")));
}

TEST_F(NetworkCommandsTest, RebootWaitFollowsTheConverterAsTheRestartDialogDoes) {
  const sim::Converter converter = sim::GenerateConverters(1)[0];
  Start({converter});
  clock::UseVirtualTime(true);
  struct Case {
    sim::RebootSilence silence;
    int status;
    int queries;             // after the reboot request
    clock::Duration waited;  // from the reboot request to the end
  };
  const Case cases[] = {
      {{0s, 0}, 0, 1, 0s},                          // answers the first query at once
      {{0s, 12}, 0, 13, 12 * 7500ms + 12 * 500ms},  // twelve queries pass unanswered: ready after 12 pauses
      {{0s, 40}, 0, 41, 40 * 7500ms + 40 * 500ms},  // the 40th poll is the last chance
      {{0s, 41}, 2, 41, 41 * 7500ms + 40 * 500ms},  // 327.5 s, then the wait is over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silence.requests);
    responder_->SetRebootSilence(c.silence);
    responder_->ClearRequests();
    const clock::TimePoint started = clock::Now();
    CliRun run = Run({"reboot", Mac(converter), "--wait"}, true);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    EXPECT_EQ(responder_->RequestCount(), static_cast<std::size_t>(c.queries) + 1);
    EXPECT_EQ(clock::Now() - started, c.waited);
    EXPECT_THAT(run.out, HasSubstr(Mac(converter) + ": restarting\n"));
    if (c.status == 0) {
      EXPECT_THAT(run.out, HasSubstr(": answering again"));
    } else {
      EXPECT_THAT(run.err, HasSubstr("did not answer again after 41 queries"));
    }
  }

  responder_->ClearRequests();
  CliRun no_wait = Run({"reboot", Mac(converter)}, true);
  EXPECT_EQ(no_wait.status, 0);
  EXPECT_EQ(responder_->RequestCount(), 1u) << "without --wait nothing follows the reboot request";
}

TEST_F(NetworkCommandsTest, ApplySetsFiveConvertersAndALaterSearchShowsTheirAddresses) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(20);
  Start(converters);
  std::string csv = "mac,mode,ip,mask,gateway\n";
  for (int i = 0; i < 5; ++i) {
    csv += Mac(converters[static_cast<std::size_t>(i)]) + ",static,192.168.9." + std::to_string(100 + i) +
           ",255.255.255.0,192.168.9.1\r\n";  // line ends of a file from Windows
  }
  csv += "00:40:9d:zz:00:01,static,192.168.9.1,255.255.255.0,\n";
  const std::string file = dir_.Write("sites.csv", csv);

  CliRun run = Run({"apply", file}, true);
  EXPECT_EQ(run.status, 64) << "five done, one malformed row\n" << testing::PrintToString(run);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  EXPECT_THAT(lines[0], testing::MatchesRegex("LINE +MAC +MODE +RESULT +MESSAGE"));
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(
        lines[static_cast<std::size_t>(i) + 1],
        testing::MatchesRegex(std::to_string(i + 2) + " +" + Mac(converters[static_cast<std::size_t>(i)]) +
                              " +static +done +192\\.168\\.9\\." + std::to_string(100 + i) + " .*"));
  }
  EXPECT_THAT(lines[6],
              testing::MatchesRegex("7 +00:40:9d:zz:00:01 +static +invalid +not a MAC address: .*"));

  CliRun search = Run({"search", "--csv", "--expect", "20", "--wait", "60"});
  ASSERT_EQ(search.status, 0) << testing::PrintToString(search);
  for (int i = 0; i < 20; ++i) {
    const sim::Converter& converter = converters[static_cast<std::size_t>(i)];
    std::string ip = i < 5 ? "192.168.9." + std::to_string(100 + i) : sim::FormatIpv4(converter.ip);
    EXPECT_THAT(search.out, HasSubstr(ip + "," + Mac(converter) + ",")) << i;
  }
}

TEST_F(NetworkCommandsTest, ApplyGoesOnAfterEveryKindOfFailedRow) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  Start(converters);
  sim::Converter other = converters[2];
  other.password = "inne";
  responder_->ReplaceConverter(other);
  clock::UseVirtualTime(true);
  const std::string file =
      dir_.Write("rows.csv",
                 "# hala A\n" + Mac(converters[0]) + ",DHCP,,,\n"         // no header: a row
                     + "\n00:40:9d:ff:ff:01,static,10.0.0.5,255.0.0.0\n"  // nobody answers
                     + Mac(converters[2]) + ",static,10.0.0.6,255.0.0.0,10.0.0.1\n" + Mac(converters[1]) +
                     ",bootp,,,\n" + Mac(converters[1]) + ",dhcp,10.0.0.7,,\n" + Mac(converters[1]) +
                     ",static,10.0.0.8\n" + "\"" + Mac(converters[1]) +
                     "\", \"static\" ,10.0.0.9,255.0.0.0,\n" + "ff:ff:ff:ff:ff:ff,dhcp\n");
  CliRun run = Run({"apply", file, "--json"}, true);
  EXPECT_EQ(run.status, 2) << "a converter that did not answer is the worst outcome";
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  const std::string expected[] = {
      R"({"line":2,"mac":")" + Mac(converters[0]) + R"(","mode":"dhcp","result":"done","message":""})",
      R"({"line":4,"mac":"00:40:9d:ff:ff:01","mode":"static","result":"no-reply","message":"no reply from 00:40:9d:ff:ff:01"})",
      R"({"line":5,"mac":")" + Mac(converters[2]) +
          R"x(","mode":"static","result":"refused","message":"refused by the converter: Authentication Failure (error 1)"})x",
      R"({"line":6,"mac":")" + Mac(converters[1]) +
          R"(","mode":"bootp","result":"invalid","message":"mode is static or dhcp, not \"bootp\""})",
      R"({"line":7,"mac":")" + Mac(converters[1]) +
          R"(","mode":"dhcp","result":"invalid","message":"mode dhcp takes no addresses"})",
      R"({"line":8,"mac":")" + Mac(converters[1]) +
          R"(","mode":"static","result":"invalid","message":"mask missing"})",
      R"({"line":9,"mac":")" + Mac(converters[1]) +
          R"(","mode":"static","result":"done","message":"10.0.0.9 mask 255.0.0.0 gateway 0.0.0.0"})",
      R"({"line":10,"mac":"ff:ff:ff:ff:ff:ff","mode":"dhcp","result":"invalid","message":"ff:ff:ff:ff:ff:ff means every converter"})",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i]);
  }
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[1].mac)->ip), "10.0.0.9");
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[2].mac)->ip),
            sim::FormatIpv4(converters[2].ip));
}

TEST_F(NetworkCommandsTest, ApplyRefusesFilesItCannotUse) {
  Start(sim::GenerateConverters(1));
  struct Case {
    std::string file;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {dir_.Path("missing.csv"), 64, "cannot read"},
      {dir_.Write("empty.csv", ""), 64, "holds no rows"},
      {dir_.Write("header.csv", "mac,mode,ip,mask,gateway\n\n# nothing yet\n"), 64, "holds no rows"},
      {dir_.Write("big.csv", std::string(5 * 1024 * 1024, '#')), 64, "not a list of converters"},
  };
  for (const Case& c : cases) {
    CliRun run = Run({"apply", c.file}, true);
    EXPECT_EQ(run.status, c.status) << c.file;
    EXPECT_THAT(run.err, HasSubstr(c.message));
  }
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

TEST_F(NetworkCommandsTest, UsageErrorsSendNothing) {
  const sim::Converter converter = sim::GenerateConverters(1)[0];
  Start({converter});
  const std::string mac = Mac(converter);
  const std::vector<std::vector<std::string>> cases = {
      {"search", "--wait", "0"},
      {"search", "--wait", "soon"},
      {"search", "--json", "--csv"},
      {"search", "--expect", "0"},
      {"search", "extra"},
      {"search", "--interface", "eth0"},
      {"info"},
      {"info", "00:40:9d"},
      {"info", "ff:ff:ff:ff:ff:ff"},
      {"set", mac},
      {"set", mac, "--dhcp", "--ip", "10.0.0.1"},
      {"set", mac, "--ip", "10.0.0.1"},
      {"set", mac, "--ip", "10.0.0.300", "--mask", "255.0.0.0"},
      {"set", mac, "--dhcp", "--password", "tajne"},
      {"reboot", mac, mac},
      {"reboot", mac, "--password-file", dir_.Path("no-such-file")},
      {"apply"},
      {"bogus"},
      {},
  };
  for (const auto& args : cases) {
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(args);
    EXPECT_THAT(run.err, Not(IsEmpty()));
    EXPECT_THAT(run.err, Not(HasSubstr("tajne")));
  }
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

TEST_F(NetworkCommandsTest, EveryCommandHasItsHelpAndTheToolItsVersion) {
  for (const char* command : {"search", "info", "set", "reboot", "apply", "usb", "--help"}) {
    CliRun run = RunKt4ctl({command, "--help"});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_THAT(run.out, HasSubstr("Usage: kt4ctl " + std::string(command[0] == '-' ? "COMMAND" : command)));
    // The statuses a help promises are the tool's four, and 128 + N after a stop by signal N.
    const std::size_t exit_status = run.out.find("Exit status:");
    ASSERT_NE(exit_status, std::string::npos) << command;
    const std::string promised = run.out.substr(exit_status);
    const std::regex number("[0-9]+");
    for (auto found = std::sregex_iterator(promised.begin(), promised.end(), number);
         found != std::sregex_iterator(); ++found) {
      EXPECT_THAT(found->str(), testing::AnyOf("0", "1", "2", "64", "128")) << command << ": " << promised;
    }
  }
  CliRun version = RunKt4ctl({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kt4ctl ") + KT4_VERSION + "\n");
}

}  // namespace
}  // namespace kt4::tests
