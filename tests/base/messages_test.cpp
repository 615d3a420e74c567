// The catalog reader, against well-formed and broken .mo bytes, and the language choice from the locale
// variables.
#include "platform/base/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kt4 {
namespace {

// Builds gettext catalogs in memory and checks that the parser reads them in both byte orders and
// rejects damaged ones. Further tests cover how a language is picked from locale variables, how
// the catalog folder is found above a program's folder, and what a lookup gives under the
// program's own language. The builder writes its 32-bit fields through one helper, which
// overwrites four bytes that must already exist; the damage test uses the same helper to spoil one
// field of a good file. The language test passes lambdas for the environment and the installed
// catalogs, so it depends on neither the process nor the disk.
void PutWord(std::string& out, std::size_t at, std::uint32_t w, bool big_endian) {
  for (int i = 0; i < 4; ++i) {
    // For i = 0 the shift is 24 in big-endian order and 0 in little-endian, so 0x950412de starts
    // with byte 95 or with byte de.
    out[at + static_cast<std::size_t>(i)] = static_cast<char>(big_endian ? w >> (8 * (3 - i)) : w >> (8 * i));
  }
}

// A .mo file as msgfmt lays it out: header, the two tables, then the strings, each with its zero byte.
std::string MakeMo(const std::vector<std::pair<std::string, std::string>>& entries, bool big_endian = false) {
  const auto n = static_cast<std::uint32_t>(entries.size());
  const std::uint32_t originals = 28;
  // Each table entry is a length and an offset, 8 bytes together. With five entries the originals
  // start at 28, the translations at 68 and the strings at 108.
  const std::uint32_t translations = originals + 8 * n;
  // The zero fill also supplies the fields not written below: revision 0 at offset 4, and no hash
  // table at 20 and 24.
  std::string out(translations + 8 * n, '\0');
  PutWord(out, 0, 0x950412de, big_endian);
  PutWord(out, 8, n, big_endian);
  PutWord(out, 12, originals, big_endian);
  PutWord(out, 16, translations, big_endian);
  for (std::uint32_t i = 0; i < n; ++i) {
    PutWord(out, originals + 8 * i, static_cast<std::uint32_t>(entries[i].first.size()), big_endian);
    // The offset is the current end of the file, so it has to be taken before the string is
    // appended. The length above leaves out the zero byte.
    PutWord(out, originals + 8 * i + 4, static_cast<std::uint32_t>(out.size()), big_endian);
    out += entries[i].first + '\0';
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    PutWord(out, translations + 8 * i, static_cast<std::uint32_t>(entries[i].second.size()), big_endian);
    PutWord(out, translations + 8 * i + 4, static_cast<std::uint32_t>(out.size()), big_endian);
    out += entries[i].second + '\0';
  }
  return out;
}

// The originals are not in sorted order, so lookups cannot count on a sorted table. The plural
// entry needs its explicit length, 8 + 1 + 8 = 17, because a string built from the bare literal
// would end at the inner zero byte.
const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"Połącz", "Connect"},
    {"%s: zapisano", "%s: saved"},
    {"untranslated", ""},
    {std::string("one file\0%d files", 17), std::string("one file\0%d files", 17)},
};

TEST(MessageCatalog, ReadsEntriesInEitherByteOrder) {
  for (bool big_endian : {false, true}) {
    std::optional<MessageCatalog> catalog = MessageCatalog::Parse(MakeMo(kEntries, big_endian));
    ASSERT_TRUE(catalog.has_value()) << big_endian;
    ASSERT_NE(catalog->Find("Połącz"), nullptr);
    EXPECT_EQ(*catalog->Find("Połącz"), "Connect");
    EXPECT_EQ(*catalog->Find("%s: zapisano"), "%s: saved");
    // The stored key is singular and plural joined by a zero byte; the singular alone finds it and
    // gives the first translated form.
    EXPECT_EQ(*catalog->Find("one file"), "one file");
    // The header and an empty translation are no entries: the text stays as it is.
    EXPECT_EQ(catalog->Find(""), nullptr);
    EXPECT_EQ(catalog->Find("untranslated"), nullptr);
    EXPECT_EQ(catalog->entries().size(), 3u);
  }
}

