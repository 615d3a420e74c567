// The main window's list as a technician works it, offscreen against simulated converters on 127.0.0.1:
// ordered by a column, filtered, counted, copied from, resized and remembered; the selection it keeps.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "platform/ui/dialog.h"
#include "platform/ui/settings.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "res/strings.h"
#include "sim/discovery_responder.h"
#include "tests/support/simulated_network.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace {

namespace res = kt4::res;
namespace sim = kt4::sim;
using kt4::tests::PressKey;
using kt4::tests::Recorder;
using kt4::tests::RunModal;
using kt4::tests::TypeKeys;
using kt4::tests::WaitUntil;
using kt4::ui::Dialog;
using kt4::ui::ListView;

// `last` becomes the final MAC byte, so 0x04 gives 00:40:9d:0a:0b:04, the value by which tests
// tell these converters apart. `ip` must be text that ParseIpv4 accepts, because its result is
// dereferenced at once.
sim::Converter SiteConverter(std::uint8_t last, const char* ip, const char* name) {
  sim::Converter c;
  c.mac = {0x00, 0x40, 0x9d, 0x0a, 0x0b, last};
  c.ip = *sim::ParseIpv4(ip);
  c.network_name = name;
  c.device_name = "Digi Connect ME";
  return c;
}

// In reply order: neither the addresses' text nor the names are in order.
std::vector<sim::Converter> Site() {
  return {SiteConverter(0x01, "10.0.0.10", "hala-10"), SiteConverter(0x02, "10.0.1.2", "magazyn"),
          SiteConverter(0x03, "9.255.0.1", "Hala-2"), SiteConverter(0x04, "10.0.0.9", "biuro")};
}

// The Qt widget behind the list, for what ListView is not used for here: header clicks, row
// rectangles and accessibility. The cast is unchecked, so the control must stay a QTreeWidget.
QTreeWidget* ListWidget(Dialog& d) {
  return static_cast<QTreeWidget*>(kt4::ui::test_hooks::ControlWidget(d, res::IDC_CONVERTER_LIST));
}

// Reads from the top row down in the order now shown, so the result changes with sorting and
// filtering. A list without rows gives an empty vector, and a placeholder row counts like any
// other.
std::vector<std::string> Column(Dialog& d, int column) {
  ListView list(&d, res::IDC_CONVERTER_LIST);
  std::vector<std::string> texts;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    texts.push_back(list.GetItemText(row, column));
  }
  return texts;
}

// Starting from -1 makes the search for a selected row begin with row 0; column 2 holds the name.
std::string SelectedName(Dialog& d) {
  ListView list(&d, res::IDC_CONVERTER_LIST);
  return list.GetItemText(list.GetNextSelected(-1), 2);
}

