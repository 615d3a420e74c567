#include "platform/ui/settings.h"

#include <QDir>
#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Writes the settings of `path` with `key` set to `value` into `next` (a new file beside it).
bool WriteReplacement(const std::string& path, const std::string& next, std::string_view key,
                      std::string_view value) {
  QSettings current(QString::fromStdString(path), QSettings::IniFormat);
  QSettings replacement(QString::fromStdString(next), QSettings::IniFormat);
  for (const QString& name : current.allKeys()) {
    replacement.setValue(name, current.value(name));
  }
  replacement.setValue(Qs(key), Qs(value));
  replacement.sync();
  if (current.status() != QSettings::NoError || replacement.status() != QSettings::NoError) {
    return false;
  }
  // On the disk before it takes the old file's place.
  const int fd = ::open(next.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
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
  if (problem.empty()) {
    // A name of its own, made for this write alone (O_EXCL), in the same folder so that the rename is
    // atomic.
    std::string next = path + ".XXXXXX";
    const int fd = ::mkstemp(next.data());
    if (fd < 0) {
      problem = folder + ": " + std::strerror(errno);
    } else {
      ::close(fd);
      if (!WriteReplacement(path, next, key, value)) {
        problem = path + ": the settings could not be written";
      } else if (::rename(next.c_str(), path.c_str()) != 0) {
        problem = path + ": " + std::strerror(errno);
      }
      if (!problem.empty()) {
        ::unlink(next.c_str());
      }
    }
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "KT4Config: the setting %.*s was not saved: %s\n", static_cast<int>(key.size()),
                 key.data(), problem.c_str());
  }
  return problem;
}

}  // namespace kt4::ui
