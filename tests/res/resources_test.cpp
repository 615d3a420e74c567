/*
 * Checks the program's built-in resources as plain data: dialog templates, menus, strings and the
 * icon are fetched by number and compared with layout rules and expected lists. Small helpers turn
 * a control into a rectangle, find it by id or give its place in the template, and most dialog
 * tests run them over the list that AllDialogs builds. The USB dialog has tables of its own that
 * pair labels, fields and groups, and several tests read those same tables. Menus and strings are
 * then checked against the dialogs that share their ids or texts. The tests keep no state between
 * them, so they can run in any order.
 */
#include "res/strings.h"
#include "res/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp1250.h"
#include "res/resource.h"

namespace kt4::res {
namespace {

using ui::ControlKind;
using ui::ControlTemplate;
using ui::DialogTemplate;

// Marks a control without an id of its own. Several controls of one dialog may carry it, so the
// uniqueness test skips it; the button table below also uses it for "no label".
constexpr int kNoId = -1;
// A combo's field: the rest of its cy is the drop-down list, which may reach past the dialog's edge.
constexpr int kComboFieldCy = 14;

// Corners in dialog units, with x1 and y1 just past the last unit covered: a control at x 10 with
// cx 40 spans 10 to 50, and its neighbour may start at 50.
struct Rect {
  int x0, y0, x1, y1;
};

// The part of a control that occupies the dialog.
Rect Area(const ControlTemplate& c) {
  // A combo with cy 60 counts as 14 high here, one with cy 12 stays 12. Without the cut, an open
  // list would seem to cover the controls below the field.
  int cy = c.kind == ControlKind::kComboBox ? std::min(c.cy, kComboFieldCy) : c.cy;
  return {c.x, c.y, c.x + c.cx, c.y + cy};
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: 10..50 beside
// 50..90 is accepted.
bool Overlap(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Edges may coincide here, so a control that ends exactly at the dialog's cx or cy is still
// inside.
bool Contains(const Rect& outer, const Rect& inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// The text survives the trip through the program's 8-bit code page: it is valid UTF-8 and every
// character exists in Windows-1250.
bool Cp1250Safe(const char* text) {
  // A character that the code page lacks, or a broken UTF-8 sequence, does not come back the same,
  // so comparing with the start shows both. The text must not be null; callers assert that first.
  std::string s = text;
  return Cp1250ToUtf8(Utf8ToCp1250(s)) == s;
}

// Names the control in failure messages. It reads c.text, so a test that has yet to prove the text
// non-null prints the bare ids instead.
std::string Describe(const DialogTemplate& d, const ControlTemplate& c) {
  return "dialog " + std::to_string(d.id) + ", control " + std::to_string(c.id) + " \"" + c.text + "\"";
}

// Collects the templates in the order of the id list. The pointers go in unchecked: the lookup
// test below is the one that asserts they are not null.
std::vector<const DialogTemplate*> AllDialogs() {
  std::vector<const DialogTemplate*> all;
  for (int id : DialogTemplateIds())
    all.push_back(FindDialogTemplate(id));
  return all;
}

// Finds a control by id for tests that go on to read its fields. A missing id is recorded as a
// failure and the first control is returned in its place, so the test can carry on; that needs a
// dialog with at least one control.
const ControlTemplate& Control(const DialogTemplate& d, int id) {
  auto it = std::find_if(d.controls.begin(), d.controls.end(),
                         [id](const ControlTemplate& c) { return c.id == id; });
  EXPECT_NE(it, d.controls.end()) << "dialog " << d.id << " has no control " << id;
  return it == d.controls.end() ? d.controls.front() : *it;
}

// The position in the template stands for the tab order. An id that is not there gives
// controls.size(), one past the last valid index, and reports nothing.
std::ptrdiff_t TabIndex(const DialogTemplate& d, int id) {
  auto it = std::find_if(d.controls.begin(), d.controls.end(),
                         [id](const ControlTemplate& c) { return c.id == id; });
  return it - d.controls.begin();
}

TEST(DialogTemplates, LookupFindsEveryTemplateAndNothingElse) {
  std::vector<int> ids(DialogTemplateIds().begin(), DialogTemplateIds().end());
  // Vectors compare element by element, so this fixes the order of the ids as well as the set. A
  // new dialog has to be added here.
  EXPECT_EQ(ids, (std::vector<int>{IDD_MAIN, IDD_IP_SETTINGS, IDD_RESTART, IDD_CONVERTER_INFO, IDD_USB_CONFIG,
                                   IDD_DEVICE_INFO, IDD_PROGRESS}));
  for (int id : ids) {
    const DialogTemplate* d = FindDialogTemplate(id);
    // Fatal, because the next two checks read through the pointer.
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->id, id);
    EXPECT_FALSE(d->controls.empty()) << id;
  }
  // An unknown id must give null, not the nearest template or the first one.
  for (int id : {0, -1, 1, 101, 103, 148, 150, 152, 153, 32771}) {
    EXPECT_EQ(FindDialogTemplate(id), nullptr) << id;
  }
}

TEST(DialogTemplates, TextsArePresentAndFitTheCodePage) {
  for (const DialogTemplate* d : AllDialogs()) {
    // The null checks are fatal because Cp1250Safe builds a std::string from the pointer, which
    // must not be null.
    ASSERT_NE(d->caption, nullptr) << d->id;
    ASSERT_NE(d->font_face, nullptr) << d->id;
    EXPECT_TRUE(Cp1250Safe(d->caption)) << d->id;
    EXPECT_GT(d->font_points, 0) << d->id;
    for (const ControlTemplate& c : d->controls) {
      ASSERT_NE(c.text, nullptr) << "dialog " << d->id << ", control " << c.id;
      EXPECT_TRUE(Cp1250Safe(c.text)) << Describe(*d, c);
    }
  }
}

TEST(DialogTemplates, ControlsLieInsideTheirDialog) {
  for (const DialogTemplate* d : AllDialogs()) {
    // Control positions count from the dialog's own corner, so the client area starts at 0, 0.
    Rect client{0, 0, d->cx, d->cy};
    for (const ControlTemplate& c : d->controls) {
      // Contains alone would let a negative size through: x 10 with cx -5 gives x1 = 5, which
      // still lies within a dialog 100 wide.
      EXPECT_GT(c.cx, 0) << Describe(*d, c);
      EXPECT_GT(c.cy, 0) << Describe(*d, c);
      EXPECT_TRUE(Contains(client, Area(c))) << Describe(*d, c);
      // A drop-down list shorter than this shows hardly an entry.
      if (c.kind == ControlKind::kComboBox) {
        // Reads the raw cy, since Area would cut it to 14 and the check could not pass.
        EXPECT_GE(c.cy, 60) << Describe(*d, c);
      }
    }
  }
}

TEST(DialogTemplates, VisibleControlsDoNotOverlap) {
  for (const DialogTemplate* d : AllDialogs()) {
    std::vector<const ControlTemplate*> visible;
    for (const ControlTemplate& c : d->controls) {
      // Hidden controls may lie under others, and a group box is meant to surround its members, so
      // neither takes part.
      if (!(c.style & ui::kHidden) && c.kind != ControlKind::kGroupBox)
        visible.push_back(&c);
    }
    for (std::size_t i = 0; i < visible.size(); ++i) {
      // Starting at i + 1 takes each pair once and never compares a control with itself: three
      // controls give 0-1, 0-2 and 1-2.
      for (std::size_t j = i + 1; j < visible.size(); ++j) {
        EXPECT_FALSE(Overlap(Area(*visible[i]), Area(*visible[j])))
            << Describe(*d, *visible[i]) << " overlaps control " << visible[j]->id;
      }
    }
  }
}

TEST(DialogTemplates, ControlIdsAreUniqueWithinADialog) {
  for (const DialogTemplate* d : AllDialogs()) {
    std::set<int> seen;
    for (const ControlTemplate& c : d->controls) {
      if (c.id == kNoId)
        continue;
      EXPECT_GT(c.id, 0) << Describe(*d, c);
      // insert returns false in second when the id was already in the set, which is how a
      // duplicate shows.
      EXPECT_TRUE(seen.insert(c.id).second) << Describe(*d, c) << " appears twice";
    }
  }
}

// Treats neighbouring radio buttons in the template as one group. In static, radio, radio, static
// the first radio must open the group, the second must not be a tab stop, and the last static must
// carry kGroup so that the group ends before it.
TEST(DialogTemplates, RadioGroupsAreDelimited) {
  for (const DialogTemplate* d : AllDialogs()) {
    const auto& cs = d->controls;
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (cs[i].kind != ControlKind::kRadioButton)
        continue;
      // The test for i == 0 comes first so that cs[i - 1] is never read before the start.
      bool first_of_run = i == 0 || cs[i - 1].kind != ControlKind::kRadioButton;
      if (first_of_run) {
        // Both bits are needed together; masking with the pair and comparing with the pair fails
        // if either is absent.
        EXPECT_EQ(cs[i].style & (ui::kGroup | ui::kTabStop), ui::kGroup | ui::kTabStop)
            << Describe(*d, cs[i]);
      } else {
        // Only the first radio of a group is a tab stop; the arrow keys move within the group.
        EXPECT_FALSE(cs[i].style & ui::kTabStop) << Describe(*d, cs[i]);
      }
      // A run that reaches the end of the template has no next control, so there is nothing to
      // mark and nothing to check.
      bool last_of_run = i + 1 < cs.size() && cs[i + 1].kind != ControlKind::kRadioButton;
      if (last_of_run) {
        EXPECT_TRUE(cs[i + 1].style & ui::kGroup) << Describe(*d, cs[i + 1]) << " ends a group";
      }
    }
  }
}

TEST(DialogTemplates, DefaultButtonsAreExactlyTheIntendedOnes) {
  // Default button ids by dialog. An empty list means that the dialog must have none, which is
  // checked just as strictly as a named one.
  const std::map<int, std::vector<int>> expected = {
      {IDD_MAIN, {}},        {IDD_IP_SETTINGS, {1}}, {IDD_RESTART, {IDC_RESTART}}, {IDD_CONVERTER_INFO, {}},
      {IDD_USB_CONFIG, {1}}, {IDD_DEVICE_INFO, {}},  {IDD_PROGRESS, {}},
  };
  for (const DialogTemplate* d : AllDialogs()) {
    std::vector<int> defaults;
    for (const ControlTemplate& c : d->controls) {
      if (!(c.style & ui::kDefault))
        continue;
      EXPECT_EQ(c.kind, ControlKind::kPushButton) << Describe(*d, c);
      defaults.push_back(c.id);
    }
    // Fatal, because at() throws for a dialog that is not in the map. A new dialog needs an entry
    // even if it has no default button.
    ASSERT_TRUE(expected.contains(d->id)) << d->id;
    EXPECT_EQ(defaults, expected.at(d->id)) << "dialog " << d->id;
  }
}

// Style bits that only mean something on certain kinds of control: a bit on any other kind is a slip.
TEST(DialogTemplates, StylesSuitTheControlKind) {
  // One style bit and the kinds of control that may carry it.
  struct Rule {
    std::uint32_t bit;
    std::set<ControlKind> kinds;
  };
  using enum ControlKind;
  // The table only forbids: a kind listed here may carry the bit but need not. A style bit that
  // has no row is not checked by it.
  const Rule rules[] = {
      {ui::kDefault, {kPushButton}},
      {ui::kPassword, {kEdit}},
      {ui::kAutoHScroll, {kEdit}},
      {ui::kSort, {kComboBox, kListBox}},
      {ui::kDropDownList, {kComboBox}},
      {ui::kNotify, {kListBox}},
      {ui::kNoIntegralHeight, {kListBox}},
      {ui::kVScroll, {kListBox, kComboBox}},
      {ui::kReport, {kListView}},
      {ui::kSingleSelection, {kListView}},
      {ui::kShowSelAlways, {kListView}},
      {ui::kSmooth, {kProgress}},
      {ui::kCenter, {kStatic}},
      {ui::kRight, {kStatic}},
      {ui::kGroup, {kRadioButton, kStatic}},
      {ui::kSelectable, {kStatic}},
      {ui::kInitialFocus, {kPushButton, kEdit, kComboBox, kListBox, kListView, kIpAddress}},
  };
  // Kinds that must be tab stops. Radio buttons are left out because only the first of a run is
  // one, which RadioGroupsAreDelimited checks.
  const std::set<ControlKind> tab_stops = {kPushButton, kEdit, kComboBox, kListBox, kListView, kIpAddress};
  // The bits by which a control grows or moves with its window.
  const std::uint32_t follows = ui::kGrowX | ui::kGrowY | ui::kMoveX | ui::kMoveY;
  for (const DialogTemplate* d : AllDialogs()) {
    int initial_focus = 0;
    for (const ControlTemplate& c : d->controls) {
      for (const Rule& r : rules) {
        if (c.style & r.bit) {
          EXPECT_TRUE(r.kinds.contains(c.kind)) << Describe(*d, c) << ", bit " << r.bit;
        }
      }
      // A static that can be selected is reached with Tab too, so that the keyboard can copy from it.
      if (c.kind != kRadioButton) {
        // An equality, so it fails both ways: an edit without kTabStop, and a plain static that
        // has it.
        EXPECT_EQ(static_cast<bool>(c.style & ui::kTabStop),
                  tab_stops.contains(c.kind) || (c.style & ui::kSelectable) != 0)
            << Describe(*d, c);
      }
      // Only a window that the user can resize has controls that follow its size.
      if (c.style & follows) {
        EXPECT_TRUE(d->style & ui::kResizable) << Describe(*d, c);
      }
      initial_focus += (c.style & ui::kInitialFocus) ? 1 : 0;
    }
    // None is allowed, but two controls cannot both ask for the focus when the dialog opens.
    EXPECT_LE(initial_focus, 1) << "dialog " << d->id;
  }
}

TEST(DialogTemplates, DialogStylesMatchTheirRole) {
  // Compared whole below, not masked, so a surplus bit fails as much as a missing one.
  const std::uint32_t modal = ui::kCaption | ui::kSysMenu | ui::kModalFrame;
  for (const DialogTemplate* d : AllDialogs()) {
    if (d->id == IDD_PROGRESS) {
      // The progress panel shows inside its owner: no caption, nothing to close it by hand.
      EXPECT_EQ(d->style, ui::kChildPanel);
      EXPECT_STREQ(d->caption, "");
    } else if (d->id == IDD_MAIN) {
      EXPECT_EQ(d->style, modal | ui::kMinimizeBox | ui::kMaximizeBox | ui::kAppWindow | ui::kResizable);
    } else {
      EXPECT_EQ(d->style, modal) << d->id;
    }
    // The two sides must differ: the progress panel has an empty caption and gives true against
    // false, any other dialog needs a text and gives false against true.
    EXPECT_NE(std::string_view(d->caption).empty(), d->id != IDD_PROGRESS) << d->id;
  }
}

// The USB dialog: the labels and fields that belong together, in their group.
struct LabelledField {
  int label, field, group;
};
// The first row sets the columns: the layout test takes its label x and field x and holds the
// other rows to them.
constexpr LabelledField kUsbFields[] = {
    {IDC_USB_DEVICE_LABEL, IDC_USB_DEVICE_LIST, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_BAUD_LABEL, IDC_USB_BAUD, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_FORMAT_LABEL, IDC_USB_FORMAT, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_USER_LABEL, IDC_USB_USER, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_PASSWORD_LABEL, IDC_USB_PASSWORD, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_STATUS_LABEL, IDC_USB_STATUS, IDC_USB_CONNECTION_GROUP},
    {IDC_USB_IP_ADDRESS_LABEL, IDC_USB_IP_ADDRESS, IDC_USB_CONFIG_GROUP},
    {IDC_USB_MASK_LABEL, IDC_USB_MASK, IDC_USB_CONFIG_GROUP},
    {IDC_USB_GATEWAY_LABEL, IDC_USB_GATEWAY, IDC_USB_CONFIG_GROUP},
    {IDC_USB_DHCP_LABEL, IDC_USB_DHCP, IDC_USB_CONFIG_GROUP},
    {IDC_USB_ETHERNET_SPEED_LABEL, IDC_USB_ETHERNET_SPEED, IDC_USB_CONFIG_GROUP},
    {IDC_USB_PROFILE_LABEL, IDC_USB_PROFILE, IDC_USB_CONFIG_GROUP},
};
// Buttons have no label, so only the tests for group membership and visibility use them, not the
// one for rows.
constexpr LabelledField kUsbButtons[] = {
    {kNoId, IDC_USB_CONNECT, IDC_USB_CONNECTION_GROUP},
    {kNoId, IDC_USB_DISCONNECT, IDC_USB_CONNECTION_GROUP},
    {kNoId, IDC_USB_REFRESH, IDC_USB_CONNECTION_GROUP},
    {kNoId, IDC_USB_READ_CONFIG, IDC_USB_CONFIG_GROUP},
    {kNoId, IDC_USB_WRITE_CONFIG, IDC_USB_CONFIG_GROUP},
    {kNoId, IDC_USB_DEVICE_INFO, IDC_USB_CONFIG_GROUP},
};

TEST(UsbDialogLayout, LabelsStandLeftOfTheirFieldsOnTheSameLine) {
  const DialogTemplate& d = *FindDialogTemplate(IDD_USB_CONFIG);
  int label_x = Control(d, kUsbFields[0].label).x;
  int field_x = Control(d, kUsbFields[0].field).x;
  for (const LabelledField& f : kUsbFields) {
    const ControlTemplate& label = Control(d, f.label);
    const ControlTemplate& field = Control(d, f.field);
    EXPECT_EQ(label.kind, ControlKind::kStatic) << f.label;
    EXPECT_EQ(label.cy, 8) << f.label;
    EXPECT_LE(label.x + label.cx, field.x) << f.label;
    Rect a = Area(label), b = Area(field);
    // y0 + y1 is twice the middle, which avoids halves; a difference of 2 means the middles are
    // one unit apart. A label at y 20, cy 8 gives 48, and so does a combo at y 17, because Area
    // counts it as 14 high.
    EXPECT_LE(std::abs((a.y0 + a.y1) - (b.y0 + b.y1)), 2) << f.label << " is not level with " << f.field;
    // One column of labels and one of fields, and the label comes right before its field when tabbing.
    EXPECT_EQ(label.x, label_x) << f.label;
    EXPECT_EQ(field.x, field_x) << f.field;
    // The label must directly precede its field in the template, so nothing may be inserted
    // between the two.
    EXPECT_EQ(TabIndex(d, f.field), TabIndex(d, f.label) + 1) << f.label;
  }
}

TEST(UsbDialogLayout, ControlsSitInTheirGroupAndTheDialogButtonsBelow) {
  const DialogTemplate& d = *FindDialogTemplate(IDD_USB_CONFIG);
  const Rect connection = Area(Control(d, IDC_USB_CONNECTION_GROUP));
  const Rect configuration = Area(Control(d, IDC_USB_CONFIG_GROUP));
  EXPECT_LE(connection.y1, configuration.y0);
  // Fields and buttons obey the same group rule, so they are checked as one list.
  std::vector<LabelledField> members(std::begin(kUsbFields), std::end(kUsbFields));
  members.insert(members.end(), std::begin(kUsbButtons), std::end(kUsbButtons));
  for (const LabelledField& m : members) {
    // Whatever is not in the connection group is held to the configuration group, so a third group
    // would need more than this choice of two.
    const Rect& group = m.group == IDC_USB_CONNECTION_GROUP ? connection : configuration;
    const Rect& other = m.group == IDC_USB_CONNECTION_GROUP ? configuration : connection;
    for (int id : {m.label, m.field}) {
      if (id == kNoId)
        continue;
      EXPECT_TRUE(Contains(group, Area(Control(d, id)))) << id << " outside its group " << m.group;
      // Sharing an edge with the other box is allowed, as Overlap is strict.
      EXPECT_FALSE(Overlap(other, Area(Control(d, id)))) << id;
    }
  }
  // Group titles occupy the top line of each box: the first row must start below them.
  for (const LabelledField& m : members) {
    const Rect& group = m.group == IDC_USB_CONNECTION_GROUP ? connection : configuration;
    // With a box at y 7 the first field may start at y 17 or lower.
    EXPECT_GE(Area(Control(d, m.field)).y0, group.y0 + 10) << m.field;
  }
  // The dialog's own two buttons belong to neither group and stand below the lower box.
  for (int id : {1, 2}) {
    EXPECT_GE(Area(Control(d, id)).y0, configuration.y1) << id;
    EXPECT_EQ(Control(d, id).kind, ControlKind::kPushButton) << id;
  }
}

TEST(UsbDialogLayout, VisibleAndHiddenControlsAreTheIntendedSets) {
  const DialogTemplate& d = *FindDialogTemplate(IDD_USB_CONFIG);
  std::set<int> visible, hidden;
  int hidden_labels = 0;
  for (const ControlTemplate& c : d.controls) {
    bool is_hidden = c.style & ui::kHidden;
    // Controls without an id cannot be told apart in a set, so they are counted instead, and they
    // may only be hidden statics.
    if (c.id == kNoId) {
      EXPECT_TRUE(is_hidden && c.kind == ControlKind::kStatic) << c.text;
      ++hidden_labels;
      continue;
    }
    (is_hidden ? hidden : visible).insert(c.id);
    // Every edit scrolls sideways, so that a long name or password can be typed whole.
    if (c.kind == ControlKind::kEdit) {
      EXPECT_TRUE(c.style & ui::kAutoHScroll) << c.id;
    }
  }
  std::set<int> expected_visible = {IDC_USB_CONNECTION_GROUP, IDC_USB_CONFIG_GROUP, 1, 2};
  for (const LabelledField& f : kUsbFields)
    expected_visible.insert({f.label, f.field});
  for (const LabelledField& b : kUsbButtons)
    expected_visible.insert(b.field);
  // Sets are compared whole, so a control that is added, dropped or switched between visible and
  // hidden fails until the lists here follow.
  EXPECT_EQ(visible, expected_visible);
  EXPECT_EQ(hidden, (std::set<int>{IDC_USB_LOG, IDC_WLAN_SSID, IDC_WLAN_AUTHENTICATION, IDC_WLAN_ENCRYPTION,
                                   IDC_WLAN_KEY, IDC_WLAN_USER, IDC_WLAN_PASSWORD, IDC_WLAN_WEP_MODE,
                                   IDC_WLAN_TRANSMIT_KEY, IDC_WLAN_KEY_1, IDC_WLAN_KEY_2, IDC_WLAN_KEY_3,
                                   IDC_WLAN_KEY_4}));
  EXPECT_EQ(hidden_labels, 13);
  EXPECT_EQ(Control(d, IDC_USB_LOG).kind, ControlKind::kListBox);
  EXPECT_TRUE(Control(d, IDC_USB_PASSWORD).style & ui::kPassword);
  EXPECT_FALSE(Control(d, IDC_USB_USER).style & ui::kPassword);
}

TEST(Menus, UsbMenuHoldsTheFileCommands) {
  const ui::MenuTemplate* menu = FindMenuTemplate(IDR_USB_MENU);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->id, IDR_USB_MENU);
  // Fatal, since the rest of the test reads popups[0].
  ASSERT_EQ(menu->popups.size(), 1u);
  ASSERT_NE(menu->popups[0].text, nullptr);
  EXPECT_TRUE(Cp1250Safe(menu->popups[0].text));
  std::vector<int> ids;
  for (const ui::MenuItemTemplate& item : menu->popups[0].items) {
    ASSERT_NE(item.text, nullptr) << item.id;
    EXPECT_FALSE(std::string_view(item.text).empty()) << item.id;
    EXPECT_TRUE(Cp1250Safe(item.text)) << item.id;
    ids.push_back(item.id);
  }
  // The order counts too, as it is the order of the items in the menu.
  EXPECT_EQ(ids, (std::vector<int>{ID_FILE_SAVE, ID_FILE_LOAD, ID_FILE_LOAD_BEFORE_WRITE}));
  // Menu commands and control notifications reach the dialog by the same numbers: they must not clash.
  for (const ControlTemplate& c : FindDialogTemplate(IDD_USB_CONFIG)->controls) {
    for (int item : ids) {
      EXPECT_NE(c.id, item);
    }
  }
  // A dialog's id is among the probes: a number valid for one sort of resource must not find a
  // menu.
  for (int id : {0, -1, 152, 155, IDD_USB_CONFIG}) {
    EXPECT_EQ(FindMenuTemplate(id), nullptr) << id;
  }
}

// The context menu of a converter's row: the buttons' own commands (by their ids, with their texts), a
// separator, then the three copies, whose ids clash with no control of the main window.
TEST(Menus, ListMenuOffersTheButtonsCommandsAndTheCopies) {
  const ui::MenuTemplate* menu = FindMenuTemplate(IDR_LIST_MENU);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->popups.size(), 1u);
  const DialogTemplate& main = *FindDialogTemplate(IDD_MAIN);
  std::vector<int> ids;
  for (const ui::MenuItemTemplate& item : menu->popups[0].items) {
    ids.push_back(item.id);
    // Id 0 marks the separator, which has no text. It is recorded in ids before this point, so its
    // place is still checked at the end, and skipped before the text is required.
    if (item.id == 0) {
      EXPECT_EQ(item.text, nullptr) << "a separator";
      continue;
    }
    ASSERT_NE(item.text, nullptr) << item.id;
    auto control = std::find_if(main.controls.begin(), main.controls.end(),
                                [&](const ControlTemplate& c) { return c.id == item.id; });
    // The split is by number: ids from ID_COPY_IP_ADDRESS up belong to the menu alone, lower ones
    // must be push buttons of the main window. A new command's id has to fall on the right side.
    if (item.id >= ID_COPY_IP_ADDRESS) {
      EXPECT_EQ(control, main.controls.end()) << item.id;
    } else {
      ASSERT_NE(control, main.controls.end()) << item.id;
      EXPECT_EQ(control->kind, ControlKind::kPushButton);
      // Compares the characters, not the pointers, so menu and button may hold separate copies of
      // the text.
      EXPECT_STREQ(control->text, item.text) << "the button's own text";
    }
  }
  EXPECT_EQ(
      ids, (std::vector<int>{IDC_OPEN_WEB_PAGE, IDC_IP_SETTINGS, IDC_CONVERTER_INFO, IDC_RESTART_CONVERTER, 0,
                             ID_COPY_IP_ADDRESS, ID_COPY_MAC_ADDRESS, ID_COPY_ROW}));
}

TEST(StringTable, HoldsEveryNumberTheProgramLoads) {
  for (int id : {IDS_SEARCHING, IDS_KT4_CONVERTER, IDS_COLUMN_IP, IDS_COLUMN_MAC, IDS_COLUMN_NAME,
                 IDS_COLUMN_CONVERTER, IDS_NO_CONVERTER_SELECTED, IDS_INTERNAL_ERROR, IDS_CONNECTION_ERROR,
                 IDS_BAD_LOGIN, IDS_NO_DEVICES, IDS_EMPTY_LOGIN, IDS_CONNECTED, IDS_DISCONNECTED,
                 IDS_CONFIG_READ, IDS_CONFIG_SAVED, IDS_FILE_OPEN_FAILED}) {
    std::string text = LoadString(id);
    EXPECT_FALSE(text.empty()) << id;
    EXPECT_TRUE(Cp1250Safe(text.c_str())) << id;
    // These texts must be single lines, without a carriage return or a line feed.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << id;
  }
  // A number without a text gives an empty string, not an error.
  for (int id : {0, -1, 11, 12, 13, 14, 15, 17, 24, 100, 65536}) {
    EXPECT_EQ(LoadString(id), "") << id;
  }
}

TEST(StringTable, NamesEveryAddressRuleWithATextOfItsOwn) {
  std::set<std::string> texts;
  // Walks the enumerators by value from 0, which relies on them having no gaps and on
  // kGatewayIsAddress being the last.
  for (int rule = 0; rule <= static_cast<int>(net::AddressRule::kGatewayIsAddress); ++rule) {
    std::string text = LoadString(AddressRuleStringId(static_cast<net::AddressRule>(rule)));
    EXPECT_FALSE(text.empty()) << rule;
    EXPECT_TRUE(Cp1250Safe(text.c_str())) << rule;
    texts.insert(text);
  }
  // The set drops repeats, so its size equals the number of rules only if no two share a text. The
  // + 1 is there because the values start at 0.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(net::AddressRule::kGatewayIsAddress) + 1);
  EXPECT_NE(LoadString(IDS_UNUSABLE_ADDRESS_QUESTION).find("%s"), std::string::npos);
  EXPECT_EQ(LoadString(IDS_YES), "Tak");
  EXPECT_EQ(LoadString(IDS_NO), "Nie");
}

// Each "%s" takes the next value, once: a value that itself holds "%s" (a file's text) is not filled again.
TEST(StringTable, FillsItsPlaceholdersInOrder) {
  // The first value fills the first placeholder, the literal "%s" the second, and "powód" the
  // third. Filling by scanning again from the start would put "powód" into the literal instead.
  EXPECT_EQ(LoadString(IDS_PROBLEM_UNUSABLE, {"Adres IP", "%s", "powód"}), "Adres IP %s: powód");
  // Too few values leave the remaining placeholders as they are; in the next line a surplus value
  // is ignored.
  EXPECT_EQ(LoadString(IDS_PROBLEM_UNUSABLE, {"a"}), "a %s: %s");
  EXPECT_EQ(LoadString(IDS_YES, {"x"}), "Tak");
}

// The status text that the USB dialog starts with is the one it later sets by number for the same state.
TEST(StringTable, AgreesWithTheTemplatesInitialTexts) {
  EXPECT_EQ(LoadString(IDS_DISCONNECTED), Control(*FindDialogTemplate(IDD_USB_CONFIG), IDC_USB_STATUS).text);
}

// An XPM image: "width height colours chars-per-pixel", then the colour lines, then the pixel rows.
TEST(AppIcon, ImagesAreWellFormedXpm) {
  std::span<const IconImage> images = FindIcon(IDI_APP);
  ASSERT_FALSE(images.empty());
  EXPECT_TRUE(std::any_of(images.begin(), images.end(), [](const IconImage& i) { return i.size == 32; }));
  for (const IconImage& image : images) {
    SCOPED_TRACE("size " + std::to_string(image.size));
    ASSERT_FALSE(image.xpm.empty());
    int values[4] = {};
    std::string_view header = image.xpm[0];
    const char* p = header.data();
    const char* end = header.data() + header.size();
    // from_chars does not skip blanks, so they are passed over by hand before each number. "32 32
    // 5 1" becomes width 32, height 32, 5 colours and 1 character per pixel.
    for (int& v : values) {
      while (p < end && *p == ' ')
        ++p;
      auto [next, ec] = std::from_chars(p, end, v);
      // Fatal: the counts below come from these numbers and are used as indexes.
      ASSERT_EQ(ec, std::errc()) << header;
      p = next;
    }
    const auto [width, height, colours, cpp] = values;
    EXPECT_EQ(width, image.size);
    EXPECT_EQ(height, image.size);
    // The checks below take line[0] as the whole colour key and one character as one pixel, which
    // holds only for one character per pixel.
    ASSERT_EQ(cpp, 1);
    // One header line, then colours, then rows: 5 colours and height 32 need 38 lines. Being
    // fatal, it also keeps the indexes below in range.
    ASSERT_EQ(image.xpm.size(), static_cast<std::size_t>(1 + colours + height));
    std::set<char> keys;
    bool transparent = false;
    for (int i = 1; i <= colours; ++i) {
      std::string_view line = image.xpm[i];
      // The shortest colour line is a key, " c " and one character of colour. For "  c None" the
      // key is a blank, and the colour starts at index 4.
      ASSERT_GE(line.size(), 5u) << line;
      EXPECT_EQ(line.substr(1, 3), " c ") << line;
      EXPECT_TRUE(keys.insert(line[0]).second) << line;
      transparent |= line.substr(4) == "None";
    }
    // At least one colour must be "None", so that the icon can have see-through pixels.
    EXPECT_TRUE(transparent);
    std::set<char> used;
    for (int row = 0; row < height; ++row) {
      std::string_view line = image.xpm[1 + colours + row];
      ASSERT_EQ(line.size(), static_cast<std::size_t>(width)) << "row " << row;
      for (char ch : line) {
        EXPECT_TRUE(keys.contains(ch)) << "row " << row << ": '" << ch << "'";
        used.insert(ch);
      }
    }
    EXPECT_EQ(used, keys);  // no colour declared in vain
  }
  EXPECT_TRUE(FindIcon(0).empty());
  // A dialog's number is no icon's number, so the lookup gives an empty span.
  EXPECT_TRUE(FindIcon(IDD_MAIN).empty());
}

}  // namespace
}  // namespace kt4::res
