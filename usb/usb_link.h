// The USB road to a converter: the list of USB-serial adapters, the serial link to the chosen one and the
// exchange with the converter's command line (probe, login, logout, commands, reboot). Qt-free: the USB
// dialog (usbdlg/) and the command-line tool both build on it.
//
// Every exchange works on one link (UsbLink below) and reports through it: nLinkError (0 none, 1 link or
// connection failure, 2 the converter refused a command) and ftStatus (the adapter library's status of
// the last call, compared with FT_OK only). A caller tests nLinkError after each step. Links share
// nothing: the dialog has one, kt4ctl one per adapter, and one link's failure never touches another.
//
// The dialog: the operations that act on the window (status text, enabling, message boxes, the log, the
// progress panel) take it as an argument, a UsbLinkView& that the caller keeps alive for the call.
// Nothing here stores it.
//
// Waiting: a reply is complete when the console's prompt ends what has arrived ("#> " after a command;
// "login: ", "password: " or "#> " in the login stage), and every read returns as soon as that is so.
// The read timeout of 1000 ms, and a pause that used to come before a read, are deadlines: a read of a
// console that never shows its prompt (a silent one, the restart's reply) lasts until them.
//
// Texts: UTF-8 throughout, except on the wire. The user name and password leave in Windows-1250; the
// converter's bytes are decoded from Windows-1250 wherever they reach the log or a message box. The
// password line is never logged, and the password reaches no message box.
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

// ---- The link -------------------------------------------------------------------------------------------
//
// One adapter's link: the open handle, the port settings it opens with, the device-info list it chose
// from, the receive buffer and its count, the error state and the login texts. The members keep the names
// of the original program's process-wide link state (g_hDevice becomes hDevice, g_nLinkError nLinkError,
// ...), so that each exchange still reads as that program's does.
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

  FT_HANDLE hDevice = 0;           // the open adapter; 0 while the link is closed
  FT_STATUS ftStatus = FT_OK;      // status of the last library call made through the link
  int nLinkError = 0;              // 0 none, 1 link or connection failure, 2 the converter refused a command
  std::uint32_t nDeviceCount = 0;  // adapters in the last device-info list
  // The last device-info list: nDeviceCount nodes, made anew by every fill (empty when that failed).
  std::vector<FT_DEVICE_LIST_INFO_NODE> pDeviceList;
  // Port settings, applied when the link opens: 9600 bit/s, 8 data bits, one stop bit, no parity until
  // set. Stop bits and parity are the library's codes (FT_STOP_BITS_*, FT_PARITY_*).
  std::uint32_t nBaudRate = 9600;
  std::uint8_t nDataBits = FT_BITS_8;
  std::uint8_t nStopBits = FT_STOP_BITS_1;
  std::uint8_t nParity = FT_PARITY_NONE;
  char rxBuffer[kUsbRxBufferSize] = {};  // the last reply; zero after its nRxCount bytes unless full
  int nRxSize = kUsbRxBufferSize;        // bytes a read asks for: 6000 (never more than the buffer)
  std::uint32_t nRxCount = 0;            // bytes delivered by the last read
  std::uint32_t nTxCount = 0;            // bytes accepted by the last write call; nothing examines it
  // The login texts (UTF-8) as the dialog's edits or the command line give them. Only their first 16
  // characters are used.
  std::string strUser;
  std::string strPassword;
  // The last reply ended at one of the console's prompts: the console is waiting for a line, so a pause
  // meant to let it get ready is not needed.
  bool atPrompt = false;
};

// A stop asked for from outside the exchange: a signal that the command-line tool catches (SIGINT,
// SIGTERM, SIGHUP; see StopSignals); never while the window runs. The exchanges look at it between lines
// and between exchanges, never inside one: a line is always written whole, and a stopped exchange shows
// no message. Process-wide, as signals are: it stops every link's worker at its next line boundary.
inline bool UsbStopRequested() {
  return kt4::StopSignals::Received() != 0;
}

// Closes the link if it is open; hDevice is 0 afterwards. ftStatus keeps the last call's status.
void UsbCloseLink(UsbLink& link);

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
// Message 9 ("Błąd połączenia. ..."), then the link's nLinkError = 1. Nothing else: the callers close
// the link.
void ShowConnectionError(UsbLink& link, UsbLinkView& view);
// The end of every path on which the link failed: the disconnected state as `config` says, the link
// closed, then message 9 (nLinkError 1).
void UsbEndAfterLinkFailure(UsbLink& link, UsbLinkView& view, ConfigOnDisconnect config);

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

