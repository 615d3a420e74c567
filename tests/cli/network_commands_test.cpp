// kt4ctl's network commands in-process against simulated converters on 127.0.0.1. Waits that are counted
// (a search's, a silent converter, the polls after a reboot) run on virtual time; tests on real time end
// their searches with --expect as soon as every converter answered, a generous --wait being the liveness
// limit.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

#include "addp/addp.h"
#include "addp/batch.h"
#include "cli/apply_file.h"
#include "cli/format.h"
#include "journal/entry.h"
#include "journal/journal.h"
#include "platform/net/udp.h"

#include "platform/base/clock.h"
#include "platform/base/cp1250.h"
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

  void Start(std::vector<sim::Converter> converters, bool shared_macs = false) {
    for (sim::Converter& converter : converters) {
      converter.password = kPassword;
    }
    responder_ = StartSimulator(std::move(converters), shared_macs);
  }

  // The command with the options every test gives: loopback only, the password from a file.
  CliRun Run(std::vector<std::string> args, bool with_password = false) {
    args.insert(args.begin() + 1, {"--interface", "127.0.0.1"});
    if (with_password) {
      args.insert(args.end(), {"--password-file", password_file_});
    }
    return RunKt4ctl(args);
  }

  // As Start, with `log` called for every event of the simulator (on its thread): a request as it arrives.
  void StartLogged(std::vector<sim::Converter> converters, std::function<void(const std::string&)> log) {
    for (sim::Converter& converter : converters) {
      converter.password = kPassword;
    }
    PinDiscoveryToLoopback();
    sim::ResponderOptions options;
    options.port = 0;
    options.converters = std::move(converters);
    options.reboot_silence = {clock::Duration::zero(), 0};
    options.log = std::move(log);
    responder_ = std::make_unique<sim::DiscoveryResponder>(std::move(options));
    std::string error;
    ASSERT_TRUE(responder_->Start(&error)) << error;
    UseDiscoveryPort(responder_->Port());
  }

  static std::string Mac(const sim::Converter& converter) { return sim::FormatMac(converter.mac); }

  // A site file for these converters: the even ones on DHCP, the odd ones on static addresses in 10.20/16.
  static std::string SiteCsv(const std::vector<sim::Converter>& converters) {
    std::string csv = "mac,mode,ip,mask,gateway\n";
    for (std::size_t i = 0; i < converters.size(); ++i) {
      csv +=
          Mac(converters[i]) + (i % 2 == 0 ? ",dhcp\n"
                                           : ",static,10.20." + std::to_string(i / 250) + "." +
                                                 std::to_string(i % 250 + 1) + ",255.255.0.0,10.20.0.254\n");
    }
    return csv;
  }

  // The requests that reached the simulator for one converter each, by MAC, as their types in arrival
  // order (3 static configuration, 7 DHCP, 5 reboot, 1 a query): what a run sent besides its searches.
  std::map<std::string, std::vector<int>> SentToConverters() const {
    std::map<std::string, std::vector<int>> sent;
    for (const sim::ReceivedRequest& request : responder_->Requests()) {
      if (request.well_formed && request.target != sim::Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) {
        sent[sim::FormatMac(request.target)].push_back(request.type);
      }
    }
    return sent;
  }
  // Discovery requests for every converter: one per search and interface.
  std::size_t Searches() const {
    const std::vector<sim::ReceivedRequest> requests = responder_->Requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& request) {
      return request.type == 1 && request.target == sim::Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    }));
  }

  // A search whose standard output is held back while its converters answer in bursts (defined with
  // HeldOutput below).
  struct HeldSearch {
    int status = -1;
    std::string out;
    std::string err;
    bool drained = false;
  };
  HeldSearch SearchHeldBack(std::size_t converters, const cli::Args& args,
                            std::optional<clock::Duration> taken_at);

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
  const std::string first = "{\"mac\":\"" + Mac(converters[0]) + "\",\"mode\":\"static\",\"ip\":\"" +
                            sim::FormatIpv4(converters[0].ip) +
                            "\",\"mask\":\"255.255.0.0\",\"gateway\":\"10.10.0.1\",\"name\":\"kt4-0001\","
                            "\"model\":\"Digi Connect ME\",\"firmware\":\"" +
                            converters[0].firmware + "\",\"interface\":\"127.0.0.1\"}";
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
  EXPECT_THAT(lines[0], testing::MatchesRegex(
                            "MAC +MODE +IP ADDRESS +MASK +GATEWAY +NAME +MODEL +FIRMWARE +INTERFACE"));
  EXPECT_THAT(table.out, AllOf(HasSubstr("esc?]0;pwned?"), Not(HasSubstr("\x1b"))));
  EXPECT_THAT(table.out,
              testing::ContainsRegex(Mac(converters[2]) + " +dhcp +10\\.10\\.0\\.10 +255\\.255\\.0\\.0 "
                                                          "+10\\.10\\.0\\.1 .* 127\\.0\\.0\\.1"));
  // Two converters with one address are named, with both MACs; the third is not.
  EXPECT_THAT(table.err,
              AllOf(HasSubstr("2 converters report the IP address " + sim::FormatIpv4(converters[0].ip)),
                    HasSubstr(Mac(converters[0])), HasSubstr(Mac(converters[2])),
                    Not(HasSubstr(Mac(converters[1])))));

  CliRun csv = Run({"search", "--csv", "--expect", "3", "--wait", "60"});
  ASSERT_EQ(csv.status, 0) << testing::PrintToString(csv);
  lines = Lines(csv.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "mac,mode,ip,mask,gateway,name,model,firmware,interface");
  EXPECT_THAT(csv.out, HasSubstr(Mac(converters[0]) +
                                 ",static,10.10.0.10,255.255.0.0,10.10.0.1,\"hala \"\"B\"\", rozdzielnia\","
                                 "Digi Connect ME,"));
}

TEST_F(NetworkCommandsTest, ASearchThatHearsNothingSaysWhyOnStandardError) {
  Start(sim::GenerateConverters(2));
  responder_->InjectFault({sim::FaultKind::kDrop, std::nullopt, {}});
  clock::UseVirtualTime(true);
  for (const char* format : {"--json", "--csv"}) {
    CliRun run = Run({"search", "--wait", "2", format});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, std::string(format) == "--csv"
                           ? "mac,mode,ip,mask,gateway,name,model,firmware,interface\n"
                           : "");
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
    clock::Duration waited;  // from the first request to the end
  };
  // The query before the reboot waits kTwinWait past its answer for a second converter with the MAC; the
  // reboot follows, and then the following.
  const Case cases[] = {
      {{0s, 0}, 0, 1, addp::kTwinWait},                               // answers the first query at once
      {{0s, 12}, 0, 13, addp::kTwinWait + 12 * 7500ms + 12 * 500ms},  // twelve queries pass unanswered
      {{0s, 40}, 0, 41, addp::kTwinWait + 40 * 7500ms + 40 * 500ms},  // the 40th poll is the last chance
      {{0s, 41}, 2, 41, addp::kTwinWait + 41 * 7500ms + 40 * 500ms},  // 327.5 s, then the wait is over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silence.requests);
    responder_->SetRebootSilence(c.silence);
    responder_->ClearRequests();
    const clock::TimePoint started = clock::Now();
    CliRun run = Run({"reboot", Mac(converter), "--wait"}, true);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    EXPECT_EQ(responder_->RequestCount(), static_cast<std::size_t>(c.queries) + 2);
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
  EXPECT_EQ(responder_->RequestCount(), 2u) << "without --wait nothing follows the query and the reboot";
}

TEST_F(NetworkCommandsTest, ApplySetsFiveConvertersAndALaterSearchShowsTheirAddresses) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(20);
  Start(converters);
  std::string csv = "mac,mode,ip,mask,gateway\n";
  for (int i = 0; i < 5; ++i) {
    csv += Mac(converters[static_cast<std::size_t>(i)]) + ",static,192.168.9." + std::to_string(100 + i) +
           ",255.255.255.0,192.168.9.1\r\n";  // line ends of a file from Windows
  }
  const std::string file = dir_.Write("sites.csv", csv);

  CliRun run = Run({"apply", file}, true);
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 6u) << run.out;
  EXPECT_THAT(lines[0], testing::MatchesRegex("LINE +MAC +MODE +RESULT +MESSAGE"));
  std::sort(lines.begin() + 1, lines.end());  // rows come as the converters answer; their lines are 2 to 6
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(
        lines[static_cast<std::size_t>(i) + 1],
        testing::MatchesRegex(std::to_string(i + 2) + " +" + Mac(converters[static_cast<std::size_t>(i)]) +
                              " +static +done +192\\.168\\.9\\." + std::to_string(100 + i) + " .*"));
  }

  CliRun search = Run({"search", "--csv", "--expect", "20", "--wait", "60"});
  ASSERT_EQ(search.status, 0) << testing::PrintToString(search);
  for (int i = 0; i < 20; ++i) {
    const sim::Converter& converter = converters[static_cast<std::size_t>(i)];
    std::string ip = i < 5 ? "192.168.9." + std::to_string(100 + i) : sim::FormatIpv4(converter.ip);
    EXPECT_THAT(search.out, HasSubstr(Mac(converter) + ",static," + ip + ",")) << i;
  }
}

TEST_F(NetworkCommandsTest, ApplyGoesOnAfterEveryKindOfFailedConverter) {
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
                     + Mac(converters[2]) + ",static,10.0.0.6,255.0.0.0,10.0.0.1\n" + "\"" +
                     Mac(converters[1]) + "\", \"static\" ,10.0.0.9,255.0.0.0,\n");
  const clock::TimePoint started = clock::Now();
  CliRun run = Run({"apply", file, "--json"}, true);
  EXPECT_EQ(run.status, 2) << "a converter that was not found is the worst outcome";
  EXPECT_EQ(clock::Now() - started, 3s) << "the search's wait for the converter that is not there";
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  const std::string expected[] = {
      R"({"line":4,"mac":"00:40:9d:ff:ff:01","mode":"static","result":"not found","message":"no converter with this MAC answered the search","current":null,"new":"static 10.0.0.5 mask 255.0.0.0 gateway 0.0.0.0"})",
      R"({"line":2,"mac":")" + Mac(converters[0]) +
          R"(","mode":"dhcp","result":"done","message":"","current":"static 10.10.0.10 mask 255.255.0.0 gateway 10.10.0.1","new":"dhcp"})",
      R"({"line":5,"mac":")" + Mac(converters[2]) +
          R"x(","mode":"static","result":"refused","message":"refused by the converter: Authentication Failure (error 1)","current":"static 10.10.0.12 mask 255.255.0.0 gateway 10.10.0.1","new":"static 10.0.0.6 mask 255.0.0.0 gateway 10.0.0.1"})x",
      R"({"line":6,"mac":")" + Mac(converters[1]) +
          R"(","mode":"static","result":"done","message":"10.0.0.9 mask 255.0.0.0 gateway 0.0.0.0","current":"static 10.10.0.11 mask 255.255.0.0 gateway 10.10.0.1","new":"static 10.0.0.9 mask 255.0.0.0 gateway 0.0.0.0"})",
  };
  // The row that needs no request comes at once; each sent row as its converter finishes.
  EXPECT_THAT(lines, testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(lines.front(), expected[0]);
  EXPECT_EQ(run.err, "kt4ctl apply: 4 rows: 2 done, 1 refused, 1 not found\n");
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[1].mac)->ip), "10.0.0.9");
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[2].mac)->ip),
            sim::FormatIpv4(converters[2].ip));
  for (const sim::ReceivedRequest& request : responder_->Requests()) {
    EXPECT_NE(sim::FormatMac(request.target), "00:40:9d:ff:ff:01")
        << "nothing is sent to a converter not found";
  }
}

