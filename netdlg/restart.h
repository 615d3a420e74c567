// "Restart konwertera": restarts one converter over the network, then follows it until it answers
// discovery queries again.
#pragma once

#include <chrono>
#include <string>

#include "addp/addp.h"
#include "platform/ui/dialog.h"

class CRestart : public kt4::ui::Dialog {
 public:
  explicit CRestart(kt4::ui::Dialog* parent);

  // After an accepted reboot: one query, then at most this many polls, each after a pause.
  static constexpr int kMaxPolls = 40;
  static constexpr std::chrono::milliseconds kPollPause{500};

  AddpDevice* m_pDevice = nullptr;  // the main list's copy; not owned
  // Makes each request's discovery context; tests pass one that fails.
  AddpContext* (*m_pInit)(std::uint32_t magic) = AddpInit;
  std::string m_strName;
  std::string m_strMac;
  std::string m_strPassword;
  std::string m_strStatus;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;

 private:
  void OnRestart();
  // True once the converter answers a query; false when none of the polls was answered.
  bool WaitForConverter(AddpContext* context);
};
