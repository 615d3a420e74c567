// "CProgres": the busy panel of the USB road. It runs modally over the USB dialog while a worker talks to
// the converter; a timer fills its bar at a fixed pace (it does not follow the work) and the bar stays full
// until the worker closes the panel. One process-wide object serves the connect, read and write workers in
// turn.
#pragma once

#include "platform/ui/dialog.h"

class CProgres : public kt4::ui::Dialog {
 public:
  CProgres();

  // Tick period in milliseconds for the next opening.
  void SetTimerPeriod(int period_ms) { m_nTimerPeriod = period_ms; }
  // Ends the run that `run` names (see Dialog::PrepareModal): also when it comes before the panel is on
  // screen, never the run after it. Any thread; the workers call it as their last act.
  void Close(kt4::ui::RunToken run) { EndRun(run, kt4::ui::IDOK); }
  // One tick of the timer: the bar shows the tick count, which then goes up by one.
  void Tick();

  int m_nTimerPeriod = 10;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  void OnTimer(int timer_id) override;

 private:
  kt4::ui::ProgressBar m_progress;
};

// The panel's tick counter; user-interface thread only. Set to 0 each time the panel opens.
extern int g_nProgressTick;
// The one panel, shared by the USB dialog's three workers.
extern CProgres g_progressDlg;
