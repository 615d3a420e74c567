// "Konfiguracja poprzez USB": the dialog of the USB road. The user picks an adapter and its serial
// parameters, logs in to the converter's command line, reads and writes its settings, keeps them in a
// file, views device information, restarts the converter and logs out.
//
// The dialog does user-interface work only: the console exchange (usb/console_exchange.h) does the
// talking and returns a value, which the dialog turns into its texts, message boxes and state. Every
// control's enabled state follows from the dialog's state in one place (UpdateControls).
//
// Keys: Enter presses a focused push button and nothing else, so that an Enter meant to finish a field
// never restarts the converter ("Uruchom ponownie KT4" stays the default button all the same); Escape
// closes the dialog as "Zamknij okno" and the close box do (an Escape that closes an open menu closes
// only the menu). The restart asks first when the configuration fields hold values that the converter
// was not given.
//
// Threads: the handlers run on the dialog's thread. "Połącz", "Pobierz konfigurację" and "Zapisz
// konfigurację" each start one worker and run the shared progress panel over the dialog until the worker
// closes it; the dialog's controls are hidden meanwhile and the panel refuses the user. A worker touches
// no control: it runs its exchange on the dialog's link (m_link), which it alone uses while it runs, puts
// the value into the member its handler reads after joining it, and hands its console traffic to the log
// buffer (m_pendingLog, under its mutex).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/adapter_monitor.h"
#include "platform/sync/worker.h"
#include "platform/ui/dialog.h"
#include "usb/config.h"
#include "usb/config_check.h"
#include "usb/config_file.h"
#include "usb/console_exchange.h"
#include "usb/usb_link.h"
#include "usbdlg/device_info_dialog.h"

class CWLan : public kt4::ui::Dialog {
 public:
  // Constructed without a parent: the running main window owns it.
  CWLan();
  ~CWLan() override;

  // The states of the dialog; every control's enabled state follows from the one it is in.
  enum class State {
    kDisconnected,
    kConnecting,  // the connect worker runs
    kConnected,
    kWorking,  // connected, and the configuration read or write runs
  };
  State state() const { return m_state; }

  // The dialog's one link to a converter: its members keep the link state's names (m_link.hDevice,
  // m_link.nLinkError, ...). Owned by the worker that runs, else by the dialog's thread.
  UsbLink m_link;
  // The threads of the last connect, configuration-read and configuration-write workers.
  kt4::sync::Worker m_pConnectThread;
  kt4::sync::Worker m_pGetConfigThread;
  kt4::sync::Worker m_pSaveConfigThread;
  // The device information dialog, built with this dialog.
  CInfo m_dlgInfo;

  // Operations of the dialog, on its thread.
  void UpdateControls();
  void ShowDialogControls(bool show);
  void SetStatusText(int string_id);
  void ShowConnectionError();
  void FillOptionCombos();
  void FillDeviceList();
  void ReadPortSettings();
  // Adapters came or went (the monitor's descriptor is readable): the device list is built anew, now if
  // the dialog is idle and disconnected, else once it is.
  void OnAdapterEvents();

  // The message box for a save or load of the configuration file that failed: the failure's cause, and
  // on a line of its own whether a file written over in place got its earlier contents back.
  static std::string FileFailureMessage(const kt4::usb::FileResult& result);

  // The workers' bodies: each runs its exchange on m_link into its result member and ends the progress
  // panel.
  void ConnectThreadProc();
  void GetConfigThreadProc();
  void SaveConfigThreadProc();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  // Button 1 "Uruchom ponownie KT4": the restart, after a question when the fields hold values that were
  // not written ("Nie", the default, keeps the link and the fields).
  void OnOK() override;
  // "Zamknij okno" and the close box: the dialog ends (OnDestroy logs the console out).
  void OnCancel() override;
  // However the dialog ends, the console is logged out and the link does not stay open behind it.
  void OnDestroy() override;

 private:
  void OnRefreshList();
  void OnConnect();
  void OnDisconnect();
  void OnDeviceInfo();
  void OnGetConfig();
  void OnSaveConfig();
  bool CheckBeforeWrite();
  void NoteWritten(const kt4::usb::WriteResult& result);
  void EndWrite(const kt4::usb::WriteResult& result);
  void OnSelchangeDhcp();
  void OnSaveToFile();
  void OnLoadFromFile();
  // "Wczytaj konfigurację sprzed ostatniego zapisu": the configuration that the newest write through the
  // adapter replaced, from the journal of changes, into the fields as a loaded file goes there; it
  // reaches the converter only with "Zapisz konfigurację". A message instead when there is none.
  void OnLoadBeforeWrite();
  // A loaded configuration into the configuration group: the addresses' texts and the lists' entries;
  // a list whose entry is -1 shows the file's text for it, when a file is given, with no entry selected.
  void ShowLoaded(const kt4::usb::ConfigSelection& selection, const kt4::usb::ConfigFileLines* file);

  // Marks a handler of the dialog under way (counted: its message boxes and progress panel run nested
  // loops, in which more events arrive). The device list is never rebuilt under one; a rebuild that was
  // held back is done when the last one ends.
  class Busy {
   public:
    explicit Busy(CWLan& dialog) : dialog_(dialog) { ++dialog_.m_busy; }
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    CWLan& dialog_;
  };
  // A handler for the message map that runs under Busy.
  std::function<void()> Guarded(void (CWLan::*handler)());
  // The fill, then the entry whose text is `wanted` selected if there is one (else entry 0 stays).
  void FillDeviceListKeeping(const std::string& wanted);
  // Rebuilds the device list after adapter events, if any are waiting and nothing holds the list: no
  // handler under way and no open link (the list then names the connected adapter).
  void RefreshAfterAdapterEvents();
  // The choices of the last "Połącz" (adapter, speed, format, user name; never the password) into the
  // settings file, and back into the controls when the dialog opens.
  void RememberChoices();
  void RestoreChoices();

