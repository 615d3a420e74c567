// The USB road to a converter: the list of USB-serial adapters, the serial link to the chosen one and the
// exchange with the converter's command line (probe, login, logout, commands, reboot). Qt-free: the USB
// dialog (usbdlg/) and the command-line tool both build on it.
//
// Every operation returns nothing and reports through the link state below: g_nLinkError (0 none, 1 link
// or connection failure, 2 the converter refused a command) and g_ftStatus (the adapter library's status
// of the last call, compared with FT_OK only). A caller tests g_nLinkError after each step.
//
// The dialog: the operations that act on the window (status text, enabling, message boxes, the log, the
// progress panel) take it as their first argument, a UsbLinkView& that the caller keeps alive for the
// call. Nothing here stores it.
//
// Texts: UTF-8 throughout, except on the wire. The user name and password leave in Windows-1250; the
// converter's bytes are decoded from Windows-1250 wherever they reach the log or a message box. The
// password line is never logged, and the password reaches no message box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/stop_signals.h"
#include "platform/serial/d2xx.h"

// ---- Constants --------------------------------------------------------------------------------------------

// The adapters the program works with: FTDI's vendor id over the product id of the converter's cable.
inline constexpr std::uint32_t kUsbAdapterId = 0x04036009;
// Every reply is read into one buffer of this size; a read asks for all of it.
inline constexpr int kUsbRxBufferSize = 6000;
// The user-name and password edits hold at most this many characters; one Windows-1250 byte each.
inline constexpr std::size_t kUsbMaxLoginChars = 16;

// Controls and menu items that the exchanges enable (numbers of the USB dialog's resources).
inline constexpr int kUsbConnectButton = 1079;
inline constexpr int kUsbDisconnectButton = 1082;
inline constexpr int kUsbRefreshButton = 1076;
inline constexpr int kUsbSaveToFileItem = 32771;
inline constexpr int kUsbLoadFromFileItem = 32772;

// ---- Link state -------------------------------------------------------------------------------------------
//
// One process-wide set, without a lock. It has one user at a time: either the one worker that the dialog
// runs behind its modal progress panel (connect, configuration read or write), or, while no worker runs,
// the dialog's thread (fill, disconnect, reboot, device information). The dialog writes the port settings
// and the login texts before it starts a worker and reads the state again only after joining it; the
// thread start and the join order the accesses.

extern FT_HANDLE g_hDevice;   // the open adapter; 0 while the link is closed
extern FT_STATUS g_ftStatus;  // status of the last library call made through the link state
extern int g_nLinkError;      // 0 none, 1 link or connection failure, 2 the converter refused a command
extern std::uint32_t g_nDeviceCount;  // adapters in the last device-info list
// The last device-info list: g_nDeviceCount nodes, made anew by every fill (empty when that failed).
extern std::vector<FT_DEVICE_LIST_INFO_NODE> g_pDeviceList;
// Port settings, applied when the link opens: 9600 bit/s, 8 data bits, one stop bit, no parity until the
// dialog sets them. Stop bits and parity are the library's codes (FT_STOP_BITS_*, FT_PARITY_*).
extern std::uint32_t g_nBaudRate;
extern std::uint8_t g_nDataBits;
extern std::uint8_t g_nStopBits;
extern std::uint8_t g_nParity;
extern char g_rxBuffer[kUsbRxBufferSize];  // the last reply; zero after its g_nRxCount bytes unless full
extern int g_nRxSize;                      // bytes a read asks for: 6000 (never more than the buffer)
extern std::uint32_t g_nRxCount;           // bytes delivered by the last read
extern std::uint32_t g_nTxCount;           // bytes accepted by the last write call; nothing examines it
// The login texts as the dialog's edits hold them (UTF-8), copied when "Połącz" is pressed. Only their
// first 16 characters are used.
extern std::string g_strUser;
extern std::string g_strPassword;
extern int g_nUserLen;      // bytes of the user name as sent, taken by the connect worker
extern int g_nPasswordLen;  // bytes of the password as sent, taken by the connect worker

