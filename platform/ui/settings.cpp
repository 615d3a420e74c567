#include "platform/ui/settings.h"

#include <QDir>
#include <QSettings>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/ui/qt_text.h"

namespace kt4::ui {
namespace {

constexpr const char* kFolderName = "KT4Config";
constexpr const char* kFileName = "KT4Config.ini";

std::string ConfigHome() {
  // A relative or empty XDG_CONFIG_HOME is invalid and ignored, as the XDG rules ask.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config";
  }
  return {};
}

}  // namespace

std::string SettingsFilePath() {
  std::string home = ConfigHome();
  if (home.empty()) {
    return {};
  }
  return home + "/" + kFolderName + "/" + kFileName;
}

std::optional<std::string> LoadSetting(std::string_view key) {
  std::string path = SettingsFilePath();
  if (path.empty()) {
    return std::nullopt;
  }
  QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
  QVariant value = settings.value(Qs(key));
  // Only a missing key gives an invalid QVariant; a key stored with empty text comes back as an
  // empty string, not nullopt.
  if (!value.isValid()) {
    return std::nullopt;
  }
  return value.toString().toStdString();
}

namespace {

// Why the file at `path` may not be replaced; empty when it may (a regular file, or nothing there yet).
std::string CheckReplaceable(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(status.st_mode)) {
    return path + " is a symbolic link: it is left as it is, and settings are not written through it";
  }
  if (!S_ISREG(status.st_mode)) {
    return path + " is not a regular file: it is left as it is";
  }
  return {};
}

// Why the settings already in `path` cannot be taken over; empty when they can (or there are none). A
// file that cannot be read is never replaced: the settings it holds would be lost.
std::string CheckReadable(const std::string& path, const QSettings& current) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return errno == ENOENT
               ? std::string()
               : path + ": it cannot be read (" + std::strerror(errno) + "), so it is left as it is";
  }
  ::close(fd);
  if (current.status() != QSettings::NoError) {
    return path + ": it cannot be read as settings, so it is left as it is";
  }
  return {};
}

// Writes the settings of `current` with `key` set to `value` into `next` (a new file beside it), and
// onto the disk.
bool WriteReplacement(const QSettings& current, const std::string& next, std::string_view key,
                      std::string_view value) {
  {
    QSettings replacement(QString::fromStdString(next), QSettings::IniFormat);
    for (const QString& name : current.allKeys()) {
      replacement.setValue(name, current.value(name));
    }
    replacement.setValue(Qs(key), Qs(value));
    replacement.sync();
    if (replacement.status() != QSettings::NoError) {
      return false;
    }
  }
  const int fd = ::open(next.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// A write's new file is named KT4Config.ini.new-XXXXXX (six letters or digits of mkstemp's). One that
// is still there never took the settings' place: the program stopped between making it and the rename.
// One older than a minute belongs to no write that still runs.
constexpr const char* kNewFileSuffix = ".new-";
constexpr std::chrono::seconds kLeftoverAge{60};

bool IsLeftoverName(std::string_view name) {
  const std::string prefix = std::string(kFileName) + kNewFileSuffix;
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes such leftovers from the folder: regular files named as the new files are, older than a minute.
// Anything else there (a copy the user keeps, a link) is left alone.
void RemoveLeftovers(const std::string& folder) {
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(directory)) {
    if (!IsLeftoverName(entry->d_name)) {
      continue;
    }
    struct stat status {};
    if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    const auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec);
    if (now - modified > kLeftoverAge) {
      ::unlinkat(::dirfd(directory), entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

// Flushes the folder's list of names, so that the rename outlasts a power cut. Empty, or why not.
std::string SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return folder + ": " + std::strerror(errno);
  }
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a file system without it
  const int error = errno;
  ::close(fd);
  return synced ? std::string() : folder + ": " + std::strerror(error);
}

}  // namespace

std::string StoreSetting(std::string_view key, std::string_view value) {
  std::string path = SettingsFilePath();
  if (path.empty()) {
    return {};
  }
  std::string problem = CheckReplaceable(path);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (problem.empty() && !QDir().mkpath(QString::fromStdString(folder))) {
    problem = folder + ": the folder cannot be made";
  }
  std::optional<QSettings> current;
  if (problem.empty()) {
    current.emplace(QString::fromStdString(path), QSettings::IniFormat);
    problem = CheckReadable(path, *current);
  }
  std::string unsynced;
  if (problem.empty()) {
    RemoveLeftovers(folder);
    // A name of its own, made for this write alone (O_EXCL), in the same folder so that the rename is
    // atomic.
    std::string next = path + kNewFileSuffix + "XXXXXX";
    const int fd = ::mkstemp(next.data());
    if (fd < 0) {
      problem = folder + ": " + std::strerror(errno);
    } else {
      ::close(fd);
      if (!WriteReplacement(*current, next, key, value)) {
        problem = path + ": the settings could not be written";
      } else if (::rename(next.c_str(), path.c_str()) != 0) {
        problem = path + ": " + std::strerror(errno);
      } else {
        unsynced = SyncFolder(folder);
      }
      if (!problem.empty()) {
        ::unlink(next.c_str());
      }
    }
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "KT4Config: the setting %.*s was not saved: %s\n", static_cast<int>(key.size()),
                 key.data(), problem.c_str());
  } else if (!unsynced.empty()) {
    std::fprintf(stderr, "KT4Config: the setting %.*s was saved, but may not outlast a power cut: %s\n",
                 static_cast<int>(key.size()), key.data(), unsynced.c_str());
  }
  return problem;
}

}  // namespace kt4::ui
