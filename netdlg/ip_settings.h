// "Ustawianie adresu IP": switches one converter to DHCP or gives it a static address, subnet mask and
// gateway, guarded by the converter's password.
#pragma once

#include <string>

#include "addp/addp.h"
#include "platform/ui/dialog.h"

class CIPSettings : public kt4::ui::Dialog {
 public:
  explicit CIPSettings(kt4::ui::Dialog* parent);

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

 private:
  // Loads the record into the controls in DHCP (0) or static (1) mode; discards edits of the addresses.
  void SetMode(int is_static);
  void OnDhcp() { SetMode(0); }
  void OnStatic() { SetMode(1); }
};
