// The USB road to a converter: the list of USB-serial adapters and the serial link to the chosen one.
// Qt-free, and free of any window: the USB dialog (usbdlg/) and the command-line tool both build on it,
// and the console exchange on the link is usb/console_exchange.h.
//
// Links share nothing: the dialog has one, kt4ctl one per adapter, and one link's failure never touches
// another.
//
// Texts: UTF-8 throughout, except on the wire. The user name and password leave in Windows-1250; the
// converter's bytes are decoded from Windows-1250 wherever they reach a log or a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/stop_signals.h"
#include "platform/serial/d2xx.h"

// ---- Constants --------------------------------------------------------------------------------------------

// The adapters the program works with: FTDI's vendor id over the product id of the converter's cable.
inline constexpr std::uint32_t kUsbAdapterId = 0x04036009;
// The most of one reply that is kept and examined; a longer reply is not trusted.
inline constexpr std::size_t kUsbRxBufferSize = 64 * 1024;
// The user-name and password edits hold at most this many characters; one Windows-1250 byte each.
inline constexpr std::size_t kUsbMaxLoginChars = 16;
// The read timeout that the probe sets: a console's reply ends when it has sent nothing for this long.
inline constexpr std::uint32_t kUsbReadTimeoutMs = 1000;

// ---- The link -------------------------------------------------------------------------------------------

// Where the console stands, as its last confirmed prompt showed it. Unknown until a prompt is confirmed,
// after a reply that ran to its deadline or held garbage, and after the restart.
enum class ConsoleState { kUnknown, kLoginPrompt, kPasswordPrompt, kCommandPrompt };

// One adapter's link: the open handle, the port settings it opens with, the device-info list it chose
// from, the login texts and where the console stands. The members are named in the adapter library's
// style (an FT_HANDLE hDevice, an FT_STATUS ftStatus, counts nX, texts strX), as the dialog and the
// exchange name these values too, so that one name follows a value from the dialog to the library call.
//
// Threads: a link is used by one thread at a time, without a lock. The dialog's thread fills it (port
// settings, login texts) before it starts a worker; the worker owns it while it runs; the dialog reads it
// again only after joining the worker (the thread start and the join order the accesses). kt4ctl gives
// each adapter's worker a link of its own.
struct UsbLink {
  UsbLink() = default;
  // Closes the adapter if it is still open and wipes the password.
  ~UsbLink();
  UsbLink(const UsbLink&) = delete;
  UsbLink& operator=(const UsbLink&) = delete;

  FT_HANDLE hDevice = 0;       // the open adapter; 0 while the link is closed
  FT_STATUS ftStatus = FT_OK;  // status of the last library call of a fill or an open
  int systemError = 0;         // the system's error behind a failed ftStatus (FT_LastSystemError), else 0
  // The open adapter's device path as the device list names it (/dev/ttyUSB0); empty while closed.
  std::string strDevicePath;
  // The dialog's summary of its last step on the link: 0 none, 1 link or connection failure, 2 the
  // converter refused a line. The window sets it from the exchanges' values; no exchange reads it.
  int nLinkError = 0;
  std::uint32_t nDeviceCount = 0;  // adapters in the last device-info list
  // The last device-info list: nDeviceCount nodes, made anew by every fill (empty when that failed).
  std::vector<FT_DEVICE_LIST_INFO_NODE> pDeviceList;
  // Port settings, applied when the link opens: 9600 bit/s, 8 data bits, one stop bit, no parity until
  // set. Stop bits and parity are the library's codes (FT_STOP_BITS_*, FT_PARITY_*).
  std::uint32_t nBaudRate = 9600;
  std::uint8_t nDataBits = FT_BITS_8;
  std::uint8_t nStopBits = FT_STOP_BITS_1;
  std::uint8_t nParity = FT_PARITY_NONE;
  // The login texts (UTF-8) as the dialog's edits or the command line give them. Only their first 16
  // characters are used.
  std::string strUser;
  std::string strPassword;
  // Where the console stands; kept by the console exchange.
  ConsoleState console = ConsoleState::kUnknown;
};

