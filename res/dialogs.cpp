// Dialog templates and the USB dialog's menu.
//
// Positions and sizes are dialog units; each table's order is the dialog's tab order. The texts are the
// program's Polish texts as they stand, in UTF-8.

#include <algorithm>
#include <array>

#include "res/resource.h"
#include "res/templates.h"

namespace kt4::res {
namespace {

using namespace kt4::ui;  // NOLINT: the tables read best with the bare style and kind names
using enum ControlKind;

// Lays out the program's windows as compile-time tables and finds a table by its number. Each
// control array is tied to a window's title, font, size and style by its entry in kDialogs, and
// the menu is nested the same way, from items to popup to menu. kDialogIds is computed from
// kDialogs, so a dialog added there appears both in the lookup and in the list of numbers. The
// lookups hand out pointers and a span into these constant tables, so nothing is allocated or
// freed and no call has to come before another.
constexpr int kNoId = -1;
// The number, not the caption, tells which button this is: 1 is "Zastosuj" in the IP settings,
// "Zamknij" in the restart dialog and "Uruchom ponownie KT4" in the USB dialog.
constexpr int kOk = 1;
// The restart and converter information dialogs have no button with this number; their "Zamknij"
// and "OK" carry 1 instead.
constexpr int kCancel = 2;

constexpr std::uint32_t kButton = kTabStop;
// At most one button of a dialog has this style. It need not be kOk: in the restart dialog it is
// IDC_RESTART, while kOk there is a plain button.
constexpr std::uint32_t kDefaultButton = kDefault | kTabStop;
// The same as kTextEdit plus kPassword, so a change to the look of one edit style should be made
// to both.
constexpr std::uint32_t kPasswordEdit = kBorder | kPassword | kAutoHScroll | kTabStop;
constexpr std::uint32_t kTextEdit = kBorder | kAutoHScroll | kTabStop;
constexpr std::uint32_t kCombo = kTabStop;
// For the device list and the transmission format. The other combos use kCombo, without kSort, so
// a position in one of these two lists need not match the order in which its entries were added.
constexpr std::uint32_t kSortedCombo = kSort | kTabStop;
// A combo's height includes its drop-down list.
constexpr int kComboCy = 100;

// Shared by every dialog below except the progress panel, which is a kChildPanel. The main window
// adds its minimize, maximize and application-window styles to this in kDialogs.
constexpr std::uint32_t kModalDialog = kCaption | kSysMenu | kModalFrame;

// Main window (102). Tab goes down the column of buttons, then to the filter and the list. The window is
// resizable: the list takes the extra room, the filter keeps to its right edge and the count line to its
// bottom; the buttons stay where they are.
constexpr ControlTemplate kMainControls[] = {
    {IDC_COMMANDS_LABEL, kStatic, "Polecenia:", 7, 7, 34, 8, kNoStyle},
    {IDC_OPEN_WEB_PAGE, kPushButton, "&Otwórz stronę WWW", 7, 19, 86, 14, kButton},
    {IDC_IP_SETTINGS, kPushButton, "&Konfiguruj ustawienia IP", 7, 38, 86, 14, kButton},
    {IDC_CONVERTER_INFO, kPushButton, "&Informacja o KT4", 7, 57, 86, 14, kButton},
    {IDC_RESTART_CONVERTER, kPushButton, "&Uruchom ponownie KT4", 7, 76, 86, 14, kButton},
    {IDC_REFRESH_LIST, kPushButton, "Odśwież &listę", 7, 95, 86, 14, kButton},
    {IDC_USB_CONFIG, kPushButton, "Konfiguracja poprzez USB", 8, 113, 86, 14, kButton},
    {kCancel, kPushButton, "Zamknij", 8, 165, 82, 14, kButton},
    {IDC_FILTER_LABEL, kStatic, "&Filtr:", 246, 7, 28, 8, kMoveX},
    {IDC_FILTER, kEdit, "", 276, 4, 146, 13, kTextEdit | kMoveX},
    {kNoId, kStatic, "Lista Konwerterów:", 101, 7, 83, 8, kNoStyle},
    {IDC_CONVERTER_LIST, kListView, "List1", 102, 19, 320, 160,
     kReport | kSingleSelection | kShowSelAlways | kBorder | kTabStop | kGrowX | kGrowY},
    {IDC_CONVERTER_COUNT, kStatic, "", 102, 182, 320, 8, kMoveY | kGrowX},
};

// IP settings (138). The frameless group box sits under the second radio button, which serves as its
// title; the static after the radio buttons starts a new group so that the arrow keys stay in the pair.
constexpr ControlTemplate kIpSettingsControls[] = {
    {kNoId, kStatic,
     "Przy odpowiedniej konfiguracji można automatycznie uzyskać niezbędne ustawienia protokołu IP. W "
     "innym przypadku należy uzyskać informacje od administratora.",
     7, 7, 179, 28, kNoStyle},
    {kNoId, kStatic, "Nazwa:", 13, 38, 42, 11, kNoStyle},
    {IDC_IP_NAME, kStatic, "<product>", 94, 38, 92, 8, kNoStyle},
    {kNoId, kStatic, "Adres MAC:", 13, 52, 60, 11, kNoStyle},
    {IDC_IP_MAC, kStatic, "<mac address>", 94, 51, 93, 8, kNoStyle},
    {kNoId, kGroupBox, "", 7, 81, 179, 74, kNoStyle},
    {IDC_IP_MODE_DHCP, kRadioButton, "Uzyskaj adres IP automatycznie dzięki DHCP", 13, 67, 165, 10,
     kGroup | kTabStop},
    {IDC_IP_MODE_STATIC, kRadioButton, "Użyj następującego adresu IP:", 13, 81, 129, 10, kNoStyle},
    {kNoId, kStatic, "Adres IP:", 13, 99, 37, 8, kGroup},
    {IDC_IP_ADDRESS, kIpAddress, "", 79, 95, 100, 15, kTabStop},
    {kNoId, kStatic, "Maska podsieci:", 13, 118, 45, 8, kNoStyle},
    {IDC_IP_MASK, kIpAddress, "", 79, 113, 100, 15, kTabStop},
    {kNoId, kStatic, "Brama domyślna:", 13, 136, 54, 8, kNoStyle},
    {IDC_IP_GATEWAY, kIpAddress, "", 79, 131, 100, 15, kTabStop},
    {kNoId, kStatic, "Hasło:", 13, 167, 34, 8, kNoStyle},
    {IDC_IP_PASSWORD, kEdit, "", 79, 162, 101, 14, kPasswordEdit},
    {kOk, kPushButton, "Zastosuj", 35, 182, 50, 14, kDefaultButton},
    {kCancel, kPushButton, "Anuluj", 100, 182, 50, 14, kButton},
};

// Restart (139).
constexpr ControlTemplate kRestartControls[] = {
    {IDC_RESTART_NAME, kStatic, "<Nazwa>", 57, 7, 67, 8, kNoStyle},
    {IDC_RESTART_MAC, kStatic, "<Adres MAC>", 57, 20, 66, 8, kNoStyle},
    {kNoId, kStatic, "Hasło:", 7, 35, 34, 8, kNoStyle},
    {IDC_RESTART_PASSWORD, kEdit, "", 57, 33, 79, 14, kPasswordEdit},
    {IDC_RESTART_STATUS, kStatic, "Status: Restart", 41, 52, 99, 8, kNoStyle},
    {IDC_RESTART, kPushButton, "Restart", 14, 70, 50, 14, kDefaultButton},
    {kOk, kPushButton, "Zamknij", 79, 70, 50, 14, kButton},
    {kNoId, kStatic, "Nazwa:", 7, 7, 30, 11, kNoStyle},
    {kNoId, kStatic, "Adres MAC:", 7, 21, 49, 11, kNoStyle},
};

// Converter information (140).
constexpr ControlTemplate kConverterInfoControls[] = {
    {kNoId, kGroupBox, "Informacje o konwerterze", 7, 7, 210, 175, kNoStyle},
    // The details can be selected and copied; the dialog opens with the focus on "OK".
    {IDC_CONVERTER_DETAILS, kStatic, "Szczegółowe informacje", 14, 21, 196, 158, kSelectable | kTabStop},
    {kOk, kPushButton, "OK", 88, 188, 50, 14, kButton | kInitialFocus},
};

// USB configuration (141), 440 x 334. Both group boxes span the width with 7-unit margins; inside them
// the labels stand in one column (x 14), their fields in the next (x 108), and each group's buttons in
// a right-hand column (x 319) level with its first rows. Rows are 22 units apart, labels 3 units lower
// than their 14-unit fields so that they sit on the same line. The restart and close buttons stand
// under the lower group in the button column, 7 units from the bottom.
constexpr int kLabelX = 14;
// Labels end at 14 + 90 = 104, which leaves 4 units before the field column at 108.
constexpr int kLabelCx = 90;
// The device list is 200 wide from here and ends at 308, 11 units short of the button column. A
// wider field in a row that has a button must stay below 319.
constexpr int kFieldX = 108;
constexpr int kFieldCx = 100;
// The buttons end at 319 + 107 = 426, 7 units inside the group boxes, whose right edge is 7 + 426
// = 433.
constexpr int kButtonX = 319;
constexpr int kButtonCx = 107;
// Centres an 8-unit label on a 14-unit field: (14 - 8) / 2 = 3.
constexpr int kLabelDy = 3;
// A 14-unit field and an 8-unit gap. The group box heights, the log's height, the bottom buttons'
// y of 313 and the dialog's height of 334 are plain numbers, so they have to be adjusted by hand
// when this changes.
constexpr int kRow = 22;
// 14 units below the top of the group box at 7, which leaves room for its title.
constexpr int kConnectionTop = 21;      // first row of the connection group
// Again 14 units below the top of its group box, here at 158. If that box moves, this has to move
// with it.
constexpr int kConfigurationTop = 172;  // first row of the configuration group

// Top of the field in row n, counted from 0. Row 5, the status line, is at 21 + 5 * 22 = 131; its
// label starts at 134 and ends at 142, inside the box that ends at 151.
constexpr int ConnectionRow(int n) {
  return kConnectionTop + n * kRow;
}
// Row 5, the profile, is at 172 + 5 * 22 = 282, so a 14-unit field ends at 296, inside the box
// that ends at 306. A seventh row would start at 304 and not fit.
constexpr int ConfigurationRow(int n) {
  return kConfigurationTop + n * kRow;
}

// The hidden wireless-network fields: a form of its own, 18 units a row, never shown.
constexpr int kWlanTop = 21;
// Tighter than kRow: a 14-unit field and a 4-unit gap.
constexpr int kWlanRow = 18;
// Row 0 is at 21 and row 12 at 21 + 12 * 18 = 237. These rows use the same columns as the visible
// controls and lie on top of them, so taking kHidden off one of them would draw it over the
// connection or configuration group.
constexpr int WlanRow(int n) {
  return kWlanTop + n * kWlanRow;
}

constexpr ControlTemplate kUsbConfigControls[] = {
    {IDC_USB_CONNECTION_GROUP, kGroupBox, "Połączenie z urządzeniem", 7, 7, 426, 144, kNoStyle},
    {IDC_USB_DEVICE_LABEL, kStatic, "Urządze&nie", kLabelX, ConnectionRow(0) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_DEVICE_LIST, kComboBox, "", kFieldX, ConnectionRow(0), 200, kComboCy, kSortedCombo},
    {IDC_USB_BAUD_LABEL, kStatic, "Prędkość &transmisji", kLabelX, ConnectionRow(1) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_BAUD, kComboBox, "", kFieldX, ConnectionRow(1), kFieldCx, kComboCy, kCombo},
    {IDC_USB_FORMAT_LABEL, kStatic, "Tr&yb transmisji", kLabelX, ConnectionRow(2) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_FORMAT, kComboBox, "", kFieldX, ConnectionRow(2), kFieldCx, kComboCy, kSortedCombo},
    {IDC_USB_USER_LABEL, kStatic, "Lo&gin", kLabelX, ConnectionRow(3) + kLabelDy, kLabelCx, 8, kNoStyle},
    {IDC_USB_USER, kEdit, "", kFieldX, ConnectionRow(3), kFieldCx, 14, kTextEdit},
    {IDC_USB_PASSWORD_LABEL, kStatic, "&Hasło", kLabelX, ConnectionRow(4) + kLabelDy, kLabelCx, 8, kNoStyle},
    {IDC_USB_PASSWORD, kEdit, "", kFieldX, ConnectionRow(4), kFieldCx, 14, kPasswordEdit},
    {IDC_USB_CONNECT, kPushButton, "Połą&cz", kButtonX, ConnectionRow(0), kButtonCx, 14, kButton},
    {IDC_USB_DISCONNECT, kPushButton, "&Rozłącz", kButtonX, ConnectionRow(1), kButtonCx, 14, kButton},
    {IDC_USB_REFRESH, kPushButton, "Odśwież &listę urządzeń", kButtonX, ConnectionRow(2), kButtonCx, 14,
     kButton},
    {IDC_USB_STATUS_LABEL, kStatic, "Status połączenia", kLabelX, ConnectionRow(5) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_STATUS, kStatic, "Rozłączony", kFieldX, ConnectionRow(5) + kLabelDy, 200, 8, kNoStyle},

    {IDC_USB_CONFIG_GROUP, kGroupBox, "Konfiguracja", 7, 158, 426, 148, kNoStyle},
    {IDC_USB_IP_ADDRESS_LABEL, kStatic, "&Adres IP", kLabelX, ConfigurationRow(0) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_IP_ADDRESS, kIpAddress, "", kFieldX, ConfigurationRow(0), kFieldCx, 14, kTabStop},
    {IDC_USB_MASK_LABEL, kStatic, "&Maska podsieci", kLabelX, ConfigurationRow(1) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_MASK, kIpAddress, "", kFieldX, ConfigurationRow(1), kFieldCx, 14, kTabStop},
    {IDC_USB_GATEWAY_LABEL, kStatic, "&Bramka domyślna", kLabelX, ConfigurationRow(2) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_GATEWAY, kIpAddress, "", kFieldX, ConfigurationRow(2), kFieldCx, 14, kTabStop},
    {IDC_USB_DHCP_LABEL, kStatic, "&DHCP", kLabelX, ConfigurationRow(3) + kLabelDy, kLabelCx, 8, kNoStyle},
    {IDC_USB_DHCP, kComboBox, "", kFieldX, ConfigurationRow(3), kFieldCx, kComboCy, kCombo},
    {IDC_USB_ETHERNET_SPEED_LABEL, kStatic, "Pręd&kość", kLabelX, ConfigurationRow(4) + kLabelDy, kLabelCx, 8,
     kNoStyle},
    {IDC_USB_ETHERNET_SPEED, kComboBox, "", kFieldX, ConfigurationRow(4), kFieldCx, kComboCy, kCombo},
    {IDC_USB_PROFILE_LABEL, kStatic, "Pro&fil portu szeregowego", kLabelX, ConfigurationRow(5) + kLabelDy,
     kLabelCx, 8, kNoStyle},
    // Wider than the other fields: "Industrial Automation" must show whole.
    {IDC_USB_PROFILE, kComboBox, "", kFieldX, ConfigurationRow(5), 130, kComboCy, kCombo},
    {IDC_USB_READ_CONFIG, kPushButton, "Pobi&erz konfigurację", kButtonX, ConfigurationRow(0), kButtonCx, 14,
     kButton},
    {IDC_USB_WRITE_CONFIG, kPushButton, "&Zapisz konfigurację", kButtonX, ConfigurationRow(1), kButtonCx, 14,
     kButton},
    {IDC_USB_DEVICE_INFO, kPushButton, "&Informacje o urządzeniu", kButtonX, ConfigurationRow(2), kButtonCx,
     14, kButton},

    {kOk, kPushButton, "&Uruchom ponownie KT4", 205, 313, kButtonCx, 14, kDefaultButton},
    {kCancel, kPushButton, "Zamknij &okno", kButtonX, 313, kButtonCx, 14, kButton},

    // Never shown: the console log, in the lower group's free middle, and the wireless-network form.
    {IDC_USB_LOG, kListBox, "", 245, ConfigurationRow(0), 67, 124,
     kHidden | kBorder | kVScroll | kNoIntegralHeight | kTabStop},
    {kNoId, kStatic, "SSID", kLabelX, WlanRow(0) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_SSID, kEdit, "", kFieldX, WlanRow(0), kFieldCx, 14, kHidden | kTextEdit},
    {kNoId, kStatic, "Autentykacja", kLabelX, WlanRow(1) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_AUTHENTICATION, kComboBox, "", kFieldX, WlanRow(1), kFieldCx, kComboCy, kHidden | kCombo},
    {kNoId, kStatic, "Szyfrowanie", kLabelX, WlanRow(2) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_ENCRYPTION, kComboBox, "", kFieldX, WlanRow(2), kFieldCx, kComboCy, kHidden | kCombo},
    {kNoId, kStatic, "Klucz", kLabelX, WlanRow(3) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_KEY, kEdit, "", kFieldX, WlanRow(3), kFieldCx, 14, kHidden | kPasswordEdit},
    {kNoId, kStatic, "Użytkownik", kLabelX, WlanRow(4) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_USER, kEdit, "", kFieldX, WlanRow(4), kFieldCx, 14, kHidden | kTextEdit},
    {kNoId, kStatic, "Hasło", kLabelX, WlanRow(5) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_PASSWORD, kEdit, "", kFieldX, WlanRow(5), kFieldCx, 14, kHidden | kPasswordEdit},
    {kNoId, kStatic, "Tryb wep", kLabelX, WlanRow(6) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_WEP_MODE, kComboBox, "", kFieldX, WlanRow(6), kFieldCx, kComboCy, kHidden | kCombo},
    {kNoId, kStatic, "Przekazywany klucz", kLabelX, WlanRow(7) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_TRANSMIT_KEY, kComboBox, "", kFieldX, WlanRow(7), kFieldCx, kComboCy, kHidden | kCombo},
    {kNoId, kStatic, "Klucz szyfrujący 1", kLabelX, WlanRow(8) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_KEY_1, kEdit, "", kFieldX, WlanRow(8), kFieldCx, 14, kHidden | kTextEdit},
    {kNoId, kStatic, "Klucz szyfrujący 2", kLabelX, WlanRow(9) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_KEY_2, kEdit, "", kFieldX, WlanRow(9), kFieldCx, 14, kHidden | kTextEdit},
    {kNoId, kStatic, "Klucz szyfrujący 3", kLabelX, WlanRow(10) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_KEY_3, kEdit, "", kFieldX, WlanRow(10), kFieldCx, 14, kHidden | kTextEdit},
    {kNoId, kStatic, "Klucz szyfrujący 4", kLabelX, WlanRow(11) + kLabelDy, kLabelCx, 8, kHidden},
    {IDC_WLAN_KEY_4, kEdit, "", kFieldX, WlanRow(11), kFieldCx, 14, kHidden | kTextEdit},
    // Thirteen labels for twelve fields: this one has no field of its own.
    {kNoId, kStatic, "Password", kLabelX, WlanRow(12) + kLabelDy, kLabelCx, 8, kHidden},
};

// Device information over USB (149). Tab goes down the column of buttons, then to the reply list (named
// by its text, as it has no label); the dialog opens with the focus on "Zamknij okno".
constexpr ControlTemplate kDeviceInfoControls[] = {
    {IDC_INFO_DISPLAY_DEVICE, kPushButton, "&Informacje o urządzeniu", 21, 17, 95, 14, kButton},
    {IDC_INFO_SHOW_ETHERNET, kPushButton, "&Stan połączenia", 21, 41, 95, 14, kButton},
    {IDC_INFO_SHOW_NETWORK, kPushButton, "Us&tawienia IP", 21, 65, 95, 14, kButton},
    {IDC_INFO_DISPLAY_UPTIME, kPushButton, "&Czas pracy od włączenia", 21, 89, 95, 14, kButton},
    {IDC_INFO_SHOW_PERMISSIONS, kPushButton, "U&prawnienia użykowników", 21, 113, 95, 14, kButton},
    {kCancel, kPushButton, "Zamknij &okno", 21, 276, 95, 14, kButton | kInitialFocus},
    {IDC_INFO_REPLY_LIST, kListBox, "Odpowiedź konwertera", 130, 7, 267, 299,
     kBorder | kVScroll | kNotify | kNoIntegralHeight | kTabStop},
};

// Progress panel (151).
constexpr ControlTemplate kProgressControls[] = {
    {IDC_PROGRESS_BAR, kProgress, "", 85, 39, 80, 14, kSmooth},
};

// Used by the first four dialogs, and kShellDlg by the USB, device information and progress
// templates. Dialog units are measured from the dialog's font, so changing a font name also
// changes the real size of the whole layout.
constexpr const char* kSansSerif = "MS Sans Serif";
// On Windows this is a logical name that the system maps to an installed font, not a typeface of
// its own.
constexpr const char* kShellDlg = "MS Shell Dlg";

// Ascending by id.
constexpr DialogTemplate kDialogs[] = {
    {IDD_MAIN, "KT4Config", kSansSerif, 8, 429, 193,
     kModalDialog | kMinimizeBox | kMaximizeBox | kAppWindow | kResizable, kMainControls},
    {IDD_IP_SETTINGS, "Ustawianie adresu IP", kSansSerif, 8, 193, 201, kModalDialog, kIpSettingsControls},
    {IDD_RESTART, "Restart konwertera", kSansSerif, 8, 143, 90, kModalDialog, kRestartControls},
    {IDD_CONVERTER_INFO, "Informacje o konwerterze KT4", kSansSerif, 8, 226, 215, kModalDialog,
     kConverterInfoControls},
    {IDD_USB_CONFIG, "Konfiguracja poprzez USB", kShellDlg, 8, 440, 334, kModalDialog, kUsbConfigControls},
    {IDD_DEVICE_INFO, "Informacje", kShellDlg, 8, 404, 313, kModalDialog, kDeviceInfoControls},
    {IDD_PROGRESS, "", kShellDlg, 8, 250, 92, kChildPanel, kProgressControls},
};

// Filled by a lambda that runs once, at compile time. The array takes its length from kDialogs, so
// the two cannot get out of step when a dialog is added or removed.
constexpr std::array<int, std::size(kDialogs)> kDialogIds = [] {
  std::array<int, std::size(kDialogs)> ids{};
  // Copies the numbers by position without sorting: 102 comes first and 151 last because kDialogs
  // is written that way. A new dialog has to be inserted at its place by number, or
  // DialogTemplateIds no longer keeps its ascending order.
  for (std::size_t i = 0; i < ids.size(); ++i)
    ids[i] = kDialogs[i].id;
  // Returning by value is what lets the result initialise a constexpr array with static lifetime,
  // which DialogTemplateIds can then refer to.
  return ids;
}();

constexpr MenuItemTemplate kFileMenuItems[] = {
    {ID_FILE_SAVE, "&Zapisz do pliku"},
    {ID_FILE_LOAD, "&Odczytaj z pliku"},
    {ID_FILE_LOAD_BEFORE_WRITE, "&Wczytaj konfigurację sprzed ostatniego zapisu"},
};
constexpr PopupTemplate kUsbMenuPopups[] = {
    {"&Plik", kFileMenuItems},
};
// The context menu of a converter's row in the main list: the buttons' commands, by the buttons' ids and
// texts, and the copies.
constexpr MenuItemTemplate kListMenuItems[] = {
    {IDC_OPEN_WEB_PAGE, "&Otwórz stronę WWW"},
    {IDC_IP_SETTINGS, "&Konfiguruj ustawienia IP"},
    {IDC_CONVERTER_INFO, "&Informacja o KT4"},
    {IDC_RESTART_CONVERTER, "&Uruchom ponownie KT4"},
    {0, nullptr},
    {ID_COPY_IP_ADDRESS, "Kopiuj &adres IP"},
    {ID_COPY_MAC_ADDRESS, "Kopiuj adres &MAC"},
    {ID_COPY_ROW, "Kopiuj &wiersz"},
};
constexpr PopupTemplate kListMenuPopups[] = {
    {"", kListMenuItems},
};
// Ascending by id.
constexpr MenuTemplate kMenus[] = {
    {IDR_USB_MENU, kUsbMenuPopups},
    {IDR_LIST_MENU, kListMenuPopups},
};

}  // namespace

// Compares for equality from the first entry on, so it does not depend on the table's order. 139
// gives the restart dialog, the third entry; 150 matches nothing and gives null. The caller does
// not own the result and must check it before use.
const ui::DialogTemplate* FindDialogTemplate(int id) {
  const auto* it = std::find_if(std::begin(kDialogs), std::end(kDialogs),
                                [id](const ui::DialogTemplate& d) { return d.id == id; });
  // The end pointer lies one past the last template and must not be read, so a failed search is
  // turned into null here.
  return it == std::end(kDialogs) ? nullptr : it;
}

// The span refers to the static array itself, so it stays valid after the call and copying it is
// cheap. It holds 102, 138, 139, 140, 141, 149 and 151.
std::span<const int> DialogTemplateIds() {
  return kDialogIds;
}

// Works like FindDialogTemplate, on the menu table. With its single entry, 153 gives the USB
// dialog's menu and any other number gives null.
const ui::MenuTemplate* FindMenuTemplate(int id) {
  const auto* it = std::find_if(std::begin(kMenus), std::end(kMenus),
                                [id](const ui::MenuTemplate& m) { return m.id == id; });
  // As with dialogs, the end pointer must not leave this function, so it becomes null.
  return it == std::end(kMenus) ? nullptr : it;
}

}  // namespace kt4::res