// A row whose MAC cannot be a converter's still names it in its result, as the file gives it, in every
// output; a field that is no MAC at all names none.
TEST_F(NetworkCommandsTest, ApplyNamesAnUnusableMacAsTheFileGivesIt) {
  Start(sim::GenerateConverters(1));
  const std::string file = dir_.Write("site.csv",
                                      "mac,mode\n01-00-5E-00-05-80,dhcp\n00:00:00:00:00:00,dhcp\n"
                                      "FF:FF:FF:FF:FF:FF,dhcp\nzz,dhcp\n");
  const CliRun json = RunKt4ctl({"apply", file, "--interface", "127.0.0.1", "--json"});
  EXPECT_EQ(json.status, 64) << testing::PrintToString(json);
  const CliRun csv = RunKt4ctl({"apply", file, "--interface", "127.0.0.1", "--csv"});
  EXPECT_EQ(csv.status, 64) << testing::PrintToString(csv);
  EXPECT_THAT(Lines(json.out),
              testing::ElementsAre(testing::StartsWith(R"({"line":2,"mac":"01-00-5E-00-05-80",)"),
                                   testing::StartsWith(R"({"line":3,"mac":"00:00:00:00:00:00",)"),
                                   testing::StartsWith(R"({"line":4,"mac":"FF:FF:FF:FF:FF:FF",)"),
                                   testing::StartsWith(R"({"line":5,"mac":null,)")));
  EXPECT_THAT(Lines(csv.out), testing::ElementsAre(testing::StartsWith("line,mac,"),
                                                   testing::StartsWith("2,01-00-5E-00-05-80,,invalid,"),
                                                   testing::StartsWith("3,00:00:00:00:00:00,,invalid,"),
                                                   testing::StartsWith("4,FF:FF:FF:FF:FF:FF,,invalid,"),
                                                   testing::StartsWith("5,,,invalid,")));
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

// One bad row keeps the whole list from the converters: each is named with its line, the field and the
// value, the password is not asked for, and nothing is sent.
TEST_F(NetworkCommandsTest, ApplyChecksTheWholeFileFirstAndSendsNothingWhenARowIsInvalid) {
  const sim::Converter converter = sim::GenerateConverters(1)[0];
  Start({converter});
  const std::string mac = Mac(converter);
  struct Case {
    std::string row;
    std::string why;
  };
  const Case cases[] = {
      {"00:40:9d:zz:00:01,static,192.168.9.1,255.255.255.0,",
       R"(mac: not a MAC address: "00:40:9d:zz:00:01")"},
      {",static,10.0.0.5,255.0.0.0", "mac missing"},
      {"ff:ff:ff:ff:ff:ff,dhcp", "mac: ff:ff:ff:ff:ff:ff means every converter"},
      {"00:00:00:00:00:00,dhcp", "mac: 00:00:00:00:00:00 is no device's address"},
      {"01:00:5e:00:05:80,dhcp", "mac: 01:00:5e:00:05:80 is a multicast address"},
      {mac + ",bootp,,,", R"(mode: static or dhcp, not "bootp")"},
      {mac + ",,10.0.0.5,255.0.0.0", "mode missing (static or dhcp)"},
      {mac + ",static,10.0.0.8", "mask missing"},
      {mac + ",static,,255.0.0.0", "ip missing"},
      {mac + ",static,010.0.0.2,255.0.0.0,", R"(ip: not an IPv4 address: "010.0.0.2")"},
      {mac + ",static,10.0.0.2,255.255.255.0,10.0.0.300", R"(gateway: not an IPv4 address: "10.0.0.300")"},
      {mac + ",static,10.0.0.2,255.0.0.0\r", R"(mask: not an IPv4 address: "255.0.0.0\u000d")"},
      // Past the header's last column: the row's columns have moved (an unquoted comma in a value).
      {mac + ",static,10.0.0.2,255.0.0.0,,more", R"("more" in field 6, past the header's 5 columns)"},
      {"\"" + mac + "\"x,static,10.0.0.2", R"(a quote is not closed, or text follows a closing quote: "\")"},
      // Rows that are read whole name converters of their own: a MAC on two rows is an invalid row too.
      {"00:40:9d:3a:01:01,static,0.0.0.0,255.0.0.0,", "ip 0.0.0.0: 0.0.0.0 is not a device address"},
      {"00:40:9d:3a:01:02,static,10.0.0.5,255.0.255.0,", "mask 255.0.255.0: the mask is not contiguous"},
      {"00:40:9d:3a:01:03,static,10.0.0.5,255.255.255.0,10.0.1.1",
       "gateway 10.0.1.1: the gateway is outside the address's subnet"},
      // A quote never closed takes the rest of the file into its field, as RFC 4180 reads it: last here.
      {"\"" + mac + ",static,10.0.0.2", "a quote is not closed"},
  };
  std::string csv = "mac,mode,ip,mask,gateway\n" + mac + ",static,10.0.0.9,255.0.0.0,\n";
  for (const Case& c : cases) {
    csv += c.row + "\r\n";
  }
  const std::string file = dir_.Write("site.csv", csv);
  // A password file that does not exist: reading it would be a message of its own.
  const CliRun run = RunKt4ctl(
      {"apply", file, "--interface", "127.0.0.1", "--password-file", dir_.Path("no-such-password-file")});
  EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
  // Standard output has the invalid rows as result lines, in the file's order; the valid row, none.
  const std::vector<std::string> results = Lines(run.out);
  ASSERT_EQ(results.size(), std::size(cases) + 1) << run.out;
  EXPECT_THAT(results[0], testing::MatchesRegex("LINE +MAC +MODE +RESULT +MESSAGE"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(results[i + 1], testing::MatchesRegex(std::to_string(i + 3) + " .* invalid +.*")) << i;
  }
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), std::size(cases) + 2) << run.err;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(lines[i], testing::StartsWith("kt4ctl apply: " + file + " line " + std::to_string(i + 3) +
                                              ": " + cases[i].why));
  }
  EXPECT_EQ(lines[std::size(cases)], "kt4ctl apply: --force sends addresses that break these rules anyway");
  EXPECT_EQ(lines.back(), "kt4ctl apply: " + std::to_string(std::size(cases)) + " of " +
                              std::to_string(std::size(cases) + 1) + " rows are invalid; nothing was sent");
  EXPECT_THAT(run.err, Not(HasSubstr("password")));
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

TEST_F(NetworkCommandsTest, ApplyForceSendsAddressesThatBreakTheRulesAndNothingElse) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string breaks = Mac(converters[0]) + ",static,10.0.0.0,255.255.255.0,\n";
  const std::string file = dir_.Write("force.csv", breaks + Mac(converters[1]) + ",dhcp\n");
  CliRun forced = Run({"apply", file, "--force", "--csv"}, true);
  EXPECT_EQ(forced.status, 0) << testing::PrintToString(forced);
  EXPECT_EQ(forced.err, "kt4ctl apply: warning: " + file +
                            " line 1: ip 10.0.0.0: it is the subnet's own network address, "
                            "not a device's\n");
  EXPECT_EQ(Lines(forced.out).size(), 3u) << forced.out;
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[0].mac)->ip), "10.0.0.0");
  EXPECT_TRUE(responder_->FindConverter(converters[1].mac)->dhcp);

  // A malformed row is refused with --force too.
  responder_->ClearRequests();
  const std::string malformed =
      dir_.Write("malformed.csv", breaks + Mac(converters[1]) + ",static,10.0.0.1\n");
  CliRun refused = Run({"apply", malformed, "--force"}, true);
  EXPECT_EQ(refused.status, 64);
  EXPECT_THAT(refused.err, HasSubstr(malformed + " line 2: mask missing"));
  EXPECT_EQ(responder_->RequestCount(), 0u);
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

// Settings with which the converter could not be reached are refused before the password is read or
// anything is sent, naming the option, the value and the rule; --force sends them anyway.
TEST_F(NetworkCommandsTest, SetRefusesUnusableAddressesUnlessForced) {
  sim::Converter converter = sim::GenerateConverters(1)[0];
  converter.password = kPassword;
  Start({converter});
  clock::UseVirtualTime(true);
  const std::string mac = Mac(converter);
  struct Case {
    std::vector<std::string> addresses;
    std::vector<std::string> why;
  };
  const Case cases[] = {
      {{"--ip", "0.0.0.0", "--mask", "255.0.0.0"}, {"--ip 0.0.0.0: 0.0.0.0 is not a device address"}},
      {{"--ip", "255.255.255.255", "--mask", "255.255.255.0"},
       {"--ip 255.255.255.255: 255.255.255.255 is the broadcast address"}},
      {{"--ip", "127.0.0.5", "--mask", "255.0.0.0"},
       {"--ip 127.0.0.5: addresses in 127.0.0.0/8 are loopback addresses (they never leave the device "
        "itself)"}},
      {{"--ip", "224.0.5.128", "--mask", "255.255.255.0"},
       {"--ip 224.0.5.128: addresses in 224.0.0.0/3 are multicast or reserved"}},
      {{"--ip", "192.168.1.0", "--mask", "255.255.255.0"},
       {"--ip 192.168.1.0: it is the subnet's own network address, not a device's"}},
      {{"--ip", "192.168.1.255", "--mask", "255.255.255.0", "--gateway", "192.168.1.255"},
       {"--ip 192.168.1.255: it is the subnet's broadcast address",
        "--gateway 192.168.1.255: the gateway is the address itself"}},
      {{"--ip", "192.168.1.10", "--mask", "0.0.0.0"}, {"--mask 0.0.0.0: the mask 0.0.0.0 makes no subnet"}},
      {{"--ip", "192.168.1.10", "--mask", "255.255.0.255"},
       {"--mask 255.255.0.255: the mask is not contiguous (its ones must all come before its zeros)"}},
      {{"--ip", "192.168.1.10", "--mask", "255.255.255.0", "--gateway", "192.168.2.1"},
       {"--gateway 192.168.2.1: the gateway is outside the address's subnet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.addresses));
    std::vector<std::string> args = {
        "set", mac, "--interface", "127.0.0.1", "--password-file", dir_.Path("no-such-password-file")};
    args.insert(args.end(), c.addresses.begin(), c.addresses.end());
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    std::string expected;
    for (const std::string& why : c.why) {
      expected += "kt4ctl set: " + why + "\n";
    }
    expected +=
        "kt4ctl set: the converter would not be reachable with these settings; nothing was sent (--force "
        "sends "
        "them anyway)\n";
    EXPECT_EQ(run.err, expected) << "refused before the password file is read";
    EXPECT_EQ(responder_->RequestCount(), 0u);

    args = {"set", mac, "--force"};
    args.insert(args.end(), c.addresses.begin(), c.addresses.end());
    CliRun forced = Run(args, true);
    EXPECT_EQ(forced.status, 0) << testing::PrintToString(forced);
    for (const std::string& why : c.why) {
      EXPECT_THAT(forced.err, HasSubstr("kt4ctl set: warning: " + why + "\n"));
    }
    EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converter.mac)->ip), c.addresses[1]);
    responder_->ReplaceConverter(converter);
    responder_->ClearRequests();
  }
}

// Records every interface the discovery client opens a socket on, and refuses all but 127.0.0.1: a
// wrong reading of the interfaces then shows as a recorded address, and still sends nothing elsewhere.
class SocketGuardScope {
 public:
  SocketGuardScope() {
    Opened().clear();
    net::SetSocketGuard(Record);
  }
  ~SocketGuardScope() { net::SetSocketGuard(nullptr); }
  static std::vector<std::string>& Opened() {
    static std::vector<std::string> opened;
    return opened;
  }

 private:
  static bool Record(net::Ipv4 local) {
    const std::string address = net::FormatIpv4(local);
    std::lock_guard lock(mutex_);
    Opened().push_back(address);
    return address == "127.0.0.1";
  }
  static inline std::mutex mutex_;
};

TEST_F(NetworkCommandsTest, TheInterfaceVariableIsCheckedAndNeverLeadsElsewhere) {
  const sim::Converter converter = sim::GenerateConverters(1)[0];
  Start({converter});
  struct Case {
    const char* value;
    int status;
    std::vector<std::string> err;  // parts of standard error, in order
    bool searched;                 // on 127.0.0.1
  };
  const Case cases[] = {
      // Spaces used to be dropped inside an entry: this was read as 127.0.0.10.
      {"127.0.0.1 0",
       64,
       {"KT4_ADDP_INTERFACES: \"127.0.0.1 0\" is not one IPv4 address; skipped",
        "KT4_ADDP_INTERFACES=\"127.0.0.1 0\" names no usable IPv4 address: nothing is searched"},
       false},
      {"", 64, {"KT4_ADDP_INTERFACES: set but names no address: nothing is searched"}, false},
      {" , ", 64, {"KT4_ADDP_INTERFACES: set but names no address: nothing is searched"}, false},
      {"eth0",
       64,
       {"\"eth0\" is not one IPv4 address; skipped", "KT4_ADDP_INTERFACES=\"eth0\" names no usable"},
       false},
      // 192.0.2.0/24 is set aside for documentation: no computer has it.
      {"192.0.2.1",
       64,
       {"KT4_ADDP_INTERFACES: 192.0.2.1: Cannot assign requested address; skipped", "names no usable"},
       false},
      {" 127.0.0.1\t, 010.1.1.1", 0, {"\"010.1.1.1\" is not one IPv4 address; skipped"}, true},
      {"192.0.2.1,127.0.0.1", 0, {"192.0.2.1: Cannot assign requested address; skipped"}, true},
      // Addresses that no interface has, though a socket may be bound to some of them.
      {"0.0.0.0",
       64,
       {"KT4_ADDP_INTERFACES: 0.0.0.0: the unspecified address is no interface's own", "names no usable"},
       false},
      {"255.255.255.255", 64, {"255.255.255.255: the broadcast address is no interface's own"}, false},
      {"224.0.5.128", 64, {"224.0.5.128: a multicast address (224.0.0.0/4) is no interface's own"}, false},
      {"240.0.0.1", 64, {"240.0.0.1: a reserved address (240.0.0.0/4) is no interface's own"}, false},
      {"0.0.0.0,127.0.0.1", 0, {"0.0.0.0: the unspecified address is no interface's own"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("KT4_ADDP_INTERFACES=") + c.value);
    ::setenv("KT4_ADDP_INTERFACES", c.value, 1);
    responder_->ClearRequests();
    SocketGuardScope guard;
    CliRun run = RunKt4ctl({"search", "--json", "--expect", "1", "--wait", "60"});
    ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    std::size_t at = 0;
    for (const std::string& part : c.err) {
      at = run.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n" << run.err;
    }
    EXPECT_THAT(run.err, Not(HasSubstr("no IPv4 interface is up")));
    EXPECT_THAT(run.err, Not(HasSubstr("the request went out on")));
    const std::vector<std::string> loopback(c.searched ? 1 : 0, "127.0.0.1");
    EXPECT_EQ(SocketGuardScope::Opened(), loopback) << "no socket on any other interface";
    EXPECT_EQ(responder_->RequestCount(), c.searched ? 1u : 0u);
  }

  // --interface is read as strictly, and must be an address of this computer.
  responder_->ClearRequests();
  SocketGuardScope guard;
  CliRun run = RunKt4ctl({"search", "--interface", "192.0.2.1", "--wait", "60"});
  EXPECT_EQ(run.status, 64);
  EXPECT_THAT(run.err, HasSubstr("kt4ctl search: --interface 192.0.2.1: Cannot assign requested address"));
  run = RunKt4ctl({"info", Mac(converter), "--interface", "127.0.0.1 0"});
  EXPECT_EQ(run.status, 64);
  EXPECT_THAT(run.err, HasSubstr(R"(--interface: not an IPv4 address: "127.0.0.1 0")"));
  const std::pair<const char*, const char*> unusable[] = {
      {"0.0.0.0", "the unspecified address is no interface's own (the requests would leave from 0.0.0.0)"},
      {"255.255.255.255", "the broadcast address is no interface's own"},
      {"224.0.5.128", "a multicast address (224.0.0.0/4) is no interface's own"},
      {"240.0.0.1", "a reserved address (240.0.0.0/4) is no interface's own"},
  };
  for (const auto& [address, why] : unusable) {
    run = RunKt4ctl({"search", "--interface", address, "--wait", "60"});
    EXPECT_EQ(run.status, 64) << address;
    EXPECT_THAT(run.err, HasSubstr(std::string("kt4ctl search: --interface ") + address + ": " + why));
  }
  EXPECT_TRUE(SocketGuardScope::Opened().empty());
  EXPECT_EQ(responder_->RequestCount(), 0u);
}

// A site of a thousand converters, a hundred of them switched off, every row sent (--resend: no search
// first): every row is sent at once, so the silent ones cost one wait of 7.5 s together, not 100 of them.
// One row per converter, each with its line, and the worst status.
TEST_F(NetworkCommandsTest, ApplyOfAThousandRowsWithAHundredSilentCostsOneWait) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(1000);
  for (std::size_t i = 900; i < converters.size(); ++i) {
    converters[i].switched_off = true;
  }
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string file = dir_.Write("site.csv", SiteCsv(converters));
  const clock::TimePoint started = clock::Now();
  CliRun run = Run({"apply", file, "--json", "--resend"}, true);
  EXPECT_EQ(clock::Now() - started, 7500ms);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(responder_->RequestCount(), 1000u) << "one request per row, and no search";
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1000u);
  std::set<std::string> rows;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        line, match, std::regex(R"x(\{"line":(\d+),"mac":"([0-9a-f:]+)",.*"result":"([a-z-]+)".*)x")))
        << line;
    const std::size_t index = std::stoul(match[1].str()) - 2;
    ASSERT_LT(index, converters.size());
    EXPECT_EQ(match[2].str(), Mac(converters[index]));
    EXPECT_EQ(match[3].str(), index < 900 ? "done" : "no-reply") << line;
    rows.insert(match[1].str());
  }
  EXPECT_EQ(rows.size(), 1000u) << "every row once";
  EXPECT_EQ(run.err,
            "kt4ctl apply: --resend makes no search, so the journal records no previous settings for these "
            "changes, and kt4ctl undo cannot put them back\n"
            "kt4ctl apply: 1000 rows: 900 done, 100 no-reply\n");
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[1].mac)->ip), "10.20.0.2");
  EXPECT_FALSE(responder_->FindConverter(converters[900].mac)->dhcp) << "switched off: unchanged";
}

