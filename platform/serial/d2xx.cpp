// The adapter library over a replaceable backend: handles, the device-info list snapshot, timeouts.
#include "platform/serial/d2xx.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/adapter_list.h"
#include "platform/serial/serial_backend.h"

namespace kt4::serial {
namespace {

using namespace std::chrono_literals;

// Until FT_SetTimeouts says otherwise: finite, so that no call can wait for ever, and the span the
// program itself sets.
constexpr clock::Duration kDefaultReadTimeout = 1000ms;
constexpr clock::Duration kDefaultWriteTimeout = 1000ms;

// FT_DEVICE_LIST_INFO_NODE::Description keeps its last byte for the terminator.
constexpr std::size_t kDescriptionBytes = sizeof(FT_DEVICE_LIST_INFO_NODE::Description) - 1;

// One open adapter. `mutex` serialises the calls on it and guards the fields below; FT_Close drops the
// port under it, so a call that found the entry just before the close sees a null port and fails.
struct OpenAdapter {
  std::mutex mutex;
  std::unique_ptr<Port> port;
  // The path as it was listed at the open, kept here because the snapshot may be replaced while
  // the handle is in use.
  std::string path;
  clock::Duration read_timeout = kDefaultReadTimeout;
  clock::Duration write_timeout = kDefaultWriteTimeout;
};

// Guarded by `state_mutex`: the handle table, the next handle and the snapshot of the last
// FT_CreateDeviceInfoList. Backend calls (listing, opening, I/O) run outside it.
std::mutex state_mutex;
// Shared ownership lets a running call keep its entry, and the mutex it holds, alive after
// FT_Close has erased it from the table.
std::map<FT_HANDLE, std::shared_ptr<OpenAdapter>> handles;
FT_HANDLE next_handle = 1;  // 64 bits counting up: never reused
std::vector<AdapterInfo> snapshot;

// Not owned; null selects the system's backend. Atomic, so that it is read without state_mutex.
std::atomic<Backend*> installed_backend{nullptr};

// FT_LastSystemError's: every call of the library sets it on the thread that made the call.
thread_local int last_system_error = 0;

Backend& CurrentBackend() {
  Backend* backend = installed_backend.load();
  return backend != nullptr ? *backend : SystemBackend();
}

// Hands out a copy of the pointer and releases state_mutex on return, so a long read on one
// adapter does not hold up the table for the others.
std::shared_ptr<OpenAdapter> Find(FT_HANDLE handle) {
  std::lock_guard lock(state_mutex);
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second;
}

// Runs `call` on the handle's port with its entry locked; FT_INVALID_HANDLE for a closed or unknown one.
template <typename Call>
FT_STATUS WithPort(FT_HANDLE handle, Call call) {
  last_system_error = 0;
  std::shared_ptr<OpenAdapter> adapter = Find(handle);
  if (adapter == nullptr) {
    return FT_INVALID_HANDLE;
  }
  std::lock_guard lock(adapter->mutex);
  if (adapter->port == nullptr) {
    return FT_INVALID_HANDLE;
  }
  return call(*adapter);
}

// The status of a port's call, its system error kept for FT_LastSystemError.
FT_STATUS ToFtStatus(Status status, FT_STATUS mismatch, const Port& port) {
  if (status != Status::kOk) {
    last_system_error = port.SystemError();
    if (status == Status::kHungUp && last_system_error == 0) {
      last_system_error = EIO;
    }
  }
  switch (status) {
    case Status::kOk:
      return FT_OK;
    case Status::kMismatch:
      return mismatch;
    case Status::kTimedOut:
    case Status::kHungUp:
    case Status::kIoError:
      return FT_IO_ERROR;
    case Status::kUnsupported:
      break;
  }
  return FT_OTHER_ERROR;
}

}  // namespace

bool EndsWithAny(std::string_view bytes, ReplyEnds ends) {
  for (std::string_view end : ends) {
    // Every string ends with the empty one, so an empty end would match at once; it is skipped.
    if (!end.empty() && bytes.ends_with(end)) {
      return true;
    }
  }
  return false;
}

std::string ListedAdapterPath(int index) {
  // The path is returned by value, as the snapshot may be replaced once the lock is gone.
  std::lock_guard lock(state_mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= snapshot.size()) {
    return {};
  }
  return snapshot[static_cast<std::size_t>(index)].path;
}

std::unique_ptr<AdapterMonitor> WatchAdapters() {
  return CurrentBackend().WatchAdapters();
}

// The snapshot is emptied because its paths came from the former backend: until the list is built
// again, FT_Open finds no index. Handles already open keep their ports.
void SetBackend(Backend* backend) {
  installed_backend.store(backend);
  std::lock_guard lock(state_mutex);
  snapshot.clear();
}

}  // namespace kt4::serial