// Row numbers change with each sort, filter or refresh, so tests look a row up by name just before
// they use it. Gives the first match, or -1 when no row has that name.
int RowNamed(Dialog& d, const std::string& name) {
  const std::vector<std::string> names = Column(d, 2);
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Waits until `count` converters are listed, with the window active.
void WaitForRows(Dialog& d, int count) {
  ListView list(&d, res::IDC_CONVERTER_LIST);
  // The count alone is not enough: the searching placeholder is a row too, with item data 0.
  // `count` must be at least 1, since row count - 1 is read. After a refresh the old rows go at
  // once, so an unchanged count is not met by stale rows. A failed ASSERT leaves this helper, not
  // the test that called it.
  ASSERT_TRUE(WaitUntil([&] { return list.GetItemCount() == count && list.GetItemData(count - 1) != 0; }));
  QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
  // Focus and typed keys depend on the active window, and activation can come later than the rows.
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
}

void ClickHeader(Dialog& d, int column) {
  QHeaderView* header = ListWidget(d)->header();
  // sectionViewportPosition counts in the viewport's coordinates, so the click goes to the
  // viewport and not to the header itself. The point lies a little inside the section, off the
  // border where a press would drag the column's width.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

std::string CountLine(Dialog& d) {
  return d.GetDlgItem(res::IDC_CONVERTER_COUNT).GetText();
}

TEST(ConverterList, SortsByAColumnAddressesByValueAndAgainTheOtherWayKeepingTheSelection) {
  auto responder = kt4::tests::StartSimulator(Site());
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    WaitForRows(d, 4);
    ListView list(&d, res::IDC_CONVERTER_LIST);
    EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"10.0.0.10", "10.0.1.2", "9.255.0.1", "10.0.0.9"}))
        << "reply order until the user asks for another";
    // Row 1 is chosen rather than the first, so that a sort that falls back to selecting row 0
    // would be noticed.
    list.SetItemState(RowNamed(d, "magazyn"), true, true);

    ClickHeader(d, 0);
    EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.1.2"}));
    EXPECT_EQ(SelectedName(d), "magazyn") << "the order keeps the selection";
    QHeaderView* header = ListWidget(d)->header();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // A second click on the same column reverses it.
    ClickHeader(d, 0);
    EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"10.0.1.2", "10.0.0.10", "10.0.0.9", "9.255.0.1"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Another column starts ascending again, although the last order was descending. Case is set
    // aside and digits count as a number: "Hala-2" precedes "hala-10" because 2 < 10, where
    // comparing characters would put "1" before "2".
    ClickHeader(d, 2);
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"biuro", "Hala-2", "hala-10", "magazyn"}))
        << "names as people read them";
    ClickHeader(d, 1);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"00:40:9d:0a:0b:01", "00:40:9d:0a:0b:02",
                                                      "00:40:9d:0a:0b:03", "00:40:9d:0a:0b:04"}));
    EXPECT_EQ(SelectedName(d), "magazyn");

    // Converters found later take their place in the order.
    ClickHeader(d, 0);
    // The simulator knows the new converter from here on, but the window learns of it only by
    // searching again, hence the click on Refresh.
    ASSERT_TRUE(responder->AddConverter(SiteConverter(0x05, "10.0.0.50", "nowy")));
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    WaitForRows(d, 5);
    EXPECT_EQ(Column(d, 0),
              (std::vector<std::string>{"9.255.0.1", "10.0.0.9", "10.0.0.10", "10.0.0.50", "10.0.1.2"}));
    d.EndDialog(kt4::ui::IDCANCEL);
  });
}

TEST(ConverterList, TheFilterKeepsRowsWhereAnyColumnHoldsItsTextAndTheCountSaysHowMany) {
  auto responder = kt4::tests::StartSimulator(Site());
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    WaitForRows(d, 4);
    EXPECT_EQ(CountLine(d), "Znalezione konwertery: 4");
    // A row that the coming filter text does not match, so that the selection has to move.
    list.SetItemState(RowNamed(d, "magazyn"), true, true);
    list.SetFocus();

    // Ctrl+F leads to the filter; each key filters at once, case aside, in any column.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    // Fatal, because TypeKeys names no target: without the focus here the following text would go
    // to another control.
    ASSERT_TRUE(d.GetDlgItem(res::IDC_FILTER).HasFocus());
    TypeKeys("HALA");
    // The upper-case text finds both spellings. No column was clicked, so the two rows stand in
    // reply order.
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"hala-10", "Hala-2"}));
    EXPECT_EQ(CountLine(d), "Znalezione konwertery: 4, pokazane: 2");
    EXPECT_EQ(SelectedName(d), "hala-10") << "what was selected is hidden: the first row shown is selected";
    // One backspace for each letter of "HALA", which leaves the filter empty for the next text.
    for (int i = 0; i < 4; ++i) {
      TypeKeys("<BS>");
    }
    // Each MAC here contains "0b:0"; the last digit leaves just the converter ending in 04.
    TypeKeys("0b:04");  // the MAC column
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"biuro"}));
    TypeKeys("<BS><BS><BS><BS><BS>10.0.0.1");
    EXPECT_EQ(Column(d, 0), (std::vector<std::string>{"10.0.0.10"}));
    TypeKeys("5");
    EXPECT_EQ(list.GetItemCount(), 0) << "nothing holds it; and no placeholder claims none was found";
    EXPECT_EQ(CountLine(d), "Znalezione konwertery: 4, pokazane: 0");
    // With no row shown there is no selection either, so the command answers with a message box
    // instead of opening the dialog.
    kt4::ui::Button(&d, res::IDC_CONVERTER_INFO).Click();
    ASSERT_EQ(Recorder().boxes().size(), 1u);
    EXPECT_EQ(Recorder().boxes()[0].text, res::LoadString(res::IDS_NO_CONVERTER_SELECTED));

    // Emptied, it shows every converter again, with the one it showed last still selected.
    d.GetDlgItem(res::IDC_FILTER).SetText("biu");
    // The test hands the dialog the change notification itself after each SetText. "biu" leaves
    // one row, which becomes the selected one; emptying the filter must then keep it and not go
    // back to "magazyn" from before.
    d.SendCommand(res::IDC_FILTER, kt4::ui::EN_CHANGE);
    d.GetDlgItem(res::IDC_FILTER).SetText("");
    d.SendCommand(res::IDC_FILTER, kt4::ui::EN_CHANGE);
    EXPECT_EQ(list.GetItemCount(), 4);
    EXPECT_EQ(SelectedName(d), "biuro");
    EXPECT_EQ(CountLine(d), "Znalezione konwertery: 4");
    // Enter in the filter goes on to the list, where the next Enter opens the information.
    d.GetDlgItem(res::IDC_FILTER).SetFocus();
    // The key goes to whatever has the focus, so wait until the filter really has it.
    ASSERT_TRUE(WaitUntil([&] { return d.GetDlgItem(res::IDC_FILTER).HasFocus(); }));
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(list.HasFocus());
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

