// The parsers and formatters under kt4ctl's commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "cli/args.h"
#include "cli/format.h"
#include "cli/request_outcome.h"
#include "cli/usb_messages.h"
#include "cli/usb_values.h"
#include "platform/base/messages.h"
#include "tests/cli/cli_test.h"
#include "usb/config_check.h"

namespace kt4::tests {
namespace {

using cli::Cell;
using cli::OutputFormat;

// The refused texts each break the form in their own way: nothing at all, too few or too many
// parts, 256 beyond a byte, a trailing space, an empty part, a part of four digits, letters. A
// parser that skips blanks or stops at the first character it can't use would let some of them
// through.
TEST(CliValues, Ipv4AddressesInNetworkByteOrder) {
  std::optional<std::uint32_t> address = cli::ParseIpv4Address("192.168.1.10");
  ASSERT_TRUE(address);
  // Looking at the bytes in memory, not at the number, keeps the check the same on little-endian
  // and big-endian machines: 192 has to come first on both.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*address);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 10);
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "1..2.3", "1.2.3.0004", "a.b.c.d"}) {
    EXPECT_EQ(cli::ParseIpv4Address(text), std::nullopt) << text;
  }
}

TEST(CliValues, OptionsValuesAndRefusedPasswords) {
  // The second member says whether the option takes a value, the third whether it may be repeated.
  // Left out, the third means no: --interface is accepted twice below, while a second --wait is
  // refused.
  const cli::OptionSpec options[] = {{"--wait", true}, {"--interface", true, true}, {"--json", false}};
  std::string error;
  // Values come both joined with "=" and as the next argument, and the two --interface values keep
  // their order. The bare "--" ends the options and is itself dropped, so "--not-an-option"
  // becomes a positional argument instead of an unknown option.
  auto parsed = cli::ParseArgs({"--wait=2", "--interface", "127.0.0.1", "--interface=10.0.0.1", "x", "--json",
                                "--", "--not-an-option"},
                               options, &error);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(parsed->Value("--wait"), "2");
  EXPECT_THAT(parsed->Values("--interface"), testing::ElementsAre("127.0.0.1", "10.0.0.1"));
  EXPECT_TRUE(parsed->Has("--json"));
  EXPECT_THAT(parsed->positional(), testing::ElementsAre("x", "--not-an-option"));

  struct Case {
    std::vector<std::string> args;
    const char* error_part;
  };
  // No password option is in the list above, yet those spellings get a message of their own
  // instead of "unknown option". The check therefore can't depend on the declared options, and
  // "--Passwd" shows that it covers a capital letter and a shorter word too.
  const Case refused[] = {
      {{"--password", "secret"}, "never taken from the command line"},
      {{"--password=secret"}, "never taken from the command line"},
      {{"--Passwd", "secret"}, "never taken from the command line"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--wait"}, "--wait needs a value"},
      {{"--json=1"}, "--json takes no value"},
      {{"--wait", "1", "--wait", "2"}, "--wait given twice"},
  };
  for (const Case& c : refused) {
    // Without this, text left by the case before could satisfy the substring check when the parser
    // fails without writing a message.
    error.clear();
    EXPECT_FALSE(cli::ParseArgs(c.args, options, &error)) << c.args[0];
    EXPECT_THAT(error, testing::HasSubstr(c.error_part));
    for (const std::string& arg : c.args) {
      // The condition picks both the separate value and the joined "--password=secret"; the other
      // cases have nothing to hide and are passed over.
      if (arg.find("secret") != std::string::npos) {
        EXPECT_THAT(error, testing::Not(testing::HasSubstr("secret"))) << "the refusal repeats the password";
      }
    }
  }
}

TEST(CliFormat, JsonCsvAndTableOfTheSameRows) {
  const std::vector<cli::Column> columns = {{"name", "NAME"}, {"n", "N"}, {"on", "ON"}};
  // The cells hold what each format has to treat specially: quotes and a comma, a two-byte letter,
  // a terminal escape, a backslash and a missing value.
  const std::vector<std::vector<Cell>> rows = {
      {Cell::Text("hala \"A\", piętro 1"), Cell::Number(7), Cell::Bool(true)},
      {Cell::Text("esc\x1b[2Jx\\y"), Cell::Null(), Cell::Bool(false)},
  };
  auto render = [&](OutputFormat format) {
    std::ostringstream out;
    cli::RowWriter writer(out, format, columns);
    for (const auto& row : rows) {
      writer.Add(row);
    }
    // The text is read only after Finish. These columns have no width set in advance, so a table
    // can't be aligned until the widest cell is known: the first name has 18 characters, which
    // with the gap of two puts N at offset 20.
    writer.Finish();
    return out.str();
  };
  EXPECT_EQ(render(OutputFormat::kJson),
            "{\"name\":\"hala \\\"A\\\", piętro 1\",\"n\":7,\"on\":true}\n"
            "{\"name\":\"esc\\u001b[2Jx\\\\y\",\"n\":null,\"on\":false}\n");
  // Only the field with a comma and quotes is quoted, its inner quotes doubled. The missing number
  // becomes an empty field, and the backslash stays single.
  EXPECT_EQ(render(OutputFormat::kCsv),
            "name,n,on\n"
            "\"hala \"\"A\"\", piętro 1\",7,true\n"
            "esc?[2Jx\\y,,false\n");
  // Aligned by characters, not bytes ("ę" is two bytes); the escape character never reaches a terminal.
  EXPECT_EQ(render(OutputFormat::kTable),
            "NAME                N  ON\n"
            "hala \"A\", piętro 1  7  true\n"
            "esc?[2Jx\\y             false\n");
}

TEST(CliFormat, EmptyResultsAndStreamedTables) {
  std::ostringstream csv, table, json;
  cli::RowWriter(csv, OutputFormat::kCsv, {{"ip", "IP"}}).Finish();
  cli::RowWriter(table, OutputFormat::kTable, {{"ip", "IP"}}).Finish();
  cli::RowWriter(json, OutputFormat::kJson, {{"ip", "IP"}}).Finish();
  EXPECT_EQ(csv.str(), "ip\n") << "a program still learns the columns";
  EXPECT_EQ(table.str(), "");
  EXPECT_EQ(json.str(), "");

  std::ostringstream streamed;
  // The 5 is a width fixed in advance, which lets a row go out before later ones are known. With
  // the gap of two, the second column starts at offset 7 in both lines.
  cli::RowWriter writer(streamed, OutputFormat::kTable, {{"line", "LINE", 5}, {"result", "RESULT"}});
  writer.Add({Cell::Number(2), Cell::Text("done")});
  // Finish has not been called here on purpose: a writer that held its rows until then would fail.
  EXPECT_EQ(streamed.str(), "LINE   RESULT\n2      done\n") << "a row is out before the next one comes";
}

// Runs a test under a Polish locale and puts the earlier one back afterwards.
class PolishScope {
 public:
  PolishScope() {
    // The old value is copied into a string before LANG is overwritten, because the pointer from
    // getenv need not survive a setenv.
    if (const char* lang = std::getenv("LANG")) {
      previous_ = lang;
    }
    ::setenv("LANG", "pl_PL.UTF-8", 1);
    // The messages are reloaded after the variable changes, here and in the destructor; in the
    // other order they would be chosen by the old LANG.
    ReloadMessages();
  }
  ~PolishScope() {
    if (previous_) {
      ::setenv("LANG", previous_->c_str(), 1);
    } else {
      ::unsetenv("LANG");
    }
    ReloadMessages();
  }
  // A copy would put LANG back a second time, possibly in the middle of another test.
  PolishScope(const PolishScope&) = delete;
  PolishScope& operator=(const PolishScope&) = delete;

 private:
  // Empty when LANG was not set at all, which the destructor answers by unsetting it; a LANG set
  // to an empty string is put back as such.
  std::optional<std::string> previous_;
};

TEST(CliFormat, HeadingsAreTranslatedForPeopleAndKeysStayForPrograms) {
  PolishScope polish;
  ASSERT_EQ(MessageLanguage(), "pl");
  const std::vector<cli::Column> columns = {{"line", TrMark("LINE"), 5}, {"result", TrMark("RESULT")}};
  auto render = [&](OutputFormat format) {
    std::ostringstream out;
    cli::RowWriter writer(out, format, columns);
    writer.Add({Cell::Number(12), Cell::Text("done")});
    writer.Finish();
    return out.str();
  };
  // "WIERSZ" is wider than the column's five characters: the column widens, the row stays under it.
  EXPECT_EQ(render(OutputFormat::kTable), "WIERSZ  WYNIK\n12      done\n");
  EXPECT_EQ(render(OutputFormat::kCsv), "line,result\n12,done\n");
  EXPECT_EQ(render(OutputFormat::kJson), "{\"line\":12,\"result\":\"done\"}\n");

  std::ostringstream record;
  // "Typ sprzętu:" has 12 characters but 13 bytes. Both values start at offset 13, so "Adres MAC:"
  // gets three spaces; padding by bytes would give it four.
  cli::WriteRecord(record, OutputFormat::kTable,
                   {{"mac", TrMark("MAC address")}, {"hardware_type", TrMark("Hardware type")}},
                   {Cell::Text("00:40:9d:01:02:03"), Cell::Text("x")});
  EXPECT_EQ(record.str(), "Adres MAC:   00:40:9d:01:02:03\nTyp sprzętu: x\n") << "aligned by characters";
}

// kt4ctl says why a configuration file failed in the system's words, in the user's language, and what
// became of a file written over in place.
TEST(CliUsbValues, AFileFailureInTheSystemsWordsAndWhatBecameOfTheOldText) {
  PolishScope polish;
  using usb::FileResult;
  using usb::OldContents;
  // With an error number of 0 there are no system words to show, so the reason is a sentence of
  // the program's own. A kept file adds nothing to the reason, while a restored or lost one adds a
  // second clause after the semicolon.
  const std::pair<FileResult, const char*> cases[] = {
      {{usb::kCauseNotFound, ENOENT, OldContents::kKept}, "Nie ma takiego pliku ani katalogu"},
      {{usb::kCauseAccessDenied, EACCES, OldContents::kKept}, "Brak dostępu"},
      {{usb::kCauseOther, 0, OldContents::kKept}, "to nie jest zwykły plik"},
      {{usb::kCauseOther, EFBIG, OldContents::kKept}, "Plik jest za duży"},
      {{usb::kCauseDiskFull, ENOSPC, OldContents::kRestored},
       "Brak miejsca na urządzeniu; jego poprzednia zawartość została przywrócona"},
      {{usb::kCauseIoError, EIO, OldContents::kNotRestored},
       "Błąd wejścia/wyjścia; nie udało się przywrócić jego poprzedniej zawartości"},
  };
  for (const auto& [result, reason] : cases) {
    EXPECT_EQ(cli::FileFailureReason(result), reason);
  }
}

// A counted sentence takes the Polish form its number wants, in a real kt4ctl sentence: reboot --file with
// that many invalid rows of one more (nothing is sent), and the count of a file of one row.
TEST(CliSentences, PolishCountsTakeTheirPluralForms) {
  PolishScope polish;
  ScratchDir dir;
  // Polish has three forms here: 1 takes the first, 2 and 22 the second, 5 and 25 the third. 12
  // ends in 2 but still takes the third, so a rule that looks only at the last digit fails on it.
  // The verb changes along with the adjective.
  const std::pair<int, const char*> cases[] = {
      {1, "1 z 2 wierszy jest błędny"},   {2, "2 z 3 wierszy są błędne"},
      {5, "5 z 6 wierszy jest błędnych"}, {12, "12 z 13 wierszy jest błędnych"},
      {22, "22 z 23 wierszy są błędne"},  {25, "25 z 26 wierszy jest błędnych"},
  };
  for (const auto& [invalid, counted] : cases) {
    // The one valid row makes the total one more than the invalid count: 5 bad rows read "5 z 6".
    std::string list = "mac\n00:40:9d:01:02:03\n";
    for (int i = 0; i < invalid; ++i) {
      list += "zz\n";
    }
    const CliRun run = RunKt4ctl({"reboot", "--file", dir.Write("list.csv", list)});
    EXPECT_EQ(run.status, cli::kExitUsage);
    ASSERT_FALSE(Lines(run.err).empty());
    EXPECT_EQ(Lines(run.err).back(), std::string("kt4ctl reboot: ") + counted + "; nic nie zostało wysłane")
        << invalid;
  }
  // The noun follows the total, not the invalid count: "1 z 1 wiersza" here against "1 z 2
  // wierszy" above.
  const CliRun one = RunKt4ctl({"reboot", "--file", dir.Write("one.csv", "mac\nzz\n")});
  EXPECT_EQ(Lines(one.err).back(), "kt4ctl reboot: 1 z 1 wiersza jest błędny; nic nie zostało wysłane");
}

// A local address that cannot carry a search is told in the user's language, in one wording whether
// --interface or KT4_ADDP_INTERFACES names it; nothing is searched.
TEST(CliSentences, AnUnusableLocalAddressIsToldInPolishWhereverItIsNamed) {
  PolishScope polish;
  const std::string rule =
      "adres nieokreślony nie jest adresem własnym interfejsu (zapytania wychodziłyby z 0.0.0.0)";
  ::setenv("KT4_ADDP_INTERFACES", "0.0.0.0", 1);
  const CliRun pinned = RunKt4ctl({"search", "--wait", "1"});
  ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
  EXPECT_EQ(pinned.status, cli::kExitUsage);
  EXPECT_EQ(pinned.err, "kt4ctl search: KT4_ADDP_INTERFACES: 0.0.0.0: " + rule +
                            "; pominięto\n"
                            "kt4ctl search: KT4_ADDP_INTERFACES=\"0.0.0.0\" nie wskazuje żadnego użytecznego "
                            "adresu IPv4: nic nie jest wyszukiwane\n");
  const CliRun given = RunKt4ctl({"search", "--interface", "0.0.0.0", "--wait", "1"});
  EXPECT_EQ(given.status, cli::kExitUsage);
  EXPECT_THAT(given.err, testing::StartsWith("kt4ctl search: --interface 0.0.0.0: " + rule + "\n"));
}

// Why nothing answered: a sentence that leads in, then a paragraph per cause, each whole in both
// languages.
TEST(CliSentences, ASilenceIsExplainedInWholeParagraphs) {
  // The sentence is filled in on each call, not once beforehand, so the same lambda gives the text
  // in whichever language is loaded at that moment.
  const auto explain = [] {
    std::ostringstream err;
    cli::ExplainSilence(err, TrFill("%s did not answer", {"00:40:9d:01:02:03"}), {});
    return err.str();
  };
  EXPECT_EQ(explain(),
            "kt4ctl: 00:40:9d:01:02:03 did not answer. The usual causes:\n"
            "  - a firewall on this computer drops the replies: they come back from UDP port 2362 to the\n"
            "    port the request left from, which a stateful firewall does not count as related to the\n"
            "    request (it went to the multicast group); allow UDP from source port 2362 (with firewalld:\n"
            "    firewall-cmd --add-service=kt4config; with ufw: ufw allow proto udp from any port 2362);\n"
            "  - the wrong interface: the request went out on 127.0.0.1;\n"
            "    name the one on the converters' network with --interface ADDR.\n");
  // The scope opens only now, because the first call must still run in the language the tests
  // start with.
  PolishScope polish;
  EXPECT_EQ(
      explain(),
      "kt4ctl: 00:40:9d:01:02:03 nie odpowiedział. Zwykłe przyczyny:\n"
      "  - zapora sieciowa tego komputera odrzuca odpowiedzi: wracają z portu UDP 2362 na port,\n"
      "    z którego wyszło zapytanie, czego zapora śledząca połączenia nie uznaje za związane\n"
      "    z zapytaniem (poszło do grupy multicast); zezwól na UDP z portu źródłowego 2362 (firewalld:\n"
      "    firewall-cmd --add-service=kt4config; ufw: ufw allow proto udp from any port 2362);\n"
      "  - niewłaściwy interfejs: zapytanie wyszło przez 127.0.0.1;\n"
      "    wskaż interfejs w sieci konwerterów opcją --interface ADRES.\n");
}

TEST(CliFormat, ControlCharactersOfEveryKindArePrintedAsQuestionMarks) {
  // The literal is split because a hex escape takes in every hex digit that follows: "\x7f"
  // directly before "e" would be read as one larger number. The bytes c2 9b are a single control
  // character and give one question mark, while c2 a0, a no-break space, is kept.
  EXPECT_EQ(cli::Printable("a\tb\rc\nd\x7f"
                           "e\xc2\x9b"
                           "f\xc2\xa0g"),
            "a?b?c?d?e?f\xc2\xa0g");
  // Four characters in seven bytes.
  EXPECT_EQ(cli::DisplayWidth("żółw"), 4u);
}

// What usb save writes, usb load reads back as the same selection (the profile by its file name).
TEST(CliUsbValues, SavedValuesLoadBackAsTheSameSelection) {
  usb::ConfigValues values{"10.0.0.5", "255.0.0.0", "", "Off", "100 Mbit/s", "Serial Bridge"};
  // The values go through the text of a file and its lines, so the writer and the reader are
  // checked against each other. The empty gateway has to survive the trip too, without being
  // reported as a problem.
  usb::LoadedConfig loaded = usb::SelectionFromFile(usb::ReadConfigFileLines(usb::FormatConfigFile(values)));
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.selection.profile, 5) << "found by the file's name, not the list's \"Serial Brigde\"";
  EXPECT_EQ(cli::FileValues(loaded.selection), values);
}

