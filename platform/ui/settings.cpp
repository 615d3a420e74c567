/*
 * Each load or store works the path out again and opens its own QSettings on that INI file, so
 * nothing is cached between calls; an empty path ends either call before a QSettings is made.
 */
#include "platform/ui/settings.h"

#include <QSettings>
#include <QString>

#include <cstdlib>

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

void StoreSetting(std::string_view key, std::string_view value) {
  std::string path = SettingsFilePath();
  if (path.empty()) {
    return;
  }
  QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
  settings.setValue(Qs(key), Qs(value));
  // Writes the change out now and merges in what other processes have changed in the file
  // meanwhile.
  settings.sync();
}

}  // namespace kt4::ui