  // The hooks of an exchange on the dialog's link: its traffic to the log buffer, and a stop when the
  // program is asked to end (SIGTERM, SIGHUP).
  kt4::usb::ConsoleHooks Hooks();
  // Moves what the exchanges logged into the hidden log list; the dialog's thread.
  void FlushLog();
  void AddLogLine(const std::string& text);
  void ClearLog();
  // A message box with the application's title, unless the program is being ended.
  void MessageBox(const std::string& text);

  // Hides the controls, starts `body` on `worker` and runs the progress panel until the worker closes it,
  // then joins the worker. A worker that cannot be started runs no panel: "Błąd wewnętrzny programu !"
  // is shown. False in that case.
  bool RunWorker(kt4::sync::Worker& worker, std::function<void()> body);
  // Ends the progress panel's run of the current worker.
  void EndProgress();
  // The link is gone or of no use: closed, the disconnected state; the file menu grayed unless
  // `keep_menu`.
  void Disconnected(bool keep_menu);
  // The message for a link that failed: message 9, what stands behind it and its cure, and the
  // half-typed line's warning where it applies.
  void ShowLinkFailure(const kt4::usb::LinkFailure& failure);
  // The message for a connection attempt that failed on the port or at the probe (message 9 and why).
  void ShowConnectFailure(const kt4::usb::ConnectResult& result);
  // The text that names a failure's cause and cure (empty when nothing can be said), and message 9 with
  // it below.
  std::string CauseText(kt4::usb::FailureCause cause, int system_error);
  void ShowConnectionError(const std::string& cause);
  // The values of a read into the configuration group: a setting not read leaves its control empty.
  void ShowRead(const kt4::usb::ConfigRead& read);
  // What the configuration group shows, as the write takes it.
  kt4::usb::ConfigSelection ShownSelection();
  // The settings whose fields show what the converter was not given: they differ from what the last read
  // showed or a write confirmed since (a loaded file's values too, until they are written). The addresses
  // count only while DHCP is not "On", as a write leaves them out then.
  std::vector<kt4::usb::Setting> UnwrittenSettings();
  // The settings for which `which` holds have `values`' values in the converter now.
  void NoteConverterHolds(const kt4::usb::ConfigSelection& values,
                          const std::function<bool(kt4::usb::Setting)>& which);
  // The label of a setting's control, as the dialog shows it.
  std::string SettingLabel(kt4::usb::Setting setting);
  // One line of a message about a problem of a setting.
  std::string ProblemLine(const kt4::usb::ConfigProblem& problem);
  // After a write that did not reach the converter whole: what it holds now, setting by setting.
  void ShowWriteOutcome(const kt4::usb::WriteResult& result);

  // The controls, bound to each new window of the dialog by DoDataExchange; the dialog's thread only.
  kt4::ui::ComboBox m_cbDevice;
  kt4::ui::ComboBox m_cbBaud;
  kt4::ui::ComboBox m_cbFormat;
  kt4::ui::Edit m_edUser;
  kt4::ui::Edit m_edPassword;
  kt4::ui::Control m_stStatus;
  kt4::ui::IpAddressControl m_ipAddress;
  kt4::ui::IpAddressControl m_ipMask;
  kt4::ui::IpAddressControl m_ipGateway;
  kt4::ui::ComboBox m_cbDhcp;
  kt4::ui::ComboBox m_cbSpeed;
  kt4::ui::ComboBox m_cbProfile;
  kt4::ui::ListBox m_lbLog;

  // The dialog's thread only: its state, whether the device list names an adapter, and the file menu's
  // state while disconnected (a restart leaves it as it was).
  State m_state = State::kDisconnected;
  bool m_adaptersListed = false;
  bool m_fileMenu = false;

  // A worker's input, set before it starts, and its value, read after it has been joined.
  std::string m_chosenEntry;
  kt4::usb::ConfigSelection m_selection;
  kt4::usb::ConnectResult m_connectResult;
  kt4::usb::ConfigRead m_readResult;
  kt4::usb::WriteResult m_writeResult;
  // The dialog's thread only: the configuration as the converter holds it, as far as the dialog knows
  // (the last read, and every setting a write confirmed since), by setting (kSettings' order), each
  // value as ValueOf gives it.
  std::array<std::string, 6> m_converterHolds;
  // The same as values, for the journal's record of a write: each setting as the last read found it or a
  // write confirmed it since; an empty text or -1 where it is not known (not read, or a write that may
  // have left part of it).
  kt4::usb::ConfigSelection m_knownHeld;
  // The device path of the adapter that the dialog last connected to: its writes are recorded with it,
  // and the journal's newest write through it is what the file menu loads back.
  std::string m_adapterPath;
  // The progress panel's run that the current worker belongs to.
  kt4::ui::RunToken m_progressRun = 0;

  // Console traffic waiting for the log list: written by the exchanges (workers included), moved into
  // the list by the dialog's thread.
  std::mutex m_logMutex;
  std::vector<std::string> m_pendingLog;

  // The dialog's thread only: the adapter monitor of the open window (none without udev), whether events
  // wait for a rebuild of the device list, the handlers under way (Busy), and the adapter that the last
  // run connected to, selected when it is listed and nothing else is chosen.
  std::unique_ptr<kt4::serial::AdapterMonitor> m_adapterMonitor;
  bool m_adaptersChanged = false;
  int m_busy = 0;
  std::string m_rememberedAdapter;
};
