// The journal's lines: their exact keys, UTF-8 whatever the bytes, the strict reading of what a crash, a
// full disk or a person's editor may leave, and what putting a recorded network setting back sends.
#include "journal/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "journal/json.h"
#include "tests/journal/samples.h"
#include "usb/config.h"

namespace kt4::tests {
namespace {

using namespace journal;
using namespace std::chrono_literals;

// Checks the text form of journal records in both directions. Sample entries, completed by Stamped
// with a fixed id and time, go through EncodeEntry, EncodeOutcome and ChangeJson and are compared
// with literal text; lines go through ParseLine, whose variant holds a record or a LineFault.
// Encoded lines end in a newline, which the tests cut off before they read a line back. The
// remaining tests cover the time format, the check IsRecordable makes before writing, and the
// request RequestFor builds from recorded settings. Each test makes its own data, so their order
// does not matter.
constexpr std::chrono::sys_seconds kTime =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 10h + 15min + 30s;

// Takes the entry by value, so the caller's sample stays as it was. The id is plain text and is
// not derived from kTime: a test can pass a short id such as "x-1", or an empty one to get an
// entry that must not be recorded.
Entry Stamped(Entry entry, const char* id = "20261216T101530Z-0badcafe-0") {
  entry.id = id;
  entry.time = kTime;
  return entry;
}

// Compares whole strings, so a renamed key, a changed order, an added blank or a lost newline
// fails. Journal lines end in a newline; history rows from ChangeJson do not, and they carry the
// outcome as a last member, "result".
TEST(JournalFormat, LinesAndHistoryRowsHaveExactlyTheirKeysInOrder) {
  // The empty before stands for a query without an answer and must appear as "before":null, not be
  // left out.
  Entry dhcp = Stamped(NetworkEntry(Program::kKt4ctl, kMac, std::nullopt, DhcpRequest()));
  // Only three of the six values are set. The addresses stay empty and must be written as null, so
  // that a reader can tell "not part of this write" from an empty text.
  UsbSettings after;
  after.values[kUsbDhcp] = "On";
  after.values[kUsbSpeed] = "auto";
  after.values[kUsbProfile] = "TCP Sockets";
  Entry usb = Stamped(UsbEntry(Program::kWindow, "/dev/ttyUSB0", "00:40:9d:3a:00:01",
                               UsbValues("10.0.0.5", "Off", "auto", "RealPort"), after));
  struct Case {
    const char* name;
    std::string line;
    const char* expected;
  };
  // Positions follow UsbSettings::values: ip, submask, gateway, dhcp, speed, profile. The three
  // empty results become null, and the fourth, kWritten, becomes "dhcp":"written".
  UsbResult partly;
  partly.settings = {
      std::nullopt,           std::nullopt, std::nullopt, SettingResult::kWritten, SettingResult::kRefused,
      SettingResult::kNotSent};
  // Adjacent literals are joined into one string, so the breaks between them add nothing to the
  // expected text. The raw literals cannot hold the newline as an escape, which is why "\n"
  // follows as an ordinary literal. A change without an outcome gives "result":"unknown" in a
  // history row; that word is for output only, and ReadingIsStrict checks that an outcome line
  // carrying it is rejected.
  const Case cases[] = {
      {"static entry", EncodeEntry(Stamped(StaticChange())),
       R"({"id":"20261216T101530Z-0badcafe-0","time":"2026-12-16T10:15:30Z","program":"kt4ctl","road":"network",)"
       R"("mac":"00:40:9d:3a:00:01","port":null,)"
       R"("before":{"mode":"static","ip":"10.0.0.5","mask":"255.255.255.0","gateway":"10.0.0.1"},)"
       R"("after":{"mode":"static","ip":"10.0.0.9","mask":"255.255.255.0","gateway":"10.0.0.1"}})"
       "\n"},
      {"DHCP entry whose query got no answer", EncodeEntry(dhcp),
       R"({"id":"20261216T101530Z-0badcafe-0","time":"2026-12-16T10:15:30Z","program":"kt4ctl","road":"network",)"
       R"("mac":"00:40:9d:3a:00:01","port":null,"before":null,)"
       R"("after":{"mode":"dhcp","ip":null,"mask":null,"gateway":null}})"
       "\n"},
      {"USB entry", EncodeEntry(usb),
       R"({"id":"20261216T101530Z-0badcafe-0","time":"2026-12-16T10:15:30Z","program":"KT4Config","road":"usb",)"
       R"("mac":"00:40:9d:3a:00:01","port":"/dev/ttyUSB0",)"
       R"("before":{"ip":"10.0.0.5","submask":"255.255.255.0","gateway":"10.0.0.1","dhcp":"Off","speed":"auto",)"
       R"("profile":"RealPort"},)"
       R"("after":{"ip":null,"submask":null,"gateway":null,"dhcp":"On","speed":"auto","profile":"TCP Sockets"}})"
       "\n"},
      {"network outcomes",
       EncodeOutcome("a", NetworkResult::kDone) + EncodeOutcome("b", NetworkResult::kRefused) +
           EncodeOutcome("c", NetworkResult::kNoReply),
       "{\"id\":\"a\",\"result\":\"done\"}\n{\"id\":\"b\",\"result\":\"refused\"}\n"
       "{\"id\":\"c\",\"result\":\"no-reply\"}\n"},
      {"USB outcome", EncodeOutcome("d", partly),
       R"({"id":"d","result":{"ip":null,"submask":null,"gateway":null,"dhcp":"written","speed":"refused",)"
       R"("profile":"not sent"}})"
       "\n"},
      {"history row of a network change", ChangeJson(Change{dhcp, NetworkResult::kNoReply}),
       R"({"id":"20261216T101530Z-0badcafe-0","time":"2026-12-16T10:15:30Z","program":"kt4ctl","road":"network",)"
       R"("mac":"00:40:9d:3a:00:01","port":null,"before":null,)"
       R"("after":{"mode":"dhcp","ip":null,"mask":null,"gateway":null},"result":"no-reply"})"},
      {"history row without an outcome", ChangeJson(Change{usb, std::nullopt}),
       R"({"id":"20261216T101530Z-0badcafe-0","time":"2026-12-16T10:15:30Z","program":"KT4Config","road":"usb",)"
       R"("mac":"00:40:9d:3a:00:01","port":"/dev/ttyUSB0",)"
       R"("before":{"ip":"10.0.0.5","submask":"255.255.255.0","gateway":"10.0.0.1","dhcp":"Off","speed":"auto",)"
       R"("profile":"RealPort"},)"
       R"("after":{"ip":null,"submask":null,"gateway":null,"dhcp":"On","speed":"auto","profile":"TCP Sockets"},)"
       R"("result":"unknown"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.line, c.expected) << c.name;
  }
}

// The journal has its own constants for USB words and positions, and this test ties them to the
// usb module. If either side changes alone, recorded values would no longer match what the usb
// code uses.
TEST(JournalFormat, TheUsbRoadsWordsAreTheDialogs) {
  EXPECT_STREQ(kUsbDhcpOff, usb::kDhcpLabels[usb::kDhcpOff]);
  // The values are stored by position, so each usb::Setting must have its own index as its number.
  // Reordering the enum or the array would put recorded values under the wrong setting.
  for (std::size_t i = 0; i < usb::kSettings.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(usb::kSettings[i]), i);  // UsbSettings::values follows usb::Setting
  }
}

// Each case is checked twice: as a bare literal from AppendString, then inside a whole entry that
// is encoded and parsed. Malformed input is not refused; it is replaced, so a change with an odd
// port path can still be written down.
TEST(JournalFormat, AnyBytesBecomeValidUtf8ThatReadsBack) {
  // Builds the expected result for malformed input, one replacement character for each bad byte.
  // Every one is three bytes long, so the text grows: the two bytes b9 ea become six.
  const auto replacement = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "\xef\xbf\xbd";  // U+FFFD
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string literal;  // as the line carries it
    std::string read;     // as a reader gets it back
  };
  const Case cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", "a\"b\\c"},
      {"line ends and a tab", "1\n2\r3\t", R"("1\n2\r3\t")", "1\n2\r3\t"},
      {"C0, DEL and C1 controls", std::string("\x01\x1b[2J\x7f\xc2\x85", 8),
       R"("\u0001\u001b[2J\u007f\u0085")", std::string("\x01\x1b[2J\x7f\xc2\x85", 8)},
      {"a zero byte", std::string("a\0b", 3), R"("a\u0000b")", std::string("a\0b", 3)},
      {"Polish and a four-byte character", "zażółć \xf0\x9f\x94\x8c", "\"zażółć \xf0\x9f\x94\x8c\"",
       "zażółć \xf0\x9f\x94\x8c"},
      {"Windows-1250 bytes", "\xb9\xea", "\"" + replacement(2) + "\"", replacement(2)},
      {"a sequence cut short", "a\xc3", "\"a" + replacement(1) + "\"", "a" + replacement(1)},
      {"an overlong slash", "\xc0\xaf", "\"" + replacement(2) + "\"", replacement(2)},
      {"an encoded surrogate", "\xed\xa0\x80", "\"" + replacement(3) + "\"", replacement(3)},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"" + replacement(4) + "\"", replacement(4)},
  };
  for (const Case& c : cases) {
    std::string literal;
    json::AppendString(literal, c.bytes);
    EXPECT_EQ(literal, c.literal) << c.name;
    // The same bytes as a USB adapter's path and as a setting: the whole line is UTF-8 and reads back as
    // what it carries.
    Entry entry = Stamped(UsbChange("/dev/ttyUSB0"));
    // The bytes are put in after the entry is built, in two places, so that both the port and a
    // setting's value are shown to pass through the escaping.
    std::get<UsbWrite>(entry.write).port = c.bytes;
    std::get<UsbWrite>(entry.write).after.values[kUsbProfile] = c.bytes;
    const std::string line = EncodeEntry(entry);
    EXPECT_TRUE(json::IsUtf8(line)) << c.name;
    // The view drops the final newline without copying the line.
    ParsedLine parsed = ParseLine(std::string_view(line).substr(0, line.size() - 1));
    // A fatal check, because std::get below would throw if the line had been rejected.
    ASSERT_TRUE(std::holds_alternative<Entry>(parsed)) << c.name;
    const UsbWrite& read = std::get<UsbWrite>(std::get<Entry>(parsed).write);
    // Compared with c.read and not c.bytes: once a malformed byte has been replaced, the original
    // cannot be recovered from the line.
    EXPECT_EQ(read.port, c.read) << c.name;
    EXPECT_EQ(read.after.values[kUsbProfile], c.read) << c.name;
  }
}

