#include "netdlg/ip_settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "addp/batch.h"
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

// The inverse of ToBytes, again without a swap, so an address that goes through both comes back
// unchanged.
std::uint32_t ToNetworkOrder(const IpAddressControl::Bytes& bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), 4);
  return value;
}

// The worker's reports to the window.
constexpr kt4::MessageId kWmQueried = kt4::kWmApp + 0x41;
constexpr kt4::MessageId kWmAnswered = kt4::kWmApp + 0x42;

constexpr const char* kSettingRefusalHeading = kt4::TrMark("Wystąpił błąd przy ustawianiu konwertera.");

// The IP settings that a discovery reply reports, each only where the reply carries it.
kt4::journal::NetworkSettings ReportedBy(const AddpDevice& now) {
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

// One press of "Zastosuj": what the worker needs, and what it reports.
struct CIPSettings::Apply {
  // Written by the user-interface thread before the worker starts; the worker only reads them. The
  // context is the worker's alone until the user-interface thread has joined it and frees it.
  AddpContext* context = nullptr;
  kt4::addp::BatchRequest request;
  kt4::journal::NetworkSettings after;
  std::string password;  // as the converters take it; wiped once the request batch has its copy
  kt4::WindowHandle window = 0;
  // Set between the query and the request, by the user-interface thread; the request's worker appends
  // the outcome.
  std::unique_ptr<ChangeRecord> record;

  // Set by the user-interface thread; the worker stops at its next look at the network (every request
  // slice, 200 ms), sends nothing more and posts nothing more.
  std::atomic<bool> stop{false};

  // Written by the worker, under the lock, before it posts the message that announces them; read by the
  // user-interface thread when that message arrives.
  std::mutex mutex;
  std::optional<kt4::journal::NetworkSettings> before;
  RequestReport report{false, false, {}};
};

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
  MapMessage(kWmQueried, [this](std::uintptr_t, std::intptr_t) {
    OnQueried();
    return 0;
  });
  MapMessage(kWmAnswered, [this](std::uintptr_t, std::intptr_t) {
    OnAnswered();
    return 0;
  });
}

CIPSettings::~CIPSettings() {
  if (m_apply != nullptr) {
    m_apply->stop = true;
  }
  EndApply();
}

// The three address controls are only bound here: their contents go through SetAddress and
// GetAddress, not through members that UpdateData copies.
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
  EndApply();  // a worker of an earlier run that was still stopping
  Dialog::OnInitDialog();
  // The presence bit of the DHCP field is not consulted: a record without it opens in static mode.
  SetMode(m_pDevice->dhcp == 1 ? 0 : 1);
  UpdateData(false);
  return true;
}

void CIPSettings::SetMode(int is_static) {
  std::string mac = AddpFormatMac(m_pDevice->mac);
  // Set before the UpdateData(false) below, which selects the radio button from it.
  m_nMode = is_static;
  for (IpAddressControl* control : {&m_ipAddress, &m_ipMask, &m_ipGateway}) {
    control->Enable(is_static == 1);
  }
  m_ipAddress.SetAddress(ToBytes(m_pDevice->ip));
  m_ipMask.SetAddress(ToBytes(m_pDevice->netmask));
  m_ipGateway.SetAddress(ToBytes(m_pDevice->gateway));
  // Has to run before the name is copied out of the record on the next line.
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
  if (m_apply != nullptr) {
    return;  // one press at a time ("Zastosuj" is disabled meanwhile)
  }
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
  if (context == nullptr) {
    // Nothing can be sent without a context, so there is nothing to record: the client's answer for
    // it, at once.
    const int result = m_nMode == 0 ? AddpSetDhcp(context, m_pDevice->mac, 1, "")
                                    : AddpSetNetwork(context, m_pDevice->mac, 0, 0, 0, "");
    RequestReport report =
        DescribeRequestResult(result, false, ReadRequestResult(context), kSettingRefusalHeading, nullptr);
    MessageBox(report.message, kt4::ui::kAppTitle);
    if (!report.stays_open) {
      Dialog::OnOK();
    }
    return;
  }
  auto apply = std::make_shared<Apply>();
  apply->context = context;
  std::memcpy(apply->request.mac.data(), m_pDevice->mac, apply->request.mac.size());
  if (m_nMode == 0) {
    apply->request.operation = kt4::addp::BatchOperation::kSetDhcp;
    apply->request.dhcp = 1;
    apply->after = kt4::journal::DhcpRequest();
  } else {
    apply->request.operation = kt4::addp::BatchOperation::kSetNetwork;
    apply->request.ip = address.value;
    apply->request.netmask = mask.value;
    apply->request.gateway = gateway.value;
    apply->after = kt4::journal::StaticRequest(address.value, mask.value, gateway.value);
  }
  apply->password = kt4::addp::WirePassword(m_strPassword);
  apply->window = GetSafeHwnd();
  if (!m_worker.Start([apply] { QueryThreadProc(apply); })) {
    AddpFree(context);
    MessageBox(res::LoadString(res::IDS_INTERNAL_ERROR), kt4::ui::kAppTitle);
    return;
  }
  m_apply = std::move(apply);
  for (int id : {kt4::ui::IDOK, res::IDC_IP_MODE_DHCP, res::IDC_IP_MODE_STATIC}) {
    GetDlgItem(id).Enable(false);
  }
}

