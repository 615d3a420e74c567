// Every dialog template of the program as the dialog layer builds it: what assistive technology learns of
// each control, the order Tab takes, and the window on the screen. The same checks run at 200 % on a
// 1920 x 1080 screen (ctest's ui.templates_at_200_percent) and with a large desktop font.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/messages.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"
#include "res/resource.h"
#include "res/templates.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::RunModal;
using kt4::tests::WaitUntil;

// A template's dialog with its menu, as the program shows it.
class TemplateDialog : public Dialog {
 public:
  explicit TemplateDialog(int id) : Dialog(*res::FindDialogTemplate(id)) {}
  bool OnInitDialog() override {
    Dialog::OnInitDialog();
    if (dialog_template().id == res::IDD_USB_CONFIG) {
      SetMenu(res::FindMenuTemplate(res::IDR_USB_MENU));
    }
    return true;
  }
};

// Every template but the progress panel, which shows inside its owner and holds no control to reach.
std::vector<int> WindowTemplates() {
  std::vector<int> ids;
  for (int id : res::DialogTemplateIds()) {
    if (!(res::FindDialogTemplate(id)->style & kChildPanel)) {
      ids.push_back(id);
    }
  }
  return ids;
}

template <typename Body>
void WithTemplate(int id, Body body) {
  SCOPED_TRACE("dialog " + std::to_string(id));
  TemplateDialog dialog(id);
  RunModal(dialog, [&](Dialog& d) {
    QWidget* window = test_hooks::WindowWidget(d);
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
    body(d, *WindowOf(&d));
    d.EndDialog(IDOK);
  });
}

std::string Plain(const char* text) {
  std::string shown = kt4::Tr(text);
  std::string plain;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '&' && i + 1 < shown.size()) {
      ++i;
    }
    plain += shown[i];
  }
  return plain;
}

bool IsField(ControlKind kind) {
  using enum ControlKind;
  return kind == kEdit || kind == kComboBox || kind == kListBox || kind == kListView || kind == kIpAddress;
}

std::string NameOf(QAccessibleInterface* iface) {
  return iface != nullptr ? iface->text(QAccessible::Name).toStdString() : std::string("(no interface)");
}

TEST(EveryTemplate, ControlsAreNamedByTheirLabelsAndHaveTheirRoles) {
  for (int id : WindowTemplates()) {
    WithTemplate(id, [&](Dialog&, Dialog::Window& window) {
      const auto& controls = res::FindDialogTemplate(id)->controls;
      for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlTemplate& c = controls[i];
        QWidget* widget = window.Find(c.id);
        if (c.id == -1 || widget == nullptr || widget->isHidden()) {
          continue;
        }
        SCOPED_TRACE("control " + std::to_string(c.id));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(iface, nullptr);
        if (c.kind == ControlKind::kPushButton || c.kind == ControlKind::kRadioButton) {
          EXPECT_EQ(iface->role(),
                    c.kind == ControlKind::kPushButton ? QAccessible::Button : QAccessible::RadioButton);
          EXPECT_EQ(NameOf(iface), Plain(c.text));
          continue;
        }
        if (!IsField(c.kind)) {
          continue;
        }
        // A field's name is its label's: the static right before it, else (a list) its own text.
        const bool labelled = i > 0 && controls[i - 1].kind == ControlKind::kStatic;
        const std::string expected = Plain(labelled ? controls[i - 1].text : c.text);
        EXPECT_FALSE(expected.empty()) << "every field has a name";
        if (c.kind == ControlKind::kComboBox) {
          // On this desktop a combo box's name is its value; the screen reader reads its label from the
          // label relation.
          ASSERT_TRUE(labelled);
          const auto relations = iface->relations(QAccessible::Label);
          ASSERT_EQ(relations.size(), 1);
          EXPECT_EQ(NameOf(relations.front().first), expected);
          continue;
        }
        EXPECT_EQ(NameOf(iface), expected);
        if (c.kind == ControlKind::kIpAddress) {
          // One group of four numbered fields, with nothing else (no "." to read out).
          EXPECT_EQ(iface->role(), QAccessible::Grouping);
          ASSERT_EQ(iface->childCount(), 4);
          for (int part = 0; part < 4; ++part) {
            EXPECT_EQ(iface->child(part)->role(), QAccessible::EditableText);
            EXPECT_EQ(NameOf(iface->child(part)), std::to_string(part + 1) + " z 4");
          }
        }
      }
    });
  }
}

// The control that `widget` belongs to (an editable combo's text field, an address control's field).
int ControlOf(const Dialog::Window& window, QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget()) {
    for (const auto& [id, control] : window.controls) {
      if (control == widget) {
        return id;
      }
    }
  }
  return 0;
}

