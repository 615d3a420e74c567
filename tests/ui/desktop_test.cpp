// The platform layer's desktop conventions: where the settings file lives, and message boxes that leave
// room for their title.
#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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
