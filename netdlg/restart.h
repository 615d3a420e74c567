// "Restart konwertera": restarts one converter over the network, then follows it until it answers
// discovery queries again.
//
// The reboot request and the queries run on a worker, so that the window works while it waits (up to
// five and a half minutes for a converter that never comes back): it repaints, "Restart" is disabled,
// and the status line counts the seconds waited. "Zamknij", Escape and the close box stop the worker at
// its next look at the network and close the dialog at once; the converter restarts by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "addp/addp.h"
#include "platform/base/messages.h"
#include "platform/sync/worker.h"
#include "platform/ui/dialog.h"

class CRestart : public kt4::ui::Dialog {
 public:
  explicit CRestart(kt4::ui::Dialog* parent);
  ~CRestart() override;  // waits for a worker that is stopping (one network look at most)

  AddpDevice* m_pDevice = nullptr;  // the main list's copy; not owned
  // Makes each request's discovery context; tests pass one that fails.
  AddpContext* (*m_pInit)(std::uint32_t magic) = AddpInit;
  std::string m_strName;
  std::string m_strMac;
  std::string m_strPassword;
  std::string m_strStatus;

  // The status line while the converter is followed; "%s" is the whole seconds waited so far.
  static constexpr const char* kWaitingStatus = kt4::TrMark("Status: Restart (%s s)");

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  // "Zamknij" (IDOK), Escape and the close box (IDCANCEL) close the dialog; its end stops the following.
  void OnDestroy() override;
  void OnTimer(int timer_id) override;

 private:
  struct Follow;
  // The worker's body: the reboot request, then the converter followed (restart.cpp).
  static void FollowThreadProc(const std::shared_ptr<Follow>& follow);

  void OnRestart();
  // The worker's reports, each posted once to the window (dropped when it is gone).
  void OnRebootAnswered();
  void OnConverterPolled();
  void OnFollowEnded();
  // Shows `status` on the status line alone: a password typed meanwhile stays as it is.
  void ShowStatus(const std::string& status);
  void ShowWaited();
  // Asks the worker to stop; it ends at its next look at the network.
  void StopFollowing();
  // Waits for the worker and frees what it used. User-interface thread.
  void EndFollow();

  // The follow under way, shared with its worker; null while none is.
  std::shared_ptr<Follow> m_follow;
  kt4::sync::Worker m_worker;
};