using namespace kt4::serial;

FT_STATUS FT_CreateDeviceInfoList(std::uint32_t* count) {
  last_system_error = 0;
  if (count == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  std::vector<AdapterInfo> adapters = CurrentBackend().ListAdapters();
  for (AdapterInfo& adapter : PublishedAdapters()) {
    adapters.push_back(std::move(adapter));
  }
  std::lock_guard lock(state_mutex);
  snapshot = std::move(adapters);
  *count = static_cast<std::uint32_t>(snapshot.size());
  return FT_OK;
}

FT_STATUS FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* nodes, std::uint32_t* count) {
  last_system_error = 0;
  if (count == nullptr || (nodes == nullptr && *count != 0)) {
    return FT_INVALID_PARAMETER;
  }
  std::lock_guard lock(state_mutex);
  std::size_t filled = std::min<std::size_t>(*count, snapshot.size());
  for (std::size_t i = 0; i < filled; ++i) {
    const AdapterInfo& adapter = snapshot[i];
    FT_DEVICE_LIST_INFO_NODE& node = nodes[i];
    std::memset(&node, 0, sizeof node);
    node.ID = static_cast<std::uint32_t>(adapter.vendor_id) << 16 | adapter.product_id;
    std::string_view description = CutUtf8(adapter.description, kDescriptionBytes);
    std::memcpy(node.Description, description.data(), description.size());
  }
  *count = static_cast<std::uint32_t>(snapshot.size());
  return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
  last_system_error = 0;
  if (handle == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  *handle = 0;
  std::string path;
  {
    std::lock_guard lock(state_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= snapshot.size()) {
      return FT_DEVICE_NOT_FOUND;
    }
    path = snapshot[static_cast<std::size_t>(index)].path;
  }
  int error = 0;
  std::unique_ptr<Port> port = CurrentBackend().Open(path, &error);
  if (port == nullptr) {
    last_system_error = error != 0 ? error : EIO;
    return FT_DEVICE_NOT_OPENED;
  }
  auto adapter = std::make_shared<OpenAdapter>();
  adapter->port = std::move(port);
  adapter->path = std::move(path);
  std::lock_guard lock(state_mutex);
  *handle = next_handle++;
  handles.emplace(*handle, std::move(adapter));
  return FT_OK;
}

FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::int32_t* number) {
  last_system_error = 0;
  if (number == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  return WithPort(handle, [&](OpenAdapter& adapter) {
    *number = ComPortNumber(adapter.path);
    return FT_OK;
  });
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t bits_per_second) {
  return WithPort(handle, [&](OpenAdapter& adapter) {
    if (bits_per_second == 0) {
      return FT_INVALID_BAUD_RATE;
    }
    return ToFtStatus(adapter.port->SetBaudRate(bits_per_second), FT_INVALID_BAUD_RATE, *adapter.port);
  });
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t word_length, std::uint8_t stop_bits,
                                    std::uint8_t parity) {
  return WithPort(handle, [&](OpenAdapter& adapter) {
    LineFormat format;
    format.data_bits = word_length;
    if (word_length != FT_BITS_8) {
      return FT_INVALID_PARAMETER;
    }
    switch (stop_bits) {
      case FT_STOP_BITS_1:
        format.stop_bits = StopBits::kOne;
        break;
      case FT_STOP_BITS_2:
        format.stop_bits = StopBits::kTwo;
        break;
      default:
        return FT_INVALID_PARAMETER;
    }
    switch (parity) {
      case FT_PARITY_NONE:
        format.parity = Parity::kNone;
        break;
      case FT_PARITY_ODD:
        format.parity = Parity::kOdd;
        break;
      case FT_PARITY_EVEN:
        format.parity = Parity::kEven;
        break;
      default:
        return FT_INVALID_PARAMETER;
    }
    return ToFtStatus(adapter.port->SetFormat(format), FT_INVALID_PARAMETER, *adapter.port);
  });
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
  return WithPort(handle, [&](OpenAdapter& adapter) {
    if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) {
      return FT_INVALID_PARAMETER;
    }
    if (mask == 0) {
      return FT_OK;
    }
    return ToFtStatus(adapter.port->Purge((mask & FT_PURGE_RX) != 0, (mask & FT_PURGE_TX) != 0), FT_IO_ERROR,
                      *adapter.port);
  });
}

