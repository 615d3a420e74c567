/*
 * Picks the language of the program's texts from the environment, finds the matching gettext
 * catalog near the executable, and looks texts up in it. The first lookup triggers the load: the
 * language is chosen, its .mo file is read whole and parsed into maps, and the result is published
 * through one atomic pointer. Later lookups read that pointer without a lock, and a reload
 * publishes a new set beside the old one. A missing or rejected catalog is no error: lookups then
 * give back the msgid they were asked for.
 */
#include "platform/base/messages.h"

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace kt4 {
namespace {

// The same four bytes read in the two byte orders. ReadWord takes the low byte first, so a file
// starting DE 12 04 95 reads as kMoMagic, and one starting 95 04 12 DE reads as kMoMagicSwapped.
constexpr std::uint32_t kMoMagic = 0x950412de;
constexpr std::uint32_t kMoMagicSwapped = 0xde120495;
constexpr std::size_t kMoHeaderSize = 28;
// Catalogs are a few hundred texts; a file past this size is not one of ours.
constexpr std::size_t kMaxCatalogBytes = 16 * 1024 * 1024;

// Builds the word byte by byte, so neither the machine's byte order nor the alignment of `at`
// matters. With `swapped`, the bytes 00 00 00 05 give 5; without it they give 0x05000000. The
// caller must have checked that at + 4 lies within `bytes`.
std::uint32_t ReadWord(std::string_view bytes, std::size_t at, bool swapped) {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    w |= static_cast<std::uint32_t>(b) << (swapped ? 8 * (3 - i) : 8 * i);
  }
  return w;
}

// The string of table entry `index` of the table at `table`; nullopt when it lies outside the file or
// lacks its terminating zero byte.
std::optional<std::string_view> ReadString(std::string_view bytes, std::uint64_t table, std::uint32_t index,
                                           bool swapped) {
  // Each entry is two words, the length and then the offset: entry 2 of a table at 28 has its
  // length at 44 and its offset at 48. The sums are made in 64 bits, so that large 32-bit values
  // from a damaged file cannot wrap round and pass the bounds checks.
  const std::uint64_t entry = table + 8ULL * index;
  if (entry + 8 > bytes.size()) {
    return std::nullopt;
  }
  const std::uint64_t length = ReadWord(bytes, static_cast<std::size_t>(entry), swapped);
  const std::uint64_t offset = ReadWord(bytes, static_cast<std::size_t>(entry + 4), swapped);
  if (offset + length + 1 > bytes.size() || bytes[static_cast<std::size_t>(offset + length)] != '\0') {
    return std::nullopt;
  }
  return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// Compares with fixed ranges, so the result does not depend on the C locale. An empty string
// passes, which is why the callers check the length as well.
bool IsAsciiLetters(std::string_view s, bool upper) {
  for (char c : s) {
    if (upper ? (c < 'A' || c > 'Z') : (c < 'a' || c > 'z')) {
      return false;
    }
  }
  return true;
}

// The codeset and modifier are cut off first, so "C.UTF-8" counts as the C locale too.
bool IsCLocale(std::string_view locale) {
  const std::string_view base = locale.substr(0, locale.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

// "de_DE.UTF-8@euro" -> {"de_DE", "de"}; nothing when the name is not a language code.
std::vector<std::string> CandidateNames(std::string_view entry) {
  const std::string_view name = entry.substr(0, entry.find_first_of(".@"));
  const std::string_view language = name.substr(0, name.find('_'));
  if (language.size() < 2 || language.size() > 3 || !IsAsciiLetters(language, false)) {
    return {};
  }
  std::vector<std::string> names;
  // The fuller name goes first so that a regional catalog wins over the plain language. A
  // territory that is not two capitals is dropped, not refused: "pt_br" gives just {"pt"}.
  if (language.size() < name.size()) {
    const std::string_view territory = name.substr(language.size() + 1);
    if (territory.size() == 2 && IsAsciiLetters(territory, true)) {
      names.emplace_back(name);
    }
  }
  names.emplace_back(language);
  return names;
}

// An empty variable counts as unset, so LC_ALL="" does not hide a LANG that has a value.
const char* NonEmpty(const EnvironmentReader& read, const char* name) {
  const char* value = read(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives an empty string when the link cannot be read, which FindLocaleDir takes as "no catalogs".
// readlink writes no terminating zero, so the path is built from the length it returns.
std::string ExecutableDir() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return {};
  }
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::optional<MessageCatalog> LoadCatalogFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes;
  char chunk[8192];
  // The last read usually comes up short and fails, yet has delivered bytes; the gcount test keeps
  // that tail. The size is checked after each chunk, so an oversized file is given up early
  // instead of being read to its end.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxCatalogBytes) {
      return std::nullopt;
    }
  }
  return MessageCatalog::Parse(bytes);
}

// The language is kept even when `catalog` is empty, so MessageLanguage reports what was chosen,
// not whether a translation was loaded.
struct Messages {
  std::string language;
  std::optional<MessageCatalog> catalog;
};

// The catalogs ever loaded and the current one. Process-wide because the locale is: every thread shows
// texts in the one language. Loaded catalogs are never freed, so a returned text outlives a reload.
std::mutex g_load_mutex;
// A deque because adding at its end leaves references to the earlier elements valid; g_current and
// the texts handed out point into them.
std::deque<Messages> g_loaded;  // guarded by g_load_mutex
// Null until the first load, then always the address of an element of g_loaded. The release store
// pairs with the acquire load in Current, so a thread that sees the pointer also sees the finished
// catalog.
std::atomic<const Messages*> g_current{nullptr};

// Chooses, reads and parses without the lock, which is held just to add and publish the result.
// Each call adds one element that stays for the life of the process.
const Messages& LoadFromEnvironment() {
  const std::string exe_dir = ExecutableDir();
  const EnvironmentReader read = [](const char* name) { return std::getenv(name); };
  const CatalogExists exists = [&](const std::string& language) {
    return !FindLocaleDir(exe_dir, language).empty();
  };
  Messages messages;
  messages.language = ChooseLanguage(read, exists);
  const std::string dir = FindLocaleDir(exe_dir, messages.language);
  if (!dir.empty()) {
    messages.catalog = LoadCatalogFile(CatalogPath(dir, messages.language));
  }
  std::lock_guard lock(g_load_mutex);
  const Messages& stored = g_loaded.emplace_back(std::move(messages));
  g_current.store(&stored, std::memory_order_release);
  return stored;
}

// After the first load this costs one atomic read. Threads that arrive before it wait in call_once
// until the load has ended, so the pointer is set by the time it is dereferenced below.
const Messages& Current() {
  if (const Messages* current = g_current.load(std::memory_order_acquire)) {
    return *current;
  }
  static std::once_flag once;
  std::call_once(once, [] {
    if (g_current.load(std::memory_order_acquire) == nullptr) {
      LoadFromEnvironment();
    }
  });
  return *g_current.load(std::memory_order_acquire);
}

}  // namespace

// All or nothing: one string out of bounds or without its terminator rejects the whole catalog, so
// a damaged file never gives a partly translated program.
std::optional<MessageCatalog> MessageCatalog::Parse(std::string_view bytes) {
  if (bytes.size() < kMoHeaderSize || bytes.size() > kMaxCatalogBytes) {
    return std::nullopt;
  }
  const std::uint32_t magic = ReadWord(bytes, 0, false);
  if (magic != kMoMagic && magic != kMoMagicSwapped) {
    return std::nullopt;
  }
  const bool swapped = magic == kMoMagicSwapped;
  const std::uint32_t revision = ReadWord(bytes, 4, swapped);
  // The major revision is in the upper 16 bits; 0 and 1 are accepted, with any minor number.
  if ((revision >> 16) > 1) {
    return std::nullopt;
  }
  const std::uint32_t count = ReadWord(bytes, 8, swapped);
  const std::uint64_t originals = ReadWord(bytes, 12, swapped);
  const std::uint64_t translations = ReadWord(bytes, 16, swapped);
  if (originals + 8ULL * count > bytes.size() || translations + 8ULL * count > bytes.size()) {
    return std::nullopt;
  }
  MessageCatalog catalog;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::optional<std::string_view> msgid = ReadString(bytes, originals, i, swapped);
    const std::optional<std::string_view> msgstr = ReadString(bytes, translations, i, swapped);
    if (!msgid || !msgstr) {
      return std::nullopt;
    }
    // The entry with the empty msgid is the catalog's header. It supplies the plural rule and is
    // not stored as a text; without a usable rule in it, the catalog keeps its default one.
    if (msgid->empty()) {
      if (std::optional<PluralRule> rule = PluralRule::FromHeader(*msgstr)) {
        catalog.rule_ = *rule;
      }
      continue;
    }
    // A plural entry holds its msgid and msgid_plural, and its forms, separated by zero bytes; the
    // singular comes first.
    const std::size_t plural = msgid->find('\0');
    const std::string_view id = msgid->substr(0, plural);
    const std::string_view text = msgstr->substr(0, msgstr->find('\0'));
    if (id.empty()) {
      continue;
    }
    // An empty translation is left out, so that Find gives null and the msgid is shown in place of
    // a blank.
    if (!text.empty()) {
      catalog.entries_.insert_or_assign(std::string(id), std::string(text));
    }
    if (plural != std::string_view::npos) {
      std::vector<std::string> forms;
      // "file\0files" has 10 bytes: the forms start at 0 and 5, and the next start, 11, ends the
      // loop. Using <= lets a trailing separator yield a last, empty form, so the forms keep their
      // numbers.
      for (std::size_t start = 0; start <= msgstr->size();) {
        const std::size_t end = std::min(msgstr->find('\0', start), msgstr->size());
        forms.emplace_back(msgstr->substr(start, end - start));
        start = end + 1;
      }
      catalog.plurals_.insert_or_assign(std::string(id), std::move(forms));
    }
  }
  return catalog;
}

