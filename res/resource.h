// Resource numbers: dialogs, controls, menu commands, strings and the icon.
//
// The numbers are fixed: the dialogs address their controls by them, and the string numbers are the ones
// the program loads its texts by. A number may serve different controls in different dialogs (1043 is the
// restart button of the restart dialog and a query button of the device information dialog), so each
// dialog's controls have names of their own, grouped below by dialog. The push buttons 1 and 2 are the
// dialog layer's OK and Cancel and have no names here.
#pragma once

namespace kt4::res {

// Dialog templates.
inline constexpr int IDD_MAIN = 102;
inline constexpr int IDD_IP_SETTINGS = 138;
inline constexpr int IDD_RESTART = 139;
inline constexpr int IDD_CONVERTER_INFO = 140;
inline constexpr int IDD_USB_CONFIG = 141;
inline constexpr int IDD_DEVICE_INFO = 149;
inline constexpr int IDD_PROGRESS = 151;

// Menu of the USB configuration dialog and its commands.
inline constexpr int IDR_USB_MENU = 153;
inline constexpr int ID_FILE_SAVE = 32771;
inline constexpr int ID_FILE_LOAD = 32772;
// Loads the configuration that the newest write through the dialog's adapter replaced, from the journal of
// changes, as ID_FILE_LOAD loads a file.
inline constexpr int ID_FILE_LOAD_BEFORE_WRITE = 32773;
// Context menu of a converter's row in the main list: the buttons' commands and these.
inline constexpr int IDR_LIST_MENU = 154;
inline constexpr int ID_COPY_IP_ADDRESS = 32781;
inline constexpr int ID_COPY_MAC_ADDRESS = 32782;
inline constexpr int ID_COPY_ROW = 32783;

// Application icon.
inline constexpr int IDI_APP = 148;

// Main dialog (102).
inline constexpr int IDC_OPEN_WEB_PAGE = 1001;
inline constexpr int IDC_IP_SETTINGS = 1002;
inline constexpr int IDC_REFRESH_LIST = 1003;
inline constexpr int IDC_USB_CONFIG = 1004;
inline constexpr int IDC_RESTART_CONVERTER = 1005;
inline constexpr int IDC_CONVERTER_INFO = 1006;
inline constexpr int IDC_COMMANDS_LABEL = 1018;
inline constexpr int IDC_CONVERTER_LIST = 1021;
// The program's own: the list's filter, its label, and the line that counts the converters.
inline constexpr int IDC_FILTER_LABEL = 1007;
inline constexpr int IDC_FILTER = 1008;
inline constexpr int IDC_CONVERTER_COUNT = 1009;

// IP settings dialog (138).
inline constexpr int IDC_IP_ADDRESS = 1022;
inline constexpr int IDC_IP_MASK = 1023;
inline constexpr int IDC_IP_GATEWAY = 1024;
inline constexpr int IDC_IP_PASSWORD = 1027;
inline constexpr int IDC_IP_NAME = 1028;
inline constexpr int IDC_IP_MAC = 1029;
inline constexpr int IDC_IP_MODE_DHCP = 1037;  // first radio of the mode group: index 0
inline constexpr int IDC_IP_MODE_STATIC = 1038;

// Restart dialog (139).
inline constexpr int IDC_RESTART_STATUS = 1032;
inline constexpr int IDC_RESTART_PASSWORD = 1034;
inline constexpr int IDC_RESTART_NAME = 1035;
inline constexpr int IDC_RESTART_MAC = 1036;
inline constexpr int IDC_RESTART = 1043;

// Converter information dialog (140).
inline constexpr int IDC_CONVERTER_DETAILS = 1040;

// USB configuration dialog (141): connection group.
inline constexpr int IDC_USB_CONNECTION_GROUP = 1085;
inline constexpr int IDC_USB_DEVICE_LABEL = 1087;
inline constexpr int IDC_USB_DEVICE_LIST = 1057;
inline constexpr int IDC_USB_BAUD_LABEL = 1088;
inline constexpr int IDC_USB_BAUD = 1047;
inline constexpr int IDC_USB_FORMAT_LABEL = 1089;
inline constexpr int IDC_USB_FORMAT = 1046;
inline constexpr int IDC_USB_USER_LABEL = 1090;
inline constexpr int IDC_USB_USER = 1052;
inline constexpr int IDC_USB_PASSWORD_LABEL = 1091;
inline constexpr int IDC_USB_PASSWORD = 1051;
inline constexpr int IDC_USB_CONNECT = 1079;
inline constexpr int IDC_USB_DISCONNECT = 1082;
inline constexpr int IDC_USB_REFRESH = 1076;
inline constexpr int IDC_USB_STATUS_LABEL = 1092;
inline constexpr int IDC_USB_STATUS = 1032;

// USB configuration dialog (141): configuration group.
inline constexpr int IDC_USB_CONFIG_GROUP = 1086;
inline constexpr int IDC_USB_IP_ADDRESS_LABEL = 1106;
inline constexpr int IDC_USB_IP_ADDRESS = 1022;
inline constexpr int IDC_USB_MASK_LABEL = 1116;
inline constexpr int IDC_USB_MASK = 1109;
inline constexpr int IDC_USB_GATEWAY_LABEL = 1111;
inline constexpr int IDC_USB_GATEWAY = 1110;
inline constexpr int IDC_USB_DHCP_LABEL = 1113;
inline constexpr int IDC_USB_DHCP = 1025;
inline constexpr int IDC_USB_ETHERNET_SPEED_LABEL = 1117;
inline constexpr int IDC_USB_ETHERNET_SPEED = 1115;
inline constexpr int IDC_USB_PROFILE_LABEL = 1105;
inline constexpr int IDC_USB_PROFILE = 1065;
inline constexpr int IDC_USB_READ_CONFIG = 1081;
inline constexpr int IDC_USB_WRITE_CONFIG = 1080;
inline constexpr int IDC_USB_DEVICE_INFO = 1078;

// USB configuration dialog (141): hidden controls. The log lists the console lines exchanged; the
// wireless-network fields are never shown, filled or read.
inline constexpr int IDC_USB_LOG = 1077;
inline constexpr int IDC_WLAN_SSID = 1044;
inline constexpr int IDC_WLAN_AUTHENTICATION = 1045;
inline constexpr int IDC_WLAN_ENCRYPTION = 1048;
inline constexpr int IDC_WLAN_KEY = 1053;
inline constexpr int IDC_WLAN_USER = 1055;
inline constexpr int IDC_WLAN_PASSWORD = 1034;
inline constexpr int IDC_WLAN_WEP_MODE = 1058;
inline constexpr int IDC_WLAN_TRANSMIT_KEY = 1059;
inline constexpr int IDC_WLAN_KEY_1 = 1060;
inline constexpr int IDC_WLAN_KEY_2 = 1061;
inline constexpr int IDC_WLAN_KEY_3 = 1062;
inline constexpr int IDC_WLAN_KEY_4 = 1067;

// Device information dialog (149).
inline constexpr int IDC_INFO_REPLY_LIST = 1077;
inline constexpr int IDC_INFO_DISPLAY_DEVICE = 1043;
inline constexpr int IDC_INFO_SHOW_ETHERNET = 1070;
inline constexpr int IDC_INFO_SHOW_NETWORK = 1071;
inline constexpr int IDC_INFO_DISPLAY_UPTIME = 1072;
inline constexpr int IDC_INFO_SHOW_PERMISSIONS = 1075;

// Progress panel (151).
inline constexpr int IDC_PROGRESS_BAR = 1084;

// String table.
inline constexpr int IDS_SEARCHING = 1;
inline constexpr int IDS_KT4_CONVERTER = 2;
inline constexpr int IDS_COLUMN_IP = 3;
inline constexpr int IDS_COLUMN_MAC = 4;
inline constexpr int IDS_COLUMN_NAME = 5;
inline constexpr int IDS_COLUMN_CONVERTER = 6;
inline constexpr int IDS_NO_CONVERTER_SELECTED = 7;
inline constexpr int IDS_INTERNAL_ERROR = 8;
inline constexpr int IDS_CONNECTION_ERROR = 9;
inline constexpr int IDS_BAD_LOGIN = 10;
inline constexpr int IDS_NO_DEVICES = 16;
inline constexpr int IDS_EMPTY_LOGIN = 18;
inline constexpr int IDS_CONNECTED = 19;
inline constexpr int IDS_DISCONNECTED = 20;
inline constexpr int IDS_CONFIG_READ = 21;
inline constexpr int IDS_CONFIG_SAVED = 22;
inline constexpr int IDS_FILE_OPEN_FAILED = 23;
// Texts beyond the string table's own ids above, from 101 on, so that the two ranges never meet.
inline constexpr int IDS_YES = 101;
inline constexpr int IDS_NO = 102;
// A question before a static configuration that cannot work is sent; "%s" is one line per reason.
inline constexpr int IDS_UNUSABLE_ADDRESS_QUESTION = 103;
// Why an address cannot work, one text per net::AddressRule.
inline constexpr int IDS_RULE_IP_UNSPECIFIED = 110;
inline constexpr int IDS_RULE_IP_LIMITED_BROADCAST = 111;
inline constexpr int IDS_RULE_IP_LOOPBACK = 112;
inline constexpr int IDS_RULE_IP_MULTICAST_OR_RESERVED = 113;
inline constexpr int IDS_RULE_IP_SUBNET_NETWORK = 114;
inline constexpr int IDS_RULE_IP_SUBNET_BROADCAST = 115;
inline constexpr int IDS_RULE_MASK_ZERO = 116;
inline constexpr int IDS_RULE_MASK_NOT_CONTIGUOUS = 117;
inline constexpr int IDS_RULE_GATEWAY_OUTSIDE_SUBNET = 118;
inline constexpr int IDS_RULE_GATEWAY_IS_ADDRESS = 119;
// After a failed save that had written over the file in place: its earlier text is back, or is not.
inline constexpr int IDS_FILE_RESTORED = 180;
inline constexpr int IDS_FILE_NOT_RESTORED = 181;
// The IP settings dialog's three address fields, named as their labels name them, and one line of the
// unusable-address question: "%s" the field, "%s" its value, "%s" why.
inline constexpr int IDS_FIELD_IP_ADDRESS = 160;
inline constexpr int IDS_FIELD_SUBNET_MASK = 161;
inline constexpr int IDS_FIELD_DEFAULT_GATEWAY = 162;
inline constexpr int IDS_UNUSABLE_ADDRESS_LINE = 163;
// The USB road. A user name or password whose bytes hold a line end or NUL.
inline constexpr int IDS_LOGIN_LINE_BREAK = 120;
// A configuration that is not sent; "%s" is one line per problem.
inline constexpr int IDS_CONFIG_NOT_SENT = 121;
// A loaded file whose configuration is incomplete or wrong; "%s" is one line per problem.
inline constexpr int IDS_FILE_CONFIG_INCOMPLETE = 122;
// One problem of a setting: "%s" the setting's label, then (where there are two) the value.
inline constexpr int IDS_PROBLEM_EMPTY_FIELD = 123;
inline constexpr int IDS_PROBLEM_NOT_CHOSEN = 124;
inline constexpr int IDS_PROBLEM_MISSING_IN_FILE = 125;
inline constexpr int IDS_PROBLEM_NOT_AN_ADDRESS = 126;
inline constexpr int IDS_PROBLEM_UNKNOWN_CHOICE = 127;
// An address that cannot work: the label, the address, the rule's text.
inline constexpr int IDS_PROBLEM_UNUSABLE = 128;
// A write that did not reach the converter whole; "%s" is one line per setting.
inline constexpr int IDS_WRITE_INCOMPLETE = 129;
// What a write did to one setting: "%s" its label.
inline constexpr int IDS_OUTCOME_WRITTEN = 130;
inline constexpr int IDS_OUTCOME_REFUSED = 131;
inline constexpr int IDS_OUTCOME_UNCONFIRMED = 132;
inline constexpr int IDS_OUTCOME_NOT_SENT = 133;
// Added to IDS_WRITE_INCOMPLETE when the converter holds part of the configuration.
inline constexpr int IDS_WRITE_INCOMPLETE_RESTART = 134;
// The question before a static configuration with address fields left blank is sent: "%s" is one line
// per partly filled field (IDS_BLANK_PART_LINE: the field, what was typed, what is sent); with reasons
// why the converter could not be reached too, the second "%s" is those (as IDS_UNUSABLE_ADDRESS_QUESTION).
inline constexpr int IDS_BLANK_PARTS_QUESTION = 240;
inline constexpr int IDS_BLANK_PARTS_AND_UNUSABLE_QUESTION = 241;
inline constexpr int IDS_BLANK_PART_LINE = 242;

// The console exchange's own endings: no prompt while logging in, a console found logged out, a line
// that the failed link may have left half typed, a read that missed settings, a line not confirmed.
inline constexpr int IDS_NO_PROMPT = 190;
inline constexpr int IDS_CONSOLE_LOGGED_OUT = 191;
inline constexpr int IDS_HALF_TYPED_LINE = 192;
inline constexpr int IDS_CONFIG_READ_INCOMPLETE = 193;
inline constexpr int IDS_OUTCOME_NOT_CONFIRMED = 194;
// A console left logged in that did not confirm the logout: no credential was typed.
inline constexpr int IDS_NOT_LOGGED_OUT = 195;

// The USB dialog's restart with values in its fields that the converter was not given: "%s" is one line
// per setting (its label).
inline constexpr int IDS_RESTART_UNWRITTEN_QUESTION = 270;
// "Zapisz do pliku" with fields that hold no value: "%s" is one line per setting (its label).
inline constexpr int IDS_SAVE_EMPTY_QUESTION = 277;
// What stands behind a connection error, shown below it: "%s" is the system's text for the error, or,
// for the port's settings and a silent console, the speed and format ("9600 bit/s, 8N1").
inline constexpr int IDS_CAUSE_NOT_PERMITTED = 271;
inline constexpr int IDS_CAUSE_BUSY = 272;
inline constexpr int IDS_CAUSE_GONE = 273;
inline constexpr int IDS_CAUSE_PORT_SETTINGS = 274;
inline constexpr int IDS_CAUSE_SILENT_CONSOLE = 275;
inline constexpr int IDS_CAUSE_SYSTEM = 276;

// The journal of changes. A change that cannot be recorded is sent only after this question: the first
// "%s" is the journal's path, the second why it cannot be written (the system's text for the error, or
// one of the two reasons below).
inline constexpr int IDS_JOURNAL_QUESTION = 290;
inline constexpr int IDS_JOURNAL_NOT_A_FILE = 291;
inline constexpr int IDS_JOURNAL_NOT_RECORDABLE = 292;
// ID_FILE_LOAD_BEFORE_WRITE with nothing to load: no write through the adapter ("%s" its path); the
// newest one ("%s" the adapter, "%s" its time) did not know the whole configuration it replaced; the
// journal could not be read ("%s" its path, "%s" why: the reasons of IDS_JOURNAL_QUESTION). Damaged lines
// that the read skipped are told after that, or alone when a configuration was loaded: "%s" the files that
// held them, "%s" how many.
inline constexpr int IDS_NO_WRITE_RECORDED = 293;
inline constexpr int IDS_BEFORE_WRITE_UNKNOWN = 294;
inline constexpr int IDS_JOURNAL_UNREADABLE = 295;
inline constexpr int IDS_JOURNAL_LINES_SKIPPED = 296;

}  // namespace kt4::res