// A stop asked for from outside the exchange: a signal that the command-line tool catches (SIGINT,
// SIGTERM, SIGHUP; see StopSignals); never while the window runs. The exchanges look at it between lines
// and between exchanges, never inside one: a line is always written whole, and a stopped exchange shows
// no message.
inline bool UsbStopRequested() {
  return kt4::StopSignals::Received() != 0;
}

// Closes the link if it is open; g_hDevice is 0 afterwards. g_ftStatus keeps the last call's status.
void UsbCloseLink();
// Closes the link and puts every variable back to its value at program start. Tests only.
void ResetLinkStateForTests();

// ---- The dialog, as the link sees it ----------------------------------------------------------------------
//
// Implemented by the USB dialog, and by a recording fake in the tests. Called on the thread that runs the
// exchange, the connect worker included; the dialog carries each call out synchronously on its own thread
// (a message box returns when the user has closed it).
class UsbLinkView {
 public:
  virtual ~UsbLinkView() = default;

  // Puts the string-table text with this number into the status field.
  virtual void SetStatusText(int string_id) = 0;
  // The device list, speed, format, user-name and password controls.
  virtual void EnableConnectionControls(bool enable) = 0;
  // The configuration group's controls, the device-information button and the restart button.
  virtual void EnableConfigControls(bool enable) = 0;
  // kUsbConnectButton, kUsbDisconnectButton or kUsbRefreshButton.
  virtual void EnableButton(int id, bool enable) = 0;
  // kUsbSaveToFileItem or kUsbLoadFromFileItem; disabling also grays the item.
  virtual void EnableMenuItem(int id, bool enable) = 0;
  // Shows or hides every visible control of the dialog, both group boxes included.
  virtual void ShowDialogControls(bool show) = 0;
  // A plain message box with an OK button and the application's title; returns once it is closed.
  virtual void MessageBox(const std::string& text) = 0;
  // Ends the progress panel's run that the current worker belongs to (also when the panel is not on
  // screen yet). Called once per connection attempt.
  virtual void EndProgress() = 0;
  // The hidden status log of the console lines exchanged.
  virtual void AddLogLine(const std::string& text) = 0;
  virtual void ClearLog() = 0;
  // The device list: replaced by `entries` (its list keeps them sorted) with entry 0 selected.
  virtual void SetDeviceList(const std::vector<std::string>& entries) = 0;
  // The device list's current text (the selected entry, or what was typed over it), its number of
  // entries, and one entry's text.
  virtual std::string DeviceListText() = 0;
  virtual int DeviceListCount() = 0;
  virtual std::string DeviceListEntry(int index) = 0;
  // The device path that the chosen adapter must also have, empty for none: two adapters may give the
  // same entry text, and the command-line tool's --port names a path. The dialog chooses by text alone.
  virtual std::string DeviceListPath() { return {}; }
};

// ---- Dialog states ----------------------------------------------------------------------------------------

// What going to the disconnected state does to the configuration controls and the file menu. A path that
// ends before a login changes neither; the restart and a failed device-information query disable the
// controls but leave the menu; the other paths taken after a login disable both.
enum class ConfigOnDisconnect { kUnchanged, kDisable, kDisableWithMenu };

// Status "Rozłączony", connection controls enabled, "Połącz" and "Odśwież listę urządzeń" enabled,
// "Rozłącz" disabled; then the configuration controls and the menu as `config` says. The link is not
// touched: the caller closes it where its path says so.
void EnterDisconnectedState(UsbLinkView& view, ConfigOnDisconnect config);
// Status "Rozłączony", connection controls, "Połącz" and "Odśwież listę urządzeń" disabled, "Rozłącz"
// enabled, configuration controls disabled, file menu grayed.
void EnterConnectingState(UsbLinkView& view);
// Status "Połączony", connection controls, "Połącz" and "Odśwież listę urządzeń" disabled, "Rozłącz",
// the configuration controls and the file menu enabled.
void EnterConnectedState(UsbLinkView& view);
// Message 9 ("Błąd połączenia. ..."), then g_nLinkError = 1. Nothing else: the callers close the link.
void ShowConnectionError(UsbLinkView& view);
// The end of every path on which the link failed: the disconnected state as `config` says, the link
// closed, then message 9 (g_nLinkError 1).
void UsbEndAfterLinkFailure(UsbLinkView& view, ConfigOnDisconnect config);

