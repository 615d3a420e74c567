// The discovery client's context and the pieces that the search and the requests share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "addp/addp.h"
#include "addp/message.h"
#include "addp/record_queue.h"
#include "platform/net/udp.h"
#include "platform/sync/worker.h"

struct AddpContext {
  // Constants, written by AddpInit before any worker exists and never changed afterwards: the worker
  // reads them without a lock.
  std::uint32_t magic = 0;
  std::uint32_t ttl = 64;
  std::uint32_t group_address = 0;  // network byte order
  std::uint16_t port = 0;
  std::chrono::milliseconds request_slice{200};
  std::chrono::milliseconds request_timeout{7500};
  std::chrono::milliseconds search_slice{200};

  // The user interface thread alone reads and writes these.
  std::int32_t last_error = 0;
  char last_error_text[256] = {};
  bool searching = false;
  bool async_search = false;
  kt4::sync::Worker worker;

  // Written by AddpStartSearch before the worker starts; the worker only reads them. The addresses are
  // read from the environment on the user interface thread: a worker never touches the environment.
  kt4::WindowHandle notify_window = 0;
  kt4::MessageId notify_message = 0;
  std::intptr_t notify_param = 0;
  std::vector<kt4::net::Ipv4> search_addresses;

  // An auto-reset event: set by AddpStopSearch, tested and cleared in one step by the worker.
  std::atomic<bool> stop_event{false};
  // Signalled by AddpStopSearch beside stop_event, so that the worker's wait ends at once instead of at
  // the end of its slice. Made by AddpStartSearch before the worker starts, dropped after the join.
  std::unique_ptr<kt4::net::WakeEvent> search_wake;
  // Records found by the search, oldest first; the worker appends, the user interface thread pops.
  kt4::addp::RecordQueue devices;
};

namespace kt4::addp {

inline constexpr char kSuccessText[] = "Operation Successful";

// Whether the handle is a live context; never dereferences it.
bool IsLive(AddpContext* context);
// Stores the number and at most 255 bytes of the text as the last result.
void SetResult(AddpContext& context, std::int32_t number, const char* text);

// One socket per local address, in list order; empty when there is no address or any socket fails.
std::vector<net::UdpSocket> OpenSockets(const AddpContext& context, const std::vector<net::Ipv4>& addresses);
// Sends to the group on every socket; true only if every socket sent every byte.
bool SendToGroup(const AddpContext& context, std::vector<net::UdpSocket>& sockets,
                 std::span<const std::uint8_t> bytes);
// Waits at most `real_timeout` for any of the sockets; as net::WaitReadable, and ending at once when
// `wake` (may be null) is signalled.
int WaitSockets(std::vector<net::UdpSocket>& sockets, std::chrono::nanoseconds real_timeout,
                std::vector<bool>& readable, net::WaitClock clock = net::WaitClock::kService,
                const net::WakeEvent* wake = nullptr);

// The search worker's body.
void RunSearch(AddpContext* context);

}  // namespace kt4::addp
