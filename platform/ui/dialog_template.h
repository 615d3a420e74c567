// Dialog, control and menu templates: plain data, free of any toolkit, so that the resources can be
// written (and read by tests) as constant tables.
//
// Positions and sizes are dialog units: a horizontal unit is a quarter of the dialog font's average
// character width, a vertical unit an eighth of its height. The controls' order in a template is the tab
// order. Texts are UTF-8; '&' marks the mnemonic letter of buttons and labels.
//
// A static text that stands right before an edit, combo box, list, list view or address control in the
// table is that control's label: its mnemonic takes the focus there, and assistive technology names the
// control by it (as the desktop platform names a control by the static before it in the tab order). A list
// or list view without such a label is named by its own text.
#pragma once

#include <cstdint>
#include <span>

namespace kt4::ui {

enum class ControlKind : std::uint8_t {
  kStatic,       // text label
  kGroupBox,     // frame with an optional title
  kPushButton,   // command button; kDefault marks the default button
  kRadioButton,  // automatic radio button; kGroup on the first one of a group
  kEdit,         // single-line edit
  kComboBox,     // drop-down combo: a list plus a text field that also accepts typing
  kListBox,      // list of text lines
  kListView,     // report list: columns, rows, item data, selection
  kIpAddress,    // four fields 0..255, each may be blank
  kProgress,     // progress bar
};

// Control styles (bits).
enum ControlStyle : std::uint32_t {
  kNoStyle = 0,
  kGroup = 1u << 0,              // starts a group (radio buttons after it belong to it)
  kTabStop = 1u << 1,            // reachable with the Tab key
  kHidden = 1u << 2,             // created invisible
  kDisabled = 1u << 3,           // created disabled
  kDefault = 1u << 4,            // push button: the default button
  kPassword = 1u << 5,           // edit: characters masked
  kAutoHScroll = 1u << 6,        // edit: scrolls horizontally while typing
  kBorder = 1u << 7,             // drawn with a border
  kSort = 1u << 8,               // combo box or list box: entries kept in alphabetical order
  kVScroll = 1u << 9,            // vertical scroll bar
  kNotify = 1u << 10,            // list box: notifies its parent
  kNoIntegralHeight = 1u << 11,  // list box: height not rounded to whole lines
  kSingleSelection = 1u << 12,   // list view: one row at a time
  kShowSelAlways = 1u << 13,     // list view: selection shown without focus
  kReport = 1u << 14,            // list view: report (details) view
  kSmooth = 1u << 15,            // progress bar: continuous fill
  kCenter = 1u << 16,            // static: centred text
  kRight = 1u << 17,             // static: right-aligned text
  kDropDownList = 1u << 18,      // combo box: the text cannot be typed
  kSelectable = 1u << 19,    // static: its text can be selected and copied (with kTabStop, by keyboard too)
  kInitialFocus = 1u << 20,  // takes the focus when the dialog opens, instead of the first tab stop
  // In a resizable dialog (kResizable), how a control follows the extra room the user gives the window:
  kGrowX = 1u << 21,  // its width grows with the extra width
  kGrowY = 1u << 22,  // its height grows with the extra height
  kMoveX = 1u << 23,  // it moves right by the extra width
  kMoveY = 1u << 24,  // it moves down by the extra height
};

struct ControlTemplate {
  int id;  // -1 for controls that are never addressed
  ControlKind kind;
  const char* text;
  int x, y, cx, cy;  // dialog units; a combo's cy includes its drop-down list
  std::uint32_t style;
};

// Dialog styles (bits).
enum DialogStyle : std::uint32_t {
  kPopup = 0,
  kCaption = 1u << 0,  // title bar
  kSysMenu = 1u << 1,  // close box
  kMinimizeBox = 1u << 2,
  kMaximizeBox = 1u << 3,
  kModalFrame = 1u << 4,
  kChildPanel = 1u << 5,  // no caption and no frame; shown inside its owner's client area, centred
  kAppWindow = 1u << 6,   // shown in the task bar
  kResizable = 1u << 7,   // a sizing frame: the user may make the window larger than its template (never
                          // smaller), and the controls follow their kGrowX/kGrowY/kMoveX/kMoveY styles
};

struct DialogTemplate {
  int id;
  const char* caption;
  const char* font_face;
  int font_points;
  int cx, cy;  // client area, dialog units
  std::uint32_t style;
  std::span<const ControlTemplate> controls;  // in tab order
};

// An item of id 0 and no text is a separator line.
struct MenuItemTemplate {
  int id;
  const char* text;
};

struct PopupTemplate {
  const char* text;
  std::span<const MenuItemTemplate> items;
};

struct MenuTemplate {
  int id;
  std::span<const PopupTemplate> popups;
};

}  // namespace kt4::ui
