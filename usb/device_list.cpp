// The device list (the adapters the program can use) and the open step of the serial link.
#include <algorithm>
#include <cstring>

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

std::vector<std::string> UsbListDevices() {
  std::vector<std::string> entries;
  g_nDeviceCount = 0;
  g_pDeviceList.clear();
  g_ftStatus = FT_CreateDeviceInfoList(&g_nDeviceCount);
  if (g_ftStatus != FT_OK || g_nDeviceCount == 0) {
    return entries;
  }
  g_pDeviceList.resize(g_nDeviceCount);
  std::uint32_t listed = g_nDeviceCount;
  g_ftStatus = FT_GetDeviceInfoList(g_pDeviceList.data(), &listed);
  if (g_ftStatus != FT_OK) {
    return entries;
  }
  std::size_t count = std::min<std::size_t>(listed, g_pDeviceList.size());
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = g_pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
      continue;
    }
    FT_HANDLE handle = 0;
    g_ftStatus = FT_Open(static_cast<int>(index), &handle);
    if (g_ftStatus != FT_OK) {
      continue;
    }
    std::int32_t com_number = -1;
    g_ftStatus = FT_GetComPortNumber(handle, &com_number);
    entries.push_back(UsbEntryText(node, com_number));
    FT_Close(handle);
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
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = g_pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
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
