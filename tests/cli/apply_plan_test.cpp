// kt4ctl apply's plan without sockets: a site file's rows and what a search heard in, the rows to send and
// the result rows out.
#include "cli/apply_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/address.h"

namespace kt4::tests {
namespace {

using cli::ApplyPlan;
using cli::ApplyRow;
using cli::HeardSite;
using cli::PlannedResult;
using cli::RowCheck;
using testing::ElementsAre;

constexpr std::uint32_t kPlanFields =
    kAddpFieldMac | kAddpFieldIp | kAddpFieldNetmask | kAddpFieldGateway | kAddpFieldDhcp;

// A converter's reply: its MAC's last byte, its mode and addresses, and which fields it carries.
AddpDevice PlanReply(std::uint8_t last, bool dhcp, const char* ip, const char* mask, const char* gateway,
                     std::uint32_t fields = kPlanFields) {
  AddpDevice device{};
  const std::uint8_t mac[6] = {0x00, 0x40, 0x9d, 0x01, 0x02, last};
  std::memcpy(device.mac, mac, sizeof mac);
  device.fields = fields;
  device.dhcp = dhcp ? 1 : 0;
  device.ip = *net::ParseIpv4(ip);
  device.netmask = *net::ParseIpv4(mask);
  device.gateway = *net::ParseIpv4(gateway);
  device.local_address = *net::ParseIpv4("127.0.0.1");
  return device;
}

HeardSite PlanSite(const std::vector<AddpDevice>& replies) {
  HeardSite site;
  for (const AddpDevice& reply : replies) {
    site.Add({reply, 0, true});
  }
  return site;
}

// "line result" for each settled row, so that a table of cases reads as the output would.
std::vector<std::string> SettledRows(const std::vector<ApplyRow>& rows, const ApplyPlan& plan) {
  std::vector<std::string> settled;
  for (const PlannedResult& result : plan.settled) {
    settled.push_back(std::to_string(rows[result.row].line) + " " + result.result);
  }
  return settled;
}

std::vector<int> SentLines(const std::vector<ApplyRow>& rows, const std::vector<std::size_t>& indexes) {
  std::vector<int> lines;
  for (std::size_t i : indexes) {
    lines.push_back(rows[i].line);
  }
  return lines;
}

constexpr const char* kPlanSite =
    "mac,mode,ip,mask,gateway\n"
    "00:40:9d:01:02:01,static,10.0.0.1,255.0.0.0,10.0.0.254\n"  // 2: as reported
    "00:40:9d:01:02:02,static,10.0.0.2,255.0.0.0,10.0.0.254\n"  // 3: another gateway reported
    "00:40:9d:01:02:03,dhcp,,,\n"                               // 4: on DHCP, whatever its lease
    "00:40:9d:01:02:04,dhcp,,,\n"                               // 5: static now
    "00:40:9d:01:02:05,static,10.0.0.5,255.0.0.0,\n"            // 6: not heard
    "00:40:9d:01:02:06,static,10.0.0.6,255.0.0.0,\n";           // 7: its reply has no DHCP field

const std::vector<AddpDevice> kPlanHeard = {
    PlanReply(1, false, "10.0.0.1", "255.0.0.0", "10.0.0.254"),
    PlanReply(2, false, "10.0.0.2", "255.0.0.0", "10.0.0.1"),
    PlanReply(3, true, "10.9.9.9", "255.255.0.0", "10.9.0.1"),
    PlanReply(4, false, "10.0.0.4", "255.0.0.0", "0.0.0.0"),
    PlanReply(6, false, "10.0.0.6", "255.0.0.0", "0.0.0.0", kPlanFields & ~kAddpFieldDhcp)};

// Only what differs from what the converter reports is sent: a setting it does not report counts as
// different, and a converter that did not answer is not found and gets nothing.
TEST(ApplyPlan, SendsOnlyTheRowsThatDifferAndSettlesTheRest) {
  std::vector<ApplyRow> rows = cli::ParseApplyText(kPlanSite).rows;
  std::vector<RowCheck> checks = cli::CheckApplyRows(rows, false);
  EXPECT_EQ(cli::InvalidCount(checks), 0u);
  EXPECT_TRUE(cli::SearchesFirst(checks, false, false));
  EXPECT_EQ(cli::WantedMacs(rows, checks).size(), 6u);
  const HeardSite site = PlanSite(kPlanHeard);

  const ApplyPlan plan = cli::PlanApply(rows, checks, site, false, false);
  EXPECT_THAT(SettledRows(rows, plan), ElementsAre("2 unchanged", "4 unchanged", "6 not found"));
  EXPECT_THAT(SentLines(rows, plan.to_send), ElementsAre(3, 5, 7));
  EXPECT_EQ(plan.current[1].text, "static 10.0.0.2 mask 255.0.0.0 gateway 10.0.0.1");
  EXPECT_EQ(plan.current[4].kind, cli::Cell::Kind::kNull) << "nothing reported for a converter not heard";
  EXPECT_EQ(plan.current[5].text, "? 10.0.0.6 mask 255.0.0.0 gateway 0.0.0.0");

  const addp::BatchRequest set_static = cli::ApplyRequest(rows[1], false);
  EXPECT_EQ(set_static.operation, addp::BatchOperation::kSetNetwork);
  EXPECT_EQ(set_static.gateway, *net::ParseIpv4("10.0.0.254"));
  EXPECT_FALSE(set_static.check_twins) << "the search has told converters with one MAC apart already";
  EXPECT_EQ(cli::ApplyRequest(rows[3], false).operation, addp::BatchOperation::kSetDhcp);
  EXPECT_EQ(cli::DoneMessage(rows[1]), "10.0.0.2 mask 255.0.0.0 gateway 10.0.0.254");
  EXPECT_EQ(cli::DoneMessage(rows[3]), "");

  // The same file again, once the converters hold it, sends nothing.
  const HeardSite applied = PlanSite({PlanReply(1, false, "10.0.0.1", "255.0.0.0", "10.0.0.254"),
                                      PlanReply(2, false, "10.0.0.2", "255.0.0.0", "10.0.0.254"),
                                      PlanReply(3, true, "10.1.1.1", "255.0.0.0", "0.0.0.0"),
                                      PlanReply(4, true, "10.1.1.2", "255.0.0.0", "0.0.0.0"),
                                      PlanReply(5, false, "10.0.0.5", "255.0.0.0", "0.0.0.0"),
                                      PlanReply(6, false, "10.0.0.6", "255.0.0.0", "0.0.0.0")});
  EXPECT_TRUE(cli::PlanApply(rows, checks, applied, false, false).to_send.empty());
}

// A dry run settles every row and sends nothing: the rows that would be sent say what differs.
TEST(ApplyPlan, ADryRunShowsEveryRowAndSendsNothing) {
  std::vector<ApplyRow> rows = cli::ParseApplyText(kPlanSite).rows;
  std::vector<RowCheck> checks = cli::CheckApplyRows(rows, false);
  const ApplyPlan plan = cli::PlanApply(rows, checks, PlanSite(kPlanHeard), true, false);
  EXPECT_THAT(SettledRows(rows, plan),
              ElementsAre("2 unchanged", "3 change", "4 unchanged", "5 change", "6 not found", "7 change"));
  EXPECT_TRUE(plan.to_send.empty());
  EXPECT_EQ(plan.found, 5u);
  EXPECT_EQ(plan.settled[1].message, "differs: gateway");
  EXPECT_EQ(plan.settled[3].message, "differs: mode");
  EXPECT_EQ(plan.settled[5].message, "differs: mode");
  EXPECT_EQ(plan.settled[1].current.text, "static 10.0.0.2 mask 255.0.0.0 gateway 10.0.0.1");
  EXPECT_EQ(cli::PlanApply(rows, checks, HeardSite(), true, false).found, 0u);
}

// A file with a mistake is not applied in part: its invalid rows are the only result rows, and nothing is
// sent. Addresses that cannot work are a mistake unless --force, and then a warning.
TEST(ApplyPlan, AnInvalidRowStopsTheWholeFile) {
  const char* text =
      "mac,mode,ip,mask,gateway\n"
      "00:40:9d:01:02:01,static,10.0.0.1,255.0.0.0,\n"
      "00:40:9d:01:02:02,static,127.0.0.1,255.0.0.0,\n"  // a loopback address
      "zz,dhcp,,,\n";
  struct Case {
    bool force;
    bool dry_run;
    std::vector<std::string> settled;
    std::size_t invalid;
  };
  const Case cases[] = {
      {false, false, {"3 invalid", "4 invalid"}, 2},
      {true, false, {"4 invalid"}, 1},
      {false, true, {"2 not found", "3 invalid", "4 invalid"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "force " << c.force << " dry run " << c.dry_run);
    std::vector<ApplyRow> rows = cli::ParseApplyText(text).rows;
    std::vector<RowCheck> checks = cli::CheckApplyRows(rows, c.force);
    EXPECT_EQ(cli::InvalidCount(checks), c.invalid);
    EXPECT_THAT(checks[1].issues,
                ElementsAre("ip 127.0.0.1: addresses in 127.0.0.0/8 are loopback addresses (they never leave "
                            "the device itself)"));
    EXPECT_EQ(checks[1].invalid.empty(), c.force);
    EXPECT_TRUE(checks[2].told) << "a malformed row is told at once";
    EXPECT_EQ(cli::SearchesFirst(checks, c.dry_run, false), c.dry_run)
        << "an invalid file is not searched for";
    const ApplyPlan plan = cli::PlanApply(rows, checks, HeardSite(), c.dry_run, false);
    EXPECT_EQ(SettledRows(rows, plan), c.settled);
    EXPECT_TRUE(plan.to_send.empty());
  }
}

// A MAC named twice waits for the search, which tells whether two converters answer with it; a MAC that
// two converters answer with makes its row invalid, since a request would reach both.
TEST(ApplyPlan, AMacNamedTwiceOrSharedByTwoConvertersIsNeverSent) {
  std::vector<ApplyRow> rows = cli::ParseApplyText(
                                   "00:40:9d:01:02:01,dhcp\n"
                                   "00:40:9d:01:02:01,dhcp\n"
                                   "00:40:9d:01:02:02,dhcp\n")
                                   .rows;
  std::vector<RowCheck> checks = cli::CheckApplyRows(rows, false);
  ASSERT_EQ(cli::InvalidCount(checks), 1u);
  EXPECT_TRUE(checks[1].repeated);
  EXPECT_FALSE(checks[1].told);
  EXPECT_TRUE(cli::SearchesFirst(checks, false, false)) << "to tell whether two converters answer with it";
  EXPECT_EQ(cli::WantedMacs(rows, checks).size(), 2u);

  cli::MarkTwins(rows, {{rows[0].mac, "10.0.0.1, 10.0.0.9"}, {rows[2].mac, "10.0.0.2, 10.0.0.8"}}, checks);
  EXPECT_EQ(checks[0].invalid,
            "two converters answer with this MAC: a request would reach both (10.0.0.1, 10.0.0.9)");
  EXPECT_THAT(checks[1].invalid,
              testing::EndsWith(
                  "; two converters answer with this MAC: a request would reach both (10.0.0.1, 10.0.0.9)"));
  EXPECT_EQ(cli::InvalidCount(checks), 3u);
  const ApplyPlan plan = cli::PlanApply(rows, checks, HeardSite(), false, false);
  EXPECT_THAT(SettledRows(rows, plan), ElementsAre("1 invalid", "2 invalid", "3 invalid"));
  EXPECT_TRUE(plan.to_send.empty());
}

// --resend sends every row without the search; the requests' answers tell converters with one MAC apart.
TEST(ApplyPlan, ResendSendsEveryRowWithoutTheSearch) {
  std::vector<ApplyRow> rows = cli::ParseApplyText(kPlanSite).rows;
  std::vector<RowCheck> checks = cli::CheckApplyRows(rows, false);
  EXPECT_FALSE(cli::SearchesFirst(checks, false, true));
  const ApplyPlan plan = cli::PlanApply(rows, checks, HeardSite(), false, true);
  EXPECT_TRUE(plan.settled.empty());
  EXPECT_THAT(SentLines(rows, plan.to_send), ElementsAre(2, 3, 4, 5, 6, 7));
  EXPECT_TRUE(cli::ApplyRequest(rows[0], true).check_twins);
}

}  // namespace
}  // namespace kt4::tests
