/*
 * Turns one discovery record into the text of a read-only dialog. On opening, the model name is
 * replaced in the record, the details are formatted from the changed record, and UpdateData then
 * passes them to the control through DoDataExchange. Formatting earlier would show the module's
 * own name.
 */
#include "netdlg/converter_info.h"

#include <cstdio>
#include <cstring>

#include "platform/base/cp1250.h"
#include "platform/base/messages.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"

namespace {

// The model name that Digi Connect ME modules report for themselves.
constexpr char kConnectMeName[] = "Digi Connect ME";

}  // namespace

// A repeated call changes nothing, since the replaced name no longer matches.
void ReplaceModuleName(AddpDevice* device) {
  if (device == nullptr) {
    return;
  }
  // Compared with its terminating zero: a longer name that begins with these characters is not it.
  if (std::memcmp(device->device_name, kConnectMeName, sizeof kConnectMeName) != 0) {
    return;
  }
  // Records hold the converters' own 8-bit text; the string table is UTF-8.
  std::string name = kt4::Utf8ToCp1250(kt4::res::LoadString(kt4::res::IDS_KT4_CONVERTER));
  // The size bound cuts a name that is too long and keeps the terminating zero; with one byte per
  // character, the cut splits none.
  std::snprintf(device->device_name, sizeof device->device_name, "%s", name.c_str());
}

std::string FormatConverterDetails(const AddpDevice& device) {
  // The presence bit is tested first: without it the value of dhcp is ignored. With it, 1 reads as
  // on and any other value, 0 or 2 alike, as off.
  const char* dhcp = (device.fields & kAddpFieldDhcp) == 0 ? kt4::Tr("N/A")
                     : device.dhcp == 1                    ? kt4::Tr("Włączony")
                                                           : kt4::Tr("Wyłączony");
  std::string text;
  text += kt4::Tr("Nazwa: ") + kt4::Cp1250ToUtf8(device.device_name) + "\n";
  text += kt4::Tr("Adres MAC: ") + AddpFormatMac(device.mac) + "\n";
  text += kt4::Tr("Adres IP: ") + AddpFormatIpv4(device.ip) + "\n";
  text += kt4::Tr("Maska Podsieci: ") + AddpFormatIpv4(device.netmask) + "\n";
  text += kt4::Tr("Adres Bramki: ") + AddpFormatIpv4(device.gateway) + "\n";
  text += kt4::Tr("Adres DNS: ") + AddpFormatIpv4(device.dns) + "\n";
  // The std::string is needed because dhcp is a plain pointer, and two pointers cannot be added.
  text += std::string(kt4::Tr("Tryb DHCP: ")) + dhcp + "\n";
  text += kt4::Tr("Wersja Firmware: ") + kt4::Cp1250ToUtf8(device.firmware) + "\n";
  text += kt4::Tr("Numer Portu TCP dla usługi RealPort: ") +
          std::to_string(static_cast<unsigned>(device.realport_port)) + "\n";
  return text;
}

CConverterInfo::CConverterInfo(kt4::ui::Dialog* parent)
    : Dialog(*kt4::res::FindDialogTemplate(kt4::res::IDD_CONVERTER_INFO), parent) {}

bool CConverterInfo::OnInitDialog() {
  Dialog::OnInitDialog();
  ReplaceModuleName(m_pDevice);
  // Without a record the text stays as it was, empty on a new object.
  if (m_pDevice != nullptr) {
    m_strDetails = FormatConverterDetails(*m_pDevice);
  }
  UpdateData(false);
  return true;
}

void CConverterInfo::DoDataExchange(kt4::ui::DataExchange& dx) {
  dx.Text(kt4::res::IDC_CONVERTER_DETAILS, m_strDetails);
}