// The whole fill, for the dialog's start and its "Odśwież listę urządzeń": UsbListDevices into the
// device list. With entries, "Połącz" enabled; with none, the only entry "Brak podłączonych urządzeń",
// "Połącz" disabled and nLinkError = 1. In both cases "Rozłącz" disabled and the connection controls
// enabled. Then message 9 (ShowConnectionError) when the last library call failed. The caller resets
// nLinkError first where its handler says so; the port settings are not read here.
void UsbFillDeviceList(UsbLink& link, UsbLinkView& view);

// The connect worker's open step. Reads the device-info list again into the link's pDeviceList and opens
// the adapter of ID kUsbAdapterId whose entry text (formed from its path, without opening it) equals the
// device list's current text, and no other (when the view's DeviceListPath names a path, the adapter must
// be at that path too); with nBaudRate and nDataBits/nStopBits/nParity applied, nLinkError is untouched.
// When none matches, the matching one cannot be opened (busy, gone, not permitted) or refuses its speed
// or format: nLinkError = 1, link closed, message 9 once, EndProgress.
void UsbOpenSelectedDevice(UsbLink& link, UsbLinkView& view);

// ---- The connection attempt -------------------------------------------------------------------------------

// The connect worker's body, on a worker thread the dialog starts when "Połącz" is pressed (after copying
// the port settings and the login texts into the link) and joins after the progress panel's run has
// returned. Opens the chosen adapter, purges it and runs UsbConnectConsole. Every path ends the progress
// panel exactly once; nLinkError is 0 afterwards only when the login succeeded, and the link is then open
// and the dialog in the connected state. A few calls follow EndProgress (the disconnected state after a
// failed open, the last log line after a login), so the dialog serves the worker's calls until it has
// joined it.
void ConnectThreadProc(UsbLink& link, UsbLinkView& view);

// The console part of a connection attempt, on an open link: checks the login texts (UsbBuildLoginLines:
// an empty one gives message 18, a line end or NUL its own message, and nothing is written), probes the
// console, logs out a console left logged in, logs in. Ends the progress panel on every path; a stop
// request ends it between these steps, link closed, without a message.
void UsbConnectConsole(UsbLink& link, UsbLinkView& view);

// Up to six probes (a zero byte and a carriage return), each read until the console's prompt or for
// 1000 ms; sets the link's read and write timeouts to 1000 ms first. True when a reply shows the prompt
// "#>" (logged in); false with nLinkError 0 when it says "Login incorrect" (at the login stage). False
// with nLinkError 1 when a write or read failed (link closed) or six replies held neither word (link
// left open).
bool UsbProbePrompt(UsbLink& link, UsbLinkView& view);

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

// Whether a reply shows the console waiting at its prompt: its text ends with "#>" and optional blanks
// (spaces, tabs, line ends), and it holds no "Login incorrect". Whatever comes before (a banner, the
// echo of the password) does not matter.
bool UsbReplyShowsPrompt(std::string_view reply);

// Where the console stands when the login begins: at its login stage (the probe said "Login incorrect",
// or a logout was confirmed), or maybe at its prompt (the probe saw "#>" and no "exit" brought "login").
enum class UsbLoginStart { kLoginStage, kMaybeAtPrompt };

// Up to six attempts, each the user name and the password, with a pause of 100 ms before an attempt
// unless the last reply ended at one of the console's prompts. A reply that shows the console at its
// prompt (UsbReplyShowsPrompt) is a success, whichever line it answers. Credentials are never typed at a
// prompt: after a reply that holds "#>" without showing the prompt at its end, and from the start with
// kMaybeAtPrompt, the next attempt sends an empty line first and goes on with the user name only when
// that does not show the prompt. Success:
// nLinkError 0, connected state, message "Połączony", EndProgress. Otherwise nLinkError 1, disconnected
// state, link closed (a console last seen at its prompt gets one "exit" first), message 9 when the last
// library call failed or "Błędna nazwa użytkownika bądź hasło" when not, EndProgress. A stop request
// (UsbStopRequested) ends it the same way between attempts, without a message. The password never
// reaches the log: the reply to it is logged with its echo masked.
void UsbLogin(UsbLink& link, UsbLinkView& view, UsbLoginStart start = UsbLoginStart::kLoginStage);