// A counted text takes the form that the catalog's Plural-Forms rule gives its number; without an entry,
// or with a header that has no usable rule, English's.
TEST(MessageCatalog, ChoosesTheFormOfACountedTextByTheCatalogsRule) {
  const std::string polish_header =
      "Content-Type: text/plain; charset=UTF-8\n"
      "Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : "
      "2);\n";
  const std::string rows("%s row\0%s rows", 14);
  const std::string forms("%s wiersz\0%s wiersze\0%s wierszy", 32);
  const std::string gap("%s file\0%s files", 16);
  const std::string gap_forms("%s plik\0\0%s plików", 19);
  std::optional<MessageCatalog> catalog =
      MessageCatalog::Parse(MakeMo({{"", polish_header}, {rows, forms}, {gap, gap_forms}}));
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->plural_rule().count(), 3u);
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "%s wierszy"},  {1, "%s wiersz"},    {2, "%s wiersze"},  {4, "%s wiersze"},
      {5, "%s wierszy"},  {12, "%s wierszy"},  {14, "%s wierszy"}, {22, "%s wiersze"},
      {25, "%s wierszy"}, {102, "%s wiersze"}, {112, "%s wierszy"}};
  for (const auto& [n, text] : cases) {
    EXPECT_EQ(catalog->Plural("%s row", "%s rows", n), text) << n;
  }
  // The singular msgid alone is an entry of its first form, as before.
  EXPECT_EQ(*catalog->Find("%s row"), "%s wiersz");
  // A form left empty, and a text the catalog lacks, fall back to English's choice.
  EXPECT_EQ(catalog->Plural("%s file", "%s files", 3), "%s files");
  EXPECT_EQ(catalog->Plural("%s file", "%s files", 5), "%s plików");
  EXPECT_EQ(catalog->Plural("%s day", "%s days", 1), "%s day");
  EXPECT_EQ(catalog->Plural("%s day", "%s days", 2), "%s days");

  for (const std::string& header : {std::string("Content-Type: text/plain; charset=UTF-8\n"),
                                    std::string("Plural-Forms: nplurals=3; plural=n ? ;\n")}) {
    std::optional<MessageCatalog> english = MessageCatalog::Parse(MakeMo({{"", header}, {rows, forms}}));
    ASSERT_TRUE(english.has_value()) << header;
    EXPECT_EQ(english->plural_rule().count(), 2u) << header;
    EXPECT_EQ(english->Plural("%s row", "%s rows", 1), "%s wiersz") << header;
    EXPECT_EQ(english->Plural("%s row", "%s rows", 5), "%s wiersze") << header;
  }
}

// The rule's expression is C's, read within bounds: what it cannot read whole gives no rule, and what it
// reads always gives a form below the count.
TEST(PluralRule, ReadsCsExpressionsWithinBoundsAndAlwaysGivesAForm) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::uint64_t, std::size_t>> forms;  // n and its form
  };
  const Case cases[] = {
      {"nplurals=2; plural=(n != 1);", {{0, 1}, {1, 0}, {2, 1}}},
      {"nplurals=1; plural=0;", {{0, 0}, {1, 0}, {7, 0}}},
      {" nplurals= 3 ; plural=n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : "
       "2;",
       {{1, 0}, {11, 2}, {21, 0}, {22, 1}, {25, 2}}},
      {"nplurals=4; plural=n==1 ? 0 : n==2 ? 1 : n>10 && n%10==0 ? 2 : 3;",
       {{1, 0}, {2, 1}, {20, 2}, {7, 3}}},
      {"nplurals=2; plural=!(n - 1);", {{1, 1}, {2, 0}, {0, 0}}},
      {"nplurals=3; plural=2 * n / 3 + 1 - 1;", {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {9, 0}}},
      // Division or remainder by zero makes form 0; the side that && and || leave out is never worked out.
      {"nplurals=3; plural=n % 0 + 2;", {{1, 0}, {5, 0}}},
      {"nplurals=3; plural=n == 0 || 10 / n > 2 ? 2 : 1;", {{0, 2}, {2, 2}, {5, 1}}},
      // A number past the forms gives form 0, and so does one that wraps.
      {"nplurals=2; plural=n;", {{0, 0}, {1, 1}, {2, 0}}},
      {"nplurals=2; plural=n - 2;", {{3, 1}, {1, 0}}},
  };
  for (const Case& c : cases) {
    std::optional<PluralRule> rule = PluralRule::Parse(c.value);
    ASSERT_TRUE(rule.has_value()) << c.value;
    for (const auto& [n, form] : c.forms) {
      EXPECT_EQ(rule->Index(n), form) << c.value << " n=" << n;
    }
  }
  std::string deep = "nplurals=2; plural=";
  std::string chain = deep + "n";
  std::string negations = deep;
  for (int i = 0; i < 40; ++i) {
    deep += "(";
    chain += "+n";
    negations += "!";
  }
  deep += "n" + std::string(40, ')') + ";";
  chain += ";";
  negations += "n;";
  for (const std::string& bad :
       {std::string("plural=n != 1;"), std::string("nplurals=2;"), std::string("nplurals=0; plural=0;"),
        std::string("nplurals=17; plural=0;"), std::string("nplurals=x; plural=0;"),
        std::string("nplurals=2; plural=n +;"), std::string("nplurals=2; plural=(n;"),
        std::string("nplurals=2; plural=n);"), std::string("nplurals=2; plural=x;"),
        std::string("nplurals=2; plural=n = 1;"), std::string("nplurals=2; plural=n ? 1;"),
        std::string("nplurals=2; plural=-n;"), std::string("nplurals=2; plural=99999999999999999999;"),
        std::string("nplurals=2; plural=;"), deep, chain, negations}) {
    EXPECT_FALSE(PluralRule::Parse(bad).has_value()) << bad;
  }
  EXPECT_TRUE(
      PluralRule::Parse("nplurals=2; plural=" + std::string(20, '(') + "n" + std::string(20, ')') + ";"));
  EXPECT_EQ(PluralRule::FromHeader("Language: pl\nPlural-Forms: nplurals=2; plural=n>1;\n")->Index(2), 1u);
  EXPECT_FALSE(PluralRule::FromHeader("Language: pl\n").has_value());
}