// Every case starts from a valid line or is a small line of its own, and must give one exact
// fault. Encoding comes first, then JSON syntax, then the meaning of the members, so a line that
// is bad UTF-8 inside otherwise good JSON counts as kNotUtf8.
TEST(JournalFormat, ReadingIsStrict) {
  const std::string good = EncodeEntry(Stamped(StaticChange()));
  // Without its closing brace the object can be extended: a case appends a further member and
  // closes it again.
  const std::string body = good.substr(0, good.size() - 2);  // without "}\n"
  // Replaces the first match only, and the text must occur, since std::string::replace throws when
  // find returns npos. "2026-12-16" hits the time and not the id, which has no dashes. The gateway
  // pattern ending in "}," hits only the before, because the after ends in "}}".
  const auto replaced = [&](const std::string& what, const std::string& with) {
    std::string line = good.substr(0, good.size() - 1);
    line.replace(line.find(what), what.size(), with);
    return line;
  };
  struct Case {
    const char* name;
    std::string line;
    LineFault fault;
  };
  // The line cut at 60 bytes stops inside the time, after "2026-12-16T10:15", so its string never
  // closes. Unknown members are dropped by the reader, yet they must still be valid JSON: "x":01
  // spoils the whole line. A repeated key is a JSON fault too, so there is no question of which
  // MAC counts. From "no id" on, the JSON is sound and only the content is wrong; 2026, for
  // example, is not a leap year and has no 29 February.
  const Case cases[] = {
      {"Windows-1250 bytes", replaced("10.0.0.5", "\xb9"), LineFault::kNotUtf8},
      {"an overlong form", body + ",\"x\":\"\xc0\xaf\"}", LineFault::kNotUtf8},
      {"cut short by a crash", good.substr(0, 60), LineFault::kNotJson},
      {"empty", "", LineFault::kNotJson},
      {"garbage", "\x01\x02 not json", LineFault::kNotJson},
      {"a trailing comma", body + ",}", LineFault::kNotJson},
      {"a key twice", body + ",\"mac\":\"00:40:9d:3a:00:02\"}", LineFault::kNotJson},
      {"two objects", good.substr(0, good.size() - 1) + "{}", LineFault::kNotJson},
      {"a raw control character", replaced("kt4ctl", "kt4\tctl"), LineFault::kNotJson},
      {"half a surrogate pair", replaced("kt4ctl", "\\ud800"), LineFault::kNotJson},
      {"a bad escape", replaced("kt4ctl", "\\x41"), LineFault::kNotJson},
      {"nested too deep", body + ",\"x\":[[[[[[[[[]]]]]]]]]}", LineFault::kNotJson},
      {"an array, not an object", "[]", LineFault::kNotJson},
      {"a number with a leading zero", body + ",\"x\":01}", LineFault::kNotJson},
      {"no id", replaced("\"id\":\"20261216T101530Z-0badcafe-0\",", ""), LineFault::kNotARecord},
      {"an id with a blank", replaced("0badcafe", "0bad cafe"), LineFault::kNotARecord},
      {"no such day", replaced("2026-12-16", "2026-02-29"), LineFault::kNotARecord},
      {"a local time", replaced("10:15:30Z", "10:15:30+01:00"), LineFault::kNotARecord},
      {"an unknown program", replaced("kt4ctl", "other"), LineFault::kNotARecord},
      {"an unknown road", replaced("network", "serial"), LineFault::kNotARecord},
      {"a MAC that is no MAC", replaced("00:40:9d:3a:00:01", "00:40:9d:3a:00"), LineFault::kNotARecord},
      {"a port on the network road", replaced("\"port\":null", "\"port\":\"/dev/ttyUSB0\""),
       LineFault::kNotARecord},
      {"an address with a leading zero", replaced("10.0.0.5", "10.0.0.05"), LineFault::kNotARecord},
      {"an unknown mode", replaced("\"mode\":\"static\"", "\"mode\":\"bootp\""), LineFault::kNotARecord},
      {"a setting left out", replaced(",\"gateway\":\"10.0.0.1\"},", "},"), LineFault::kNotARecord},
      {"a number for a text", replaced("\"10.0.0.5\"", "10"), LineFault::kNotARecord},
      {"no after", body.substr(0, body.find(",\"after\"")) + "}", LineFault::kNotARecord},
      {"an unknown result", "{\"id\":\"a\",\"result\":\"unknown\"}", LineFault::kNotARecord},
      {"an unknown setting result",
       "{\"id\":\"a\",\"result\":{\"ip\":\"ok\",\"submask\":null,\"gateway\":null,"
       "\"dhcp\":null,\"speed\":null,\"profile\":null}}",
       LineFault::kNotARecord},
      {"an outcome without id", "{\"result\":\"done\"}", LineFault::kNotARecord},
  };
  for (const Case& c : cases) {
    ParsedLine parsed = ParseLine(c.line);
    ASSERT_TRUE(std::holds_alternative<LineFault>(parsed)) << c.name << ": " << c.line;
    EXPECT_EQ(std::get<LineFault>(parsed), c.fault) << c.name;
  }
}