FT_STATUS FT_SetTimeouts(FT_HANDLE handle, std::uint32_t read_ms, std::uint32_t write_ms) {
  // The new values count from the next read or write; a call already running holds the entry's
  // mutex and keeps its own. The port is told of them as well.
  return WithPort(handle, [&](OpenAdapter& adapter) {
    adapter.read_timeout = std::chrono::milliseconds(read_ms);
    adapter.write_timeout = std::chrono::milliseconds(write_ms);
    adapter.port->NoteTimeouts(adapter.read_timeout, adapter.write_timeout);
    return FT_OK;
  });
}

FT_STATUS FT_Write(FT_HANDLE handle, const void* bytes, std::uint32_t count, std::uint32_t* written) {
  last_system_error = 0;
  if (written == nullptr || (bytes == nullptr && count != 0)) {
    return FT_INVALID_PARAMETER;
  }
  *written = 0;
  return WithPort(handle, [&](OpenAdapter& adapter) {
    std::size_t done = 0;
    Status status =
        adapter.port->Write(static_cast<const std::uint8_t*>(bytes), count, adapter.write_timeout, &done);
    *written = static_cast<std::uint32_t>(std::min<std::size_t>(done, count));
    return ToFtStatus(status, FT_IO_ERROR, *adapter.port);
  });
}

FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* received) {
  return FT_ReadUntil(handle, buffer, count, {}, 0, received);
}

FT_STATUS FT_ReadUntil(FT_HANDLE handle, void* buffer, std::uint32_t count,
                       std::span<const std::string_view> ends, std::uint32_t extra_ms,
                       std::uint32_t* received) {
  last_system_error = 0;
  if (received == nullptr || (buffer == nullptr && count != 0)) {
    return FT_INVALID_PARAMETER;
  }
  *received = 0;
  return WithPort(handle, [&](OpenAdapter& adapter) {
    std::size_t done = 0;
    kt4::clock::Duration timeout = adapter.read_timeout + std::chrono::milliseconds(extra_ms);
    Status status = adapter.port->ReadUntil(static_cast<std::uint8_t*>(buffer), count, timeout, ends, &done);
    *received = static_cast<std::uint32_t>(std::min<std::size_t>(done, count));
    return ToFtStatus(status, FT_IO_ERROR, *adapter.port);
  });
}

FT_STATUS FT_ReadArrived(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t timeout_us,
                         std::uint32_t* received) {
  last_system_error = 0;
  if (received == nullptr || (buffer == nullptr && count != 0)) {
    return FT_INVALID_PARAMETER;
  }
  *received = 0;
  return WithPort(handle, [&](OpenAdapter& adapter) {
    std::size_t done = 0;
    Status status = adapter.port->ReadArrived(static_cast<std::uint8_t*>(buffer), count,
                                              std::chrono::microseconds(timeout_us), &done);
    *received = static_cast<std::uint32_t>(std::min<std::size_t>(done, count));
    return ToFtStatus(status, FT_IO_ERROR, *adapter.port);
  });
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t* milliseconds) {
  last_system_error = 0;
  if (milliseconds == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  return WithPort(handle, [&](OpenAdapter& adapter) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(adapter.port->LatencyTimer()).count();
    *milliseconds = static_cast<std::uint8_t>(std::clamp<long long>(ms, 1, 255));
    return FT_OK;
  });
}

FT_STATUS FT_CyclePort(FT_HANDLE handle) {
  return WithPort(handle, [&](OpenAdapter& adapter) {
    return ToFtStatus(adapter.port->Cycle(), FT_IO_ERROR, *adapter.port);
  });
}

int FT_LastSystemError() {
  return last_system_error;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  last_system_error = 0;
  std::shared_ptr<OpenAdapter> adapter;
  {
    std::lock_guard lock(state_mutex);
    auto it = handles.find(handle);
    if (it == handles.end()) {
      return FT_INVALID_HANDLE;
    }
    adapter = std::move(it->second);
    handles.erase(it);
  }
  // Waits for a call still running on the handle, then closes the port before returning, so that the
  // adapter can be opened again at once.
  std::lock_guard lock(adapter->mutex);
  adapter->port.reset();
  return FT_OK;
}
