// Control operations by id: combo boxes, list views, IP address controls, list boxes, progress bars.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/ui/dialog.h"
#include "platform/ui/test_hooks.h"
#include "platform/ui/window_impl.h"
#include "tests/support/typing.h"
#include "tests/support/ui_test.h"

namespace kt4::ui {
namespace {

using kt4::tests::RunModal;
using kt4::tests::TypeKeys;

constexpr int kSortedCombo = 300;
constexpr int kPlainCombo = 301;
constexpr int kList = 302;
constexpr int kIp = 303;
constexpr int kLog = 304;
constexpr int kBar = 305;
constexpr int kHiddenLabel = 306;

// The two combo boxes differ only in position and in kSort, so a difference in entry order comes
// from that style. The label starts hidden so that a test can show it.
const ControlTemplate kControls[] = {
    {kSortedCombo, ControlKind::kComboBox, "", 5, 5, 60, 100, kTabStop | kSort},
    {kPlainCombo, ControlKind::kComboBox, "", 70, 5, 60, 100, kTabStop},
    {kList, ControlKind::kListView, "List1", 5, 25, 200, 80, kTabStop | kReport | kSingleSelection | kBorder},
    {kIp, ControlKind::kIpAddress, "", 5, 110, 100, 15, kTabStop},
    {kLog, ControlKind::kListBox, "", 110, 110, 90, 40, kTabStop | kBorder | kVScroll},
    {kBar, ControlKind::kProgress, "", 5, 130, 100, 10, kSmooth},
    {kHiddenLabel, ControlKind::kStatic, "SSID", 5, 145, 40, 8, kHidden},
};
// The first value, 9101, is the template id by which RunModal's script is matched to this dialog.
const DialogTemplate kDialog{9101, "Controls", "MS Shell Dlg", 8, 210, 160, kCaption, kControls};

class ControlsDialog : public Dialog {
 public:
  ControlsDialog() : Dialog(kDialog) {
    // The index is read when the notification arrives, so selection_changes holds what the combo
    // box reported at that moment, in the order of the user's choices.
    MapNotify(kPlainCombo, CBN_SELCHANGE,
              [this] { selection_changes.push_back(ComboBox(this, kPlainCombo).GetCurSel()); });
  }
  std::vector<int> selection_changes;
};

// Runs the body inside a live modal run and then ends the run. The body is a function of its own,
// so a failed ASSERT in it returns only from the body and EndDialog is still reached.
template <typename Body>
void WithDialog(Body body) {
  ControlsDialog dialog;
  RunModal(dialog, [&](Dialog& d) {
    body(static_cast<ControlsDialog&>(d));
    d.EndDialog(IDOK);
  });
}

TEST(ComboBox, SortedComboKeepsAlphabeticalOrderAndIndicesFollow) {
  WithDialog([](ControlsDialog& d) {
    ComboBox combo(&d, kSortedCombo);
    // Added out of order on purpose: "8N2" goes in first but ends at index 2, after "8E1" and
    // "8N1". An index returned by an earlier AddString therefore need not stay valid in a sorted
    // combo box.
    for (const char* format : {"8N2", "8N1", "8E1", "8O1"}) {
      combo.AddString(format);
    }
    std::vector<std::string> shown;
    for (int i = 0; i < combo.GetCount(); ++i) {
      shown.push_back(combo.GetLBText(i));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"8E1", "8N1", "8N2", "8O1"}));
    EXPECT_EQ(combo.GetCurSel(), -1) << "adding entries selects nothing";
    // Index 1 counts in the sorted order, so it means "8N1".
    EXPECT_EQ(combo.SetCurSel(1), 1);
    EXPECT_EQ(combo.GetText(), "8N1");
  });
}

