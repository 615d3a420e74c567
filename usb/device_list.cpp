// The device list (the adapters the program can use) and the open step of the serial link.
#include <algorithm>
#include <cstring>

#include "platform/serial/adapter_list.h"
#include "res/resource.h"
#include "res/resources.h"
#include "usb/usb_link.h"

std::string UsbEntryText(const FT_DEVICE_LIST_INFO_NODE& node, std::int32_t com_number) {
  // The library terminates the description, but a node is plain data: stop at its end in any case.
  std::string text(node.Description, strnlen(node.Description, sizeof node.Description));
  text += ", COM ";
  text += std::to_string(com_number);
  return text;
}

UsbAdapterSurvey UsbSurveyAdapters() {
  UsbAdapterSurvey survey;
  g_nDeviceCount = 0;
  g_pDeviceList.clear();
  survey.last_status = FT_CreateDeviceInfoList(&g_nDeviceCount);
  if (survey.last_status != FT_OK) {
    g_nDeviceCount = 0;
    return survey;
  }
  g_pDeviceList.resize(g_nDeviceCount);
  std::uint32_t listed = g_nDeviceCount;
  if (g_nDeviceCount != 0) {
    survey.last_status = FT_GetDeviceInfoList(g_pDeviceList.data(), &listed);
    if (survey.last_status != FT_OK) {
      return survey;
    }
  }
  survey.listed = true;
  std::size_t count = std::min<std::size_t>(listed, g_pDeviceList.size());
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = g_pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
      continue;
    }
    std::string path = kt4::serial::ListedAdapterPath(static_cast<int>(index));
    FT_HANDLE handle = 0;
    survey.last_status = FT_Open(static_cast<int>(index), &handle);
    if (survey.last_status != FT_OK) {
      survey.unopenable.push_back(std::move(path));
      continue;
    }
    std::int32_t com_number = -1;
    survey.last_status = FT_GetComPortNumber(handle, &com_number);
    survey.usable.push_back({UsbEntryText(node, com_number), std::move(path)});
    FT_Close(handle);
  }
  return survey;
}

std::vector<std::string> UsbListDevices() {
  UsbAdapterSurvey survey = UsbSurveyAdapters();
  g_ftStatus = survey.last_status;
  std::vector<std::string> entries;
  for (UsbAdapter& adapter : survey.usable) {
    entries.push_back(std::move(adapter.entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void UsbFillDeviceList(UsbLinkView& view) {
  std::vector<std::string> entries = UsbListDevices();
  bool listed = !entries.empty();
  if (!listed) {
    entries.push_back(kt4::res::LoadString(kt4::res::IDS_NO_DEVICES));
    g_nLinkError = 1;
  }
  view.SetDeviceList(entries);
  view.EnableButton(kUsbConnectButton, listed);
  view.EnableButton(kUsbDisconnectButton, false);
  view.EnableConnectionControls(true);
  if (g_ftStatus != FT_OK) {
    ShowConnectionError(view);
  }
}

namespace {

// Applies the port settings to the open link; false when the adapter refused either.
bool ApplyPortSettings() {
  g_ftStatus = FT_SetBaudRate(g_hDevice, g_nBaudRate);
  if (g_ftStatus != FT_OK) {
    return false;
  }
  g_ftStatus = FT_SetDataCharacteristics(g_hDevice, g_nDataBits, g_nStopBits, g_nParity);
  return g_ftStatus == FT_OK;
}

}  // namespace

void UsbOpenSelectedDevice(UsbLinkView& view) {
  // The nodes of the last fill: the list is not built anew, so the indices still name those adapters.
  std::uint32_t listed = static_cast<std::uint32_t>(g_pDeviceList.size());
  g_ftStatus = FT_GetDeviceInfoList(g_pDeviceList.data(), &listed);
  std::size_t count = std::min<std::size_t>(listed, g_pDeviceList.size());
  const std::string chosen = view.DeviceListText();
  const std::string chosen_path = view.DeviceListPath();
  const std::string wanted_path = chosen_path.empty() ? "" : kt4::serial::ResolvedPath(chosen_path);
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = g_pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
      continue;
    }
    // A path is known: another adapter is not even opened (opening raises its DTR and RTS lines).
    if (!wanted_path.empty() &&
        kt4::serial::ResolvedPath(kt4::serial::ListedAdapterPath(static_cast<int>(index))) != wanted_path) {
      continue;
    }
    g_ftStatus = FT_Open(static_cast<int>(index), &g_hDevice);
    if (g_ftStatus != FT_OK) {
      g_hDevice = 0;
      continue;
    }
    std::int32_t com_number = -1;
    g_ftStatus = FT_GetComPortNumber(g_hDevice, &com_number);
    if (UsbEntryText(node, com_number) == chosen) {
      if (ApplyPortSettings()) {
        return;
      }
      break;  // a link at the wrong speed or format would only garble the console
    }
    UsbCloseLink();
  }
  g_nLinkError = 1;
  UsbCloseLink();
  ShowConnectionError(view);
  view.EndProgress();
}