// The same site with its search first: a request to each converter whose row differs, and none lost to
// a burst of a thousand replies. When this computer's receive buffer cannot hold them all (a stock
// kernel's net.core.rmem_max), the search runs to its wait and the converters it did not hear are then
// asked for one by one: none of them is called not found.
TEST_F(NetworkCommandsTest, ApplyOfAThousandRowsFindsEveryConverter) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(1000);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string file = dir_.Write("site.csv", SiteCsv(converters));
  const clock::TimePoint started = clock::Now();
  CliRun run = Run({"apply", file, "--json"}, true);
  const clock::Duration elapsed = clock::Now() - started;
  // After the last converter of the file answered, kTwinWait for a second one with its MAC; when replies
  // were lost (a stock kernel's receive buffer), the search's wait, and then every converter asked one by
  // one.
  EXPECT_EQ(run.status, 0) << run.err;
  if (run.err.empty()) {
    EXPECT_EQ(elapsed, addp::kTwinWait) << std::chrono::duration<double>(elapsed).count() << " s";
  } else {
    EXPECT_GT(elapsed, 3s) << std::chrono::duration<double>(elapsed).count() << " s";
    EXPECT_THAT(run.err, HasSubstr("kt4ctl apply: 1000 of the 1000 converters asked one by one answered\n"));
  }
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 1000u);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, HasSubstr(R"("result":"done")"));
  }
  std::size_t configured = 0;
  for (const auto& [mac, types] : SentToConverters()) {
    EXPECT_EQ(std::count_if(types.begin(), types.end(), [](int type) { return type == 3 || type == 7; }), 1)
        << mac;
    configured += 1;
  }
  EXPECT_EQ(configured, 1000u);
  EXPECT_EQ(Searches(), 1u);
}

// What apply's search counts on to ask again: every reply is either heard or counted as dropped, by the
// kernel (a receive buffer that holds only a handful of them) or for want of room in memory (here 16).
TEST_F(NetworkCommandsTest, ASiteSearchCountsTheRepliesTheKernelDropped) {
  Start(sim::GenerateConverters(200));
  // Held back, the replies come as one burst.
  responder_->SetReplyDelay(100ms);
  clock::UseVirtualTime(true);
  AddpContext* context = AddpInit(kAddpMagic);
  ASSERT_NE(context, nullptr);
  for (const addp::SiteSearchOptions& options :
       {addp::SiteSearchOptions{}, addp::SiteSearchOptions{4096, 0}, addp::SiteSearchOptions{0, 16}}) {
    SCOPED_TRACE(testing::Message() << options.receive_buffer_bytes << " " << options.queue_capacity);
    std::set<std::string> heard;
    const addp::SiteSearchSummary summary = addp::SearchSite(
        context, 1s,
        [&](const AddpDevice& device) {
          heard.insert(AddpFormatMac(device.mac));
          return heard.size() < 200;
        },
        {}, options);
    EXPECT_TRUE(summary.searched);
    EXPECT_FALSE(summary.stopped);
    EXPECT_EQ(heard.size() + summary.dropped, 200u);
    if (options.queue_capacity > 0) {
      // The burst comes while the search's own thread lets the simulator send it: 16 wait for it.
      EXPECT_GT(summary.dropped, 0u);
    }
  }
  AddpFree(context);
}

// info, set and reboot with several MACs: one row per converter, the worst status, and the time of the
// slowest converter, not of all of them together.
TEST_F(NetworkCommandsTest, SeveralConvertersAtOnceOneRowEach) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(4);
  Start(converters);
  sim::Converter other_password = converters[1];
  other_password.password = "inne";
  responder_->ReplaceConverter(other_password);
  responder_->SetSwitchedOff(converters[2].mac, true);
  clock::UseVirtualTime(true);
  const std::string answering = Mac(converters[0]), refusing = Mac(converters[1]),
                    silent = Mac(converters[2]), fourth = Mac(converters[3]);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::string> results;  // MAC -> result
    clock::Duration waited;
    std::string summary;
  };
  // An answer waits kTwinWait for a second converter with its MAC; a silent converter's 7.5 s cover that.
  // set asks each converter for its settings first (for the journal of changes), all at once, and its
  // request's answer waits again: its waits come twice. reboot's query comes first too, and its answer
  // alone waits; a converter silent to it gets no reboot request.
  const Case cases[] = {
      {{"info", answering, fourth}, 0, {{answering, "done"}, {fourth, "done"}}, addp::kTwinWait, ""},
      {{"info", answering, silent, fourth},
       2,
       {{answering, "done"}, {silent, "no-reply"}, {fourth, "done"}},
       7500ms,
       "kt4ctl info: 3 converters: 2 done, 1 no-reply\n"},
      {{"set", answering, fourth, "--dhcp"}, 0, {{answering, "done"}, {fourth, "done"}}, addp::kTwinWait, ""},
      {{"set", answering, refusing, "--dhcp"},
       1,
       {{answering, "done"}, {refusing, "refused"}},
       addp::kTwinWait,
       "kt4ctl set: 2 converters: 1 done, 1 refused\n"},
      {{"set", refusing, silent, answering, "--dhcp"},
       2,
       {{answering, "done"}, {refusing, "refused"}, {silent, "no-reply"}},
       7500ms,
       "kt4ctl set: 3 converters: 1 done, 1 refused, 1 no-reply\n"},
      {{"set", answering, "--dhcp", "--json"}, 0, {{answering, "done"}}, addp::kTwinWait, ""},
      {{"reboot", answering, fourth}, 0, {{answering, "done"}, {fourth, "done"}}, addp::kTwinWait, ""},
      {{"reboot", answering, silent, "--wait"},
       2,
       {{answering, "done"}, {silent, "no-reply"}},
       7500ms,
       "kt4ctl reboot: 2 converters: 1 done, 1 no-reply\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--json") == args.end()) {
      args.push_back("--csv");
    }
    responder_->ClearRequests();
    const clock::TimePoint started = clock::Now();
    CliRun run = Run(args, c.args[0] != "info");
    const bool set = c.args[0] == "set";
    EXPECT_EQ(clock::Now() - started, set ? 2 * c.waited : c.waited);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    const std::string silent_before =
        set && c.results.count(silent) != 0
            ? "kt4ctl set: " + silent +
                  " did not answer the query before the change: the journal records no previous settings for "
                  "it, and kt4ctl undo cannot put them back; the change is sent all the same\n"
            : "";
    EXPECT_EQ(run.err, silent_before + c.summary);
    std::vector<std::string> lines = Lines(run.out);
    std::map<std::string, std::string> results;
    const bool json = lines.size() == c.results.size();
    if (!json) {
      ASSERT_FALSE(lines.empty());
      EXPECT_THAT(lines.front(), testing::StartsWith("mac,result,message"));
      lines.erase(lines.begin());
    }
    for (const std::string& line : lines) {
      std::smatch match;
      const std::regex row = json ? std::regex(R"x(\{"mac":"([0-9a-f:]+)","result":"([a-z-]+)".*)x")
                                  : std::regex(R"x(([0-9a-f:]+),([a-z-]+),.*)x");
      ASSERT_TRUE(std::regex_match(line, match, row)) << line;
      EXPECT_TRUE(results.emplace(match[1].str(), match[2].str()).second)
          << "one row per converter: " << line;
    }
    EXPECT_EQ(results, c.results);
    // One request per converter and its query first; a converter silent to the query gets no reboot,
    // and one restarted converter is followed with a query that finds it.
    const bool reboot = c.args[0] == "reboot";
    EXPECT_EQ(responder_->RequestCount(), c.results.size() * (set || reboot ? 2 : 1) -
                                              (reboot ? c.results.count(silent) : 0) +
                                              (reboot && c.args.back() == "--wait" ? 1 : 0));
  }
}

// The journal's lines, parsed: entries and outcomes in the order of the file.
std::vector<journal::ParsedLine> JournalLines(const std::string& text) {
  std::vector<journal::ParsedLine> parsed;
  for (const std::string& line : Lines(text)) {
    parsed.push_back(journal::ParseLine(line));
  }
  return parsed;
}

journal::NetworkSettings Static(const char* ip, const char* mask, const char* gateway) {
  return journal::StaticRequest(*net::ParseIpv4(ip), *net::ParseIpv4(mask), *net::ParseIpv4(gateway));
}

// Every change of set and apply is on disk before its request leaves: the simulator reads the journal as
// each configuration request arrives. The entry holds what the converter reported just before (set's
// query, apply's search) and what is sent; the outcome follows. history lists them newest first, undo
// sends a change's `before` (and is a change of its own), and no password is anywhere in the folder.
TEST_F(NetworkCommandsTest, SetApplyAndUndoRecordEachChangeBeforeItsRequestLeaves) {
  ScopedJournal journal;
  std::mutex mutex;
  std::vector<std::string> on_arrival;  // the journal as each configuration request arrived
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  StartLogged(converters, [&](const std::string& line) {
    if (line.find("configuration request for") != std::string::npos) {
      std::lock_guard lock(mutex);
      on_arrival.push_back(journal.Text());
    }
  });
  clock::UseVirtualTime(true);
  const journal::NetworkSettings first_before = Static("10.10.0.10", "255.255.0.0", "10.10.0.1");
  const journal::NetworkSettings first_after = Static("10.10.5.5", "255.255.0.0", "10.10.0.1");

  CliRun set =
      Run({"set", Mac(converters[0]), "--ip", "10.10.5.5", "--mask", "255.255.0.0", "--gateway", "10.10.0.1"},
          true);
  ASSERT_EQ(set.status, 0) << testing::PrintToString(set);
  EXPECT_EQ(set.err, "");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(on_arrival.size(), 1u);
    const std::vector<journal::ParsedLine> seen = JournalLines(on_arrival[0]);
    ASSERT_EQ(seen.size(), 1u) << on_arrival[0];
    const auto* entry = std::get_if<journal::Entry>(&seen[0]);
    ASSERT_NE(entry, nullptr) << on_arrival[0];
    EXPECT_EQ(entry->program, journal::Program::kKt4ctl);
    EXPECT_EQ(entry->write, (std::variant<journal::NetworkWrite, journal::UsbWrite>(
                                journal::NetworkWrite{Mac(converters[0]), first_before, first_after})));
  }
  const std::vector<journal::ParsedLine> after_set = JournalLines(journal.Text());
  ASSERT_EQ(after_set.size(), 2u);
  EXPECT_EQ(std::get<journal::OutcomeLine>(after_set[1]).outcome,
            journal::Outcome(journal::NetworkResult::kDone));

  // apply: the two rows that differ, both on disk before the first of their requests arrives.
  const std::string site =
      dir_.Write("site.csv", "mac,mode,ip,mask,gateway\n" + Mac(converters[1]) + ",dhcp\n" +
                                 Mac(converters[2]) + ",static,10.10.7.7,255.255.0.0,10.10.0.1\n");
  CliRun apply = Run({"apply", site, "--json"}, true);
  ASSERT_EQ(apply.status, 0) << testing::PrintToString(apply);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(on_arrival.size(), 3u);
    const std::vector<journal::ParsedLine> seen = JournalLines(on_arrival[1]);
    ASSERT_EQ(seen.size(), 4u) << "the run's two entries in one write:\n" << on_arrival[1];
    std::map<std::string, journal::NetworkWrite> writes;
    for (std::size_t i = 2; i < 4; ++i) {
      const auto& write = std::get<journal::NetworkWrite>(std::get<journal::Entry>(seen[i]).write);
      writes.emplace(write.mac, write);
    }
    EXPECT_EQ(writes.at(Mac(converters[1])).before, Static("10.10.0.11", "255.255.0.0", "10.10.0.1"));
    EXPECT_EQ(writes.at(Mac(converters[1])).after, journal::DhcpRequest());
    EXPECT_EQ(writes.at(Mac(converters[2])).after, Static("10.10.7.7", "255.255.0.0", "10.10.0.1"));
  }

  // undo: the first converter reports what set sent, so its old settings go back without a question.
  CliRun undo = Run({"undo", Mac(converters[0])}, true);
  ASSERT_EQ(undo.status, 0) << testing::PrintToString(undo);
  EXPECT_THAT(undo.err,
              HasSubstr("reports the settings the change sent: sending the previous ones undoes it"));
  EXPECT_EQ(undo.out, Mac(converters[0]) +
                          ": previous settings sent (static 10.10.0.10 mask 255.255.0.0 gateway 10.10.0.1); "
                          "they take effect when the converter restarts\n");
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[0].mac)->ip), "10.10.0.10");
  // The undo is a change of its own: undoing it puts set's address back.
  CliRun redo = Run({"undo", Mac(converters[0])}, true);
  ASSERT_EQ(redo.status, 0) << testing::PrintToString(redo);
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[0].mac)->ip), "10.10.5.5");

  // A converter that took the change and has not restarted still reports what it had (the simulator takes
  // a change at once; this one is put back by hand): the undo replaces the pending change, unasked.
  sim::Converter as_before = converters[2];
  as_before.password = kPassword;
  responder_->ReplaceConverter(as_before);
  CliRun pending = Run({"undo", Mac(converters[2])}, true);
  ASSERT_EQ(pending.status, 0) << testing::PrintToString(pending);
  EXPECT_THAT(pending.err,
              HasSubstr("still reports the settings from before the change (it takes a change when "
                        "it restarts): sending them replaces the pending change"));
  EXPECT_EQ(SentToConverters()[Mac(converters[2])].back(), 3) << "a static configuration request";

  // history: newest first, a row per change with its outcome; a damaged line is named and skipped.
  { std::ofstream(journal.Path(), std::ios::app) << "{\"id\":\"cut short\n"; }
  CliRun json = RunKt4ctl({"history", "--json"});
  ASSERT_EQ(json.status, 0) << testing::PrintToString(json);
  EXPECT_EQ(json.err, "kt4ctl history: warning: " + journal.Path() +
                          ":13: a damaged line was skipped (not a JSON object)\n");
  const std::vector<std::string> rows = Lines(json.out);
  ASSERT_EQ(rows.size(), 6u) << json.out;
  EXPECT_THAT(rows[0], HasSubstr("\"mac\":\"" + Mac(converters[2]) + "\""));
  EXPECT_THAT(rows[1],
              testing::MatchesRegex(
                  R"(\{"id":"[^"]+","time":"20[0-9-]+T[0-9:]+Z","program":"kt4ctl","road":"network",)"
                  R"("mac":")" +
                  Mac(converters[0]) +
                  R"(","port":null,"before":\{"mode":"static","ip":"10.10.0.10","mask":"255.255.0.0",)"
                  R"("gateway":"10.10.0.1"\},"after":\{"mode":"static","ip":"10.10.5.5",)"
                  R"("mask":"255.255.0.0","gateway":"10.10.0.1"\},"result":"done"\})"));
  EXPECT_THAT(rows[5], HasSubstr("\"after\":{\"mode\":\"static\",\"ip\":\"10.10.5.5\""));
  for (const std::string& row : rows) {
    EXPECT_THAT(row, HasSubstr("\"result\":\"done\""));
  }
  CliRun one = RunKt4ctl({"history", Mac(converters[2])});
  ASSERT_EQ(one.status, 0) << testing::PrintToString(one);
  ASSERT_EQ(Lines(one.out).size(), 3u) << one.out;
  EXPECT_THAT(Lines(one.out)[0], testing::StartsWith("TIME"));
  EXPECT_THAT(Lines(one.out)[1], HasSubstr("static 10.10.0.12 mask 255.255.0.0 gateway 10.10.0.1 → static "
                                           "10.10.0.12 mask 255.255.0.0 gateway 10.10.0.1"));
  EXPECT_THAT(Lines(one.out)[2],
              AllOf(HasSubstr("kt4ctl"), HasSubstr("network"), HasSubstr(Mac(converters[2])),
                    HasSubstr("static 10.10.0.12 mask 255.255.0.0 gateway 10.10.0.1 → static 10.10.7.7"),
                    HasSubstr("done")));
  CliRun csv = RunKt4ctl({"history", Mac(converters[1]), "--csv"});
  EXPECT_EQ(Lines(csv.out).size(), 2u) << csv.out;
  EXPECT_EQ(Lines(csv.out)[0], "id,time,program,road,mac,port,before,after,result");
  EXPECT_THAT(Lines(csv.out)[1],
              testing::EndsWith(",kt4ctl,network," + Mac(converters[1]) +
                                ",,static 10.10.0.11 mask 255.255.0.0 gateway 10.10.0.1,dhcp,done"));
  EXPECT_THAT(journal.AllBytes(), Not(HasSubstr(kPassword)));
}