// What the logout exchange ("exit" until the reply holds "login", at most six times) came to.
enum class UsbLogoutResult {
  kSkipped,    // an earlier library call had failed (ftStatus non-zero): nothing sent
  kLoggedOut,  // a reply held "login": the only confirmed logout
  kFailed,     // no "login" in six attempts, and the last library call failed
  kNoAnswer,   // no "login" in six attempts, without a failure
};

// The logout of the connect worker. kLoggedOut: disconnected state with the configuration controls and
// menu disabled, link left open for the login. kFailed: disconnected state, link closed, message 9,
// EndProgress: the attempt has ended. kSkipped and kNoAnswer: nothing changes.
UsbLogoutResult UsbLogout(UsbLink& link, UsbLinkView& view);

// ---- Exchanges on the dialog's thread ---------------------------------------------------------------------

// The disconnect ("Rozłącz"): the logout exchange of UsbLogout. kLoggedOut: disconnected state with the
// configuration controls and menu disabled, link closed. kFailed: the same, then message 9. kSkipped and
// kNoAnswer: nothing changes.
UsbLogoutResult UsbDisconnect(UsbLink& link, UsbLinkView& view);

// The dialog closes while the link is open: one "exit" and one read of its reply (until the login
// prompt, at most the read timeout), so that no console is left at its prompt, then the link closed.
// Nothing is sent on a closed link.
void UsbLogoutAndClose(UsbLink& link, UsbLinkView& view);

// Sends "boot action=r" one byte per write and reads the reply (a restarting converter shows no prompt,
// so the read lasts its 1000 ms): nLinkError 1 when a write or the read failed, the read brought
// nothing, or the reply's first 170 bytes hold "Error"; else 0. The caller closes the link and shows
// message 9 for 1.
void UsbReboot(UsbLink& link, UsbLinkView& view);

// Sends one command line (its bytes, line feed included) one byte per write and reads the reply until
// the prompt. nLinkError: 1 when a write or the read failed or the read brought nothing; 2 when bytes 20
// to 189 of the reply hold "error" (its line, from "error" on, is shown in a message box); else 0.
void UsbSendCommand(UsbLink& link, UsbLinkView& view, std::string_view line);

// Sets the 6000 bytes of the link's rxBuffer to zero.
void UsbClearRxBuffer(UsbLink& link);

// ---- Building blocks of the exchanges ---------------------------------------------------------------------
//
// For the configuration read and write and the device-information queries, which send their own
// commands the same way.

// What ends a reply: the command prompt ("#> ", after a command), or any prompt of the login stage
// ("login: ", "password: ", or "#> " once logged in).
enum class UsbReplyEnd { kCommandPrompt, kLoginStage };
// The texts of each; the blank after the prompt belongs to it, so that it never arrives as the first
// byte of the next reply.
std::span<const std::string_view> UsbReplyEnds(UsbReplyEnd end);

// The read timeout that the probe sets and every read of the console counts with.
inline constexpr std::uint32_t kUsbReadTimeoutMs = 1000;

// Writes `bytes` to `handle` one byte per write call, every byte in turn whatever the earlier calls gave.
// Returns FT_OK when every call succeeded, else the status of the first failed call; *tx_count (may be
// null) is the last call's count. Touches no link.
FT_STATUS UsbWriteBytewise(FT_HANDLE handle, std::string_view bytes, std::uint32_t* tx_count);
// UsbWriteBytewise on the link's adapter: its result into ftStatus, the count into nTxCount; true when
// every byte went out.
bool UsbWriteLine(UsbLink& link, std::string_view line);
// Clears rxBuffer and reads one reply into it: nRxSize bytes asked for; the read ends when what has
// arrived ends with one of `end`'s prompts, or when the link's read timeout (1000 ms) has run out. Status
// into ftStatus, count into nRxCount, whether it ended at a prompt into atPrompt; true on FT_OK (a reply of
// no bytes is still a successful read).
bool UsbReadReply(UsbLink& link, UsbReplyEnd end);
// Empties the adapter's receive queue, so that an unread tail of an earlier reply is not taken as the next
// one. Its status is not examined and not stored.
void UsbPurgeReceiveQueue(UsbLink& link);
// The last reply as text: the bytes from `offset`, at most `length`, never beyond the nRxCount bytes
// delivered, and ending before the first zero byte. What the exchanges search (substrings, case-sensitive)
// and log.
std::string_view UsbReplyText(const UsbLink& link, std::size_t offset = 0,
                              std::size_t length = std::string_view::npos);
