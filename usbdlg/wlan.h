// "Konfiguracja poprzez USB": the dialog of the USB road. The user picks an adapter and its serial
// parameters, logs in to the converter's command line, reads and writes its settings, keeps them in a
// file, views device information, restarts the converter and logs out.
//
// Threads: the handlers run on the dialog's thread. "Połącz", "Pobierz konfigurację" and "Zapisz
// konfigurację" each start one worker and run the shared progress panel over the dialog until the worker
// closes it; the dialog's controls are hidden meanwhile and the panel refuses the user, so only the worker
// uses the dialog's link (m_link) while it runs. Workers reach the controls through the process-wide
// control objects (their calls are carried out by the dialog's thread) and the dialog through its
// UsbLinkView side.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/serial/adapter_monitor.h"
#include "platform/sync/worker.h"
#include "platform/ui/dialog.h"
#include "usb/config.h"
#include "usb/config_check.h"
#include "usb/config_exchange.h"
#include "usb/usb_link.h"
#include "usbdlg/info.h"

class CWLan : public kt4::ui::Dialog, public UsbLinkView {
 public:
  // Constructed without a parent: the running main window owns it.
  CWLan();
  ~CWLan() override;

  // The dialog's one link to a converter: its members keep the link state's names (m_link.hDevice,
  // m_link.nLinkError, m_link.rxBuffer, ...). Owned by the worker that runs, else by the dialog's thread.
  UsbLink m_link;
  // The threads of the last connect, configuration-read and configuration-write workers.
  kt4::sync::Worker m_pConnectThread;
  kt4::sync::Worker m_pGetConfigThread;
  kt4::sync::Worker m_pSaveConfigThread;
  // The device information dialog, built with this dialog.
  CInfo m_dlgInfo;

  // Operations of the dialog, callable from its thread and from its workers.
  void EnableConnectionControls(bool enable) override;
  void EnableConfigControls(bool enable) override;
  void ShowDialogControls(bool show) override;
  void SetStatusText(int string_id) override;
  void FillOptionCombos();
  void FillDeviceList();
  void ReadPortSettings();
  // Adapters came or went (the monitor's descriptor is readable): the device list is built anew, now if
  // the dialog is idle and disconnected, else once it is.
  void OnAdapterEvents();

  // The dialog as the link sees it.
  void EnableButton(int id, bool enable) override;
  void EnableMenuItem(int id, bool enable) override;
  void MessageBox(const std::string& text) override;
  void EndProgress() override;
  void AddLogLine(const std::string& text) override;
  void ClearLog() override;
  void SetDeviceList(const std::vector<std::string>& entries) override;
  std::string DeviceListText() override;
  int DeviceListCount() override;
  std::string DeviceListEntry(int index) override;

  // The configuration read's and the write's worker bodies, on the worker that the handlers start. The
  // write sends m_selection, what the handler checked.
  void GetConfigThreadProc();
  void SaveConfigThreadProc();

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  // Button 1 "Uruchom ponownie KT4" (also Enter): the restart.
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
  void OnSelchangeDhcp();
  void OnSaveToFile();
  void OnLoadFromFile();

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

  // Hides the controls, starts `body` on `worker` and runs the progress panel until the worker closes it,
  // then joins the worker. A worker that cannot be started runs no panel: the controls come back and
  // "Błąd wewnętrzny programu !" is shown. False in that case.
  bool RunWorker(kt4::sync::Worker& worker, std::function<void()> body);
  // Enables the three address fields for DHCP "Off", disables them for "On"; anything else leaves them.
  void ApplyDhcpChoice(int entry);
  // After a failed read or write: the file commands grayed and the configuration controls disabled.
  void DisableAfterLinkFailure();
  // What the configuration group shows, as the write takes it.
  kt4::usb::ConfigSelection ShownSelection();
  // The label of a setting's control, as the dialog shows it.
  std::string SettingLabel(kt4::usb::Setting setting);
  // One line of a message about a problem of a setting.
  std::string ProblemLine(const kt4::usb::ConfigProblem& problem);
  // After a write that did not reach the converter whole: what it holds now, setting by setting.
  void ShowWriteOutcome(const kt4::usb::WriteResult& result);

  // The selection that the write worker sends: checked by OnSaveConfig on the dialog's thread before the
  // worker starts, so that what was checked is what goes out.
  kt4::usb::ConfigSelection m_selection;
  // The progress panel's run that the current worker belongs to.
  kt4::ui::RunToken m_progressRun = 0;

  // The dialog's thread only: the adapter monitor of the open window (none without udev), whether events
  // wait for a rebuild of the device list, the handlers under way (Busy), and the adapter that the last
  // run connected to, selected when it is listed and nothing else is chosen.
  std::unique_ptr<kt4::serial::AdapterMonitor> m_adapterMonitor;
  bool m_adaptersChanged = false;
  int m_busy = 0;
  std::string m_rememberedAdapter;
};
