#include "netdlg/ip_settings.h"

#include <cstring>

#include "netdlg/converter_info.h"
#include "netdlg/request_result.h"
#include "platform/base/cp1250.h"
#include "platform/ui/application.h"
#include "res/resource.h"
#include "res/resources.h"

using kt4::ui::IpAddressControl;
namespace res = kt4::res;

namespace {

IpAddressControl::Bytes ToBytes(std::uint32_t network_order) {
  IpAddressControl::Bytes bytes{};
  std::memcpy(bytes.data(), &network_order, 4);
  return bytes;
}

std::uint32_t ToNetworkOrder(const IpAddressControl::Bytes& bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

}  // namespace

CIPSettings::CIPSettings(kt4::ui::Dialog* parent)
    : Dialog(*res::FindDialogTemplate(res::IDD_IP_SETTINGS), parent) {
  MapCommand(res::IDC_IP_MODE_DHCP, [this] { OnDhcp(); });
  MapCommand(res::IDC_IP_MODE_STATIC, [this] { OnStatic(); });
}

void CIPSettings::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Bind(res::IDC_IP_ADDRESS, m_ipAddress);
  dx.Bind(res::IDC_IP_GATEWAY, m_ipGateway);
  dx.Bind(res::IDC_IP_MASK, m_ipMask);
  dx.Text(res::IDC_IP_PASSWORD, m_strPassword);
  dx.MaxChars(res::IDC_IP_PASSWORD, m_strPassword, kMaxPasswordChars);
  dx.Text(res::IDC_IP_MAC, m_strMac);
  dx.Text(res::IDC_IP_NAME, m_strName);
  dx.Radio(res::IDC_IP_MODE_DHCP, m_nMode);
}

bool CIPSettings::OnInitDialog() {
  Dialog::OnInitDialog();
  // The presence bit of the DHCP field is not consulted: a record without it opens in static mode.
  SetMode(m_pDevice->dhcp == 1 ? 0 : 1);
  UpdateData(false);
  return true;
}

void CIPSettings::SetMode(int is_static) {
  std::string mac = AddpFormatMac(m_pDevice->mac);
  m_nMode = is_static;
  for (IpAddressControl* control : {&m_ipAddress, &m_ipMask, &m_ipGateway}) {
    control->Enable(is_static == 1);
  }
  m_ipAddress.SetAddress(ToBytes(m_pDevice->ip));
  m_ipMask.SetAddress(ToBytes(m_pDevice->netmask));
  m_ipGateway.SetAddress(ToBytes(m_pDevice->gateway));
  ReplaceModuleName(m_pDevice);
  m_strName = kt4::Cp1250ToUtf8(m_pDevice->device_name);
  m_strMac = mac;
  // Also puts back the password taken at the last "Zastosuj" (empty before the first one).
  UpdateData(false);
}

void CIPSettings::OnOK() {
  AddpContext* context = m_pInit(kAddpMagic);
  UpdateData(true);
  const std::string password = PasswordForWire(m_strPassword);
  int result;
  if (m_nMode == 0) {
    result = AddpSetDhcp(context, m_pDevice->mac, 1, password.c_str());
  } else {
    IpAddressControl::Bytes address, mask, gateway;
    m_ipAddress.GetAddress(address);  // blank fields read as 0
    m_ipMask.GetAddress(mask);
    m_ipGateway.GetAddress(gateway);
    result = AddpSetNetwork(context, m_pDevice->mac, ToNetworkOrder(address), ToNetworkOrder(mask),
                            ToNetworkOrder(gateway), password.c_str());
  }
  RequestReport report = DescribeRequestResult(result, context != nullptr, ReadRequestResult(context),
                                               "Wystąpił błąd przy ustawianiu konwertera.", nullptr);
  if (!report.message.empty()) {
    MessageBox(report.message, kt4::ui::kAppTitle);
  }
  AddpFree(context);
  if (!report.stays_open) {
    Dialog::OnOK();
  }
}