// The tolerant side of the reader: order, blanks and unknown members do not matter, while the
// values of known members are still checked.
TEST(JournalFormat, AReaderTakesAnyOrderAndBlanksAndDropsMembersItDoesNotKnow) {
  // Hand-written: keys in another order, blanks, a MAC in capitals with dashes, a member of a newer
  // writer, and a password that no version writes: it is not read, so it reaches no output.
  const std::string line =
      " { \"after\" : "
      "{\"gateway\":\"10.0.0.1\",\"mask\":\"255.255.255.0\",\"ip\":\"10.0.0.9\",\"mode\":\"static\"},"
      "\"password\":\"tajne\",\"before\":null,\"port\":null,\"mac\":\"00-40-9D-3A-00-01\",\"road\":"
      "\"network\","
      "\"program\":\"kt4ctl\",\"time\":\"2026-12-16T10:15:30Z\",\"id\":\"x-1\",\"note\":[1,2.5e3,true,{}]}\r";
  // The line ends in a carriage return, as a file with CRLF line ends leaves it once the newline
  // is cut off, and it must still parse.
  ParsedLine parsed = ParseLine(line);
  ASSERT_TRUE(std::holds_alternative<Entry>(parsed));
  const Entry& entry = std::get<Entry>(parsed);
  // Built from kMac, so the comparison also shows that the MAC in capitals with dashes is brought
  // to the journal's own form.
  Entry expected = Stamped(NetworkEntry(Program::kKt4ctl, kMac, std::nullopt,
                                        StaticSettings("10.0.0.9", "255.255.255.0", "10.0.0.1")),
                           "x-1");
  EXPECT_EQ(entry, expected);
  const std::string encoded = EncodeEntry(entry);
  const std::string row = ChangeJson(Change{entry, NetworkResult::kDone});
  // Both outputs are built from the parsed Entry and not from the original line, so neither the
  // unknown key nor its value may turn up in them.
  for (const std::string& text : {encoded, row}) {
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
    EXPECT_EQ(text.find("tajne"), std::string::npos) << text;
  }
  // Encoding again loses nothing the reader kept: the second reading equals the first, though the
  // unknown members are gone.
  ParsedLine again = ParseLine(std::string_view(encoded).substr(0, encoded.size() - 1));
  ASSERT_TRUE(std::holds_alternative<Entry>(again));
  EXPECT_EQ(std::get<Entry>(again), entry);
}

