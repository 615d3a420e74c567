// The platform layer's desktop conventions: where the settings file lives, and message boxes that leave
// room for their title.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/services.h"
#include "platform/ui/settings.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

// Sets or unsets an environment variable for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Settings, TheFileFollowsTheXdgRules) {
  struct Case {
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    std::string path;
  };
  for (const Case& c : {
           Case{"/srv/cfg", "/home/ala", "/srv/cfg/KT4Config/KT4Config.ini"},
           Case{nullptr, "/home/ala", "/home/ala/.config/KT4Config/KT4Config.ini"},
           Case{"", "/home/ala", "/home/ala/.config/KT4Config/KT4Config.ini"},     // empty counts as unset
           Case{"cfg", "/home/ala", "/home/ala/.config/KT4Config/KT4Config.ini"},  // relative: ignored
           Case{"/srv/cfg", nullptr, "/srv/cfg/KT4Config/KT4Config.ini"},
           Case{nullptr, nullptr, ""},  // nowhere to keep anything
       }) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(SettingsFilePath(), c.path);
  }
}

TEST(Settings, ValuesSurviveInTheFileAndNowhereMeansNothingKept) {
  EXPECT_EQ(LoadSetting("Group/name"), std::nullopt);
  StoreSetting("Group/name", "Łódź, COM 3");  // a comma and letters beyond ASCII come back as they went
  StoreSetting("Group/empty", "");
  EXPECT_EQ(LoadSetting("Group/name"), "Łódź, COM 3");
  EXPECT_EQ(LoadSetting("Group/empty"), "");
  {
    ScopedVariable xdg("XDG_CONFIG_HOME", nullptr);
    ScopedVariable home("HOME", nullptr);
    StoreSetting("Group/name", "other");
    EXPECT_EQ(LoadSetting("Group/name"), std::nullopt);
  }
  EXPECT_EQ(LoadSetting("Group/name"), "Łódź, COM 3");
}

// XDG_CONFIG_HOME in a folder of its own for a test's settings, removed with everything in it at the end.
class ScratchConfigHome {
 public:
  ScratchConfigHome() : root_(MakeFolder()), xdg_("XDG_CONFIG_HOME", root_.c_str()) {}
  ~ScratchConfigHome() { std::filesystem::remove_all(root_); }
  ScratchConfigHome(const ScratchConfigHome&) = delete;
  ScratchConfigHome& operator=(const ScratchConfigHome&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  static std::filesystem::path MakeFolder() {
    char pattern[] = "/tmp/kt4-settings-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "no scratch folder: " << std::strerror(errno);
    }
    return pattern;
  }
  const std::filesystem::path root_;
  const ScopedVariable xdg_;
};

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The settings file is replaced whole by a new file beside it, never written through a link: a link
// found in its place, to a file or to nothing, is left as it is and named, and so is anything else that
// is not a regular file.
TEST(Settings, TheFileIsReplacedWholeAndNeverWrittenThroughALink) {
  const ScratchConfigHome home;
  const std::filesystem::path& root = home.root();
  const std::filesystem::path file = root / "KT4Config" / "KT4Config.ini";
  ASSERT_EQ(SettingsFilePath(), file.string());

  EXPECT_EQ(StoreSetting("Group/first", "1"), "");
  EXPECT_EQ(StoreSetting("Group/second", "2"), "");
  EXPECT_EQ(LoadSetting("Group/first"), "1") << "the replacement keeps what the file held";
  EXPECT_EQ(LoadSetting("Group/second"), "2");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path(), file) << "nothing left beside it";
  }

  const std::filesystem::path target = root / "target.ini";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string problem;
  };
  const Case cases[] = {
      {"a link to a file",
       [&] {
         std::ofstream(target) << "[Group]\nfirst=mine\n";
         std::filesystem::create_symlink(target, file);
       },
       file.string() + " is a symbolic link"},
      {"a dangling link", [&] { std::filesystem::create_symlink(root / "nowhere.ini", file); },
       file.string() + " is a symbolic link"},
      {"a folder", [&] { std::filesystem::create_directory(file); },
       file.string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file);
    std::filesystem::remove(target);
    c.plant();
    const std::filesystem::file_status planted = std::filesystem::symlink_status(file);
    const std::string problem = StoreSetting("Group/first", "2");
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << problem;
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), planted.type()) << "left as it is";
    if (std::filesystem::is_symlink(planted)) {
      EXPECT_EQ(std::filesystem::read_symlink(file),
                std::string(c.what) == "a dangling link" ? root / "nowhere.ini" : target);
    }
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere.ini")) << "nothing made through the link";
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(FileText(target), "[Group]\nfirst=mine\n");
    }
  }
}

