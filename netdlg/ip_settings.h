// "Ustawianie adresu IP": switches one converter to DHCP or gives it a static address, subnet mask and
// gateway, guarded by the converter's password.
//
// "Zastosuj" first asks the converter for its settings (one discovery query), records them and the
// request in the journal of changes, and then sends the request. The query and the request run on a
// worker, so that the window works while they wait for replies (up to 7.5 s each): it repaints,
// "Zastosuj" and the mode buttons are disabled, and "Anuluj", Escape and the close box close the dialog
// at once (the worker stops at its next look at the network; a request already sent keeps its entry,
// whose outcome is then unknown).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addp/addp.h"
#include "platform/sync/worker.h"
#include "platform/ui/dialog.h"

// One address of a static configuration as the dialog read it from its control.
struct TypedAddress {
  std::uint32_t value;  // network byte order; blank fields read as 0
  int filled;           // how many of the four fields hold a number
  std::string shown;    // the control's dotted text, blanks as empty parts ("192.168..10")
};
// The question asked before a static configuration is sent, or empty when it can go as typed. It names,
// one line each in field order, the address fields that are filled in part (their blanks would go out
// as 0: what was typed and what the converter gets), and under a heading of their own the reasons why
// the converter could not be reached with the values as they would be sent (net::CheckStaticAddress:
// the field as its label names it, the value and the rule). A wholly blank gateway means none; a wholly
// blank address or mask is 0.0.0.0, which the rules name.
std::string StaticAddressQuestion(const TypedAddress& ip, const TypedAddress& mask,
                                  const TypedAddress& gateway);

class CIPSettings : public kt4::ui::Dialog {
 public:
  explicit CIPSettings(kt4::ui::Dialog* parent);
  ~CIPSettings() override;  // waits for a worker that is stopping (one network look at most)

  // Whether a press of "Zastosuj" is under way: the converter is being asked, or the request sent.
  bool Applying() const { return m_apply != nullptr; }

  AddpDevice* m_pDevice = nullptr;  // the main list's copy; not owned
  // Makes each request's discovery context; tests pass one that fails.
  AddpContext* (*m_pInit)(std::uint32_t magic) = AddpInit;
  kt4::ui::IpAddressControl m_ipAddress;
  kt4::ui::IpAddressControl m_ipGateway;
  kt4::ui::IpAddressControl m_ipMask;
  std::string m_strPassword;
  std::string m_strMac;
  std::string m_strName;
  int m_nMode = -1;  // 0 DHCP, 1 static

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(kt4::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnDestroy() override;

 private:
  struct Apply;
  // The worker's bodies: the query for the journal's `before`, then the request (ip_settings.cpp).
  static void QueryThreadProc(const std::shared_ptr<Apply>& apply);
  static void RequestThreadProc(const std::shared_ptr<Apply>& apply);
  // The worker's reports, each posted once to the window (dropped when it is gone).
  void OnQueried();
  void OnAnswered();
  // Waits for the worker, frees what it used and gives the buttons back. User-interface thread.
  void EndApply();

  // Loads the record into the controls in DHCP (0) or static (1) mode; discards edits of the addresses.
  void SetMode(int is_static);
  void OnDhcp() { SetMode(0); }
  void OnStatic() { SetMode(1); }
  // Asks before settings with blank parts, or that would make the converter unreachable, are sent; true
  // to send.
  bool ConfirmAddresses(const TypedAddress& ip, const TypedAddress& mask, const TypedAddress& gateway);

  // The press under way, shared with its worker; null while none is.
  std::shared_ptr<Apply> m_apply;
  kt4::sync::Worker m_worker;
};