void CIPSettings::QueryThreadProc(const std::shared_ptr<Apply>& apply) {
  auto stop = [&apply] { return apply->stop.load(); };
  // The query carries no password.
  kt4::addp::RequestBatch batch(apply->context, "");
  kt4::addp::BatchResult answer;  // no reply (-1) unless one comes
  kt4::addp::BatchRequest query;
  query.operation = kt4::addp::BatchOperation::kQuery;
  query.mac = apply->request.mac;
  if (batch.Submit(0, query)) {
    if (batch.Run([&](const kt4::addp::BatchResult& result) { answer = result; }, stop).stopped) {
      return;
    }
  }
  {
    std::lock_guard lock(apply->mutex);
    if (answer.result == 0) {
      apply->before = ReportedBy(answer.device);
    }
  }
  kt4::PostMessage(apply->window, kWmQueried, 0, 0);
}

void CIPSettings::OnQueried() {
  if (m_apply == nullptr) {
    return;
  }
  m_worker.Join();
  std::optional<kt4::journal::NetworkSettings> before;
  {
    std::lock_guard lock(m_apply->mutex);
    before = m_apply->before;
  }
  // The change is in the journal before the request leaves: what the converter reports now (null when
  // it did not answer: the request goes out all the same), and what is sent.
  auto record = std::make_unique<ChangeRecord>();
  if (!record->Begin(*this, kt4::journal::NetworkEntry(kt4::journal::Program::kWindow,
                                                       std::span<const std::uint8_t, 6>(m_apply->request.mac),
                                                       before, m_apply->after))) {
    EndApply();
    return;  // "Nie": nothing is sent, and everything stays as typed
  }
  m_apply->record = std::move(record);
  if (!m_worker.Start([apply = m_apply] { RequestThreadProc(apply); })) {
    EndApply();
    MessageBox(res::LoadString(res::IDS_INTERNAL_ERROR), kt4::ui::kAppTitle);
  }
}

// The request is the one the single-converter functions send (addp/batch.h), on a batch only so that a
// stop takes effect within one look at the network.
void CIPSettings::RequestThreadProc(const std::shared_ptr<Apply>& apply) {
  auto stop = [&apply] { return apply->stop.load(); };
  kt4::addp::RequestBatch batch(apply->context, apply->password);
  std::fill(apply->password.begin(), apply->password.end(), '\0');
  kt4::addp::BatchResult answer;  // no reply (-1) unless one comes
  bool answered = false;
  if (batch.Submit(0, apply->request)) {
    batch.Run(
        [&](const kt4::addp::BatchResult& result) {
          answer = result;
          answered = true;
        },
        stop);
  }
  if (!answered && apply->stop) {
    return;  // closed while the request was on its way: its outcome is not known
  }
  // Recorded here, so that an outcome that came is kept even when the window has gone meanwhile.
  apply->record->Finish(JournalResult(answer.result));
  const RequestReport report =
      DescribeRequestResult(answer.result, true, MakeRequestResult(answer.error_code, answer.message),
                            kSettingRefusalHeading, nullptr);
  {
    std::lock_guard lock(apply->mutex);
    apply->report = report;
  }
  kt4::PostMessage(apply->window, kWmAnswered, 0, 0);
}

void CIPSettings::OnAnswered() {
  if (m_apply == nullptr) {
    return;
  }
  RequestReport report;
  {
    std::lock_guard lock(m_apply->mutex);
    report = m_apply->report;
  }
  EndApply();
  if (!report.message.empty()) {
    MessageBox(report.message, kt4::ui::kAppTitle);
  }
  if (!report.stays_open) {
    Dialog::OnOK();
  }
}

void CIPSettings::EndApply() {
  if (m_apply == nullptr) {
    return;
  }
  m_worker.Join();
  AddpFree(m_apply->context);
  std::fill(m_apply->password.begin(), m_apply->password.end(), '\0');  // a press that sent nothing
  m_apply.reset();
  for (int id : {kt4::ui::IDOK, res::IDC_IP_MODE_DHCP, res::IDC_IP_MODE_STATIC}) {
    GetDlgItem(id).Enable(true);
  }
}

void CIPSettings::OnDestroy() {
  // However the dialog ends ("Anuluj", Escape, the close box), the worker ends at its next look; it is
  // waited for once the window is gone (EndApply), so that the window closes at once.
  if (m_apply != nullptr) {
    m_apply->stop = true;
  }
}
