// One search answered at once by 1000 simulated converters on loopback: how many records the discovery
// client delivers, and the time from the request to the last record taken, beside the same burst taken
// by a bare socket loop (receive only, no parsing) in the same run. Both times start when the simulator
// received the request, so that the client's set-up (worker thread, sockets) is not counted against it.
//
//   build/bench/addp_burst_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "addp/addp.h"
#include "platform/base/window_registry.h"
#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConverters = 1000;
// A burst that has not completed after this long of silence has lost datagrams.
constexpr auto kIdle = std::chrono::milliseconds(1000);
// The message the search's window is notified with (the client posts the number it is given).
constexpr kt4::MessageId kSearchMessage = kt4::kWmApp + 2;

struct Result {
  int received = 0;
  Clock::time_point last{};
};

// When the simulator received the latest request.
Clock::time_point LatestRequest(const kt4::sim::DiscoveryResponder& responder) {
  auto requests = responder.Requests();
  return requests.empty() ? Clock::time_point{} : requests.back().received_at;
}

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The discovery client with a window that only signals its notifications.
Result RunClient() {
  std::mutex mutex;
  std::condition_variable notified;
  int notifications = 0;
  kt4::WindowHandle window =
      kt4::WindowRegistry::Register([&](kt4::MessageId, std::uintptr_t, std::intptr_t) {
        std::lock_guard lock(mutex);
        ++notifications;
        notified.notify_one();
      });
  AddpContext* context = AddpInit(kAddpMagic);
  std::vector<AddpDevice> devices(kConverters);
  Result result;

  AddpStartSearch(context, window, kSearchMessage, 0);
  int seen = 0;
  while (result.received < kConverters) {
    std::unique_lock lock(mutex);
    if (!notified.wait_for(lock, kIdle, [&] { return notifications > seen; })) {
      break;
    }
    seen = notifications;
    lock.unlock();
    int taken = AddpGetDevices(context, devices.data(), kConverters);
    if (taken > 0) {
      result.received += taken;
      result.last = Clock::now();
    }
  }
  AddpStopSearch(context);
  AddpFree(context);
  kt4::WindowRegistry::Unregister(window);
  return result;
}

// The same request from a plain socket that only counts what arrives.
Result RunBareLoop(std::uint16_t port) {
  Result result;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  int buffer = 4 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  in_addr interface {};
  interface.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port);
  ::inet_pton(AF_INET, "224.0.5.128", &group.sin_addr);
  const unsigned char request[14] = {'D', 'I', 'G', 'I', 0, 1, 0, 6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

  ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  unsigned char datagram[1456];
  while (result.received < kConverters) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kIdle.count())) <= 0) {
      break;
    }
    while (::recv(fd, datagram, sizeof datagram, 0) > 0) {
      ++result.received;
      result.last = Clock::now();
    }
  }
  ::close(fd);
  return result;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  kt4::tests::PinDiscoveryToLoopback();
  kt4::sim::ResponderOptions options;
  options.port = 0;
  options.converters = kt4::sim::GenerateConverters(kConverters);
  kt4::sim::DiscoveryResponder responder(options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  const std::uint16_t port = responder.Port();
  kt4::tests::UseDiscoveryPort(port);

  std::vector<double> client_ms, bare_ms;
  int client_min = kConverters, bare_min = kConverters;
  for (int round = 0; round < rounds; ++round) {
    Result bare = RunBareLoop(port);
    double bare_time = Milliseconds(LatestRequest(responder), bare.last);
    Result client = RunClient();
    double client_time = Milliseconds(LatestRequest(responder), client.last);
    std::printf("round %d: client %4d/%d records in %7.2f ms   bare loop %4d/%d datagrams in %7.2f ms\n",
                round + 1, client.received, kConverters, client_time, bare.received, kConverters, bare_time);
    client_ms.push_back(client_time);
    bare_ms.push_back(bare_time);
    client_min = std::min(client_min, client.received);
    bare_min = std::min(bare_min, bare.received);
  }
  double client = Median(client_ms);
  double bare = Median(bare_ms);
  std::printf("\nmedian over %d rounds: client %.2f ms, bare loop %.2f ms, ratio %.2f (target <= 1.5)\n",
              rounds, client, bare, client / bare);
  std::printf("fewest delivered: client %d of %d, bare loop %d of %d (target: all)\n", client_min,
              kConverters, bare_min, kConverters);
  return 0;
}