// Chooses the item `text` of the context menu that the next step opens.
void ChooseFromNextMenu(const std::string& text, bool* enabled = nullptr) {
  // Must be called before the step that opens the menu: that step does not return until the menu
  // has closed, and the timer fires in the menu's own event loop. `text` is captured by copy, as
  // the caller's string may be gone by then; what `enabled` points to has to live until the menu
  // closes.
  QTimer::singleShot(0, [text, enabled] {
    // The timer can fire before the popup is up.
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      // The text is compared with its "&" mnemonic mark, so callers write it as the menu defines
      // it.
      if (action->text().toStdString() == text) {
        if (enabled != nullptr) {
          *enabled = action->isEnabled();
        }
        // A disabled item cannot be triggered, so Escape closes the menu instead. Either way it
        // has to close, or the right click that opened it would not return.
        if (action->isEnabled()) {
          menu->setActiveAction(action);
          PressKey(Qt::Key_Return);
        } else {
          PressKey(Qt::Key_Escape);
        }
        return;
      }
    }
    ADD_FAILURE() << "no item " << text;
    // Closed after a failure too, so that the test fails rather than hangs.
    menu->close();
  });
}

void RightClickRow(Dialog& d, int row) {
  QTreeWidget* view = ListWidget(d);
  // visualRect is in viewport coordinates, as is the event's own position; the global one is for
  // placing the menu on the screen. The first cell's centre stands for the whole row.
  const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  // The menu has closed; the offscreen platform leaves no window active then, a window manager would.
  QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
  // Activated again just when this window is still there and is the modal one in front; a command
  // chosen from the menu may have changed that. Later steps that send keys need the active window.
  if (window != nullptr && QApplication::activeModalWidget() == window) {
    window->activateWindow();
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }));
  }
}

