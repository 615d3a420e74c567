/*
 * Stores a set of MAC addresses as a text file under the user's cache folder. WriteMacCache gets
 * the place from MacCachePath, has MakeFolders create the folders above it, then fills a temporary
 * file and renames it. A failed step returns false and leaves the old list in place.
 */
#include "cli/mac_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "cli/common.h"

namespace kt4::cli {

namespace {

std::optional<std::string> AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::string(value);
}

// mkdir -p with mode 0700 for what it creates; an existing folder is kept as it is.
bool MakeFolders(const std::string& path) {
  // For /home/u the prefixes are /home, then the whole path once find gives npos.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // EEXIST also comes for a plain file of that name, so the end result is checked.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> MacCachePath() {
  std::optional<std::string> base = AbsoluteVariable("XDG_CACHE_HOME");
  if (!base) {
    std::optional<std::string> home = AbsoluteVariable("HOME");
    if (!home) {
      return std::nullopt;
    }
    base = *home + "/.cache";
  }
  return *base + "/kt4ctl/macs";
}

bool WriteMacCache(const std::set<std::string>& macs) {
  if (macs.empty()) {
    return true;
  }
  const std::optional<std::string> path = MacCachePath();
  if (!path || !MakeFolders(path->substr(0, path->rfind('/')))) {
    return false;
  }
  std::string bytes;
  for (const std::string& mac : macs) {
    bytes += mac;
    bytes += '\n';
  }
  // In the same folder, since rename cannot cross file systems.
  std::string temporary = *path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    return false;
  }
  const bool written = WriteAll(fd, bytes);
  // close comes first, so that the descriptor is released even after a failed write.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path->c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace kt4::cli