const std::string* MessageCatalog::Find(std::string_view msgid) const {
  const auto it = entries_.find(msgid);
  return it == entries_.end() ? nullptr : &it->second;
}

// Null when the text is unknown, when the rule's form number is beyond the forms present, or when
// that form is empty; callers then fall back on the source texts.
const std::string* MessageCatalog::FindPlural(std::string_view singular, std::uint64_t n) const {
  const auto it = plurals_.find(singular);
  if (it == plurals_.end()) {
    return nullptr;
  }
  const std::size_t form = rule_.Index(n);
  return form < it->second.size() && !it->second[form].empty() ? &it->second[form] : nullptr;
}

std::string_view MessageCatalog::Plural(std::string_view singular, std::string_view plural,
                                        std::uint64_t n) const {
  const std::string* form = FindPlural(singular, n);
  return form != nullptr ? std::string_view(*form) : n == 1 ? singular : plural;
}

std::string ChooseLanguage(const EnvironmentReader& read, const CatalogExists& exists) {
  const char* locale = NonEmpty(read, "LC_ALL");
  if (locale == nullptr) {
    locale = NonEmpty(read, "LC_MESSAGES");
  }
  if (locale == nullptr) {
    locale = NonEmpty(read, "LANG");
  }
  // Checked before LANGUAGE is read: that list counts only when a real locale is set, as in
  // gettext.
  if (locale == nullptr || IsCLocale(locale)) {
    return kSourceLanguage;
  }
  std::vector<std::string> entries;
  if (const char* list = NonEmpty(read, "LANGUAGE")) {
    std::stringstream stream{std::string(list)};
    for (std::string entry; std::getline(stream, entry, ':');) {
      entries.push_back(entry);
    }
  } else {
    entries.emplace_back(locale);
  }
  // The first usable entry wins: fr_CA.UTF-8 with a catalog for fr alone gives "fr". An entry in
  // the source language ends the search at once, since it needs no catalog. Empty entries, as in
  // "de::fr", yield no candidates and are passed over.
  for (const std::string& entry : entries) {
    if (IsCLocale(entry)) {
      return kSourceLanguage;
    }
    for (const std::string& name : CandidateNames(entry)) {
      // Relies on a two-letter kSourceLanguage. The check of the third character keeps a
      // three-letter code that merely begins with the same letters from matching.
      if (name.starts_with(kSourceLanguage) && (name.size() == 2 || name[2] == '_')) {
        return kSourceLanguage;
      }
      if (exists(name)) {
        return name;
      }
    }
  }
  return kFallbackLanguage;
}