// A stop asked for from outside the exchange: SIGINT, SIGTERM or SIGHUP caught by a StopSignals scope,
// which kt4ctl holds while it runs a command and KT4Config while its window runs (the window then closes
// its dialogs as their close boxes do, and the USB dialog logs its console out first, with hooks that no
// stop ends). The exchanges look at it between lines and between exchanges, never inside one: a line is
// always written whole, and a stopped exchange shows no message. Process-wide, as signals are: it stops
// every link's worker at its next line boundary.
inline bool UsbStopRequested() {
  return kt4::StopSignals::Received() != 0;
}

// Closes the link if it is open; hDevice is 0 and the console's state unknown afterwards. ftStatus keeps
// the last call's status.
void UsbCloseLink(UsbLink& link);

// ---- Device list and link ---------------------------------------------------------------------------------

// The device list's entry for an adapter: its description, then ", COM " and the number in decimal (the
// number at the end of its device path). The same text, formed again at open time, finds the chosen
// adapter.
std::string UsbEntryText(const FT_DEVICE_LIST_INFO_NODE& node, std::int32_t com_number);

// The fill's exchange with the library, without a window: builds the device-info list into the link's
// nDeviceCount and pDeviceList and gives an entry for each adapter whose ID is kUsbAdapterId, its COM
// number taken from its device path. No adapter is opened: opening a port raises its DTR and RTS lines,
// which resets many boards, and a fill runs at every plug event. An adapter that cannot be opened is
// listed all the same; "Połącz" shows its failure. Returns the entry texts, sorted by their bytes; empty
// when there are none. The link's ftStatus holds the status of the last library call it made.
std::vector<std::string> UsbListDevices(UsbLink& link);

// Every adapter of the converter's ID, told apart: those that opened (their entry text and device path)
// and those that did not (busy, gone, not permitted: their device path). Builds the link's device-info
// list as UsbListDevices does, but opens each adapter of the converter's ID to learn whether it can be
// used (kt4ctl, which is about to open them anyway); `listed` is false when the library gave no list at
// all. One adapter that cannot be opened never hides another.
struct UsbAdapter {
  std::string entry;
  std::string path;
};
struct UsbAdapterSurvey {
  bool listed = false;
  std::vector<UsbAdapter> usable;       // in the library's order
  std::vector<std::string> unopenable;  // device paths
  FT_STATUS last_status = FT_OK;        // of the last library call made
};
UsbAdapterSurvey UsbSurveyAdapters(UsbLink& link);

// The connect worker's open step. Reads the device-info list again into the link's pDeviceList and opens
// the adapter of ID kUsbAdapterId whose entry text (formed from its path, without opening it) equals
// `chosen_entry`, and no other (when `chosen_path` is not empty, the adapter must be at that path too),
// with nBaudRate and nDataBits/nStopBits/nParity applied. FT_OK, or the failure (FT_DEVICE_NOT_FOUND when
// none matched) with the link closed; the link's systemError then holds the system's error behind it.
FT_STATUS UsbOpenSelectedDevice(UsbLink& link, const std::string& chosen_entry,
                                const std::string& chosen_path = {});

// ---- Login texts ------------------------------------------------------------------------------------

// The user-name and password lines as they go out: the texts in Windows-1250, each cut to 16 characters,
// with their line ends.
struct UsbLoginLines {
  std::string user;      // the name, NUL, CR
  std::string password;  // the password, CR
};
enum class UsbLoginProblem {
  kNone,
  kEmpty,      // the user name or the password is empty
  kLineBreak,  // the bytes that would go out hold a CR, LF or NUL: the console would take what follows
               // as a line of its own (a command at its prompt)
};
// Builds the two lines from the texts, and checks the bytes that would go out (after the conversion, so
// that no spelling of a line end in the text can slip through). The lines are set only with kNone.
UsbLoginProblem UsbBuildLoginLines(const std::string& user, const std::string& password,
                                   UsbLoginLines* lines);
// The same check of one login text alone (kNone, kEmpty or kLineBreak), so that a user name can be
// refused before the password is asked for.
UsbLoginProblem UsbCheckLoginText(const std::string& text);