TEST(JournalFormat, TimesAreUtcToTheSecond) {
  EXPECT_EQ(FormatTime(kTime), "2026-12-16T10:15:30Z");
  EXPECT_EQ(FormatTime(std::chrono::sys_seconds{}), "1970-01-01T00:00:00Z");
  struct Case {
    const char* text;
    bool valid;
  };
  // Years run from 0000 to 9999, four digits each. 24:00 and a leap second are refused, as are
  // fractions and a missing Z. "+026" has the right length, so counting characters is not enough;
  // the sign itself must be rejected.
  for (const Case& c : {Case{"2024-02-29T23:59:59Z", true}, Case{"0000-01-01T00:00:00Z", true},
                        Case{"9999-12-31T23:59:59Z", true}, Case{"2023-02-29T00:00:00Z", false},
                        Case{"2026-12-16T24:00:00Z", false}, Case{"2026-12-16T10:60:00Z", false},
                        Case{"2026-12-16T10:15:60Z", false}, Case{"2026-13-01T00:00:00Z", false},
                        Case{"2026-12-16 10:15:30Z", false}, Case{"2026-12-16T10:15:30", false},
                        Case{"2026-12-16T10:15:30.5Z", false}, Case{"+026-12-16T10:15:30Z", false}}) {
    std::optional<std::chrono::sys_seconds> time = ParseTime(c.text);
    EXPECT_EQ(time.has_value(), c.valid) << c.text;
    // Rejected texts give no time to dereference. Accepted ones must format back to the same
    // characters, which shows that each moment has one spelling.
    if (time) {
      EXPECT_EQ(FormatTime(*time), c.text);
    }
  }
}