TEST(ComboBox, TextFieldSelectionAndUserChoice) {
  WithDialog([](ControlsDialog& d) {
    ComboBox combo(&d, kPlainCombo);
    // AddString returns the index of the new entry; without kSort, that is the order of adding.
    EXPECT_EQ(combo.AddString("On"), 0);
    EXPECT_EQ(combo.AddString("Off"), 1);
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(combo.GetText(), "");

    // Typed or placed text stays in the field without choosing an entry.
    combo.SetText("off");
    // The text differs from the entry "Off" only in case, and even so no entry becomes selected.
    EXPECT_EQ(combo.GetText(), "off");
    EXPECT_EQ(combo.GetCurSel(), -1);

    combo.SetCurSel(1);
    EXPECT_EQ(combo.GetText(), "Off");
    EXPECT_TRUE(d.selection_changes.empty()) << "a program's selection is not a user's choice";
    // SelectByUser takes the path of a user's choice and so sends CBN_SELCHANGE, which SetCurSel
    // above did not. The list of changes then holds just the 0 chosen here.
    combo.SelectByUser(0);
    EXPECT_EQ(d.selection_changes, std::vector<int>{0});
    // Selecting -1 removes the selection and also empties the text field.
    combo.SetCurSel(-1);
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(combo.GetText(), "");
    EXPECT_EQ(combo.FindStringExact("Off"), 1);
    // The result is the number of entries left, not an index: two entries less one gives 1.
    EXPECT_EQ(combo.DeleteString(0), 1);
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
  });
}

TEST(ListView, ColumnsRowsItemDataAndSelection) {
  WithDialog([](ControlsDialog& d) {
    ListView list(&d, kList);
    EXPECT_EQ(list.GetColumnCount(), 0);
    EXPECT_EQ(list.InsertColumn(0, "Adres IP", 129), 0);
    EXPECT_EQ(list.InsertColumn(1, "Adres MAC", 110), 1);
    EXPECT_EQ(list.GetColumnTitle(1), "Adres MAC");
    EXPECT_EQ(list.GetColumnWidth(0), 129);
    list.SetFullRowSelect(true);

    // The search starts after the given row, so -1 covers the list from row 0, and a result of -1
    // means that no further row is selected.
    EXPECT_EQ(list.GetNextSelected(-1), -1);
    int a = 1, b = 2;
    EXPECT_EQ(list.InsertItem(0, "Poszukiwanie..."), 0);
    EXPECT_EQ(list.GetItemData(0), 0u) << "rows start without item data";
    EXPECT_EQ(list.InsertItem(list.GetItemCount(), "10.0.0.1"), 1);
    EXPECT_EQ(list.InsertItem(99, "10.0.0.2"), 2) << "an index past the end appends";
    EXPECT_TRUE(list.SetItemText(1, 1, "00:40:9d:0a:0b:0c"));
    // Text for a row that does not exist is refused and no row is created; reading such a row
    // below gives an empty string.
    EXPECT_FALSE(list.SetItemText(7, 0, "x"));
    // Item data is a plain integer as wide as a pointer. The list is given the addresses of two
    // locals, which live until the end of this body.
    EXPECT_TRUE(list.SetItemData(1, reinterpret_cast<std::uintptr_t>(&a)));
    EXPECT_TRUE(list.SetItemData(2, reinterpret_cast<std::uintptr_t>(&b)));
    EXPECT_EQ(list.GetItemText(1, 1), "00:40:9d:0a:0b:0c");
    EXPECT_EQ(list.GetItemText(5, 0), "");

    // The two flags are selection and focus. Row 2 gets both here, while row 1 is later selected
    // without being given the focus.
    EXPECT_TRUE(list.SetItemState(2, true, true));
    EXPECT_EQ(list.GetNextSelected(-1), 2);
    // Row 2 itself is not counted when the search starts from it, so a loop that passes the last
    // result back in comes to an end.
    EXPECT_EQ(list.GetNextSelected(2), -1);
    EXPECT_TRUE(list.IsItemFocused(2));
    // One selection at a time: selecting row 1 unselects row 2.
    list.SetItemState(1, true, false);
    EXPECT_EQ(list.GetNextSelected(-1), 1);
    EXPECT_FALSE(list.IsItemSelected(2));
    EXPECT_EQ(reinterpret_cast<int*>(list.GetItemData(list.GetNextSelected(-1))), &a);

    // Deleting row 0 moves the rest up with their data.
    list.SetRedraw(false);
    EXPECT_TRUE(list.DeleteItem(0));
    list.SetRedraw(true);
    EXPECT_EQ(list.GetItemCount(), 2);
    // The row holding &b was row 2 and is now row 1, so its data moved with it. Row 2 no longer
    // exists and reads as 0, the same value as a row whose data was never set.
    EXPECT_EQ(reinterpret_cast<int*>(list.GetItemData(1)), &b);
    EXPECT_EQ(list.GetItemData(2), 0u);
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);
  });
}

