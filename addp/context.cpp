// Contexts, the registry of live contexts, the last result, and the search's public operations.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <unordered_set>

#include "addp/context.h"
#include "platform/net/address.h"

namespace kt4::addp {
namespace {

// The standard discovery port; tests move it with KT4_ADDP_PORT.
constexpr std::uint16_t kDiscoveryPort = 2362;
constexpr std::uint8_t kGroupAddress[4] = {224, 0, 5, 128};

// The live contexts: a set of its own under its own lock, apart from every context's record queue.
class Registry {
 public:
  bool Add(AddpContext* context) {
    std::lock_guard lock(mutex_);
    try {
      return contexts_.insert(context).second;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  void Remove(AddpContext* context) {
    std::lock_guard lock(mutex_);
    contexts_.erase(context);
  }
  bool Contains(AddpContext* context) const {
    std::lock_guard lock(mutex_);
    return contexts_.count(context) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<AddpContext*> contexts_;
};

// Created on first use and never destroyed, so that a context freed during exit still finds it. Null only
// if that first allocation failed; then no context can be made.
Registry* TheRegistry() {
  static auto* registry = new (std::nothrow) Registry;
  return registry;
}

}  // namespace

bool IsLive(AddpContext* context) {
  auto* registry = TheRegistry();
  return context != nullptr && registry != nullptr && registry->Contains(context);
}

void SetResult(AddpContext& context, std::int32_t number, const char* text) {
  context.last_error = number;
  std::strncpy(context.last_error_text, text, sizeof context.last_error_text - 1);
  context.last_error_text[sizeof context.last_error_text - 1] = '\0';
}

}  // namespace kt4::addp

using kt4::addp::IsLive;

AddpContext* AddpInit(std::uint32_t magic) {
  auto* registry = kt4::addp::TheRegistry();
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
  if (!registry->Add(context)) {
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
  kt4::addp::TheRegistry()->Remove(context);
  delete context;  // frees the waiting records with the queue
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

  context->search_addresses = kt4::net::LocalIpv4Addresses();

  context->searching = true;
  context->devices.Clear();
  // A stop that came after the last worker had ended by itself must not end this new search.
  context->stop_event.store(false);
  try {
    context->search_wake = std::make_unique<kt4::net::WakeEvent>();
  } catch (const std::bad_alloc&) {
    context->search_wake.reset();  // the stop then waits out the worker's slice
  }
  if (!context->worker.Start([context] { kt4::addp::RunSearch(context); })) {
    return -1;  // `searching` stays set until AddpStopSearch, as for a worker that ended by itself
  }
  return 0;
}

int AddpGetDeviceCount(AddpContext* context) {
  return IsLive(context) ? static_cast<int>(context->devices.Count()) : -1;
}

int AddpGetDevices(AddpContext* context, AddpDevice* devices, int max_count) {
  if (!IsLive(context) || devices == nullptr || max_count <= 0) {
    return -1;
  }
  int copied = 0;
  while (copied < max_count) {
    std::unique_ptr<kt4::addp::AddpReply> record = context->devices.PopFront();
    if (record == nullptr) {
      break;
    }
    devices[copied++] = record->device;
  }
  return copied;
}

void AddpStopSearch(AddpContext* context) {
  if (!IsLive(context) || !context->searching || !context->async_search) {
    return;
  }
  context->stop_event.store(true);
  if (context->search_wake != nullptr) {
    context->search_wake->Signal();
  }
  context->worker.Join();
  context->search_wake.reset();
  context->searching = false;
}

std::string AddpFormatMac(const std::uint8_t mac[6]) {
  return kt4::net::FormatMac(std::span<const std::uint8_t, 6>(mac, 6));
}

std::string AddpFormatIpv4(std::uint32_t network_order) {
  std::uint8_t octets[4];
  std::memcpy(octets, &network_order, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
  return text;
}