// A settings file that cannot be read as settings is left as it is and named for what it is, not
// replaced by one that would lose what it holds; nothing of the failed write is left beside it.
TEST(Settings, AFileThatCannotBeReadIsLeftAsItIs) {
  const ScratchConfigHome home;
  const std::filesystem::path& root = home.root();
  const std::filesystem::path file = root / "KT4Config" / "KT4Config.ini";
  std::filesystem::create_directories(file.parent_path());
  const std::string broken = "[Group\nfirst=mine\n";
  std::ofstream(file) << broken;
  const std::string problem = StoreSetting("Group/second", "2");
  EXPECT_EQ(problem, file.string() + ": it cannot be read as settings, so it is left as it is");
  EXPECT_EQ(FileText(file), broken);
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path(), file) << "nothing left beside it";
  }
}

// A new file that an earlier write left behind (the program stopped before its rename) is removed by
// the next write once it is a minute old; a younger one may be another write's, and other names (a copy
// kept by hand) are not the program's.
TEST(Settings, WhatAStoppedWriteLeftIsRemovedByTheNext) {
  const ScratchConfigHome home;
  const std::filesystem::path& root = home.root();
  const std::filesystem::path folder = root / "KT4Config";
  std::filesystem::create_directories(folder);
  auto plant = [&](const char* name, std::chrono::seconds age) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << "[Group]\nfirst=old\n";
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
  };
  const std::filesystem::path stale = plant("KT4Config.ini.new-aB3dE9", std::chrono::minutes(2));
  const std::filesystem::path young = plant("KT4Config.ini.new-Zz09yY", std::chrono::seconds(0));
  const std::filesystem::path other = plant("KT4Config.ini.backup", std::chrono::minutes(2));
  std::filesystem::create_symlink(root / "nowhere", folder / "KT4Config.ini.new-Lnk123");
  EXPECT_EQ(StoreSetting("Group/first", "1"), "");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "KT4Config.ini.new-Lnk123")) << "only regular files go";
  EXPECT_EQ(LoadSetting("Group/first"), "1");
}

// The desktop's own message box, as the program shows it: its width once on screen, and its flags.
struct ShownBox {
  int width = 0;
  Qt::WindowFlags flags;
};
ShownBox ShowDesktopBox(const std::string& caption, const std::string& text) {
  ShownBox shown;
  SetServices(nullptr);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
      return;
    }
    poll.stop();
    shown.width = box->width();
    shown.flags = box->windowFlags();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start(1);
  GetServices().ShowMessageBox(MessageBoxRequest{0, caption, text});
  SetServices(&tests::Recorder());
  return shown;
}

// A short text under the application's title: the window manager must not have to cut the title
// ("KT4...nfig"). Room is the title in the title font, bold, with three title-bar buttons of at least
// 24 pixels and a margin of as much on either side.
TEST(DesktopMessageBox, LeavesRoomForItsTitleAndTheFramesButtons) {
  for (const char* text : {"Pobrano konfigurację", "OK"}) {
    SCOPED_TRACE(text);
    ShownBox shown = ShowDesktopBox(kAppTitle, text);
    QFont title_font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    title_font.setBold(true);
    const int title = QFontMetrics(title_font).horizontalAdvance(QString::fromUtf8(kAppTitle));
    EXPECT_GE(shown.width, title + 5 * 24);
    EXPECT_TRUE(shown.flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(shown.flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(shown.flags.testFlag(Qt::WindowMaximizeButtonHint));
  }
}

}  // namespace
}  // namespace kt4::ui