// IsRecordable guards the writing side: an entry that ParseLine would later reject must be turned
// away first. Each bad entry differs from a good sample in one field, so a failure points at one
// rule.
TEST(JournalFormat, OnlyWhatReadsBackIsRecordable) {
  struct Case {
    const char* name;
    Entry entry;
    bool recordable;
  };
  Entry bad_mode = Stamped(StaticChange());
  std::get<NetworkWrite>(bad_mode.write).after.mode = "bootp";
  Entry bad_address = Stamped(StaticChange());
  std::get<NetworkWrite>(bad_address.write).before->ip = "10.0.0.256";
  // A reader accepts capitals, as the hand-written line above shows, but an entry about to be
  // written must already have the MAC in lower case.
  Entry capital_mac = Stamped(StaticChange());
  std::get<NetworkWrite>(capital_mac.write).mac = "00:40:9D:3A:00:01";
  Entry no_id = Stamped(StaticChange(), "");
  Entry far_future = Stamped(StaticChange());
  // The first moment past the range ParseTime reads; its year would need five digits.
  far_future.time = std::chrono::sys_days{std::chrono::year{10000} / 1 / 1};
  Entry no_port = Stamped(UsbChange(""));
  // Malformed bytes do not make an entry unrecordable: they are replaced on encoding and the line
  // still parses. Only an empty port is refused.
  Entry usb_bytes = Stamped(UsbChange("/dev/\xff"));
  std::get<UsbWrite>(usb_bytes.write).after.values[kUsbProfile] = "\x01\xb9";
  const Case cases[] = {
      {"a static change", Stamped(StaticChange()), true},
      {"a USB change of any bytes", usb_bytes, true},
      {"an unknown mode", bad_mode, false},
      {"an address that is none", bad_address, false},
      {"a MAC not in its form", capital_mac, false},
      {"no id", no_id, false},
      {"a year of five digits", far_future, false},
      {"a USB change without port", no_port, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRecordable(c.entry), c.recordable) << c.name;
  }
}

TEST(JournalFormat, RecordedSettingsGiveTheRequestThatPutsThemBack) {
  NetworkSettings no_gateway = StaticSettings("10.0.0.5", "255.255.255.0", "0.0.0.0");
  no_gateway.gateway.reset();
  struct Case {
    const char* name;
    NetworkSettings settings;
    std::optional<NetworkRequest> request;
  };
  const Case cases[] = {
      {"static", StaticSettings("10.0.0.5", "255.255.255.0", "10.0.0.1"),
       NetworkRequest{false, Ip("10.0.0.5"), Ip("255.255.255.0"), Ip("10.0.0.1")}},
      {"DHCP with a lease", ReportedSettings(true, Ip("10.0.0.77"), Ip("255.255.255.0"), Ip("10.0.0.1")),
       NetworkRequest{true, 0, 0, 0}},
      {"DHCP as sent", DhcpRequest(), NetworkRequest{true, 0, 0, 0}},
      {"no mode reported", ReportedSettings(std::nullopt, Ip("10.0.0.5"), Ip("255.0.0.0"), Ip("10.0.0.1")),
       std::nullopt},
      {"static without gateway reported", no_gateway, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestFor(c.settings), c.request) << c.name;
  }
}

}  // namespace
}  // namespace kt4::tests
