// Contexts, the registry of live contexts, the last result, and the search's public operations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "addp/context.h"

namespace kt4::addp {
namespace {

// The standard discovery port; tests move it with KT4_ADDP_PORT.
constexpr std::uint16_t kDiscoveryPort = 2362;
constexpr std::uint8_t kGroupAddress[4] = {224, 0, 5, 128};

// Created on first use and never destroyed, so that a context freed during exit still finds it. Null only
// if that first allocation failed; then no context can be made.
LockedList<AddpContext*>* Registry() {
  static auto* registry = new (std::nothrow) LockedList<AddpContext*>;
  return registry;
}

}  // namespace

bool IsLive(AddpContext* context) {
  auto* registry = Registry();
  return context != nullptr && registry != nullptr && registry->Contains(context);
}

void SetResult(AddpContext& context, std::int32_t number, const char* text) {
  context.last_error = number;
  std::strncpy(context.last_error_text, text, sizeof context.last_error_text - 1);
  context.last_error_text[sizeof context.last_error_text - 1] = '\0';
}

void DiscardRecords(AddpContext& context) {
  while (AddpReply* record = context.devices.PopFront()) {
    delete record;
  }
}

}  // namespace kt4::addp

using kt4::addp::IsLive;

AddpContext* AddpInit(std::uint32_t magic) {
  auto* registry = kt4::addp::Registry();
  if (magic == 0 || registry == nullptr) {
    return nullptr;
  }
  auto* context = new (std::nothrow) AddpContext;
  if (context == nullptr) {
    return nullptr;
  }
  context->magic = magic;
  std::memcpy(&context->group_address, kt4::addp::kGroupAddress, 4);
  context->port = kt4::net::DiscoveryPort(kt4::addp::kDiscoveryPort);
  kt4::addp::SetResult(*context, 0, kt4::addp::kSuccessText);
  if (registry->Append(context) < 0) {
    delete context;
    return nullptr;
  }
  return context;
}

void AddpFree(AddpContext* context) {
  if (!IsLive(context)) {
    return;
  }
  AddpStopSearch(context);
  kt4::addp::Registry()->Remove(context);
  kt4::addp::DiscardRecords(*context);
  delete context;
}

int AddpGetLastError(AddpContext* context) {
  return IsLive(context) ? context->last_error : -1;
}

int AddpGetLastErrorText(AddpContext* context, char* buffer, int size) {
  if (!IsLive(context) || buffer == nullptr || size <= 0) {
    return -1;
  }
  std::size_t length = std::min(std::strlen(context->last_error_text), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, context->last_error_text, length);
  buffer[length] = '\0';
  return 0;
}

int AddpStartSearch(AddpContext* context, kt4::WindowHandle window, kt4::MessageId message,
                    std::intptr_t param) {
  if (!IsLive(context) || !kt4::IsWindow(window) || message == 0 || context->searching) {
    return -1;
  }
  context->async_search = true;
  context->notify_window = window;
  context->notify_message = message;
  context->notify_param = param;
  kt4::addp::SetResult(*context, 0, kt4::addp::kSuccessText);

  context->searching = true;
  kt4::addp::DiscardRecords(*context);
  // A stop that came after the last worker had ended by itself must not end this new search.
  context->stop_event.store(false);
  try {
    context->worker = std::thread(kt4::addp::RunSearch, context);
  } catch (const std::system_error&) {
    return -1;  // `searching` stays set until AddpStopSearch, as for a worker that ended by itself
  }
  return 0;
}

int AddpGetDeviceCount(AddpContext* context) {
  return IsLive(context) ? context->devices.Count() : -1;
}

int AddpGetDevices(AddpContext* context, AddpDevice* devices, int max_count) {
  if (!IsLive(context) || devices == nullptr || max_count <= 0) {
    return -1;
  }
  int copied = 0;
  while (copied < max_count) {
    kt4::addp::AddpReply* record = context->devices.PopFront();
    if (record == nullptr) {
      break;
    }
    devices[copied++] = record->device;
    delete record;
  }
  return copied;
}

void AddpStopSearch(AddpContext* context) {
  if (!IsLive(context) || !context->searching || !context->async_search) {
    return;
  }
  context->stop_event.store(true);
  if (context->worker.joinable()) {
    context->worker.join();
  }
  context->searching = false;
}

std::string AddpFormatMac(const std::uint8_t mac[6]) {
  char text[18];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
  return text;
}

std::string AddpFormatIpv4(std::uint32_t network_order) {
  std::uint8_t octets[4];
  std::memcpy(octets, &network_order, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
  return text;
}