TEST(MessageCatalog, RejectsEveryTruncationAndBrokenField) {
  const std::string good = MakeMo(kEntries);
  // Cut anywhere, the file loses a string's zero byte, a table or the header.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(MessageCatalog::Parse(good.substr(0, size)).has_value()) << size;
  }
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  };
  // Offsets 28 + 8 and 28 + 8 + 4 are the length and offset of the second original, "Połącz",
  // which is 8 bytes long; a length of 7 puts 'z' where the zero byte should be. For the wrapping
  // count, 0xffffffff * 8 + 28 is 20 in 32-bit arithmetic, which would seem to fit the file.
  const Case cases[] = {
      {"magic", 0, 0x12345678},
      {"major revision", 4, 0x00020000},
      {"count past the file", 8, 0x10000000},
      {"count wrapping the table size", 8, 0xffffffff},
      {"originals past the file", 12, 0xfffffff0},
      {"translations past the file", 16, static_cast<std::uint32_t>(good.size())},
      {"string length past the file", 28 + 8, 0xffffffff},
      {"string offset past the file", 28 + 8 + 4, 0xfffffffe},
      {"string without its zero byte", 28 + 8, 7},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that exactly one field is broken.
    std::string bad = good;
    PutWord(bad, c.at, c.value, false);
    EXPECT_FALSE(MessageCatalog::Parse(bad).has_value()) << c.name;
  }
  EXPECT_FALSE(MessageCatalog::Parse(std::string(4096, '\xde')).has_value());
  // A catalog with no entries is just the 28-byte header, and it is valid.
  EXPECT_TRUE(MessageCatalog::Parse(MakeMo({})).has_value());
}