// ---- Device list and link ---------------------------------------------------------------------------------

// The device list's entry for an adapter: its description, then ", COM " and the number in decimal.
// The same text, formed again at open time, finds the chosen adapter.
std::string UsbEntryText(const FT_DEVICE_LIST_INFO_NODE& node, std::int32_t com_number);

// The fill's exchange with the library, without a window: builds the device-info list into
// g_nDeviceCount and g_pDeviceList, and opens each adapter whose ID is kUsbAdapterId for its COM number,
// closing it again (other adapters are never opened: opening a port raises its DTR and RTS lines, which
// resets many boards). Returns the entry texts, sorted by their bytes; empty when none is usable.
// g_ftStatus holds the status of the last library call it made.
std::vector<std::string> UsbListDevices();

// Every adapter of the converter's ID, told apart: those that opened (their entry text and device path)
// and those that did not (busy, gone, not permitted: their device path). The same exchange with the
// library as UsbListDevices, which is built on it; `listed` is false when the library gave no list at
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
UsbAdapterSurvey UsbSurveyAdapters();

// The whole fill, for the dialog's start and its "Odśwież listę urządzeń": UsbListDevices into the
// device list. With entries, "Połącz" enabled; with none, the only entry "Brak podłączonych urządzeń",
// "Połącz" disabled and g_nLinkError = 1. In both cases "Rozłącz" disabled and the connection controls
// enabled. Then message 9 (ShowConnectionError) when the last library call failed. The caller resets
// g_nLinkError first where its handler says so; the port settings are not read here.
void UsbFillDeviceList(UsbLinkView& view);

// The connect worker's open step. Reads the device-info list again into g_pDeviceList, opens the
// adapters whose ID is kUsbAdapterId in turn, and keeps the one whose entry text equals the device list's
// current text (when the view's DeviceListPath names a path, only the adapter at that path is opened at
// all), with g_nBaudRate and g_nDataBits/g_nStopBits/g_nParity applied; g_nLinkError is then
// untouched. When none matches, or the matching one refuses its speed or format: g_nLinkError = 1, link
// closed, message 9 once, EndProgress.
void UsbOpenSelectedDevice(UsbLinkView& view);

// ---- The connection attempt -------------------------------------------------------------------------------

// The connect worker's body, on a worker thread the dialog starts when "Połącz" is pressed (after copying
// the port settings and the login texts into the link state) and joins after the progress panel's run has
// returned. Opens the chosen adapter, purges it and runs UsbConnectConsole. Every path ends the progress
// panel exactly once; g_nLinkError is 0 afterwards only when the login succeeded, and the link is then
// open and the dialog in the connected state. A few calls follow EndProgress (the disconnected state
// after a failed open, the last log line after a login), so the dialog serves the worker's calls until
// it has joined it.
void ConnectThreadProc(UsbLinkView& view);

// The console part of a connection attempt, on an open link: checks the login texts (UsbBuildLoginLines:
// an empty one gives message 18, a line end or NUL its own message, and nothing is written), probes the
// console, logs out a console left logged in, logs in. Ends the progress panel on every path; a stop
// request ends it between these steps, link closed, without a message.
void UsbConnectConsole(UsbLinkView& view);

// Up to six probes (a zero byte and a carriage return) with a 1000 ms read each; sets the link's read and
// write timeouts to 1000 ms first. True when a reply shows the prompt "#>" (logged in); false with
// g_nLinkError 0 when it says "Login incorrect" (at the login stage). False with g_nLinkError 1 when a
// write or read failed (link closed) or six replies held neither word (link left open).
bool UsbProbePrompt(UsbLinkView& view);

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

// Whether a reply shows the console waiting at its prompt: its text ends with "#>" and optional blanks
// (spaces, tabs, line ends), and it holds no "Login incorrect". Whatever comes before (a banner, the
// echo of the password) does not matter.
bool UsbReplyShowsPrompt(std::string_view reply);