// `b` stands before `a` as a person reads the dialog: above it in the same column, or left of it in the
// same row.
bool VisuallyBefore(const QRect& b, const QRect& a) {
  const bool same_column = b.left() <= a.right() && a.left() <= b.right();
  const bool same_row = b.top() <= a.bottom() && a.top() <= b.bottom();
  return (same_column && b.bottom() < a.top()) || (same_row && b.right() < a.left());
}

TEST(EveryTemplate, TabFollowsTheVisualOrder) {
  for (int id : WindowTemplates()) {
    WithTemplate(id, [&](Dialog& d, Dialog::Window& window) {
      // Tab from the first tab stop round to it again.
      const auto& controls = res::FindDialogTemplate(id)->controls;
      for (const ControlTemplate& c : controls) {
        QWidget* widget = window.Find(c.id);
        if ((c.style & kTabStop) && widget != nullptr && !widget->isHidden()) {
          d.GetDlgItem(c.id).SetFocus();
          break;
        }
      }
      std::vector<int> order;
      for (int step = 0; step < 60; ++step) {
        const int focused = ControlOf(window, QApplication::focusWidget());
        ASSERT_NE(focused, 0) << "Tab left the controls for "
                              << (QApplication::focusWidget() != nullptr
                                      ? QApplication::focusWidget()->metaObject()->className()
                                      : "nothing");
        if (!order.empty() && focused == order.front()) {
          break;
        }
        order.push_back(focused);
        kt4::tests::PressKey(Qt::Key_Tab);
      }
      // It reaches every control that Tab should, and in the template's order.
      std::vector<int> expected;
      for (const ControlTemplate& c : controls) {
        QWidget* widget = window.Find(c.id);
        if ((c.style & kTabStop) && widget != nullptr && !widget->isHidden()) {
          expected.push_back(c.id);
        }
      }
      EXPECT_EQ(order, expected);
      for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = i + 1; j < order.size(); ++j) {
          const QRect a = window.Find(order[i])->geometry();
          const QRect b = window.Find(order[j])->geometry();
          EXPECT_FALSE(VisuallyBefore(b, a))
              << order[j] << " stands before " << order[i] << " but Tab reaches it later";
        }
      }
    });
  }
}

// The screen of this run as a test of it expects it, when one is named: "960x540" for a 1920 x 1080
// screen at 200 %, so that a run meant for it fails if the screen is not what it thinks.
void CheckExpectedScreen() {
  const char* expected = std::getenv("KT4_TEST_EXPECT_SCREEN");
  if (expected == nullptr) {
    return;
  }
  const QSize size = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_EQ(std::to_string(size.width()) + "x" + std::to_string(size.height()), expected);
}

// The window fits the screen's available area with room for a frame, and every visible push button can be
// brought into view (scrolled to, when the dialog scrolls) and clicked there.
void ExpectFitsAndEveryButtonReachable(int id) {
  WithTemplate(id, [&](Dialog&, Dialog::Window& window) {
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE(window.width(), available.width());
    // Room for a title bar of twice the title font's height.
    const int title = QFontMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont)).height();
    EXPECT_LE(window.height(), available.height() - 2 * title);
    EXPECT_TRUE(available.contains(window.geometry())) << "on screen";
    const bool needs_scroll = window.template_client.width() > available.width() - 16 ||
                              window.template_client.height() > available.height() - 40;
    if (needs_scroll) {
      EXPECT_NE(window.scroller, nullptr) << "too large for the screen: the client area scrolls";
    }
    for (const auto& [control_id, widget] : window.controls) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      if (button == nullptr || button->isHidden()) {
        continue;
      }
      if (window.scroller != nullptr) {
        window.scroller->ensureWidgetVisible(button);
      }
      const QRect visible = window.scroller != nullptr
                                ? window.scroller->viewport()->rect().translated(
                                      window.scroller->viewport()->mapTo(&window, QPoint(0, 0)))
                                : window.rect();
      const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
      EXPECT_TRUE(visible.contains(at)) << "button " << control_id << " cannot be brought into view";
    }
  });
}

TEST(EveryTemplate, WindowsFitTheScreenAndEveryButtonCanBeReached) {
  CheckExpectedScreen();
  for (int id : WindowTemplates()) {
    ExpectFitsAndEveryButtonReachable(id);
  }
}

TEST(EveryTemplate, WithALargeDesktopFontWindowsStillFitTheScreen) {
  const QFont saved = QApplication::font();
  QFont large = saved;
  large.setPointSizeF(20);
  QApplication::setFont(large);
  for (int id : WindowTemplates()) {
    ExpectFitsAndEveryButtonReachable(id);
  }
  // The USB dialog is far larger than this screen now, and scrolls.
  WithTemplate(res::IDD_USB_CONFIG, [&](Dialog&, Dialog::Window& window) {
    EXPECT_GT(window.scale, 2.0);
    EXPECT_NE(window.scroller, nullptr);
  });
  QApplication::setFont(saved);
}

}  // namespace
}  // namespace kt4::ui