// A read leaves what it did not give unknown (an empty address, a list at -1): such a value blocks a
// write that would send it, and no fresh dialog's choice stands in for it.
TEST(CliUsbValues, WhatAReadDidNotGiveStaysUnknownAndBlocksAWrite) {
  usb::ConfigSelection selection;
  selection.ip = "10.0.0.7";
  selection.dhcp = usb::kDhcpOff;
  selection.ethernet_speed = 2;
  // With DHCP off all three addresses are needed; the IP is known, so only the mask and the
  // gateway are listed, in a fixed order with the profile last.
  EXPECT_THAT(cli::UnknownForWrite(selection),
              testing::ElementsAre(cli::kSettingSubmask, cli::kSettingGateway, cli::kSettingProfile));
  selection.dhcp = usb::kDhcpOn;
  EXPECT_THAT(cli::UnknownForWrite(selection), testing::ElementsAre(cli::kSettingProfile))
      << "with DHCP on no address is written";
  // When DHCP itself is unknown it is listed instead of the addresses, which are asked for only
  // once it is known to be off.
  EXPECT_THAT(cli::UnknownForWrite({}),
              testing::ElementsAre(cli::kSettingDhcp, cli::kSettingSpeed, cli::kSettingProfile));
}

TEST(CliUsbValues, ChoicesOnTheCommandLine) {
  EXPECT_EQ(cli::ParseDhcpChoice("OFF"), usb::kDhcpOff);
  EXPECT_EQ(cli::ParseDhcpChoice("on"), usb::kDhcpOn);
  EXPECT_EQ(cli::ParseDhcpChoice("yes"), std::nullopt);
  EXPECT_EQ(cli::ParseEthernetSpeedChoice("100"), 2);
  EXPECT_EQ(cli::ParseEthernetSpeedChoice("10 mbit/s"), 1);
  // The whole text has to match: "1000" is not taken for the "100" it starts with.
  EXPECT_EQ(cli::ParseEthernetSpeedChoice("1000"), std::nullopt);
  // An underscore stands for a space and letter case is ignored, which spares the user quoting a
  // name. The singular "udp_socket" leads to the same entry as "UDP Sockets".
  EXPECT_EQ(cli::ParseProfileChoice("tcp_sockets"), 4);
  EXPECT_EQ(cli::ParseProfileChoice("UDP Sockets"), 6);
  EXPECT_EQ(cli::ParseProfileChoice("udp_socket"), 6);
  EXPECT_EQ(cli::ParseProfileChoice("Serial Bridge"), 5);
  EXPECT_EQ(cli::ParseProfileChoice("PPP Server"), 9);
  EXPECT_EQ(cli::ParseProfileChoice("telnet"), std::nullopt);
}

}  // namespace
}  // namespace kt4::tests