std::string CatalogPath(const std::string& locale_dir, const std::string& language) {
  return locale_dir + "/" + language + "/LC_MESSAGES/" + kMessageDomain + ".mo";
}

std::string FindLocaleDir(const std::string& exe_dir, const std::string& language) {
  if (exe_dir.empty()) {
    return {};
  }
  std::string up = exe_dir;
  // From /opt/app/bin this tries share/locale under /opt/app, then /opt, then /. The nearest
  // directory that holds this language's catalog wins.
  for (int level = 0; level < 3; ++level) {
    up += "/..";
    const std::string dir = up + "/share/locale";
    if (IsFile(CatalogPath(dir, language))) {
      return dir;
    }
  }
  return {};
}

// The result points either into a loaded catalog, which is never freed, or to `msgid` itself, so
// it is valid at least as long as the caller's string.
const char* Tr(const char* msgid) {
  if (msgid == nullptr || msgid[0] == '\0') {
    return "";
  }
  const Messages& messages = Current();
  if (messages.catalog) {
    if (const std::string* text = messages.catalog->Find(msgid)) {
      return text->c_str();
    }
  }
  return msgid;
}

// Returns a copy because an untranslated text would otherwise point into `msgid`, which may be a
// temporary.
std::string Tr(const std::string& msgid) {
  return Tr(msgid.c_str());
}