TEST(IpAddressControl, BlankFieldsDottedTextAndBytes) {
  WithDialog([](ControlsDialog& d) {
    IpAddressControl ip(&d, kIp);
    IpAddressControl::Bytes bytes{};
    EXPECT_TRUE(ip.IsBlank());
    EXPECT_EQ(ip.GetText(), "");
    // GetAddress returns how many fields are filled, so 0 means a blank control and 4 a complete
    // address.
    EXPECT_EQ(ip.GetAddress(bytes), 0);

    ip.SetAddress({192, 168, 1, 10});
    EXPECT_EQ(ip.GetText(), "192.168.1.10");
    EXPECT_EQ(ip.GetAddress(bytes), 4);
    EXPECT_EQ(bytes, (IpAddressControl::Bytes{192, 168, 1, 10}));

    // Pairs the text put in with the text read back, the count of filled fields and the four
    // bytes.
    struct Case {
      const char* text;
      const char* shown;
      int filled;
      IpAddressControl::Bytes bytes;
    };
    // In "10..3." the second and fourth fields are blank: the dots stay in the text, two fields
    // count as filled and the blanks read as 0, giving {10, 0, 3, 0}. A part above 255 placed by
    // the program is lowered to 255, whereas the typing tests below expect the extra digit to be
    // refused. Text without a number blanks the control, and a fifth part is dropped.
    for (const Case& c :
         {Case{"10.0.0.7", "10.0.0.7", 4, {10, 0, 0, 7}}, Case{"10..3.", "10..3.", 2, {10, 0, 3, 0}},
          Case{"300.1.2.3", "255.1.2.3", 4, {255, 1, 2, 3}}, Case{"abc", "", 0, {0, 0, 0, 0}},
          Case{"", "", 0, {0, 0, 0, 0}}, Case{"1.2.3.4.5", "1.2.3.4", 4, {1, 2, 3, 4}}}) {
      ip.SetText(c.text);
      EXPECT_EQ(ip.GetText(), c.shown) << c.text;
      // The same byte array serves every case, so GetAddress has to write zeros for blank fields:
      // "abc" follows {255, 1, 2, 3} and must not leave those values behind.
      EXPECT_EQ(ip.GetAddress(bytes), c.filled) << c.text;
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    ip.SetAddress({1, 2, 3, 4});
    ip.ClearAddress();
    EXPECT_TRUE(ip.IsBlank());
  });
}

// ---------------------------------------------------------------------------------------------------------
// Typing into an address control as people do

constexpr int kBefore = 310;
constexpr int kTyped = 311;
constexpr int kAfter = 312;
// The address control stands between two other tab stops, so that Tab and Shift+Tab each have a
// neighbour on which the focus can be checked.
const ControlTemplate kTypingControls[] = {
    {kBefore, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kTyped, ControlKind::kIpAddress, "", 5, 20, 100, 15, kTabStop},
    {kAfter, ControlKind::kPushButton, "OK", 5, 40, 40, 14, kTabStop},
};
const DialogTemplate kTypingDialog{9103, "Typing", "MS Shell Dlg", 8, 120, 60, kCaption, kTypingControls};

struct TypingCase {
  const char* name;
  const char* old_address;  // what the control holds before ("" blank)
  const char* keys;         // typed after Tab has brought the focus into the control
  const char* clipboard;    // for <PASTE>
  const char* expected;     // the control's dotted text afterwards
  const char* hint;         // part of the hint shown, or "" for none
};

class AddressTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(AddressTyping, GivesExactlyTheAddressTyped) {
  const TypingCase& c = GetParam();
  Dialog dialog(kTypingDialog);
  RunModal(dialog, [&](Dialog& d) {
    IpAddressControl ip(&d, kTyped);
    ip.SetText(c.old_address);
    // Set for every case, even with empty text, so that a paste never sees what an earlier case
    // left on the clipboard.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
    Control before(&d, kBefore);
    // The focus starts on the control before, so the Tab below enters the address control as a
    // user would. The wait lets the event loop deliver the focus change before keys are sent.
    before.SetFocus();
    ASSERT_TRUE(kt4::tests::WaitUntil([&] { return before.HasFocus(); }));
    TypeKeys("<TAB>");
    ASSERT_TRUE(ip.HasFocus()) << "Tab brings the focus into the control";
    TypeKeys(c.keys);
    EXPECT_EQ(ip.GetText(), c.expected);
    // The cast relies on the template, which declares kTyped as an IP address control.
    auto* widget = static_cast<IpAddressWidget*>(test_hooks::ControlWidget(d, kTyped));
    if (*c.hint == '\0') {
      EXPECT_TRUE(widget->LastHint().isEmpty()) << widget->LastHint().toStdString();
    } else {
      // Only part of the hint is compared, so a case can name either the rejected number or the
      // general rule.
      EXPECT_NE(widget->LastHint().toStdString().find(c.hint), std::string::npos)
          << widget->LastHint().toStdString();
    }
    d.EndDialog(IDOK);
  });
}

// toStdString gives UTF-8, so these Polish fragments match only while this source file is saved as
// UTF-8 too.
constexpr const char* kTooLarge = "każde pole adresu przyjmuje liczbę od 0 do 255";
constexpr const char* kNoAddress = "nie jest adresem IP";

INSTANTIATE_TEST_SUITE_P(
    Keystrokes, AddressTyping,
    ::testing::Values(
        TypingCase{"DottedIntoBlank", "", "192.168.1.150", "", "192.168.1.150", ""},
        TypingCase{"DottedOverOld", "192.168.1.100", "192.168.1.150", "", "192.168.1.150", ""},
        TypingCase{"DottedOverOldWithShortParts", "10.10.0.10", "172.16.254.100", "", "172.16.254.100", ""},
        TypingCase{"ShortPartsOverLongOnes", "192.168.100.200", "10.0.0.7", "", "10.0.0.7", ""},
        TypingCase{"WithoutDots", "192.168.1.100", "192168001150", "", "192.168.1.150", ""},
        TypingCase{"WithoutDotsIntoBlank", "", "010020030040", "", "10.20.30.40", ""},
        TypingCase{"SpacesForDots", "192.168.1.100", "10 0 0 7", "", "10.0.0.7", ""},
        TypingCase{"ACommaIsRefused", "", "10,0", "", "100...", ""},
        TypingCase{"ADotInABlankFieldDoesNothing", "", "1..2.3.4", "", "1.2.3.4", ""},
        TypingCase{"OnlyTheDotRightAfterTheMoveIsTakenByIt", "10.20.30.40", "255..1.2", "", "255.20.1.2", ""},
        TypingCase{"ALetterIsRefused", "", "1a0.0.0.1", "", "10.0.0.1", ""},
        TypingCase{"A256IsRefusedAndTheFieldKeepsWhatItHad", "", "10.1.256.4", "", "10.1.25.4", "256 to nie"},
        TypingCase{"A300IsRefused", "192.168.1.100", "300.1.1.1", "", "30.1.1.1", kTooLarge},
        TypingCase{"A256OverAnOldPartIsRefused", "10.10.0.10", "10.10.256", "", "10.10.25.10", kTooLarge},
        TypingCase{"BackspaceAcrossFields", "", "192.168.1.1<BS><BS><BS>9.2.3", "", "192.169.2.3", ""},
        TypingCase{"BackspaceOverAWholeAddress", "1.2.3.4", "<END><BS><BS><BS><BS><BS><BS><BS>", "", "", ""},
        TypingCase{"ArrowsCrossFields", "1.2.3.4", "<R><R>7<L><L><L>5", "", "51.72.3.4", ""},
        TypingCase{"HomeAndEnd", "1.2.3.4", "<END>9<HOME>5", "", "51.2.3.49", ""},
        TypingCase{"PasteFillsEveryField", "10.10.0.10", "<PASTE>", "192.168.1.50", "192.168.1.50", ""},
        TypingCase{"PasteIntoBlank", "", "<PASTE>", " 192.168.1.50\n", "192.168.1.50", ""},
        TypingCase{"PasteOfAPartIsRefused", "10.10.0.10", "<PASTE>", "192.168.1", "10.10.0.10", kNoAddress},
        TypingCase{"PasteOfA256IsRefused", "10.10.0.10", "<PASTE>", "192.168.1.256", "10.10.0.10",
                   kNoAddress},
        TypingCase{"PasteOfTextIsRefused", "", "<PASTE>", "brama", "", kNoAddress},
        TypingCase{"TypingAfterAPaste", "", "<PASTE><BS>7", "10.0.0.1", "10.0.0.7", ""},
        TypingCase{"ShiftTabFromTheLastFieldLeavesTheControl", "10.10.0.10", "<END><BACKTAB>5", "",
                   "10.10.0.10", ""},
        TypingCase{"ShiftTabFromAMiddleFieldLeavesTheControl", "", "1.2<BACKTAB>3", "", "1.2..", ""},
        TypingCase{"ShiftTabThenTabComesBackToTheFirstField", "10.10.0.10", "<END><BACKTAB><TAB>5", "",
                   "5.10.0.10", ""}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return info.param.name; });

// Tab and Shift+Tab from any field leave the control, to the next and the previous control.
TEST(IpAddressControl, TabAndShiftTabFromEveryFieldLeaveTheControl) {
  Dialog dialog(kTypingDialog);
  RunModal(dialog, [&](Dialog& d) {
    auto* widget = static_cast<IpAddressWidget*>(test_hooks::ControlWidget(d, kTyped));
    Control before(&d, kBefore);
    Control after(&d, kAfter);
    for (int field = 0; field < 4; ++field) {
      for (const char* key : {"<TAB>", "<BACKTAB>"}) {
        SCOPED_TRACE(testing::Message() << "field " << field << ", " << key);
        // Puts the focus straight into one inner field, since arriving by Tab would lead to the
        // first field only.
        widget->field(field)->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(kt4::tests::WaitUntil([&] { return widget->field(field)->hasFocus(); }));
        TypeKeys(key);
        // Even from the first or last field the focus goes to the neighbouring control, never to
        // another field of the address.
        EXPECT_TRUE(std::string_view(key) == "<TAB>" ? after.HasFocus() : before.HasFocus());
      }
    }
    d.EndDialog(IDOK);
  });
}

TEST(IpAddressControl, CopyGivesTheDottedAddressAndDropAndTheMenuPasteAWholeOne) {
  Dialog dialog(kTypingDialog);
  RunModal(dialog, [&](Dialog& d) {
    IpAddressControl ip(&d, kTyped);
    auto* widget = static_cast<IpAddressWidget*>(test_hooks::ControlWidget(d, kTyped));
    ip.SetText("192.168.1.10");
    ip.SetFocus();
    ASSERT_TRUE(kt4::tests::WaitUntil([&] { return ip.HasFocus(); }));
    // A marker text: if the copy did nothing, the clipboard would still hold it and the next check
    // would fail.
    QGuiApplication::clipboard()->setText("unchanged");
    TypeKeys("<COPY>");
    // The focus is within one field, yet the copy holds all four parts with their dots.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.1.10");

    // A drop on any field, as a paste: a whole address or nothing.
    auto drop = [&](int field, const char* text) {
      // The events keep only a pointer to this data. sendEvent handles them before it returns, so
      // a local object lives long enough.
      QMimeData mime;
      mime.setText(QString::fromUtf8(text));
      // The drag enters the field, then drops there.
      QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(widget->field(field), &enter);
      QDropEvent event(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(widget->field(field), &event);
    };
    drop(2, "10.0.0.1");
    EXPECT_EQ(ip.GetText(), "10.0.0.1");
    // "20" would be a valid single part, but a drop must hold a whole address: the text stays as
    // it was and the hint gives the reason.
    drop(1, "20");
    EXPECT_EQ(ip.GetText(), "10.0.0.1");
    EXPECT_NE(widget->LastHint().toStdString().find(kNoAddress), std::string::npos);

    // The context menu's copy and paste do the same.
    QGuiApplication::clipboard()->setText("172.16.0.9");
    // The caller owns the menu that MakeContextMenu returns, so the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(widget->field(3)->MakeContextMenu());
    auto entry = [&](const char* text) -> QAction* {
      for (QAction* action : menu->actions()) {
        // Qt puts the shortcut after a tab in the action's text, so only the part before it is
        // compared. Translating the label in QLineEdit's context keeps the match independent of
        // the interface language.
        if (action->text().section('\t', 0, 0) == QCoreApplication::translate("QLineEdit", text)) {
          return action;
        }
      }
      return nullptr;
    };
    QAction* paste = entry("&Paste");
    QAction* copy = entry("&Copy");
    ASSERT_NE(paste, nullptr);
    ASSERT_NE(copy, nullptr);
    paste->trigger();
    // The menu belongs to the last field, but its paste fills all four.
    EXPECT_EQ(ip.GetText(), "172.16.0.9");
    // The address changes after the menu was built, which shows that the copy entry reads the
    // control when triggered.
    ip.SetText("1.2.3.4");
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1.2.3.4");
    d.EndDialog(IDOK);
  });
}

TEST(ListBoxAndProgress, LinesAndClampedPositions) {
  WithDialog([](ControlsDialog& d) {
    ListBox log(&d, kLog);
    log.AddString("open success");
    log.AddString("Check ok");
    EXPECT_EQ(log.GetCount(), 2);
    EXPECT_EQ(log.GetText(1), "Check ok");
    // As with the combo box, the result is the number of lines left.
    EXPECT_EQ(log.DeleteString(0), 1);
    log.ResetContent();
    EXPECT_EQ(log.GetCount(), 0);

    ProgressBar bar(&d, kBar);
    bar.SetRange(0, 100);
    // SetPos returns the position held before the call, which is 0 here.
    EXPECT_EQ(bar.SetPos(1), 0);
    bar.SetPos(250);
    EXPECT_EQ(bar.GetPos(), 100) << "positions past the range are held at its end";
    bar.SetPos(-3);
    EXPECT_EQ(bar.GetPos(), 0);

    Control hidden = d.GetDlgItem(kHiddenLabel);
    // A hidden control exists and can be reached by its id; existence and visibility are separate
    // answers.
    EXPECT_TRUE(hidden.Exists());
    EXPECT_FALSE(hidden.IsVisible());
    hidden.Show(true);
    EXPECT_TRUE(hidden.IsVisible());
    // An unknown id still gives a control object that can be used: it reports that it does not
    // exist, and its text is empty.
    EXPECT_FALSE(d.GetDlgItem(4242).Exists());
    EXPECT_EQ(d.GetDlgItem(4242).GetText(), "");
  });
}

// ---------------------------------------------------------------------------------------------------------
// Desktop-platform semantics that the USB dialog relies on

constexpr int kUser = 400;
constexpr int kDhcp = 401;
constexpr int kAddress = 402;
constexpr int kRestart = 403;
constexpr int kOther = 404;
constexpr int kLines = 405;

// There are two push buttons so that a test can tell the default one, kRestart, from one that
// merely stands nearby, kOther.
const ControlTemplate kFormControls[] = {
    {kUser, ControlKind::kEdit, "", 5, 5, 60, 12, kTabStop | kBorder},
    {kDhcp, ControlKind::kComboBox, "", 5, 20, 60, 60, kTabStop},
    {kAddress, ControlKind::kIpAddress, "", 5, 35, 100, 14, kTabStop},
    {kLines, ControlKind::kListBox, "", 110, 5, 90, 40, kTabStop | kBorder | kNotify},
    {kOther, ControlKind::kPushButton, "Pobierz", 110, 50, 50, 14, kTabStop},
    {kRestart, ControlKind::kPushButton, "Uruchom ponownie", 5, 55, 60, 14, kTabStop | kDefault},
};
const DialogTemplate kFormDialog{9102, "Form", "MS Shell Dlg",      8,
                                 210,  80,     kCaption | kSysMenu, kFormControls};

// Records what the dialog was told, in order: the ids of the buttons pressed and the rows the user
// moved to. Tests compare these lists to see that something happened once, twice or not at all.
class FormDialog : public Dialog {
 public:
  explicit FormDialog(bool enter_presses_default = true) : Dialog(kFormDialog) {
    SetEnterPressesDefault(enter_presses_default);
    MapCommand(kRestart, [this] { commands.push_back(kRestart); });
    MapCommand(kOther, [this] { commands.push_back(kOther); });
    MapNotify(kLines, LBN_SELCHANGE, [this] { line_changes.push_back(ListBox(this, kLines).GetCurSel()); });
  }
  std::vector<int> commands;
  std::vector<int> line_changes;
};

// Gives the combo box the entries "On" at 0 and "Off" at 1 before the body runs, and ends the run
// after it. Each call builds a new dialog, so the recorded lists start empty.
template <typename Body>
void WithForm(Body body, bool enter_presses_default = true) {
  FormDialog dialog(enter_presses_default);
  RunModal(dialog, [&](Dialog& d) {
    ComboBox dhcp(&d, kDhcp);
    dhcp.AddString("On");
    dhcp.AddString("Off");
    body(static_cast<FormDialog&>(d));
    d.EndDialog(IDOK);
  });
}

// Delivers the key directly to the target and returns once it has been handled. The text must be
// given for printable keys, since a line edit inserts the event's text and not its key code.
void Key(QWidget* target, int key, const QString& text = QString()) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

// Finds the line edit that takes the typing for a control: the combo box's own, the first field of
// an address, or the edit itself. The result is null for lists and push buttons, and callers that
// pass those must handle it.
QLineEdit* LineOf(Dialog& d, int id) {
  QWidget* w = WindowOf(&d)->Find(id);
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    return combo->lineEdit();
  }
  if (auto* ip = dynamic_cast<IpAddressWidget*>(w)) {
    return ip->field(0);
  }
  return qobject_cast<QLineEdit*>(w);
}

TEST(Semantics, TypingInAComboTextFieldClearsItsSelection) {
  WithForm([](FormDialog& d) {
    ComboBox dhcp(&d, kDhcp);
    dhcp.SetCurSel(1);
    QLineEdit* line = LineOf(d, kDhcp);
    line->setFocus();
    // With "Off" fully selected, the first key replaces it, so the field ends as "on" and not
    // "Offon".
    line->selectAll();
    Key(line, Qt::Key_O, "o");
    Key(line, Qt::Key_N, "n");
    // "on" differs from the entry "On" in case, and typing does not match it to that entry.
    EXPECT_EQ(dhcp.GetCurSel(), -1) << "what was typed is no entry";
    EXPECT_EQ(dhcp.GetText(), "on");
    dhcp.SetCurSel(0);
    EXPECT_EQ(dhcp.GetText(), "On");
  });
}

TEST(Semantics, EnterInATextFieldRunsTheDefaultButton) {
  for (int id : {kUser, kDhcp, kAddress}) {
    SCOPED_TRACE(id);
    WithForm([&](FormDialog& d) {
      QLineEdit* line = LineOf(d, id);
      line->setFocus();
      ASSERT_TRUE(kt4::tests::WaitUntil([&] { return line->hasFocus(); }));
      Key(line, Qt::Key_Return);
      // Exactly one entry is expected, so an Enter handled by both the field and the dialog would
      // fail here.
      EXPECT_EQ(d.commands, std::vector<int>{kRestart});
    });
  }
}

// A dialog whose default button must not be pressed by an Enter meant for a field turns that off: Enter in
// an edit, a combo box, an address control or a list then does nothing; on a push button, the default
// one included, it still presses that button.
TEST(Semantics, WithEnterTurnedOffOnlyAFocusedButtonTakesIt) {
  struct Case {
    int focus;
    std::vector<int> commands;
  };
  // The fields and the list expect no command at all. Each of the two buttons expects its own id,
  // so kOther must not set off the default button.
  for (const Case& c : {Case{kUser, {}}, Case{kDhcp, {}}, Case{kAddress, {}}, Case{kLines, {}},
                        Case{kOther, {kOther}}, Case{kRestart, {kRestart}}}) {
    SCOPED_TRACE(c.focus);
    WithForm(
        [&](FormDialog& d) {
          QWidget* target = LineOf(d, c.focus);
          // The list box and the push buttons have no line edit, so the key goes to the widget
          // itself.
          if (target == nullptr) {
            target = WindowOf(&d)->Find(c.focus);
          }
          target->setFocus();
          ASSERT_TRUE(kt4::tests::WaitUntil([&] { return target->hasFocus(); }));
          Key(target, Qt::Key_Return);
          Key(target, Qt::Key_Enter);  // the keypad's
          std::vector<int> expected = c.commands;
          // Return and the keypad's Enter are both sent, so a button that responds is recorded
          // twice: kOther gives {kOther, kOther}.
          if (!expected.empty()) {
            expected.push_back(expected.front());
          }
          EXPECT_EQ(d.commands, expected);
        },
        false);
  }
}

TEST(Semantics, HidingOrDisablingTheFocusedControlGivesTheFocusToTheDialog) {
  enum class Change { kHide, kDisable };
  for (Change change : {Change::kHide, Change::kDisable}) {
    // Covers a button, a plain edit and a combo box, whose focus may sit in an inner line edit.
    for (int focused : {kOther, kUser, kDhcp}) {
      SCOPED_TRACE(focused);
      WithForm([&](FormDialog& d) {
        Control control(&d, focused);
        control.SetFocus();
        ASSERT_TRUE(kt4::tests::WaitUntil([&] { return control.HasFocus(); }));
        if (change == Change::kHide) {
          control.Show(false);
        } else {
          control.Enable(false);
        }
        // Qt would normally pass the focus on to another widget; here the dialog's own window must
        // hold it.
        EXPECT_EQ(QApplication::focusWidget(), WindowOf(&d)) << "no other control took the focus";
        // Enter now follows the dialog's rule (the default button), not whichever button is nearest.
        Key(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(d.commands, std::vector<int>{kRestart});
      });
    }
  }
}

TEST(Semantics, PastingALineBreakKeepsOnlyTheFirstLine) {
  struct Case {
    const char* before;
    int cursor;
    const char* pasted;
    const char* after;
  };
  for (int id : {kUser, kDhcp}) {
    // The text is cut at the first line break of either kind: "X\r\nY" put between a and b gives
    // "aXb", with no carriage return left over. Text that begins with a break inserts nothing, so
    // "ab" stays "ab".
    for (const Case& c : {Case{"", 0, "10.0.0.1\nboot action=r", "10.0.0.1"}, Case{"ab", 1, "X\r\nY", "aXb"},
                          Case{"ab", 2, "\nrest", "ab"}, Case{"", 0, "plain", "plain"}}) {
      SCOPED_TRACE(std::string(c.pasted) + " into " + std::to_string(id));
      WithForm([&](FormDialog& d) {
        QLineEdit* line = LineOf(d, id);
        line->setText(QString::fromUtf8(c.before));
        // Set after setText, which moves the cursor to the end of the new text.
        line->setCursorPosition(c.cursor);
        line->insert(QString::fromUtf8(c.pasted));  // the path a paste takes
        EXPECT_EQ(line->text().toStdString(), c.after);
      });
    }
  }
}

TEST(Semantics, AListBoxNotifiesTheUsersChangesNotTheProgramsOwn) {
  WithForm([](FormDialog& d) {
    ListBox lines(&d, kLines);
    lines.AddString("a");
    lines.AddString("b");
    lines.AddString("c");
    // Gives the arrow keys a known start at row 0, and must not be reported itself.
    lines.SetCurSel(0);
    EXPECT_TRUE(d.line_changes.empty());
    QWidget* list = WindowOf(&d)->Find(kLines);
    list->setFocus();
    Key(list, Qt::Key_Down);
    Key(list, Qt::Key_Down);
    // Two presses from row 0 reach rows 1 and 2, with one notification for each move.
    EXPECT_EQ(d.line_changes, (std::vector<int>{1, 2}));
    // Removes the row that is selected, so the selection changes by the program's doing; neither
    // this nor the reset may add to the two recorded changes.
    lines.DeleteString(2);
    lines.ResetContent();
    EXPECT_EQ(d.line_changes.size(), 2u);
  });
}

// ---------------------------------------------------------------------------------------------------------
// Control objects outlive their windows

TEST(Lifetime, AControlOfAWindowThatHasGoneDoesNothingAndCanBeBoundAgain) {
  ComboBox kept;  // as a control object kept for the whole program
  // One dialog object is run twice below, and each run creates a window of its own.
  FormDialog dialog;
  RunModal(dialog, [&](Dialog& d) {
    kept = ComboBox(&d, kDhcp);
    kept.AddString("On");
    EXPECT_EQ(kept.GetCount(), 1);
    d.EndDialog(IDOK);
  });
  EXPECT_FALSE(kept.Exists());
  // Calls on a control without a window return -1, which keeps them apart from a real result such
  // as a count of 0 for an empty combo box.
  EXPECT_EQ(kept.AddString("Off"), -1);
  EXPECT_EQ(kept.GetCount(), -1);
  kept.SetText("x");
  EXPECT_EQ(kept.GetText(), "");

  // The old handle can still be read after its window has gone, and is kept for comparison with
  // the next one.
  WindowHandle first = kept.window_handle();
  RunModal(dialog, [&](Dialog& d) {
    EXPECT_FALSE(kept.Exists()) << "the next window of the same dialog is another window";
    // Binding again is a plain assignment; the same id alone does not connect the kept object to
    // the new window.
    kept = ComboBox(&d, kDhcp);
    EXPECT_NE(kept.window_handle(), first);
    // The entry added in the first run belonged to the old window, so the new combo box starts
    // empty.
    EXPECT_EQ(kept.GetCount(), 0);
    d.EndDialog(IDOK);
  });
}

}  // namespace
}  // namespace kt4::ui