TEST(ConverterList, TheRowsContextMenuCopiesAndDoesWhatTheButtonsDo) {
  auto responder = kt4::tests::StartSimulator(Site());
  CMainDlg dialog;
  std::string details;
  RunModal(dialog, [&](Dialog& d) {
    WaitForRows(d, 4);
    ListView list(&d, res::IDC_CONVERTER_LIST);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The choice is arranged first, then the right click opens the menu and returns once the item
    // has done its work, so the clipboard can be read on the next line.
    ChooseFromNextMenu("Kopiuj &adres IP");
    RightClickRow(d, 1);
    EXPECT_EQ(clipboard->text().toStdString(), "10.0.1.2");
    EXPECT_EQ(SelectedName(d), "magazyn") << "the row asked about is the selected one";
    ChooseFromNextMenu("Kopiuj adres &MAC");
    RightClickRow(d, 2);
    EXPECT_EQ(clipboard->text().toStdString(), "00:40:9d:0a:0b:03");
    ChooseFromNextMenu("Kopiuj &wiersz");
    RightClickRow(d, 3);
    // The four columns in order, joined by tabs. The last is the program's name for the model, not
    // the "Digi Connect ME" that the converter reports.
    EXPECT_EQ(clipboard->text().toStdString(), "10.0.0.9\t00:40:9d:0a:0b:04\tbiuro\tKonwerter KT4");
    // Ctrl+C in the list copies the selected row the same way.
    list.SetItemState(0, true, true);
    list.SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return list.HasFocus(); }));
    PressKey(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), "10.0.0.10\t00:40:9d:0a:0b:01\thala-10\tKonwerter KT4");

    // The buttons' commands act on the row the menu was opened on.
    kt4::tests::OnNextModal(res::IDD_CONVERTER_INFO, [&](Dialog& info) {
      details = info.GetDlgItem(res::IDC_CONVERTER_DETAILS).GetText();
      info.EndDialog(kt4::ui::IDOK);
    });
    // Three steps nest here: the right click opens the menu, the timer picks the item, and the
    // information dialog that this opens runs the script queued above, which ends it.
    ChooseFromNextMenu("&Informacja o KT4");
    RightClickRow(d, 2);
    ChooseFromNextMenu("&Otwórz stronę WWW");
    RightClickRow(d, 3);
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // The trailing newline makes the whole value match. Row 2 has the MAC ending in 03, so the
  // details belong to the row clicked and not to the one selected before.
  EXPECT_NE(details.find("Adres MAC: 00:40:9d:0a:0b:03\n"), std::string::npos) << details;
  EXPECT_EQ(Recorder().urls(), std::vector<std::string>{"http://10.0.0.9"});
  EXPECT_EQ(kt4::tests::PendingModalScripts(), 0);
}

TEST(ConverterList, APlaceholdersMenuOffersOnlyItsText) {
  auto responder = kt4::tests::StartSimulator({});
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    ListView list(&d, res::IDC_CONVERTER_LIST);
    ASSERT_EQ(list.GetItemText(0, 0), res::LoadString(res::IDS_SEARCHING));
    // `enabled` starts as the opposite of what the first menu should report, and is false before
    // the second, so each expectation fails if the chooser never wrote it.
    bool enabled = true;
    ChooseFromNextMenu("&Informacja o KT4", &enabled);
    RightClickRow(d, 0);
    EXPECT_FALSE(enabled);
    ChooseFromNextMenu("Kopiuj &wiersz", &enabled);
    RightClickRow(d, 0);
    EXPECT_TRUE(enabled);
    // The placeholder fills the first column and leaves three empty, which gives its text and
    // three tabs.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              res::LoadString(res::IDS_SEARCHING) + "\t\t\t");
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  // Choosing the disabled item must not even lead to the "no converter selected" message.
  EXPECT_TRUE(Recorder().boxes().empty());
}

TEST(ConverterList, ARefreshKeepsTheSelectedConverterWhileItAnswers) {
  auto responder = kt4::tests::StartSimulator(Site());
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    WaitForRows(d, 4);
    ListView list(&d, res::IDC_CONVERTER_LIST);
    EXPECT_EQ(SelectedName(d), "hala-10") << "the first row at start";
    list.SetItemState(RowNamed(d, "biuro"), true, true);
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    // The same count as before, but this waits for new rows, since the refresh removed the old
    // ones at once.
    WaitForRows(d, 4);
    EXPECT_EQ(SelectedName(d), "biuro") << "found again by its MAC";
    // The keyboard's current row has to follow the selection, or arrow keys would start from
    // another row.
    EXPECT_TRUE(list.IsItemFocused(RowNamed(d, "biuro")));

    // Once it no longer answers, the first row is selected.
    ASSERT_TRUE(responder->SetSwitchedOff({0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x04}, true));
    kt4::ui::Button(&d, res::IDC_REFRESH_LIST).Click();
    WaitForRows(d, 3);
    kt4::tests::Pump(std::chrono::milliseconds(300));  // a search's later passes bring nothing more
    EXPECT_EQ(list.GetItemCount(), 3);
    // Row 0 again, as when the window opened: the selected MAC, ending in 04, is not among the
    // three that answered.
    EXPECT_EQ(list.GetNextSelected(-1), 0);
    d.EndDialog(kt4::ui::IDCANCEL);
  });
}

