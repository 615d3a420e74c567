// One search answered at once by 1000 simulated converters on loopback: how many records the discovery
// client delivers, and the time from the request to the last record taken, beside the limit the client
// cannot beat: the same burst taken in the same run by a bare receive loop, which spins on a non-blocking
// socket and takes the datagrams in batches (recvmmsg) without looking at them. A loop that slept in
// poll() between datagrams would be slower than the client: the simulator's every send would then wake
// it. Both times start when the simulator received the request, so that the client's set-up (worker
// thread, sockets) is not counted against it.
//
//   build/bench/addp_burst_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "addp/addp.h"
#include "bench/bench_row.h"
#include "sim/discovery_responder.h"
#include "tests/support/fake_window.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConverters = 1000;
// A burst that has not completed after this long of silence has lost datagrams.
constexpr auto kIdle = std::chrono::milliseconds(1000);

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

// The discovery client, with a window that only records its notifications.
Result RunClient() {
  kt4::tests::FakeWindow window;
  AddpContext* context = AddpInit(kAddpMagic);
  std::vector<AddpDevice> devices(kConverters);
  Result result;

  AddpStartSearch(context, window.handle(), kt4::tests::kSearchMessage, 0);
  std::size_t seen = 0;
  while (result.received < kConverters) {
    if (!window.WaitForPostsBeyond(seen, std::chrono::duration_cast<std::chrono::milliseconds>(kIdle))) {
      break;
    }
    seen = window.Posts().size();
    int taken = AddpGetDevices(context, devices.data(), kConverters);
    if (taken > 0) {
      result.received += taken;
      result.last = Clock::now();
    }
  }
  AddpStopSearch(context);
  AddpFree(context);
  return result;
}

// The same request from a plain socket that only counts what arrives, as fast as the kernel hands it
// over: it never sleeps, and takes up to 64 datagrams a call.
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

  constexpr unsigned kBatch = 64;
  static unsigned char datagrams[kBatch][1456];
  iovec pieces[kBatch];
  mmsghdr messages[kBatch];
  for (unsigned i = 0; i < kBatch; ++i) {
    pieces[i] = {datagrams[i], sizeof datagrams[i]};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &pieces[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  Clock::time_point last_heard = Clock::now();
  while (result.received < kConverters && Clock::now() - last_heard < kIdle) {
    const int count = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (count > 0) {
      result.received += count;
      result.last = last_heard = Clock::now();
    }
  }
  ::close(fd);
  return result;
}

using kt4::bench::Median;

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
  std::printf("\n");
  kt4::bench::PrintHeader();
  kt4::bench::PrintRow({"records delivered, fewest of the rounds", static_cast<double>(client_min),
                        static_cast<double>(kConverters), "", 1.0, kt4::bench::Goal::kAtLeast,
                        "limit: the replies the simulator sent (the bare loop took " +
                            std::to_string(bare_min) + " of them at the fewest)"});
  kt4::bench::PrintRow({"request to the last record, median", Median(client_ms), Median(bare_ms), "ms", 1.5,
                        kt4::bench::Goal::kAtMost,
                        "limit: the bare receive loop's time to its last datagram of the same burst"});
  return 0;
}