TEST(ChooseLanguage, FollowsTheLocaleVariablesAsGettextDoes) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* language;
  };
  const std::set<std::string> installed = {"en", "pl", "de", "pt_BR"};
  // No locale, C or POSIX gives "pl"; a language without a catalog gives "en". "pt_BR" is kept
  // whole because that catalog is installed, while "pt_PT" finds neither itself nor "pt". Once
  // LANGUAGE applies it replaces LANG entirely: "fr:it" with a German LANG ends at "en", not "de".
  const Case cases[] = {
      {{}, "pl"},
      {{{"LANG", "C"}}, "pl"},
      {{{"LANG", "C.UTF-8"}}, "pl"},
      {{{"LANG", "POSIX"}}, "pl"},
      {{{"LANG", "pl_PL.UTF-8"}}, "pl"},
      {{{"LANG", "pl_PL"}}, "pl"},
      {{{"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "en_GB"}}, "en"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de"},
      {{{"LANG", "de_AT.UTF-8"}}, "de"},
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANG", "pt_BR.UTF-8"}}, "pt_BR"},
      {{{"LANG", "pt_PT.UTF-8"}}, "en"},
      // LC_ALL, then LC_MESSAGES, then LANG; an empty one counts as unset.
      {{{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "pl_PL.UTF-8"}}, "en"},
      {{{"LC_MESSAGES", "de_DE"}, {"LANG", "en_US.UTF-8"}}, "de"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en_US.UTF-8"}}, "de"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, "pl"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, "pl"},
      // LANGUAGE: a list tried in order, ignored under the C locale, empty counts as unset.
      {{{"LANGUAGE", "de:en"}, {"LANG", "en_US.UTF-8"}}, "de"},
      {{{"LANGUAGE", "fr:pl:en"}, {"LANG", "en_US.UTF-8"}}, "pl"},
      {{{"LANGUAGE", "fr:it"}, {"LANG", "de_DE.UTF-8"}}, "en"},
      {{{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, "pl"},
      {{{"LANGUAGE", "de"}}, "pl"},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANGUAGE", "::en_US"}, {"LANG", "de_DE.UTF-8"}}, "en"},
      // Names that are no language code never become a catalog path.
      {{{"LANG", "../../etc/passwd"}}, "en"},
      {{{"LANGUAGE", "../de:x/y"}, {"LANG", "de_DE"}}, "en"},
      {{{"LANG", "de_../../x"}}, "de"},
      {{{"LANG", "DE_DE"}}, "en"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const std::string chosen = ChooseLanguage(
        [&](const char* name) {
          auto it = c.env.find(name);
          // Unset is nullptr and empty is "", so the cases can show that both are treated alike.
          // The pointer stays valid because the case outlives the call.
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        [&](const std::string& language) {
          // Recorded before the answer, so names that are not installed are checked below as well.
          asked.push_back(language);
          return installed.contains(language);
        });
    std::string env;
    for (const auto& [name, value] : c.env) {
      env += name + "=" + value + " ";
    }
    EXPECT_EQ(chosen, c.language) << env;
    for (const std::string& language : asked) {
      // With letters and underscores alone, no dot or slash can reach a catalog path.
      EXPECT_EQ(language.find_first_not_of("abcdefghijklmnopqrstuvwxyz_ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                std::string::npos)
          << env;
    }
  }
}

TEST(FindLocaleDir, FindsTheCatalogAboveTheProgramOnly) {
  namespace fs = std::filesystem;
  // The process id keeps runs side by side apart, and the removal below clears what an earlier run
  // with the same id left.
  const fs::path root = fs::temp_directory_path() / ("kt4_locale_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "prefix/bin");
  fs::create_directories(root / "prefix/share/locale/de/LC_MESSAGES");
  // The stream is a temporary, so the catalog is written and closed by the end of this statement,
  // before the search looks for it.
  std::ofstream(CatalogPath((root / "prefix/share/locale").string(), "de")) << MakeMo({{"Tak", "Ja"}});
  fs::create_directories(root / "prefix/tests/area/deep/deeper");

  // Both sides are made canonical because the result may hold ".." or pass through a symbolic
  // link.
  EXPECT_EQ(fs::canonical(FindLocaleDir((root / "prefix/bin").string(), "de")),
            fs::canonical(root / "prefix/share/locale"));
  EXPECT_EQ(fs::canonical(FindLocaleDir((root / "prefix/tests/area/deep").string(), "de")),
            fs::canonical(root / "prefix/share/locale"));
  // This folder is four levels below the prefix and the one above is three, so the climb ends
  // after three steps up.
  EXPECT_EQ(FindLocaleDir((root / "prefix/tests/area/deep/deeper").string(), "de"), "");
  // The locale folder exists but holds no "fr" catalog, so the folder alone is not enough.
  EXPECT_EQ(FindLocaleDir((root / "prefix/bin").string(), "fr"), "");
  EXPECT_EQ(FindLocaleDir("", "de"), "");
  fs::remove_all(root);
}

// A sentence's values go where its translation puts them: in order, or by number.
TEST(TrFill, PutsTheValuesWhereTheSentenceHasThem) {
  EXPECT_EQ(TrFill("%s of %s rows", {"3", "7"}), "3 of 7 rows");
  EXPECT_EQ(TrFill("%2$s: %1$s (%s)", {"a", "b"}), "b: a (a)");
  EXPECT_EQ(TrFill("%s and %s and %3$s", {"%s", "x"}), "%s and x and ")
      << "a value is never read as a placeholder";
  EXPECT_EQ(TrFill("100%", {}), "100%");
  EXPECT_EQ(TrFillPlural("%s row", "%s rows", 1, {"1"}), "1 row");
  EXPECT_EQ(TrFillPlural("%s row", "%s rows", 0, {"0"}), "0 rows");
}

TEST(Tr, GivesTheTextItselfUnderTheProgramsOwnLanguage) {
  // The test environment fixes LANG=C: the program's own texts, whatever the catalogs hold.
  EXPECT_EQ(MessageLanguage(), "pl");
  EXPECT_STREQ(Tr("Połącz"), "Połącz");
  EXPECT_STREQ(Tr("no such text"), "no such text");
  EXPECT_STREQ(Tr(""), "");
}

}  // namespace
}  // namespace kt4