// A change that cannot be recorded is not sent: the journal's folder is a file here. The message names
// the path and the system's error; --no-journal sends without it, saying so.
TEST_F(NetworkCommandsTest, AJournalThatCannotBeWrittenSendsNothing) {
  ScopedJournal journal;
  journal.Block();
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string site = dir_.Write("site.csv", "mac,mode\n" + Mac(converters[1]) + ",dhcp\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", Mac(converters[0]), "--dhcp"}, {"apply", site}}) {
    SCOPED_TRACE(args[0]);
    CliRun run = Run(args, true);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    EXPECT_THAT(run.err, AllOf(HasSubstr("nothing was sent: the journal of changes " + journal.StateHome() +
                                         "/KT4Config"),
                               HasSubstr("Not a directory"), HasSubstr("--no-journal")));
    for (const auto& [mac, types] : SentToConverters()) {
      EXPECT_THAT(types, testing::Each(1)) << "no configuration request";
    }
  }
  CliRun unrecorded = Run({"set", Mac(converters[0]), "--dhcp", "--no-journal"}, true);
  EXPECT_EQ(unrecorded.status, 0) << testing::PrintToString(unrecorded);
  EXPECT_THAT(unrecorded.err,
              HasSubstr("--no-journal: this change is not recorded in the journal of changes"));
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);
}

// A converter that does not answer set's query: its entry records no `before`, the change goes out all
// the same, and an undo of it sends nothing, saying why.
TEST_F(NetworkCommandsTest, AChangeWithoutItsBeforeCannotBeUndone) {
  ScopedJournal journal;
  std::vector<sim::Converter> converters = sim::GenerateConverters(1);
  Start(converters);
  responder_->InjectFault(converters[0].mac, {sim::FaultKind::kDrop, 1, {}});  // the query's reply
  clock::UseVirtualTime(true);
  CliRun set = Run({"set", Mac(converters[0]), "--dhcp"}, true);
  ASSERT_EQ(set.status, 0) << testing::PrintToString(set);
  EXPECT_THAT(set.err, HasSubstr(Mac(converters[0]) + " did not answer the query before the change"));
  EXPECT_TRUE(responder_->FindConverter(converters[0].mac)->dhcp);
  responder_->ClearRequests();
  CliRun undo = Run({"undo", Mac(converters[0]), "--yes"}, true);
  EXPECT_EQ(undo.status, 64) << testing::PrintToString(undo);
  EXPECT_THAT(undo.err, HasSubstr("nothing was sent: the change recorded no previous settings"));
  EXPECT_EQ(responder_->RequestCount(), 0u);
  CliRun none = Run({"undo", "00:40:9d:77:00:01"}, true);
  EXPECT_EQ(none.status, 64);
  EXPECT_THAT(none.err, HasSubstr("holds no change of 00:40:9d:77:00:01"));
}

// undo --id takes a change of this converter on the network road only: another converter's change and an
// unknown id are no change of it, a USB change is named with the command that puts it back; a `before`
// whose addresses cannot work is sent only with --force. No refusal sends anything.
TEST_F(NetworkCommandsTest, UndoByIdTakesOnlyThisConvertersNetworkChange) {
  ScopedJournal journal;
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string mac = Mac(converters[0]);
  journal::UsbSettings usb_after;
  usb_after.values[journal::kUsbProfile] = "RealPort";
  std::vector<journal::Entry> entries = {
      journal::NetworkEntry(journal::Program::kKt4ctl, converters[1].mac,
                            Static("10.10.0.11", "255.255.0.0", "10.10.0.1"), journal::DhcpRequest()),
      journal::UsbEntry(journal::Program::kKt4ctl, "/dev/ttyUSB0", mac, std::nullopt, usb_after),
      journal::NetworkEntry(journal::Program::kKt4ctl, converters[0].mac,
                            Static("10.10.255.255", "255.255.0.0", "10.10.0.1"), journal::DhcpRequest())};
  {
    journal::Journal file(journal.Path());
    ASSERT_EQ(file.BeginRun(entries), std::nullopt);
    ASSERT_EQ(file.RecordOutcome(entries[2].id, journal::NetworkResult::kDone), std::nullopt);
  }
  const std::string& usb_id = entries[1].id;
  struct Case {
    std::string id;
    std::string says;
  };
  const Case cases[] = {
      {entries[0].id, "kt4ctl undo: the journal of changes holds no change " + entries[0].id + " of " + mac},
      {"no-such-change", "kt4ctl undo: the journal of changes holds no change no-such-change of " + mac},
      {usb_id, "kt4ctl undo: change " + usb_id + " was made on the USB road: kt4ctl usb undo --id " + usb_id +
                   " puts it back"},
      {entries[2].id,
       "kt4ctl undo: ip 10.10.255.255: it is the subnet's broadcast address\nkt4ctl undo: the converter "
       "would not be reachable with its previous settings; nothing was sent (--force sends them anyway)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CliRun run = Run({"undo", mac, "--id", c.id, "--yes"}, true);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_EQ(responder_->RequestCount(), 0u);
  }
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[0].mac)->ip), "10.10.0.10");
  CliRun forced = Run({"undo", mac, "--id", entries[2].id, "--yes", "--force"}, true);
  EXPECT_EQ(forced.status, 0) << testing::PrintToString(forced);
  EXPECT_THAT(forced.err, HasSubstr("kt4ctl undo: warning: "));
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[0].mac)->ip), "10.10.255.255");
}

// Restarts followed as the restart dialog follows one: twenty at once take what one takes.
TEST_F(NetworkCommandsTest, TwentyRestartsFollowedCostWhatOneDoes) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(20);
  Start(converters);
  clock::UseVirtualTime(true);
  struct Case {
    std::size_t count;
    sim::RebootSilence silence;
    int status;
    clock::Duration waited;
  };
  // Each reboot's query waits kTwinWait past its answer for a second converter with its MAC; the reboot
  // follows, and then the following.
  const Case cases[] = {
      {1, {0s, 12}, 0, addp::kTwinWait + 12 * 7500ms + 12 * 500ms},
      {20, {0s, 12}, 0, addp::kTwinWait + 12 * 7500ms + 12 * 500ms},
      {20, {20s, 0}, 0, addp::kTwinWait + 3 * 7500ms + 3 * 500ms},  // queries at 0.2, 8.2 and 16.2 s: silent
      {20, {0s, 41}, 2, addp::kTwinWait + 41 * 7500ms + 40 * 500ms},  // never back within the 41 queries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " converters, silence " << c.silence.requests);
    responder_->SetRebootSilence(c.silence);
    responder_->ClearRequests();
    std::vector<std::string> args = {"reboot", "--wait", "--json"};
    for (std::size_t i = 0; i < c.count; ++i) {
      args.push_back(Mac(converters[i]));
    }
    const clock::TimePoint started = clock::Now();
    CliRun run = Run(args, true);
    EXPECT_EQ(clock::Now() - started, c.waited);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), c.count) << run.out;
    for (const std::string& line : lines) {
      EXPECT_THAT(
          line, c.status == 0
                    ? HasSubstr(R"("result":"done","message":"answering again")")
                    : HasSubstr(R"("result":"not-back","message":"did not answer again after 41 queries")"));
    }
    const std::size_t queries =
        c.silence.requests > 0 ? std::min<std::size_t>(c.silence.requests + 1, 41) : 4;
    EXPECT_EQ(responder_->RequestCount(), c.count * (2 + queries));
    clock::Sleep(30s);  // every converter back before the next case
  }
}

// Two requests must never be in flight to one converter: a list or a command line that names one twice
// is refused, naming both places, before a password is asked for or anything is sent.
TEST_F(NetworkCommandsTest, AConverterNamedTwiceIsRefusedBeforeAnythingIsSent) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  Start(converters);
  const std::string a = Mac(converters[0]), b = Mac(converters[1]);
  std::string upper = b;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char ch) { return ch == ':' ? '-' : static_cast<char>(std::toupper(ch)); });
  const std::string apply =
      dir_.Write("twice.csv", "mac,mode,ip,mask,gateway\n" + a + ",dhcp\n" + b + ",dhcp\n" + a +
                                  ",static,10.0.0.5,255.0.0.0\n# comment\n" + upper + ",dhcp\n");
  const std::string list = dir_.Write("list.csv", a + "\n" + b + ",ignored,fields\n\n" + a + "\n");
  const std::string no_password = dir_.Path("no-such-password-file");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {{"apply", apply},
       {"kt4ctl apply: " + apply + " line 4: mac " + a + ": also on line 2; a run names each converter once",
        "kt4ctl apply: " + apply + " line 6: mac " + b + ": also on line 3; a run names each converter once",
        "kt4ctl apply: 2 of 4 rows are invalid; nothing was sent"}},
      {{"reboot", "--file", list},
       {"kt4ctl reboot: " + list + " line 4: mac " + a + ": also on line 1; a run names each converter once",
        "kt4ctl reboot: 1 of 3 rows is invalid; nothing was sent"}},
      {{"reboot", a, b, upper}, {"kt4ctl reboot: " + b + " is named twice (arguments 2 and 3)"}},
      {{"info", a, a}, {"kt4ctl info: " + a + " is named twice (arguments 1 and 2)"}},
      {{"set", b, a, upper, "--dhcp"}, {"kt4ctl set: " + b + " is named twice (arguments 1 and 3)"}},
      {{"set", a, b, "--ip", "10.0.0.5", "--mask", "255.0.0.0"},
       {"kt4ctl set: a static address is for one converter; several MAC addresses take --dhcp only"}},
      {{"reboot", a, "--file", list}, {"kt4ctl reboot: give MAC addresses or --file, not both"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--interface", "127.0.0.1"});
    if (c.args[0] != "info") {
      args.insert(args.end(), {"--password-file", no_password});
    }
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 64);
    if (c.args[0] == "apply") {  // the invalid rows as result lines too
      EXPECT_THAT(Lines(run.out),
                  testing::ElementsAre(
                      testing::StartsWith("LINE"),
                      testing::MatchesRegex("4 +" + a + " +invalid +mac " + a + ": also on line 2.*"),
                      testing::MatchesRegex("6 +" + b + " +invalid +mac " + b + ": also on line 3.*")));
    } else {
      EXPECT_EQ(run.out, "");
    }
    for (const std::string& line : c.err) {
      EXPECT_THAT(run.err, HasSubstr(line));
    }
    EXPECT_THAT(run.err, Not(HasSubstr("password")));
  }
  // apply's search asks whether two converters answer with a MAC it names twice; nothing else went out.
  EXPECT_THAT(SentToConverters(), IsEmpty());
  EXPECT_EQ(Searches(), 1u);
}