const char* TrPlural(const char* singular, const char* plural, std::uint64_t n) {
  const Messages& messages = Current();
  if (messages.catalog) {
    if (const std::string* form = messages.catalog->FindPlural(singular, n)) {
      return form->c_str();
    }
  }
  return n == 1 ? singular : plural;
}

namespace {

// "%s" takes the next value; "%N$s" (N from 1 to 9) the Nth, so that a translation may put the values
// in another order than the English sentence does.
std::string Filled(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string filled;
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Surplus placeholders vanish and surplus values are ignored. Numbered ones do not advance
    // `value`: "%2$s: %1$s" with {"a", "b"} gives "b: a". Inserted values are not scanned again,
    // so a "%s" inside one stays as it is. Any other '%' is copied.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (value != values.end()) {
        filled += *value++;
      }
      ++i;
    } else if (text[i] == '%' && i + 3 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
               text[i + 2] == '$' && text[i + 3] == 's') {
      const auto n = static_cast<std::size_t>(text[i + 1] - '1');
      if (n < values.size()) {
        filled += values.begin()[n];
      }
      // With the loop's own increment this passes the four characters of "%N$s".
      i += 3;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

}  // namespace

std::string TrFill(const char* msgid, std::initializer_list<std::string_view> values) {
  return Filled(Tr(msgid), values);
}

std::string TrFillPlural(const char* singular, const char* plural, std::uint64_t n,
                         std::initializer_list<std::string_view> values) {
  return Filled(TrPlural(singular, plural, n), values);
}

std::string ErrorText(int error) {
  // The descriptions the programs meet with files, adapters and sockets, as the C library words them;
  // listed here so that the catalogs carry them. Others stay as the library words them.
  [[maybe_unused]] static constexpr const char* kKnown[] = {
      TrMark("No such file or directory"),
      TrMark("Permission denied"),
      TrMark("Is a directory"),
      TrMark("Not a directory"),
      TrMark("File exists"),
      TrMark("No space left on device"),
      TrMark("Read-only file system"),
      TrMark("Device or resource busy"),
      TrMark("No such device"),
      TrMark("No such device or address"),
      TrMark("Input/output error"),
      TrMark("Operation not permitted"),
      TrMark("File too large"),
      TrMark("Too many levels of symbolic links"),
      TrMark("File name too long"),
      TrMark("Too many open files"),
      TrMark("Cannot assign requested address"),
      TrMark("Address already in use"),
      TrMark("Network is unreachable"),
      TrMark("Disk quota exceeded"),
      TrMark("Invalid argument"),
      TrMark("Cannot allocate memory"),
  };
  // The generic category's text is strerror's, without its shared buffer.
  return Tr(std::generic_category().message(error));
}

std::string MessageLanguage() {
  return Current().language;
}

// Current() first makes sure that the initial load is over, so one running on another thread
// cannot publish its result after this reload and undo it.
void ReloadMessages() {
  Current();
  LoadFromEnvironment();
}

}  // namespace kt4