TEST(ConverterList, SizePlaceColumnsAndOrderAreRememberedInTheSettingsFile) {
  auto responder = kt4::tests::StartSimulator(Site());
  QRect placed;
  {
    // The first window lives in its own block, so it is destroyed before the second one is made
    // and reads what was saved.
    CMainDlg dialog;
    RunModal(dialog, [&](Dialog& d) {
      WaitForRows(d, 4);
      QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
      QWidget* list = kt4::ui::test_hooks::ControlWidget(d, res::IDC_CONVERTER_LIST);
      QWidget* close = kt4::ui::test_hooks::ControlWidget(d, kt4::ui::IDCANCEL);
      const QRect list_before = list->geometry();
      const QRect close_before = close->geometry();
      window->resize(window->size() + QSize(20, 200));  // (the test screen is 800 pixels wide)
      window->move(10, 50);
      kt4::tests::Pump(std::chrono::milliseconds(20));
      // adjusted moves the right edge by 20 and the bottom by 200 with the top left corner fixed:
      // the list takes up exactly what the window gained.
      EXPECT_EQ(list->geometry(), list_before.adjusted(0, 0, 20, 200)) << "the list grows";
      EXPECT_EQ(close->geometry(), close_before) << "the buttons stay";
      ListWidget(d)->header()->resizeSection(2, 222);
      // The first click sorts ascending, the second turns it to descending, the order that differs
      // from a fresh window's.
      ClickHeader(d, 1);
      ClickHeader(d, 1);
      placed = window->geometry();
      d.EndDialog(kt4::ui::IDCANCEL);
    });
  }
  // One width for each column from left to right; the third is the 222 set above.
  EXPECT_EQ(kt4::ui::LoadSetting("MainWindow/columns"), "129,110,222,127");
  EXPECT_EQ(kt4::ui::LoadSetting("MainWindow/sort"), "1 descending");
  CMainDlg again;
  RunModal(again, [&](Dialog& d) {
    WaitForRows(d, 4);
    EXPECT_EQ(kt4::ui::test_hooks::WindowWidget(d)->geometry(), placed);
    EXPECT_EQ(ListView(&d, res::IDC_CONVERTER_LIST).GetColumnWidth(2), 222);
    // MAC endings 04, 03, 02, 01, the reverse of the reply order.
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"biuro", "Hala-2", "magazyn", "hala-10"}))
        << "in the remembered order: MAC addresses, descending";
    d.EndDialog(kt4::ui::IDCANCEL);
  });
}

TEST(ConverterList, AScreenReaderHearsTheListsNameAndItsColumns) {
  auto responder = kt4::tests::StartSimulator(Site());
  CMainDlg dialog;
  RunModal(dialog, [&](Dialog& d) {
    WaitForRows(d, 4);
    // Asks Qt's accessibility layer, the way assistive software does, rather than the widget's own
    // properties.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(ListWidget(d));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name).toStdString(), "Lista Konwerterów:");
    QAccessibleTableInterface* table = list->tableInterface();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 4);
    std::vector<std::string> headers;
    for (int column = 0; column < 4; ++column) {
      headers.push_back(table->columnDescription(column).toStdString());
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Adres IP", "Adres MAC", "Nazwa", "Konwerter"}));
    // The header is not counted as a row.
    EXPECT_EQ(table->rowCount(), 4);
    QAccessibleInterface* filter =
        QAccessible::queryAccessibleInterface(kt4::ui::test_hooks::ControlWidget(d, res::IDC_FILTER));
    EXPECT_EQ(filter->text(QAccessible::Name).toStdString(), "Filtr:");
    d.EndDialog(kt4::ui::IDCANCEL);
  });
}

}  // namespace
