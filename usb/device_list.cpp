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

UsbAdapterSurvey UsbSurveyAdapters(UsbLink& link) {
  UsbAdapterSurvey survey;
  link.nDeviceCount = 0;
  link.pDeviceList.clear();
  survey.last_status = FT_CreateDeviceInfoList(&link.nDeviceCount);
  if (survey.last_status != FT_OK) {
    link.nDeviceCount = 0;
    return survey;
  }
  link.pDeviceList.resize(link.nDeviceCount);
  std::uint32_t listed = link.nDeviceCount;
  if (link.nDeviceCount != 0) {
    survey.last_status = FT_GetDeviceInfoList(link.pDeviceList.data(), &listed);
    if (survey.last_status != FT_OK) {
      return survey;
    }
  }
  survey.listed = true;
  std::size_t count = std::min<std::size_t>(listed, link.pDeviceList.size());
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = link.pDeviceList[index];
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

std::vector<std::string> UsbListDevices(UsbLink& link) {
  UsbAdapterSurvey survey = UsbSurveyAdapters(link);
  link.ftStatus = survey.last_status;
  std::vector<std::string> entries;
  for (UsbAdapter& adapter : survey.usable) {
    entries.push_back(std::move(adapter.entry));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void UsbFillDeviceList(UsbLink& link, UsbLinkView& view) {
  std::vector<std::string> entries = UsbListDevices(link);
  bool listed = !entries.empty();
  if (!listed) {
    entries.push_back(kt4::res::LoadString(kt4::res::IDS_NO_DEVICES));
    link.nLinkError = 1;
  }
  view.SetDeviceList(entries);
  view.EnableButton(kUsbConnectButton, listed);
  view.EnableButton(kUsbDisconnectButton, false);
  view.EnableConnectionControls(true);
  if (link.ftStatus != FT_OK) {
    ShowConnectionError(link, view);
  }
}

namespace {

// Applies the port settings to the open link; false when the adapter refused either.
bool ApplyPortSettings(UsbLink& link) {
  link.ftStatus = FT_SetBaudRate(link.hDevice, link.nBaudRate);
  if (link.ftStatus != FT_OK) {
    return false;
  }
  link.ftStatus = FT_SetDataCharacteristics(link.hDevice, link.nDataBits, link.nStopBits, link.nParity);
  return link.ftStatus == FT_OK;
}

}  // namespace

void UsbOpenSelectedDevice(UsbLink& link, UsbLinkView& view) {
  // The nodes of the last fill: the list is not built anew, so the indices still name those adapters.
  std::uint32_t listed = static_cast<std::uint32_t>(link.pDeviceList.size());
  link.ftStatus = FT_GetDeviceInfoList(link.pDeviceList.data(), &listed);
  std::size_t count = std::min<std::size_t>(listed, link.pDeviceList.size());
  const std::string chosen = view.DeviceListText();
  const std::string chosen_path = view.DeviceListPath();
  const std::string wanted_path = chosen_path.empty() ? "" : kt4::serial::ResolvedPath(chosen_path);
  for (std::size_t index = 0; index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = link.pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
      continue;
    }
    // A path is known: another adapter is not even opened (opening raises its DTR and RTS lines).
    if (!wanted_path.empty() &&
        kt4::serial::ResolvedPath(kt4::serial::ListedAdapterPath(static_cast<int>(index))) != wanted_path) {
      continue;
    }
    link.ftStatus = FT_Open(static_cast<int>(index), &link.hDevice);
    if (link.ftStatus != FT_OK) {
      link.hDevice = 0;
      continue;
    }
    std::int32_t com_number = -1;
    link.ftStatus = FT_GetComPortNumber(link.hDevice, &com_number);
    if (UsbEntryText(node, com_number) == chosen) {
      if (ApplyPortSettings(link)) {
        return;
      }
      break;  // a link at the wrong speed or format would only garble the console
    }
    UsbCloseLink(link);
  }
  link.nLinkError = 1;
  UsbCloseLink(link);
  ShowConnectionError(link, view);
  view.EndProgress();
}
