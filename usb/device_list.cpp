// The device list (the adapters the program can use) and the open step of the serial link.
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/serial/adapter_list.h"
#include "usb/usb_link.h"

std::string UsbEntryText(const FT_DEVICE_LIST_INFO_NODE& node, std::int32_t com_number) {
  // The library terminates the description, but a node is plain data: stop at its end in any case.
  std::string text(node.Description, strnlen(node.Description, sizeof node.Description));
  text += ", COM ";
  text += std::to_string(com_number);
  return text;
}

namespace {

// Builds the device-info list into the link's nDeviceCount and pDeviceList; the number of its nodes, or
// nullopt when the library gave no list. *status holds the last call's status.
std::optional<std::size_t> BuildDeviceInfoList(UsbLink& link, FT_STATUS* status) {
  link.nDeviceCount = 0;
  link.pDeviceList.clear();
  *status = FT_CreateDeviceInfoList(&link.nDeviceCount);
  if (*status != FT_OK) {
    link.nDeviceCount = 0;
    return std::nullopt;
  }
  link.pDeviceList.resize(link.nDeviceCount);
  std::uint32_t listed = link.nDeviceCount;
  if (link.nDeviceCount != 0) {
    *status = FT_GetDeviceInfoList(link.pDeviceList.data(), &listed);
    if (*status != FT_OK) {
      return std::nullopt;
    }
  }
  return std::min<std::size_t>(listed, link.pDeviceList.size());
}

// The entry text of the node at `index` of the last device-info list, its number taken from the
// adapter's device path (/dev/ttyUSB3 gives 3): the adapter is not opened for it.
std::string ListedEntryText(const FT_DEVICE_LIST_INFO_NODE& node, std::size_t index) {
  return UsbEntryText(node,
                      kt4::serial::ComPortNumber(kt4::serial::ListedAdapterPath(static_cast<int>(index))));
}

}  // namespace

UsbAdapterSurvey UsbSurveyAdapters(UsbLink& link) {
  UsbAdapterSurvey survey;
  std::optional<std::size_t> listed = BuildDeviceInfoList(link, &survey.last_status);
  if (!listed) {
    return survey;
  }
  survey.listed = true;
  const std::size_t count = *listed;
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
  std::vector<std::string> entries;
  std::optional<std::size_t> listed = BuildDeviceInfoList(link, &link.ftStatus);
  for (std::size_t index = 0; listed && index < *listed; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = link.pDeviceList[index];
    if (node.ID == kUsbAdapterId) {
      entries.push_back(ListedEntryText(node, index));
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

namespace {

// Applies the port settings to the open link; false when the adapter refused either (its system error
// in the link's systemError).
bool ApplyPortSettings(UsbLink& link) {
  link.ftStatus = FT_SetBaudRate(link.hDevice, link.nBaudRate);
  if (link.ftStatus == FT_OK) {
    link.ftStatus = FT_SetDataCharacteristics(link.hDevice, link.nDataBits, link.nStopBits, link.nParity);
  }
  link.systemError = FT_LastSystemError();
  return link.ftStatus == FT_OK;
}

}  // namespace

FT_STATUS UsbOpenSelectedDevice(UsbLink& link, const std::string& chosen_entry,
                                const std::string& chosen_path) {
  UsbCloseLink(link);
  // The nodes of the last fill: the list is not built anew, so the indices still name those adapters.
  std::uint32_t listed = static_cast<std::uint32_t>(link.pDeviceList.size());
  link.ftStatus = FT_GetDeviceInfoList(link.pDeviceList.data(), &listed);
  link.systemError = 0;
  std::size_t count = std::min<std::size_t>(listed, link.pDeviceList.size());
  const std::string wanted_path = chosen_path.empty() ? "" : kt4::serial::ResolvedPath(chosen_path);
  FT_STATUS failure = FT_DEVICE_NOT_FOUND;
  int failure_error = 0;
  for (std::size_t index = 0; link.ftStatus == FT_OK && index < count; ++index) {
    const FT_DEVICE_LIST_INFO_NODE& node = link.pDeviceList[index];
    if (node.ID != kUsbAdapterId) {
      continue;
    }
    // Only the chosen adapter is opened: opening raises a port's DTR and RTS lines. Its text comes from
    // its path, as the fill made it, and a path that the caller names must match too.
    if (!wanted_path.empty() &&
        kt4::serial::ResolvedPath(kt4::serial::ListedAdapterPath(static_cast<int>(index))) != wanted_path) {
      continue;
    }
    if (ListedEntryText(node, index) != chosen_entry) {
      continue;
    }
    link.ftStatus = FT_Open(static_cast<int>(index), &link.hDevice);
    if (link.ftStatus != FT_OK) {
      link.hDevice = 0;
      failure = link.ftStatus;
      failure_error = FT_LastSystemError();
      link.ftStatus = FT_OK;
      continue;  // busy, gone or not permitted; another adapter may give the same text
    }
    if (ApplyPortSettings(link)) {
      link.strDevicePath = kt4::serial::ListedAdapterPath(static_cast<int>(index));
      return FT_OK;
    }
    failure = link.ftStatus;
    failure_error = link.systemError;
    break;  // a link at the wrong speed or format would only garble the console
  }
  if (link.ftStatus != FT_OK) {
    failure = link.ftStatus;
  }
  UsbCloseLink(link);
  link.ftStatus = failure;
  link.systemError = failure_error;
  return failure;
}