// reboot --file takes a list of MACs, or apply's own file, and names each row's line in its result.
TEST_F(NetworkCommandsTest, RebootTakesTheConvertersOfAList) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  converters[2].switched_off = true;
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string list = dir_.Write("site.csv", "MAC,mode\n# hala A\n" + Mac(converters[0]) +
                                                      ",dhcp,,,\n\n" + Mac(converters[1]) + "\n" +
                                                      Mac(converters[2]) + ",static,10.0.0.5,255.0.0.0\n");
  CliRun run = Run({"reboot", "--file", list}, true);
  EXPECT_EQ(run.status, 2) << testing::PrintToString(run);
  std::vector<std::string> rows = Lines(run.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(rows.front(), testing::MatchesRegex("LINE +MAC +RESULT +MESSAGE"));
  rows.erase(rows.begin());
  // In the order the answers come.
  EXPECT_THAT(rows, testing::UnorderedElementsAre(
                        testing::MatchesRegex("3 +" + Mac(converters[0]) + " +done +restarting"),
                        testing::MatchesRegex("5 +" + Mac(converters[1]) + " +done +restarting"),
                        testing::MatchesRegex("6 +" + Mac(converters[2]) + " +no-reply +no reply from .*")));
  // A query for each, and a reboot for the two that answered it.
  EXPECT_EQ(responder_->RequestCount(), 5u);

  const std::string broken = dir_.Write("broken.csv", Mac(converters[0]) + "\n00:40:9d\n\"open\n");
  run = Run({"reboot", "--file", broken}, true);
  EXPECT_EQ(run.status, 64);
  EXPECT_THAT(run.err, AllOf(HasSubstr(broken + " line 2: mac: not a MAC address: \"00:40:9d\""),
                             HasSubstr(broken + " line 3: a quote is not closed"),
                             HasSubstr("2 of 3 rows are invalid; nothing was sent")));
  EXPECT_EQ(responder_->RequestCount(), 5u);
  for (const std::string& empty : {dir_.Write("empty.csv", "mac\n# none\n"), dir_.Path("missing.csv")}) {
    EXPECT_EQ(Run({"reboot", "--file", empty}, true).status, 64);
  }
}

