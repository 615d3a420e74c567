#include "netdlg/ip_settings.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>

#include "addp/password.h"
#include "journal/entry.h"
#include "netdlg/change_record.h"
#include "netdlg/converter_info.h"
#include "netdlg/request_result.h"
#include "platform/base/cp1250.h"
#include "platform/net/address.h"
#include "platform/ui/application.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"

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

// What the converter reports of its IP settings now, asked once for the journal's `before` (not the
// list's record, which may be old); nullopt when it does not answer.
std::optional<kt4::journal::NetworkSettings> QuerySettings(AddpContext* context, const std::uint8_t* mac) {
  AddpDevice now{};
  now.size = sizeof now;
  if (AddpQueryDevice(context, mac, &now) != 0) {
    return std::nullopt;
  }
  auto present = [&](std::uint32_t field, std::uint32_t value) {
    return (now.fields & field) != 0 ? std::optional<kt4::net::Ipv4>(value) : std::nullopt;
  };
  return kt4::journal::ReportedSettings(
      (now.fields & kAddpFieldDhcp) != 0 ? std::optional<bool>(now.dhcp == 1) : std::nullopt,
      present(kAddpFieldIp, now.ip), present(kAddpFieldNetmask, now.netmask),
      present(kAddpFieldGateway, now.gateway));
}

// How a request ended, in the journal's words: a reply cut short before its result proves nothing, so
// it counts as refused, never as done.
kt4::journal::NetworkResult JournalResult(int result) {
  if (result == 0) {
    return kt4::journal::NetworkResult::kDone;
  }
  return result == -1 ? kt4::journal::NetworkResult::kNoReply : kt4::journal::NetworkResult::kRefused;
}

}  // namespace

std::string StaticAddressQuestion(const TypedAddress& ip, const TypedAddress& mask,
                                  const TypedAddress& gateway) {
  constexpr int kFieldNames[] = {res::IDS_FIELD_IP_ADDRESS, res::IDS_FIELD_SUBNET_MASK,
                                 res::IDS_FIELD_DEFAULT_GATEWAY};
  const TypedAddress* typed[] = {&ip, &mask, &gateway};
  const std::vector<kt4::net::AddressIssue> issues =
      kt4::net::CheckStaticAddress(ip.value, mask.value, gateway.value);
  std::string blank_parts;
  std::string unreachable;
  auto add = [](std::string& lines, const std::string& line) { lines += (lines.empty() ? "" : "\n") + line; };
  for (std::size_t field = 0; field < 3; ++field) {
    const std::string name = res::LoadString(kFieldNames[field]);
    const std::string value = kt4::net::FormatIpv4(typed[field]->value);
    if (typed[field]->filled > 0 && typed[field]->filled < 4) {
      add(blank_parts, res::LoadString(res::IDS_BLANK_PART_LINE, {name, typed[field]->shown, value}));
    }
    for (const kt4::net::AddressIssue& issue : issues) {
      if (static_cast<std::size_t>(issue.field) == field) {
        add(unreachable,
            res::LoadString(res::IDS_UNUSABLE_ADDRESS_LINE,
                            {name, value, res::LoadString(res::AddressRuleStringId(issue.rule))}));
      }
    }
  }
  if (blank_parts.empty()) {
    return unreachable.empty() ? std::string()
                               : res::LoadString(res::IDS_UNUSABLE_ADDRESS_QUESTION, {unreachable});
  }
  if (unreachable.empty()) {
    return res::LoadString(res::IDS_BLANK_PARTS_QUESTION, {blank_parts});
  }
  return res::LoadString(res::IDS_BLANK_PARTS_AND_UNUSABLE_QUESTION, {blank_parts, unreachable});
}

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

bool CIPSettings::ConfirmAddresses(const TypedAddress& ip, const TypedAddress& mask,
                                   const TypedAddress& gateway) {
  const std::string question = StaticAddressQuestion(ip, mask, gateway);
  if (question.empty()) {
    return true;
  }
  return AskYesNo(question, kt4::ui::kAppTitle, res::LoadString(res::IDS_YES),
                  res::LoadString(res::IDS_NO)) == kt4::ui::IDYES;
}

void CIPSettings::OnOK() {
  UpdateData(true);
  TypedAddress address{}, mask{}, gateway{};
  if (m_nMode != 0) {
    IpAddressControl::Bytes bytes;
    for (auto [control, typed] : {std::pair{&m_ipAddress, &address}, std::pair{&m_ipMask, &mask},
                                  std::pair{&m_ipGateway, &gateway}}) {
      typed->filled = control->GetAddress(bytes);  // blank fields read as 0
      typed->value = ToNetworkOrder(bytes);
      typed->shown = control->GetText();
    }
    // "Nie", the default, sends nothing and leaves everything as typed for a correction.
    if (!ConfirmAddresses(address, mask, gateway)) {
      return;
    }
  }
  AddpContext* context = m_pInit(kAddpMagic);
  // Without a context nothing can be sent, so there is nothing to record either. With one, the change is
  // in the journal before the request leaves: what the converter reports now, and what is sent.
  ChangeRecord record;
  if (context != nullptr) {
    const std::span<const std::uint8_t, 6> mac(m_pDevice->mac, 6);
    kt4::journal::NetworkSettings after =
        m_nMode == 0 ? kt4::journal::DhcpRequest()
                     : kt4::journal::StaticRequest(address.value, mask.value, gateway.value);
    if (!record.Begin(*this, kt4::journal::NetworkEntry(kt4::journal::Program::kWindow, mac,
                                                        QuerySettings(context, m_pDevice->mac), after))) {
      AddpFree(context);
      return;  // "Nie": nothing is sent, and everything stays as typed
    }
  }
  const std::string password = kt4::addp::WirePassword(m_strPassword);
  int result;
  if (m_nMode == 0) {
    result = AddpSetDhcp(context, m_pDevice->mac, 1, password.c_str());
  } else {
    result =
        AddpSetNetwork(context, m_pDevice->mac, address.value, mask.value, gateway.value, password.c_str());
  }
  record.Finish(JournalResult(result));  // nothing when it went out without a record
  RequestReport report =
      DescribeRequestResult(result, context != nullptr, ReadRequestResult(context),
                            kt4::TrMark("Wystąpił błąd przy ustawianiu konwertera."), nullptr);
  if (!report.message.empty()) {
    MessageBox(report.message, kt4::ui::kAppTitle);
  }
  AddpFree(context);
  if (!report.stays_open) {
    Dialog::OnOK();
  }
}