// Up to six attempts, 100 ms apart, each the user name and the password. A reply that shows the console
// at its prompt (UsbReplyShowsPrompt) is a success, whichever line it answers. Credentials are never
// typed at a prompt: after a reply that holds "#>" without showing the prompt at its end, the next
// attempt sends an empty line first and goes on with the user name only when that does not show the
// prompt. Success: g_nLinkError 0, connected state, message "Połączony", EndProgress. Otherwise
// g_nLinkError 1, disconnected state, link closed (a console last seen at its prompt gets one "exit"
// first), message 9 when the last library call failed or "Błędna nazwa użytkownika bądź hasło" when not,
// EndProgress. A stop request (UsbStopRequested) ends it the same way between attempts, without a message.
// The password never reaches the log: the reply to it is logged with its echo masked.
void UsbLogin(UsbLinkView& view);

// The logout of the connect worker: "exit" until the reply holds "login", at most six times. Logged out:
// disconnected state with the configuration controls and menu disabled, link left open for the login.
// Six attempts whose last library call failed: disconnected state, link closed, message 9, EndProgress,
// and the result true ("the attempt has ended"). Otherwise (no "login" without a failure, or g_ftStatus
// already non-zero so that nothing is sent) false and nothing changes.
bool UsbLogout(UsbLinkView& view);

// ---- Exchanges on the dialog's thread ---------------------------------------------------------------------

// The disconnect ("Rozłącz"): the logout exchange of UsbLogout. Logged out: disconnected state with the
// configuration controls and menu disabled, link closed. Six attempts whose last library call failed:
// the same, then message 9. No "login" without a failure, or g_ftStatus already non-zero: nothing changes.
void UsbDisconnect(UsbLinkView& view);

// The dialog closes while the link is open: one "exit" and one read of its reply (the read timeout bounds
// it), so that no console is left at its prompt, then the link closed. Nothing is sent on a closed link.
void UsbLogoutAndClose(UsbLinkView& view);

// Sends "boot action=r" one byte per write and reads the reply: g_nLinkError 1 when a write or the read
// failed, the read brought nothing, or the reply's first 170 bytes hold "Error"; else 0. The caller closes
// the link and shows message 9 for 1.
void UsbReboot(UsbLinkView& view);

// Sends one command line (its bytes, line feed included) one byte per write and reads the reply.
// g_nLinkError: 1 when a write or the read failed or the read brought nothing; 2 when bytes 20 to 189 of
// the reply hold "error" (its line, from "error" on, is shown in a message box); else 0.
void UsbSendCommand(UsbLinkView& view, std::string_view line);

// Sets the 6000 bytes of g_rxBuffer to zero.
void UsbClearRxBuffer();

// ---- Building blocks of the exchanges ---------------------------------------------------------------------
//
// For the configuration read and write and the device-information queries, which send their own
// commands the same way.

// Writes `bytes` to `handle` one byte per write call, every byte in turn whatever the earlier calls gave.
// Returns FT_OK when every call succeeded, else the status of the first failed call; *tx_count (may be
// null) is the last call's count. Touches no link state.
FT_STATUS UsbWriteBytewise(FT_HANDLE handle, std::string_view bytes, std::uint32_t* tx_count);
// UsbWriteBytewise on g_hDevice: its result into g_ftStatus, the count into g_nTxCount; true when every
// byte went out.
bool UsbWriteLine(std::string_view line);
// Clears g_rxBuffer and reads one reply into it: g_nRxSize bytes asked for, the read timeout of the link
// (1000 ms) deciding when it ends. Status into g_ftStatus, count into g_nRxCount; true on FT_OK (a reply
// of no bytes is still a successful read).
bool UsbReadReply();
// Empties the adapter's receive queue, so that an unread tail of an earlier reply is not taken as the next
// one. Its status is not examined and not stored.
void UsbPurgeReceiveQueue();
// The last reply as text: the bytes from `offset`, at most `length`, never beyond the g_nRxCount bytes
// delivered, and ending before the first zero byte. What the exchanges search (substrings, case-sensitive)
// and log.
std::string_view UsbReplyText(std::size_t offset = 0, std::size_t length = std::string_view::npos);