TEST(ApplyFile, CsvLinesSplitAsSpreadsheetsWriteThem) {
  struct Case {
    std::string line;
    std::optional<std::vector<std::string>> fields;
  };
  using Fields = std::vector<std::string>;
  const Case cases[] = {
      {"a,b,c", Fields{"a", "b", "c"}},
      {" a ,\tb\t, c", Fields{"a", "b", "c"}},
      {"a,,", Fields{"a", "", ""}},
      {"", Fields{""}},
      {R"("a,b",c)", Fields{"a,b", "c"}},
      {R"("say ""hi""" , x)", Fields{R"(say "hi")", "x"}},
      {R"(" keep blanks ",x)", Fields{" keep blanks ", "x"}},
      {std::string("a\0b,c", 5), Fields{std::string("a\0b", 3), "c"}},
      {R"("open,b)", std::nullopt},
      {R"("closed"after,b)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cli::QuotedValue(c.line));
    EXPECT_EQ(cli::SplitCsvLine(c.line), c.fields);
  }
}

TEST(ApplyFile, RowsAreReadWithTheirLineNumbers) {
  const std::string text =
      "\xef\xbb\xbfMAC,Mode,IP,Mask,Gateway\r\n"
      "# comment\n"
      "\n"
      "   \n"
      "00:40:9d:01:02:03,static,10.0.0.5,255.0.0.0,10.0.0.1\r\n"
      "00-40-9D-01-02-04,DHCP\n"
      "00:40:9d:01:02:05,static,10.0.0.255,255.255.255.0";
  const std::vector<cli::ApplyRow> rows = cli::ParseApplyText(text).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].line, 5);
  EXPECT_EQ(rows[0].invalid, "");
  EXPECT_EQ(net::FormatIpv4(rows[0].gateway), "10.0.0.1");
  EXPECT_TRUE(rows[0].issues.empty());
  EXPECT_EQ(rows[1].line, 6);
  EXPECT_TRUE(rows[1].dhcp);
  EXPECT_EQ(rows[1].mac[5], 0x04);
  EXPECT_EQ(rows[2].line, 7);
  EXPECT_EQ(rows[2].invalid, "") << "read, but its address breaks a rule";
  EXPECT_EQ(cli::DescribeIssues(rows[2]),
            std::vector<std::string>{"ip 10.0.0.255: it is the subnet's broadcast address"});
  // Only the first row may be a header; a later "mac" row is a row with a bad MAC.
  const std::vector<cli::ApplyRow> late = cli::ParseApplyText("00:40:9d:01:02:03,dhcp\nmac,mode\n").rows;
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(late[1].invalid, R"(mac: not a MAC address: "mac")");
}

// Results of apply --csv by line number: result, message, current and new settings.
std::map<int, std::vector<std::string>> ApplyResults(const CliRun& run) {
  std::map<int, std::vector<std::string>> by_line;
  const std::vector<std::string> lines = Lines(run.out);
  if (lines.empty()) {
    return by_line;
  }
  EXPECT_EQ(lines[0], "line,mac,mode,result,message,current,new");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::optional<std::vector<std::string>> fields = cli::SplitCsvLine(lines[i]);
    if (!fields || fields->size() != 7) {
      ADD_FAILURE() << "not a result line: " << lines[i];
      continue;
    }
    EXPECT_TRUE(
        by_line.emplace(std::stoi((*fields)[0]), std::vector<std::string>(fields->begin() + 3, fields->end()))
            .second)
        << "one line per row: " << lines[i];
  }
  return by_line;
}

// apply takes the converters' settings with one search and sends only the rows that differ from them:
// each row against a converter's state, with the plan of a dry run, the result of a run, what that run
// sent, and the result of the same file run once more.
TEST_F(NetworkCommandsTest, ApplySendsOnlyTheRowsThatDifferFromWhatTheConvertersReport) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(9);
  converters[3].dhcp = true;  // on DHCP, with a lease
  converters[4].dhcp = true;
  converters[5].switched_off = true;
  converters[6].reported = sim::FieldSet::Discovery().Without(sim::wire::Code::kDhcp);
  converters[7].reported = sim::FieldSet::Discovery().Without(sim::wire::Code::kGateway);
  converters[8].gateway = 0;
  Start(converters);
  clock::UseVirtualTime(true);
  // The row that keeps converter i as it was generated.
  auto as_it_is = [&](std::size_t i) {
    return Mac(converters[i]) + ",static," + sim::FormatIpv4(converters[i].ip) + ",255.255.0.0,10.10.0.1";
  };
  const char* const kUnchanged = "it reports these settings already";
  struct Case {
    std::string row;
    const char* plan;       // with --dry-run
    const char* message;    // the plan's
    const char* result;     // of a run
    std::vector<int> sent;  // what that run sends to the row's converter: 3 static, 7 DHCP
    const char* again;      // of the same file run once more
  };
  const Case cases[] = {
      {as_it_is(0), "unchanged", kUnchanged, "unchanged", {}, "unchanged"},
      {Mac(converters[1]) + ",static,10.10.0.99,255.255.0.0,10.10.0.254",
       "change",
       "differs: ip, gateway",
       "done",
       {3},
       "unchanged"},
      {Mac(converters[2]) + ",dhcp", "change", "differs: mode", "done", {7}, "unchanged"},
      // On DHCP already: unchanged whatever the lease, and the row's addresses (a search's file holds the
      // lease there) are not read.
      {Mac(converters[3]) + ",dhcp,10.99.0.1,255.0.0.0,",
       "unchanged",
       kUnchanged,
       "unchanged",
       {},
       "unchanged"},
      // The very addresses of the lease, made static: the mode differs.
      {as_it_is(4), "change", "differs: mode", "done", {3}, "unchanged"},
      {as_it_is(5),
       "not found",
       "no converter with this MAC answered the search",
       "not found",
       {},
       "not found"},
      // What the converter does not report counts as different: sent every time.
      {as_it_is(6), "change", "differs: mode", "done", {3}, "done"},
      {as_it_is(7), "change", "differs: gateway", "done", {3}, "done"},
      // A row without a gateway means 0.0.0.0.
      {Mac(converters[8]) + ",static," + sim::FormatIpv4(converters[8].ip) + ",255.255.0.0,",
       "unchanged",
       kUnchanged,
       "unchanged",
       {},
       "unchanged"},
  };
  std::string csv = "mac,mode,ip,mask,gateway\n";
  for (const Case& c : cases) {
    csv += c.row + "\n";
  }
  const std::string file = dir_.Write("site.csv", csv);
  const int malformed_line = static_cast<int>(std::size(cases)) + 2;
  const std::string malformed = dir_.Write("malformed.csv", csv + "00:40:9d:ee:00:01,static,10.0.0.5\n");

  // The plan: no password asked for, nothing sent, the malformed row named and the status 64.
  clock::TimePoint started = clock::Now();
  CliRun plan = RunKt4ctl({"apply", malformed, "--dry-run", "--csv", "--interface", "127.0.0.1",
                           "--password-file", dir_.Path("no-such-password-file")});
  EXPECT_EQ(plan.status, 64) << testing::PrintToString(plan);
  EXPECT_EQ(clock::Now() - started, 3s) << "the search waits for the converter that is switched off";
  std::map<int, std::vector<std::string>> planned = ApplyResults(plan);
  ASSERT_EQ(planned.size(), std::size(cases) + 1) << plan.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].row);
    const std::vector<std::string>& line = planned[static_cast<int>(i) + 2];
    EXPECT_EQ(line[0], cases[i].plan);
    EXPECT_EQ(line[1], cases[i].message);
  }
  EXPECT_EQ(planned[malformed_line], (std::vector<std::string>{"invalid", "mask missing", "", ""}));
  // The current and the new settings side by side; "?" for what the converter does not report.
  EXPECT_EQ(planned[3][2], "static 10.10.0.11 mask 255.255.0.0 gateway 10.10.0.1");
  EXPECT_EQ(planned[3][3], "static 10.10.0.99 mask 255.255.0.0 gateway 10.10.0.254");
  EXPECT_EQ(planned[4][2], "static 10.10.0.12 mask 255.255.0.0 gateway 10.10.0.1");
  EXPECT_EQ(planned[4][3], "dhcp");
  EXPECT_EQ(planned[7][2], "") << "not found";
  EXPECT_EQ(planned[8][2], "? 10.10.0.16 mask 255.255.0.0 gateway 10.10.0.1");
  EXPECT_EQ(planned[9][2], "static 10.10.0.17 mask 255.255.0.0 gateway ?");
  EXPECT_EQ(plan.err, "kt4ctl apply: " + malformed + " line " + std::to_string(malformed_line) +
                          ": mask missing\nkt4ctl apply: 1 of 10 rows is invalid; nothing would be sent\n");
  EXPECT_EQ(Searches(), 1u);
  EXPECT_THAT(SentToConverters(), IsEmpty()) << "a dry run sends nothing";

  // A run refuses that file whole: no search, nothing sent.
  responder_->ClearRequests();
  CliRun refused = Run({"apply", malformed, "--csv"}, true);
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(responder_->RequestCount(), 0u);

  // Without the malformed row: only the rows that differ are sent.
  for (const char* run_name : {"first run", "second run"}) {
    SCOPED_TRACE(run_name);
    const bool first = std::string(run_name) == "first run";
    responder_->ClearRequests();
    started = clock::Now();
    CliRun run = Run({"apply", file, "--csv"}, true);
    EXPECT_EQ(run.status, 2) << "a converter was not found";
    EXPECT_EQ(clock::Now() - started, 3s);
    std::map<int, std::vector<std::string>> results = ApplyResults(run);
    ASSERT_EQ(results.size(), std::size(cases)) << run.out;
    std::map<std::string, std::vector<int>> sent;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(results[static_cast<int>(i) + 2][0], first ? c.result : c.again) << c.row;
      if (first ? !c.sent.empty() : std::string(c.again) == "done") {
        sent[c.row.substr(0, 17)] = c.sent;
      }
    }
    EXPECT_EQ(SentToConverters(), sent);
    EXPECT_EQ(Searches(), 1u);
    EXPECT_EQ(run.err, first ? "kt4ctl apply: 9 rows: 3 unchanged, 5 done, 1 not found\n"
                             : "kt4ctl apply: 9 rows: 6 unchanged, 2 done, 1 not found\n");
  }
}

// apply reads the columns that a header names, in any order and whatever their case, and no other;
// without a header, a row's first five fields in apply's order.
TEST_F(NetworkCommandsTest, ApplyReadsTheColumnsThatTheHeaderNames) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string a = Mac(converters[0]), b = Mac(converters[1]);
  struct Case {
    std::string text;
    int status;
    std::vector<std::string> plan;  // per row
    std::string err;
  };
  const std::string reordered =
      "Notes,Gateway,IP,Mode,MAC,Mask,Room\n"
      "hala A,10.10.0.1,10.10.0.10,static," +
      a +
      ",255.255.0.0,12\n"
      "\"szafa 3, półka 2\",,,DHCP," +
      b + ",,\n";
  const Case cases[] = {
      {reordered, 0, {"unchanged", "change"}, ""},
      // The search's column order without its header: the fields after the fifth are not read.
      {a +
           ",static,10.10.0.10,255.255.0.0,10.10.0.1,kt4-0001,Digi Connect ME,Version "
           "82000856_K1,127.0.0.1\n" +
           b + ",static,10.10.0.11,255.255.0.0,10.10.0.1,,,,\n",
       0,
       {"unchanged", "unchanged"},
       ""},
      // Rows shorter than the header: the fields they lack are empty.
      {"mode,mac,ip,mask,gateway,name\ndhcp," + b + "\n", 0, {"change"}, ""},
      {"mac,IP,mask\n" + a + ",10.10.0.10,255.255.0.0\n",
       64,
       {},
       " line 1: the header names no mode column\n"},
      {"# site\nmac,mode,ip,Mac\n" + a + ",dhcp,,\n",
       64,
       {},
       " line 2: the header names the column mac twice (columns 1 and 4)\n"},
      {"mode,mac\n\ndhcp," + a + ",extra\n",
       64,
       {"invalid"},
       R"( line 3: "extra" in field 3, past the header's 2 columns)"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = dir_.Write("case" + std::to_string(++number) + ".csv", c.text);
    CliRun run = Run({"apply", file, "--dry-run", "--csv"});
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(run);
    std::vector<std::string> plan;
    for (const auto& [line, result] : ApplyResults(run)) {
      plan.push_back(result[0]);
    }
    EXPECT_EQ(plan, c.plan);
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  EXPECT_THAT(SentToConverters(), IsEmpty());

  // Applied: the notes and the room number are not sent anywhere.
  responder_->ClearRequests();
  CliRun run = Run({"apply", dir_.Path("case1.csv"), "--json"}, true);
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_EQ(SentToConverters(), (std::map<std::string, std::vector<int>>{{b, {7}}}));
  EXPECT_TRUE(responder_->FindConverter(converters[1].mac)->dhcp);
}

// The documented way to keep a site and put it back: search to a file, apply it as it is (nothing to
// send, so no password is needed), edit one address, see the plan, apply it, and run it again.
TEST_F(NetworkCommandsTest, ASearchFileIsAppliedAsItIsAndASecondRunSendsNothing) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(5);
  converters[1].dhcp = true;
  converters[2].network_name = "hala \"B\", rozdzielnia";
  Start(converters);
  clock::UseVirtualTime(true);
  const std::string no_password = dir_.Path("no-such-password-file");
  auto apply = [&](const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"apply", file, "--csv", "--interface", "127.0.0.1"};
    args.insert(args.end(), more.begin(), more.end());
    return RunKt4ctl(args);
  };
  auto results = [](const CliRun& run) {
    std::vector<std::string> words;
    for (const auto& [line, result] : ApplyResults(run)) {
      words.push_back(result[0]);
    }
    return words;
  };
  const std::vector<std::string> all_unchanged(5, "unchanged");

  CliRun search = Run({"search", "--csv", "--wait", "1"});
  ASSERT_EQ(search.status, 0) << testing::PrintToString(search);
  ASSERT_EQ(Lines(search.out).size(), 6u) << search.out;
  const std::string site = dir_.Write("site.csv", search.out);
  responder_->ClearRequests();
  CliRun same = apply(site, {"--password-file", no_password});
  EXPECT_EQ(same.status, 0) << testing::PrintToString(same);
  EXPECT_EQ(results(same), all_unchanged);
  // Without its header the search's rows are read in apply's order.
  const std::string rows_only = dir_.Write("rows.csv", search.out.substr(search.out.find('\n') + 1));
  CliRun headerless = apply(rows_only, {"--password-file", no_password});
  EXPECT_EQ(headerless.status, 0) << testing::PrintToString(headerless);
  EXPECT_EQ(results(headerless), all_unchanged);
  EXPECT_THAT(SentToConverters(), IsEmpty());

  // One address edited, as a person does in the file.
  std::string edited = search.out;
  const std::string old_address = "," + sim::FormatIpv4(converters[3].ip) + ",";
  ASSERT_EQ(std::count(edited.begin(), edited.end(), '\n'), 6);
  edited.replace(edited.find(old_address), old_address.size(), ",10.10.0.99,");
  const std::string changed = dir_.Write("site.csv", edited);
  CliRun plan = apply(changed, {"--dry-run", "--password-file", no_password});
  EXPECT_EQ(plan.status, 0) << testing::PrintToString(plan);
  std::map<int, std::vector<std::string>> planned = ApplyResults(plan);
  EXPECT_EQ(results(plan),
            (std::vector<std::string>{"unchanged", "unchanged", "unchanged", "change", "unchanged"}));
  EXPECT_EQ(planned[5], (std::vector<std::string>{"change", "differs: ip",
                                                  "static 10.10.0.13 mask 255.255.0.0 gateway 10.10.0.1",
                                                  "static 10.10.0.99 mask 255.255.0.0 gateway 10.10.0.1"}));
  EXPECT_THAT(SentToConverters(), IsEmpty());

  CliRun run = apply(changed, {"--password-file", password_file_});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_EQ(results(run),
            (std::vector<std::string>{"unchanged", "unchanged", "unchanged", "done", "unchanged"}));
  EXPECT_EQ(SentToConverters(), (std::map<std::string, std::vector<int>>{{Mac(converters[3]), {3}}}));
  EXPECT_EQ(sim::FormatIpv4(responder_->FindConverter(converters[3].mac)->ip), "10.10.0.99");

  responder_->ClearRequests();
  CliRun again = apply(changed, {"--password-file", no_password});
  EXPECT_EQ(again.status, 0) << testing::PrintToString(again);
  EXPECT_EQ(results(again), all_unchanged);
  EXPECT_THAT(SentToConverters(), IsEmpty()) << "the second run sends nothing";
  EXPECT_EQ(Searches(), 1u);
}

// A converter that answers on two interfaces is one row of the search, naming both; apply then finds it
// once.
TEST_F(NetworkCommandsTest, AConverterHeardOnTwoInterfacesIsOneRowNamingBoth) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  Start(converters);
  clock::UseVirtualTime(true);
  const std::vector<std::string> both = {"--interface", "127.0.0.1", "--interface", "127.0.0.2"};
  for (const char* format : {"--csv", "--json", "--table"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> args = {"search", "--wait", "1"};
    args.insert(args.end(), both.begin(), both.end());
    if (std::string(format) != "--table") {
      args.push_back(format);
    }
    responder_->ClearRequests();
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
    std::vector<std::string> lines = Lines(run.out);
    if (std::string(format) != "--json") {
      ASSERT_FALSE(lines.empty());
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_THAT(lines[i], AllOf(HasSubstr(Mac(converters[i])),
                                  testing::EndsWith(std::string(format) == "--json"
                                                        ? R"("interface":"127.0.0.1 127.0.0.2"})"
                                                        : "127.0.0.1 127.0.0.2")));
    }
    EXPECT_EQ(Searches(), 2u) << "one request on each interface";
  }
  CliRun search =
      RunKt4ctl({"search", "--csv", "--interface", "127.0.0.1", "--interface", "127.0.0.2", "--wait", "1"});
  const std::string site = dir_.Write("site.csv", search.out);
  std::vector<std::string> args = {"apply", site, "--csv", "--password-file", dir_.Path("none")};
  args.insert(args.end(), both.begin(), both.end());
  responder_->ClearRequests();
  CliRun apply = RunKt4ctl(args);
  EXPECT_EQ(apply.status, 0) << testing::PrintToString(apply);
  EXPECT_EQ(ApplyResults(apply).size(), 3u);
  EXPECT_THAT(apply.out, Not(HasSubstr(",done,")));
  EXPECT_THAT(SentToConverters(), IsEmpty());
}

// Standard output that notes the clock's time of every line written to it.
class TimedLines : public std::streambuf {
 public:
  struct Line {
    std::string text;
    clock::TimePoint at;
  };
  const std::vector<Line>& lines() const { return lines_; }

 protected:
  int overflow(int c) override {
    if (c == '\n') {
      lines_.push_back({line_, clock::Now()});
      line_.clear();
    } else if (c != traits_type::eof()) {
      line_ += static_cast<char>(c);
    }
    return c;
  }

 private:
  std::vector<Line> lines_;
  std::string line_;
};

// On two interfaces the rows still come as the converters answer, each waiting only for its converter's
// reply on the other interface: at once when both came together, after 0.5 s when one is late (here 2 s).
// A reply later than that makes no second row, and standard error names it.
TEST_F(NetworkCommandsTest, SearchRowsOnTwoInterfacesComeBeforeTheSearchEnds) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  Start(converters);
  clock::UseVirtualTime(true);
  ASSERT_TRUE(responder_->InjectFault(converters[2].mac, {sim::FaultKind::kDelay, 1, 2s}));
  TimedLines timed;
  std::ostream out(&timed);
  std::ostringstream err;
  const clock::TimePoint started = clock::Now();
  const int status = cli::Main(
      {"search", "--csv", "--wait", "5", "--interface", "127.0.0.1", "--interface", "127.0.0.2"}, out, err);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(clock::Now() - started, 5s);
  const std::vector<TimedLines::Line>& lines = timed.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "mac,mode,ip,mask,gateway,name,model,firmware,interface");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_THAT(lines[i + 1].text, AllOf(testing::StartsWith(Mac(converters[i]) + ","),
                                         testing::EndsWith(",127.0.0.1 127.0.0.2")));
    EXPECT_EQ(lines[i + 1].at - started, 0s) << "both replies came at once";
  }
  EXPECT_THAT(lines[3].text, testing::StartsWith(Mac(converters[2]) + ","));
  EXPECT_THAT(lines[3].text, testing::MatchesRegex(".*,127\\.0\\.0\\.[12]")) << "one interface";
  // Its wait for the other interface's reply, seen at the search's next look at the sockets (every 0.2 s),
  // well before the search ends: on virtual time, exactly the first look past the 0.5 s wait.
  EXPECT_EQ(lines[3].at - started, 600ms);
  EXPECT_THAT(err.str(),
              testing::MatchesRegex("kt4ctl search: " + Mac(converters[2]) +
                                    " answered on 127\\.0\\.0\\.[12] too, after its row was printed\n"));
}

// A table that goes to a pipe or a file (here a stream, no terminal) is printed as the converters answer,
// in fixed columns: a program reading it, or a person who stops the search, has every row heard so far.
TEST_F(NetworkCommandsTest, ASearchTableForNoTerminalComesAsTheConvertersAnswer) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  clock::UseVirtualTime(true);
  ASSERT_TRUE(responder_->InjectFault(converters[1].mac, {sim::FaultKind::kDelay, 1, 2s}));
  TimedLines timed;
  std::ostream out(&timed);
  std::ostringstream err;
  const clock::TimePoint started = clock::Now();
  EXPECT_EQ(cli::Main({"search", "--wait", "5"}, out, err), 0) << err.str();
  const std::vector<TimedLines::Line>& lines = timed.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0].text, testing::StartsWith("MAC                MODE    IP ADDRESS       MASK "));
  EXPECT_THAT(lines[1].text, testing::StartsWith(Mac(converters[0]) + "  static  "));
  EXPECT_EQ(lines[1].at - started, 0s);
  EXPECT_THAT(lines[2].text, testing::StartsWith(Mac(converters[1]) + "  static  "));
  // On virtual time: at the look at the sockets when its 2 s delay ends, well before the search's end at 5 s.
  EXPECT_EQ(lines[2].at - started, 2s);
}

// --- An inventory that is complete, or says that it is not -----------------------------------------

// Standard output that a reader takes late: the first write waits until Release(), as a pipe that
// nobody reads yet, a terminal paused with Ctrl+S or a slow disk keeps its writer waiting.
class HeldOutput : public std::stringbuf {
 public:
  // Whether a write is waiting (within a limit that only guards the test).
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return holding_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    Hold();
    return std::stringbuf::xsputn(text, count);
  }
  int_type overflow(int_type c) override {
    Hold();
    return std::stringbuf::overflow(c);
  }
  int sync() override {
    Hold();
    return std::stringbuf::sync();
  }

 private:
  void Hold() {
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
};

// What waits unread in the receive buffer of this process's UDP socket on 127.0.0.1:port, in the kernel's
// own accounting (/proc/net/udp); nullopt when no such socket is listed.
std::optional<unsigned long> UnreadBytes(std::uint16_t port) {
  std::ifstream table("/proc/net/udp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);  // as the kernel prints 127.0.0.1
  std::string line;
  std::getline(table, line);  // the headings
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (local == wanted && queues.find(':') != std::string::npos) {
      return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return std::nullopt;
}

// A search and its receive buffer as a stock kernel grants it (net.core.rmem_max 212992), whatever this
// machine allows; back to the client's own afterwards.
struct StockReceiveBuffer {
  explicit StockReceiveBuffer(std::size_t queue_capacity = 0) {
    addp::SetSiteSearchDefaults(212992, queue_capacity);
  }
  ~StockReceiveBuffer() { addp::SetSiteSearchDefaults(0, 0); }
};

// Runs kt4ctl with `args` against `converters` simulated converters that answer in bursts of 100, one a
// second, while its standard output is held back from its first write. The search's own waits send the
// first burst, and it is then stuck on its first row; each later burst comes only once the one before has
// been read: once the search's socket is listed with nothing unread (a look that misses its line, while
// other programs' sockets come and go, proves nothing). Then the clock moves to `taken_at` after the start,
// when given, and the output is taken. `drained` is false when a burst stayed unread in the kernel's
// buffer; the liveness limits only guard the test.
NetworkCommandsTest::HeldSearch NetworkCommandsTest::SearchHeldBack(std::size_t converters,
                                                                    const cli::Args& args,
                                                                    std::optional<clock::Duration> taken_at) {
  constexpr std::size_t kBurst = 100;
  const std::vector<sim::Converter> generated = sim::GenerateConverters(converters);
  Start(generated);
  clock::UseVirtualTime(true);
  for (std::size_t i = 0; i < converters; ++i) {
    const clock::Duration delay = std::chrono::seconds(1 + i / kBurst);
    if (!responder_->InjectFault(generated[i].mac, {sim::FaultKind::kDelay, 1, delay})) {
      ADD_FAILURE() << "the simulator took no delay for converter " << i;
      return {};
    }
  }
  StockReceiveBuffer stock;
  HeldOutput held;
  std::ostream out(&held);
  std::ostringstream err;
  const clock::TimePoint started = clock::Now();
  std::atomic<bool> drained{true};
  std::thread reader_late([&] {
    if (held.WaitUntilHeld()) {
      const std::uint16_t port = responder_->Requests().at(0).source_port;
      for (std::size_t burst = 1; burst < converters / kBurst && drained; ++burst) {
        clock::AdvanceTo(started + std::chrono::seconds(1 + burst));
        clock::Settle();  // the simulator sends the burst that is due
        const auto limit = std::chrono::steady_clock::now() + 20s;
        bool empty = false;
        while (!(empty = UnreadBytes(port) == 0ul) && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(1ms);
        }
        drained = empty;
      }
      if (taken_at) {
        clock::AdvanceTo(started + *taken_at);
      }
    }
    held.Release();
  });
  HeldSearch run;
  run.status = cli::Main(args, out, err);
  reader_late.join();
  run.drained = drained;
  run.out = held.str();
  run.err = err.str();
  return run;
}

// 5 000 converters answer in bursts of 100, one a second, while the search's standard output is held
// back after its first row: the search goes on reading them into memory, so that a stock kernel's receive
// buffer never holds more than one burst (the next comes only once the last is read), and every one of
// them is a row once the output is taken. A search that waited on its output would leave them in the
// kernel's buffer until it overflowed.
TEST_F(NetworkCommandsTest, ASearchWhoseOutputIsHeldBackLosesNoReply) {
  constexpr std::size_t kConverters = 5000;
  const HeldSearch run = SearchHeldBack(kConverters,
                                        {"search", "--csv", "--interface", "127.0.0.1", "--expect",
                                         std::to_string(kConverters), "--wait", "120"},
                                        std::nullopt);
  EXPECT_TRUE(run.drained) << "a burst stayed unread in the kernel's buffer while the output was held";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "") << "no reply dropped";
  EXPECT_EQ(Lines(run.out).size(), kConverters + 1);
}

// Replies lost all the same (here memory has room for 16 of a burst of 150) are counted on standard
// error with the cure, and the search fails with the rows it heard; with --expect it tells the lost
// replies from converters that did not answer (the last 50 of 200 are switched off). apply then asks
// every converter of its file one by one, says how many it asked, and its status follows its rows.
TEST_F(NetworkCommandsTest, RepliesLostAllTheSameAreCountedAndFailTheSearch) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(200);
  for (std::size_t i = 150; i < converters.size(); ++i) {
    converters[i].switched_off = true;
  }
  Start(converters);
  responder_->SetReplyDelay(100ms);  // held back, the replies come as one burst
  clock::UseVirtualTime(true);
  StockReceiveBuffer small_queue(16);
  // How many are lost depends on how the burst meets the reading thread: every reply is either a row or
  // counted, and the messages give those counts.
  // Lost in the kernel (a receive buffer of a stock kernel's size) or for want of room in memory: how they
  // split depends on the same timing, so the two counts are read from their lines, which must add up to
  // what is missing, and each line must carry its own cure.
  auto cure = [](const std::string& err, std::size_t dropped) {
    auto count = [&](const char* pattern) -> std::size_t {
      std::smatch found;
      return std::regex_search(err, found, std::regex(pattern)) ? std::stoul(found[1]) : 0;
    };
    const std::size_t in_kernel = count("kt4ctl search: this computer dropped ([0-9]+) repl");
    const std::size_t in_memory = count("kt4ctl search: ([0-9]+) repl[a-z]* found no room");
    EXPECT_EQ(in_kernel + in_memory, dropped) << err;
    auto replies = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " reply" : " replies"); };
    std::string text;
    if (in_kernel > 0) {
      text += "kt4ctl search: this computer dropped " + replies(in_kernel) +
              " (its receive buffer was full): converters that answered may be missing from the list\n"
              "kt4ctl search: raise the limit of the receive buffer (sudo sysctl -w "
              "net.core.rmem_max=4194304, see the README), or search fewer converters at once (one network "
              "at a time with --interface)\n";
    }
    if (in_memory > 0) {
      text += "kt4ctl search: " + replies(in_memory) +
              " found no room in memory (more waited at once than kt4ctl keeps while its output is slower "
              "than the replies come): converters that answered may be missing from the list\n"
              "kt4ctl search: write the list to a file, or search fewer converters at once (one network at a "
              "time with --interface)\n";
    }
    return text;
  };
  struct Case {
    std::vector<std::string> args;
    std::function<std::string(const std::string& err, std::size_t heard, std::size_t dropped)> err;
  };
  const Case cases[] = {
      {{"search", "--json", "--wait", "1"},
       [&](const std::string& err, std::size_t, std::size_t dropped) { return cure(err, dropped); }},
      {{"search", "--json", "--wait", "1", "--expect", "150"},
       [&](const std::string& err, std::size_t heard, std::size_t dropped) {
         return cure(err, dropped) + "kt4ctl: " + std::to_string(heard) +
                " of 150 converters were heard within 1 s; the other " + std::to_string(dropped) +
                " may have answered too: their replies may be among the " + std::to_string(dropped) +
                " this computer dropped\n";
       }},
      {{"search", "--json", "--wait", "1", "--expect", "200"},
       [&](const std::string& err, std::size_t heard, std::size_t dropped) {
         return cure(err, dropped) + "kt4ctl: " + std::to_string(heard) +
                " of 200 converters were heard within 1 s; at least 50 did not answer, and " +
                std::to_string(dropped) + " more may have answered: this computer dropped " +
                std::to_string(dropped) + " replies\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CliRun run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    const std::size_t heard = Lines(run.out).size();
    ASSERT_LT(heard, 150u) << "replies were lost";
    EXPECT_EQ(run.err, c.err(run.err, heard, 150 - heard));
  }

  converters.resize(150);
  const std::string file = dir_.Write("site.csv", SiteCsv(converters));
  responder_->ClearRequests();
  CliRun apply = Run({"apply", file, "--json"}, true);
  EXPECT_EQ(apply.status, 0) << testing::PrintToString(apply);
  std::smatch lost;
  ASSERT_TRUE(std::regex_search(apply.err, lost, std::regex("dropped ([0-9]+) replies"))) << apply.err;
  const std::string missed = lost[1];
  EXPECT_GT(std::stoul(missed), 0u);
  // The configurations' own replies may be dropped too (they are sent again then), which the run's end
  // tells in a line of its own.
  EXPECT_THAT(apply.err,
              testing::MatchesRegex(
                  "kt4ctl apply: this computer dropped " + missed +
                  " replies to the search \\(its receive buffer was full\\); the 150 converters of the file "
                  "are asked for one by one, and for a second converter with each MAC\n"
                  "kt4ctl apply: 150 of the 150 converters asked one by one answered\n"
                  "(kt4ctl apply: this computer dropped [0-9]+ repl(y|ies) meanwhile [^\n]*\n)?"));
  const std::vector<std::string> rows = Lines(apply.out);
  EXPECT_EQ(rows.size(), 150u);
  for (const std::string& row : rows) {
    EXPECT_THAT(row, HasSubstr(R"("result":"done")"));
  }
}

// When this computer dropped replies to apply's search, a second converter with a MAC of the file may be
// among them while the first was heard: apply asks every converter of the file again, for a second
// answer too, and so finds the clone (here answering last, after the burst's first replies filled the
// room) before anything is sent.
TEST_F(NetworkCommandsTest, AfterDroppedRepliesApplyFindsASecondConverterTheSearchMissed) {
  // The clone answers from 127.0.0.2: in a network of the test's own, never on the machine's loopback.
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<sim::Converter> converters = sim::GenerateConverters(150);
  sim::Converter clone = converters[0];
  clone.ip = sim::MakeIpv4(10, 10, 9, 9);
  clone.reply_from = sim::MakeIpv4(127, 0, 0, 2);
  std::vector<sim::Converter> site = converters;
  site.push_back(clone);
  Start(site, true);
  responder_->SetReplyDelay(100ms);  // held back, the replies come as one burst
  clock::UseVirtualTime(true);
  StockReceiveBuffer small_queue(16);
  const std::string file = dir_.Write("site.csv", SiteCsv(converters));
  CliRun apply = Run({"apply", file, "--csv"}, true);
  EXPECT_EQ(apply.status, 64) << testing::PrintToString(apply);
  EXPECT_THAT(apply.err, HasSubstr("replies to the search (its receive buffer was full)"));
  EXPECT_THAT(apply.err, HasSubstr("site.csv line 2: two converters answer with this MAC"));
  for (const auto& [mac, types] : SentToConverters()) {
    EXPECT_THAT(types, testing::Each(1)) << mac << ": queries only, no configuration";
  }
}

// Two converters that answer with one MAC (a cloned module, a wrong label): the search lists both, told
// apart by their addresses, and names them; apply marks the MAC's row invalid and sends nothing; set,
// info and reboot refuse the MAC once they hear the second answer. A reply that comes twice is still one
// converter.
TEST_F(NetworkCommandsTest, TwoConvertersWithOneMacAreTwoRowsAndNoRequestReachesThemUnsaid) {
  // The clone answers from 127.0.0.2: in a network of the test's own, never on the machine's loopback.
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  sim::Converter clone = converters[1];
  clone.ip = sim::MakeIpv4(10, 10, 9, 9);
  clone.network_name = "klon";
  clone.reply_from = sim::MakeIpv4(127, 0, 0, 2);  // another device, another address
  converters.push_back(clone);
  Start(converters, true);
  ASSERT_TRUE(responder_->InjectFault(converters[2].mac, {sim::FaultKind::kDuplicate, std::nullopt, {}}));
  clock::UseVirtualTime(true);
  const std::string twin = Mac(clone);
  const std::string addresses = "10.10.0.11, 10.10.9.9";

  CliRun search = Run({"search", "--csv", "--wait", "1"});
  EXPECT_EQ(search.status, 0) << testing::PrintToString(search);
  const std::vector<std::string> rows = Lines(search.out);
  ASSERT_EQ(rows.size(), 5u) << "four converters, one row each";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [&](const std::string& row) { return row.starts_with(twin + ","); }),
            2);
  EXPECT_THAT(search.out,
              AllOf(HasSubstr(twin + ",static,10.10.0.11,"), HasSubstr(twin + ",static,10.10.9.9,")));
  EXPECT_EQ(search.err, "kt4ctl search: warning: 2 converters answer with the MAC " + twin + " (" +
                            addresses + "): a request to it would reach each of them\n");

  // The search's own file names the MAC twice; a file of ours names it once.
  const std::string found = dir_.Write("found.csv", search.out);
  const std::string site = dir_.Write("site.csv", "mac,mode\n" + Mac(converters[0]) + ",dhcp\n" + twin +
                                                      ",dhcp\n" + Mac(converters[2]) + ",dhcp\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> err;
    std::string out;
  };
  const Case cases[] = {
      {{"apply", site},
       {"site.csv line 3: two converters answer with this MAC: a request would reach both (" + addresses +
            ")",
        "1 of 3 rows is invalid; nothing was sent"},
       "invalid"},
      {{"apply", site, "--dry-run"}, {"line 3: two converters answer with this MAC"}, "invalid"},
      // Without the search only the request's answers tell them apart: it reached both, and says so.
      {{"apply", site, "--resend", "--csv"},
       {"kt4ctl apply: 3 rows: 2 done, 1 invalid"},
       "3," + twin + ",dhcp,invalid,\"two converters answer with this MAC: the request reached both"},
      {{"apply", found},
       {"also on line",
        "; a run names each converter once; two converters answer with this MAC: a request would reach "
        "both (" +
            addresses + ")",
        "line 3: two converters answer with this MAC: a request would reach both"},
       "invalid"},
      // set and reboot ask for the converter first (set for the journal of changes, or without it for
      // itself), and hear both then: nothing is sent to them.
      {{"set", twin, "--dhcp"},
       {"kt4ctl: " + twin + ": two converters answer with this MAC: a request would reach both (" +
        addresses + "); nothing was sent"},
       ""},
      {{"set", twin, "--dhcp", "--no-journal"},
       {"kt4ctl: " + twin + ": two converters answer with this MAC: a request would reach both (" +
        addresses + "); nothing was sent"},
       ""},
      {{"reboot", twin},
       {"kt4ctl: " + twin + ": two converters answer with this MAC: a request would reach both (" +
        addresses + "); nothing was sent"},
       ""},
      {{"info", twin},
       {"kt4ctl: " + twin + ": two converters answer with this MAC: a request would reach both (" +
        addresses + ")"},
       ""},
      {{"info", twin, Mac(converters[2]), "--csv"},
       {"kt4ctl info: 2 converters: 1 done, 1 invalid"},
       ",invalid,\"two converters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    responder_->ClearRequests();
    CliRun run = Run(c.args, c.args[0] != "info");
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    for (const std::string& part : c.err) {
      EXPECT_THAT(run.err, HasSubstr(part));
    }
    EXPECT_THAT(run.out, HasSubstr(c.out));
    if (c.args[0] == "apply" && std::find(c.args.begin(), c.args.end(), "--resend") == c.args.end()) {
      EXPECT_THAT(SentToConverters(), IsEmpty()) << "nothing sent";
    }
    if (c.args[0] == "set" || c.args[0] == "reboot") {
      for (const auto& [mac, types] : SentToConverters()) {
        EXPECT_THAT(types, testing::Each(1)) << "its query only";
      }
    }
  }
}

// A second converter whose answer comes after its MAC's exchange has taken the first (here a second
// late, while the run waits for a slower converter): the row stands, but the run's end names the MAC
// and both addresses, and fails as for two converters heard in time.
TEST_F(NetworkCommandsTest, ASecondConverterHeardLateIsToldAndFailsTheRun) {
  // The clone answers from 127.0.0.2: in a network of the test's own, never on the machine's loopback.
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  sim::Converter clone = converters[0];
  clone.ip = sim::MakeIpv4(10, 10, 9, 9);
  clone.reply_from = sim::MakeIpv4(127, 0, 0, 2);
  // The clone first: the faults by MAC reach it, not the converter it copies.
  Start({clone, converters[0], converters[1]}, true);
  ASSERT_TRUE(responder_->InjectFault(clone.mac, {sim::FaultKind::kDelay, std::nullopt, 1s}));
  ASSERT_TRUE(responder_->InjectFault(converters[1].mac, {sim::FaultKind::kDelay, std::nullopt, 3s}));
  clock::UseVirtualTime(true);
  CliRun run = Run({"info", Mac(clone), Mac(converters[1]), "--csv"});
  EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
  EXPECT_THAT(run.err, HasSubstr("kt4ctl info: a second converter answered with the MAC " + Mac(clone) +
                                 " (10.10.0.10, 10.10.9.9) after its answer was taken: a request to it "
                                 "would reach both\n"));
}

// With several interfaces set and reboot first ask for the converter on each: two converters heard there
// get no request at all.
TEST_F(NetworkCommandsTest, TwoConvertersWithOneMacGetNoRequestWhenTheirInterfaceIsLookedFor) {
  if (const std::string why = EnterPrivateNetwork(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  std::vector<sim::Converter> converters = sim::GenerateConverters(1);
  sim::Converter clone = converters[0];
  clone.ip = sim::MakeIpv4(10, 10, 9, 9);
  converters.push_back(clone);
  Start(converters, true);
  clock::UseVirtualTime(true);
  for (const char* command : {"set", "reboot"}) {
    std::vector<std::string> args = {command,       Mac(clone),  "--interface",     "127.0.0.1",
                                     "--interface", "127.0.0.2", "--password-file", password_file_};
    if (std::string(command) == "set") {
      args.push_back("--dhcp");
    }
    responder_->ClearRequests();
    CliRun run = RunKt4ctl(args);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    EXPECT_THAT(run.err,
                HasSubstr("two converters answer with this MAC: a request would reach both (10.10.0.10, "
                          "10.10.9.9); nothing was sent"));
    for (const auto& [mac, types] : SentToConverters()) {
      EXPECT_THAT(types, testing::Each(1)) << "queries only";
    }
  }
  EXPECT_FALSE(responder_->Converters()[0].dhcp);
}

// A configuration or restart reply that ends before its result field says nothing of the outcome: the
// row is refused, never done.
TEST_F(NetworkCommandsTest, AReplyCutShortBeforeItsResultIsNoSuccess) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  Start(converters);
  responder_->InjectFault({sim::FaultKind::kCutBeforeResult, std::nullopt, {}});
  clock::UseVirtualTime(true);
  for (const char* command : {"set", "reboot"}) {
    std::vector<std::string> args = {command, Mac(converters[0])};
    if (std::string(command) == "set") {
      args.push_back("--dhcp");
    }
    CliRun run = Run(args, true);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run);
    EXPECT_EQ(run.err, "kt4ctl: " + Mac(converters[0]) + ": the reply was cut short\n");
  }
  const std::string file = dir_.Write("site.csv", SiteCsv(converters));
  CliRun apply = Run({"apply", file, "--csv", "--resend"}, true);
  EXPECT_EQ(apply.status, 1);
  EXPECT_THAT(apply.out, AllOf(HasSubstr(",refused,the reply was cut short"), Not(HasSubstr(",done,"))));
}

// Only a site file is read. A file that holds a zero byte, or whose first row is neither a header nor a
// row, is refused in one line that quotes nothing of it; in a site file a bad line is quoted up to 80
// characters, control characters escaped; a quoted cell may hold line breaks.
TEST_F(NetworkCommandsTest, OnlyASiteFileIsReadAndABadLineIsQuotedInPart) {
  const sim::Converter converter = sim::GenerateConverters(1)[0];
  Start({converter});
  clock::UseVirtualTime(true);
  const std::string mac = Mac(converter);
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/bin/sh\n";
  const std::string long_field(5000, 'x');
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string err;  // standard error's first line, after "kt4ctl apply: PATH"
  };
  const Case cases[] = {
      {"zero bytes",
       "mac,mode\n" + mac + ",dhcp\n" +
           std::string("\0\x7f"
                       "ELF\x02",
                       6),
       64, " holds zero bytes (NUL): it is no text file, and no site file"},
      {"another program's file", passwd, 64,
       " is no site file: line 1, its first, is neither a header (naming columns such as mac and mode) nor a "
       "row (a MAC address in its first field)"},
      {"bytes of no text", "\x89PNG\r\n\x1a\n\xff\xfe" + passwd, 64, " is no site file: line 1, its first"},
      {"a header only", "# the site\nmac,mode,ip,mask,gateway\n", 64, " holds no rows"},
      {"a line break in a quoted cell",
       "mac,mode,note\n" + mac + ",dhcp,\"hala B\nrozdzielnia 2\"\n\"" + mac + "\",dhcp\n", 64,
       " line 4: mac " + mac + ": also on line 2"},
      {"a long line", "mac,mode\n" + long_field + "\x1b[2J,dhcp\n", 64,
       " line 2: mac: not a MAC address: \"" + std::string(80, 'x') + "\"..."},
      {"control characters", "mac,mode\n" + mac + ",dh\x1b[2Jcp\n", 64,
       " line 2: mode: static or dhcp, not \"dh\\u001b[2Jcp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir_.Write("site.csv", c.text);
    const std::string link = dir_.Path("link.csv");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(file, link);  // a link to a file is read as the file
    for (const std::string& path : {file, link}) {
      CliRun run = Run({"apply", path, "--dry-run"});
      EXPECT_EQ(run.status, c.status);
      EXPECT_THAT(Lines(run.err).at(0), testing::StartsWith("kt4ctl apply: " + path + c.err));
      EXPECT_THAT(run.err,
                  AllOf(Not(HasSubstr("root:")), Not(HasSubstr("\x1b")), Not(HasSubstr(long_field))));
      for (const std::string& line : Lines(run.err)) {
        EXPECT_LT(line.size(), 300u) << line;
      }
      if (c.err.find(" line ") != 0) {
        EXPECT_EQ(run.out, "") << "nothing of the file";
        EXPECT_EQ(Lines(run.err).size(), 1u);
      }
    }
  }
  // A cell's line breaks are part of it, and the rows after it keep their line numbers.
  const std::string noted =
      dir_.Write("noted.csv", "mac,note,mode\r\n\"" + mac + "\",\"one\r\ntwo\nthree\",dhcp\r\n");
  responder_->ClearRequests();
  CliRun run = Run({"apply", noted, "--dry-run", "--csv"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("\n2," + mac + ",dhcp,change,"));
  EXPECT_EQ(responder_->RequestCount(), 1u) << "the dry run's search alone";
}

// What kt4ctl writes stays what it says: a JSON line is valid JSON whatever bytes a file held, and a
// converter's name that a spreadsheet would take for a formula is written so that it shows as text, and
// read back by apply as the text it was.
TEST_F(NetworkCommandsTest, OutputIsValidWhateverTheInputsHeld) {
  std::vector<sim::Converter> converters = sim::GenerateConverters(5);
  const std::vector<std::string> names = {"=HYPERLINK(\"http://x\",\"y\")", "+1", "-2", "@SUM(A1)", "'=x"};
  for (std::size_t i = 0; i < converters.size(); ++i) {
    converters[i].network_name = names[i];
  }
  Start(converters);
  clock::UseVirtualTime(true);
  CliRun search = Run({"search", "--csv", "--expect", "5", "--wait", "10"});
  ASSERT_EQ(search.status, 0) << testing::PrintToString(search);
  EXPECT_THAT(search.out,
              AllOf(HasSubstr(",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\","), HasSubstr(",'+1,"),
                    HasSubstr(",'-2,"), HasSubstr(",'@SUM(A1),"), HasSubstr(",''=x,")));
  for (const std::string& line : Lines(search.out)) {
    const std::optional<std::vector<std::string>> fields = cli::SplitCsvLine(line);
    ASSERT_TRUE(fields.has_value()) << line;
    if (fields->at(0) != "mac") {
      EXPECT_THAT(names, testing::Contains(fields->at(5))) << "read back as it was";
    }
  }
  const std::string site = dir_.Write("site.csv", search.out);
  EXPECT_EQ(Run({"apply", site, "--dry-run"}).status, 0);

  // Bytes of another code page in a field that a message quotes: escaped, and the line is UTF-8.
  const std::string file =
      dir_.Write("bad.csv", "mac,mode\n" + Mac(converters[0]) + ",dhcp\n00:40:9d:\xb3\xf3\xbf,dhcp\n");
  CliRun apply = Run({"apply", file, "--json"});
  EXPECT_EQ(apply.status, 64);
  ASSERT_EQ(Lines(apply.out).size(), 1u);
  EXPECT_EQ(WellFormedUtf8(apply.out), apply.out) << "UTF-8 throughout";
  EXPECT_THAT(apply.out, HasSubstr(R"(not a MAC address: \"00:40:9d:\\xb3\\xf3\\xbf\")"));
}

TEST(Output, JsonIsWellFormedUtf8AndCsvCellsAreGuarded) {
  EXPECT_EQ(cli::JsonString("\xb3\xf3\xbf"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");  // B3, and F3 BF cut short
  EXPECT_EQ(cli::JsonString("ok łódź, €"), "\"ok łódź, €\"");
  EXPECT_EQ(cli::JsonString("\xe2\x82"
                            "A\xed\xa0\x80\xc2\x9b"),
            "\"\xef\xbf\xbd"
            "A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\u009b\"");
  EXPECT_EQ(cli::QuotedValue("a\xff\"b"), R"("a\xff\"b")");
  EXPECT_EQ(cli::QuotedExcerpt(std::string(100, 'y')), "\"" + std::string(80, 'y') + "\"...");
  const std::pair<const char*, const char*> cells[] = {
      {"=1+1", "'=1+1"},     {"+1", "'+1"},      {"-1", "'-1"},       {"@A1", "'@A1"},
      {"'=1", "''=1"},       {"'hala", "'hala"}, {"hala", "hala"},    {"a=b", "a=b"},
      {"=a,b", "\"'=a,b\""}, {"''=1", "'''=1"},  {"'''@x", "''''@x"}, {"''", "''"},
  };
  for (const auto& [text, cell] : cells) {
    EXPECT_EQ(cli::CsvCell(text), cell) << text;
    EXPECT_EQ(cli::SplitCsvLine(cell), std::vector<std::string>{text}) << cell;
  }
  EXPECT_EQ(cli::SplitCsvLine("'\tx,'\rx"), (std::vector<std::string>{"\tx", "\rx"}));
}

// apply's and reboot's files are read through a pipe too, but a device is never opened: a serial port's
// open resets the board behind it.
TEST_F(NetworkCommandsTest, ListFilesMayBePipesButNeverDevices) {
  const std::vector<sim::Converter> converters = sim::GenerateConverters(1);
  Start(converters);
  clock::UseVirtualTime(true);
  // A terminal in canonical mode that hands a reader one row and then the end of the file (Ctrl+D), so
  // that a reader that did open it would not wait for more.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string row = Mac(converters[0]) + ",dhcp\n\x04";
  ASSERT_EQ(::write(master, row.data(), row.size()), static_cast<ssize_t>(row.size()));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, terminal.c_str(), IN_OPEN), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"apply", terminal, "--dry-run"},
                                             {"apply", "/dev/null", "--dry-run"},
                                             {"reboot", "--file", terminal}}) {
    CliRun run = Run(args, true);
    EXPECT_EQ(run.status, 64) << testing::PrintToString(run);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("cannot read " + (args[1] == "--file" ? args[2] : args[1]) +
                                   ": not a regular file or a pipe"));
  }
  char events[256];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "the terminal was opened";
  ::close(watch);
  ::close(master);
  EXPECT_EQ(responder_->RequestCount(), 0u);

  // A pipe (a shell's <(...)) is read as a file is.
  const std::string fifo = dir_.Path("site.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << "mac,mode\n" << Mac(converters[0]) << ",dhcp\n"; });
  CliRun run = Run({"apply", fifo, "--dry-run", "--csv"}, true);
  writer.join();
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  EXPECT_THAT(run.out, HasSubstr("2," + Mac(converters[0]) + ",dhcp,change,differs: mode,"));
}

// reboot --file reads a list's MACs where apply reads them: from the header's mac column, wherever it
// stands, or without a header from a row's first field.
TEST(ApplyFile, AListOfConvertersTakesTheMacColumnOfItsHeader) {
  const cli::MacListFile named =
      cli::ParseMacListText("name,ip,MAC\nhala,10.0.0.5,00:40:9d:01:02:03\n\"a, b\",,00-40-9D-01-02-04\n");
  EXPECT_EQ(named.problem, "");
  ASSERT_EQ(named.rows.size(), 2u);
  EXPECT_EQ(named.rows[0].line, 2);
  EXPECT_EQ(named.rows[0].mac[5], 0x03);
  EXPECT_EQ(named.rows[1].invalid, "");
  EXPECT_EQ(named.rows[1].mac[5], 0x04);
  const cli::MacListFile plain = cli::ParseMacListText("00:40:9d:01:02:03,static,10.0.0.5\n");
  ASSERT_EQ(plain.rows.size(), 1u);
  EXPECT_EQ(plain.rows[0].mac[5], 0x03);
  EXPECT_EQ(cli::ParseMacListText("ip,mode\n00:40:9d:01:02:03\n").problem,
            "line 1: the header names no mac column");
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
      {"info", "00:00:00:00:00:00"},
      {"reboot", "01:00:5e:00:05:80"},
      {"set", mac},
      {"set", mac, "--dhcp", "--ip", "10.0.0.1"},
      {"set", mac, "--ip", "10.0.0.1"},
      {"set", mac, "--ip", "10.0.0.300", "--mask", "255.0.0.0"},
      {"set", mac, "--dhcp", "--password", "tajne"},
      {"reboot", mac, mac},
      {"reboot", mac, "--password-file", dir_.Path("no-such-file")},
      {"apply"},
      {"apply", dir_.Path("site.csv"), "--dry-run", "--resend"},
      {"apply", dir_.Path("site.csv"), "--wait", "0"},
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

// A setting the converter does not report counts as different even where the row holds the very value
// that the missing field reads as (0.0.0.0, false): a row is skipped only when the converter is known to
// hold it. Through kt4ctl: a row without a gateway against a converter that reports none is sent, and
// sent again by the next run, while the same row against one that reports 0.0.0.0 is unchanged.
TEST_F(NetworkCommandsTest, ApplySendsARowWhoseSettingTheConverterDoesNotReport) {
  struct Case {
    std::uint32_t unreported;
    bool dhcp_row;
    std::vector<std::string> differing;
  };
  const Case cases[] = {
      {kAddpFieldDhcp, false, {"mode"}},       {kAddpFieldDhcp, true, {"mode"}},
      {kAddpFieldIp, false, {"ip"}},           {kAddpFieldNetmask, false, {"mask"}},
      {kAddpFieldGateway, false, {"gateway"}}, {0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unreported);
    cli::ApplyRow row;
    row.dhcp = c.dhcp_row;
    row.ip = row.mask = row.gateway = 0;  // what a field that is not reported reads as
    AddpDevice device{};
    device.fields = (kAddpFieldDhcp | kAddpFieldIp | kAddpFieldNetmask | kAddpFieldGateway) & ~c.unreported;
    device.dhcp = c.dhcp_row ? 1 : 0;
    EXPECT_EQ(cli::DifferingSettings(row, device), c.differing);
  }

  std::vector<sim::Converter> converters = sim::GenerateConverters(2);
  for (sim::Converter& converter : converters) {
    converter.gateway = 0;
  }
  converters[0].reported = sim::FieldSet::Discovery().Without(sim::wire::Code::kGateway);
  Start(converters);
  clock::UseVirtualTime(true);
  std::string csv = "mac,mode,ip,mask,gateway\n";
  for (const sim::Converter& converter : converters) {
    csv += Mac(converter) + ",static," + sim::FormatIpv4(converter.ip) + ",255.255.0.0,\n";
  }
  const std::string file = dir_.Write("site.csv", csv);
  CliRun plan = Run({"apply", file, "--dry-run", "--csv"});
  EXPECT_EQ(plan.status, 0) << testing::PrintToString(plan);
  std::map<int, std::vector<std::string>> planned = ApplyResults(plan);
  ASSERT_EQ(planned.size(), 2u) << plan.out;
  EXPECT_EQ(planned[2][0], "change");
  EXPECT_EQ(planned[2][1], "differs: gateway");
  EXPECT_EQ(planned[3][0], "unchanged");
  for (const char* run_name : {"first run", "second run"}) {
    SCOPED_TRACE(run_name);
    responder_->ClearRequests();
    CliRun run = Run({"apply", file, "--csv"}, true);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
    std::map<int, std::vector<std::string>> results = ApplyResults(run);
    ASSERT_EQ(results.size(), 2u) << run.out;
    EXPECT_EQ(results[2][0], "done");
    EXPECT_EQ(results[3][0], "unchanged");
    EXPECT_EQ(SentToConverters(), (std::map<std::string, std::vector<int>>{{Mac(converters[0]), {3}}}));
  }
}

// A search whose output is held back until the clock has passed --wait: the replies that came within the
// wait, read into memory meanwhile, are all rows once the output is taken, however late that is.
TEST_F(NetworkCommandsTest, RepliesReadBeforeTheWaitEndedAreRowsHoweverLateTheOutputIsTaken) {
  constexpr std::size_t kConverters = 1000;
  // The output is taken long after the 12 s wait.
  const HeldSearch run =
      SearchHeldBack(kConverters, {"search", "--csv", "--interface", "127.0.0.1", "--wait", "12"}, 30s);
  EXPECT_TRUE(run.drained);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Lines(run.out).size(), kConverters + 1);
}

}  // namespace
}  // namespace kt4::tests
