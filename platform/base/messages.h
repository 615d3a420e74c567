// The program's texts in the user's language: compiled gettext catalogs (.mo), the language chosen from
// the locale variables, and the lookup that every layer calls. Qt-free, so kt4ctl uses it as the window does.
//
// The texts in the code are the program's own language: Polish for the window and the string table,
// English for kt4ctl's own sentences. Each catalog po/<language>.po maps those texts (the msgids) to one
// language; C, POSIX or no locale at all takes the Polish catalog, and so does a Polish locale unless
// LANGUAGE names another language first (see ChooseLanguage); any other language takes its own catalog, or
// the English one when it has none.
//
// A sentence is one whole entry: its numbers and names are "%s" placeholders that TrFill fills in order,
// and a sentence that counts something is a plural entry (msgid, msgid_plural and one translation per
// form of the language) that TrPlural and TrFillPlural choose from by the number, as the catalog's
// Plural-Forms rule says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/plural_rule.h"

namespace kt4 {

// A compiled gettext catalog: msgid -> translation, and for a counted text its forms. Parsed from outside
// bytes: every count, offset and length is checked against the file, and a file that fails a check gives
// no catalog at all.
class MessageCatalog {
 public:
  // The catalog in `bytes` (either byte order); nullopt when the bytes are not a well-formed .mo file.
  // The header (empty msgid) gives the plural rule (English's when it has none, or a broken one) and is
  // no entry; empty translations are left out. A plural entry is also an entry of its singular msgid,
  // with its first form.
  static std::optional<MessageCatalog> Parse(std::string_view bytes);

  // The translation of `msgid`, or null when the catalog holds none.
  const std::string* Find(std::string_view msgid) const;

  // The form of the plural entry `singular` for `n`, as the plural rule chooses it; null when the catalog
  // holds no such entry, or leaves that form empty.
  const std::string* FindPlural(std::string_view singular, std::uint64_t n) const;

  // The text for a counted message: FindPlural's, or without it `singular` for 1 and `plural` otherwise.
  std::string_view Plural(std::string_view singular, std::string_view plural, std::uint64_t n) const;

  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  // The plural entries by their singular msgid: the forms in order, empty where a form is untranslated.
  const std::map<std::string, std::vector<std::string>, std::less<>>& plural_entries() const {
    return plurals_;
  }
  const PluralRule& plural_rule() const { return rule_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  std::map<std::string, std::vector<std::string>, std::less<>> plurals_;
  PluralRule rule_ = PluralRule::English();
};

// Reads a variable; null when it is not set.
using EnvironmentReader = std::function<const char*(const char* name)>;
// True when a catalog for this language (e.g. "de", "pt_BR") is installed.
using CatalogExists = std::function<bool(const std::string& language)>;

// The program's own language, which C, POSIX and an unset locale mean.
inline constexpr char kSourceLanguage[] = "pl";
// The language of any locale that has no catalog of its own.
inline constexpr char kFallbackLanguage[] = "en";

// The catalog language for the locale that the variables describe, as gettext chooses: the locale is the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; C and POSIX (with any codeset) give
// kSourceLanguage; otherwise LANGUAGE's colon list, when set and not empty, is tried before the locale.
// An entry tries "ll_CC" then "ll"; a Polish entry gives kSourceLanguage; the first entry with a catalog
// wins; when none has one, kFallbackLanguage. Names that are not a language code are skipped, so a
// variable never reaches a file path with anything but letters and one underscore.
std::string ChooseLanguage(const EnvironmentReader& read, const CatalogExists& exists);

// Where the catalogs of an executable at `exe_dir` live: the first of exe_dir/../share/locale,
// exe_dir/../../share/locale and exe_dir/../../../share/locale that holds a catalog for `language`
// (the installed tree, the build tree's programs and its tests); empty when none does.
std::string FindLocaleDir(const std::string& exe_dir, const std::string& language);

// The catalog file of `language` under `locale_dir`.
std::string CatalogPath(const std::string& locale_dir, const std::string& language);

// The gettext domain of both programs: share/locale/<language>/LC_MESSAGES/kt4config.mo.
inline constexpr char kMessageDomain[] = "kt4config";

// The text to show for `msgid` in the chosen language; `msgid` itself when the catalog has no entry,
// and "" for "". The pointer stays valid for the whole program. The first call chooses the language from
// the environment and loads its catalog; safe from any thread.
const char* Tr(const char* msgid);
std::string Tr(const std::string& msgid);

// A counted text: the form of the plural entry (`singular`, `plural`) that goes with `n` in the chosen
// language; without a catalog entry, `singular` for 1 and `plural` otherwise. Valid as Tr's texts are.
const char* TrPlural(const char* singular, const char* plural, std::uint64_t n);

// The translation of `msgid` with each "%s" filled, in order, by `values`, and each "%N$s" (N from 1 to
// 9) by the Nth value, so that a translation may order them as its language does (a placeholder without
// its value is left empty; a "%s" that a value brings in stays as it is): a sentence stays one whole entry
// of the catalogs, its numbers and names in their places.
std::string TrFill(const char* msgid, std::initializer_list<std::string_view> values);
// The same for a counted sentence: the form for `n`, filled. `n` is usually one of the values too.
std::string TrFillPlural(const char* singular, const char* plural, std::uint64_t n,
                         std::initializer_list<std::string_view> values);

// Marks a text for the catalogs where it is stored in a table and translated later, where it is shown.
constexpr const char* TrMark(const char* msgid) {
  return msgid;
}

// The system's description of an errno value (strerror's text) in the chosen language.
std::string ErrorText(int error);

// The chosen language (kSourceLanguage, kFallbackLanguage or another catalog's), choosing it if not yet done.
std::string MessageLanguage();

// Chooses the language again from the environment and loads its catalog. For tests that change the
// variables; texts returned earlier stay valid.
void ReloadMessages();

}  // namespace kt4
