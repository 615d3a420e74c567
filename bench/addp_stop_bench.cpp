// How quickly the discovery client lets go, on loopback:
//  - stop latency: a search whose socket two threads flood with valid replies, stopped after a moment of
//    flooding; the time AddpStopSearch takes, median and maximum over the rounds (target: one search
//    slice, 200 ms, or less);
//  - request wait: a reboot request that the simulator answers at once (the round trip), and one that
//    nobody answers, with the clock sped up tenfold, against its due time (a 7.5 s wait is 750 ms then):
//    how far past the due time the request returns.
//
//   build/bench/addp_stop_bench [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "addp/addp.h"
#include "platform/base/clock.h"
#include "platform/base/window_registry.h"
#include "sim/discovery_responder.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFloodBeforeStop = std::chrono::milliseconds(300);
// The message the search's window is notified with (the client posts the number it is given).
constexpr kt4::MessageId kSearchMessage = kt4::kWmApp + 2;
constexpr std::uint8_t kMac[6] = {0x00, 0x40, 0x9d, 0x0a, 0x0b, 0x0c};

double Milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

struct Figures {
  double median;
  double max;
};

Figures Summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}

// A discovery reply of a KT4 converter, written out from the protocol tables.
std::vector<std::uint8_t> DiscoveryReply() {
  std::vector<std::uint8_t> reply = {'D', 'I', 'G', 'I', 0, 2, 0, 0, 1, 6};
  reply.insert(reply.end(), kMac, kMac + 6);
  const std::string name = "flood";
  reply.insert(reply.end(), {4, static_cast<std::uint8_t>(name.size())});
  reply.insert(reply.end(), name.begin(), name.end());
  reply[7] = static_cast<std::uint8_t>(reply.size() - 8);
  return reply;
}

// The source of the first datagram that reaches the group socket: the searching client's socket.
bool WaitForClient(const kt4::tests::GroupSocket& group, sockaddr_in& client) {
  pollfd p{group.fd(), POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) {
    return false;
  }
  std::uint8_t buffer[1500];
  socklen_t length = sizeof client;
  return ::recvfrom(group.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length) >= 0;
}

// One search, flooded by two threads, then stopped: the time the stop took, or a negative value when
// the search's request never came.
double StopUnderFlood(kt4::WindowHandle window, const kt4::tests::GroupSocket& group) {
  AddpContext* context = AddpInit(kAddpMagic);
  AddpStartSearch(context, window, kSearchMessage, 0);
  sockaddr_in client{};
  if (!WaitForClient(group, client)) {
    AddpFree(context);
    return -1;
  }
  std::atomic<bool> flooding{true};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&] {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      const std::vector<std::uint8_t> reply = DiscoveryReply();
      while (flooding) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&client),
                 sizeof client);
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(kFloodBeforeStop);
  const Clock::time_point started = Clock::now();
  AddpStopSearch(context);
  const double took = Milliseconds(Clock::now() - started);
  flooding = false;
  for (std::thread& sender : senders) {
    sender.join();
  }
  AddpFree(context);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  kt4::tests::PinDiscoveryToLoopback();
  kt4::WindowHandle window =
      kt4::WindowRegistry::Register([](kt4::MessageId, std::uintptr_t, std::intptr_t) {});

  // Stop latency under a flood.
  std::vector<double> stops;
  {
    kt4::tests::GroupSocket group;
    kt4::tests::UseDiscoveryPort(group.port());
    for (int round = 0; round < rounds; ++round) {
      double took = StopUnderFlood(window, group);
      if (took < 0) {
        std::fprintf(stderr, "round %d: the search's request never came\n", round + 1);
        return 1;
      }
      stops.push_back(took);
    }
  }
  Figures stop = Summarize(stops);
  std::printf(
      "stop under a flood from two threads, %d stops: median %.1f ms, max %.1f ms (target <= 200 ms)\n",
      rounds, stop.median, stop.max);

  // Request wait: answered at once, and unanswered against its due time.
  kt4::sim::ResponderOptions options;
  options.port = 0;
  kt4::sim::Converter converter;
  std::copy(kMac, kMac + 6, converter.mac.begin());
  options.converters = {converter};
  options.record_requests = false;
  kt4::sim::DiscoveryResponder responder(options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  kt4::tests::UseDiscoveryPort(responder.Port());
  AddpContext* context = AddpInit(kAddpMagic);
  std::vector<double> answered;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point started = Clock::now();
    AddpSetDhcp(context, kMac, 0, kt4::sim::kDefaultPassword);
    answered.push_back(Milliseconds(Clock::now() - started));
  }
  Figures answer = Summarize(answered);
  std::printf("request answered at once, %d requests: median %.2f ms, max %.2f ms\n", rounds, answer.median,
              answer.max);

  responder.InjectFault({kt4::sim::FaultKind::kDrop, std::nullopt, {}});
  kt4::clock::SetSpeedup(10);
  const double due = Milliseconds(kt4::clock::Real(std::chrono::milliseconds(7500)));
  const int unanswered_rounds = std::min(rounds, 5);
  std::vector<double> overshoot;
  for (int round = 0; round < unanswered_rounds; ++round) {
    const Clock::time_point started = Clock::now();
    AddpSetDhcp(context, kMac, 0, kt4::sim::kDefaultPassword);
    overshoot.push_back(Milliseconds(Clock::now() - started) - due);
  }
  kt4::clock::SetSpeedup(1);
  Figures late = Summarize(overshoot);
  std::printf(
      "request without reply, wait of %.0f ms (7.5 s sped up 10x), %d requests: past the due time by "
      "median %.2f ms, max %.2f ms\n",
      due, unanswered_rounds, late.median, late.max);
  AddpFree(context);
  kt4::WindowRegistry::Unregister(window);
  return 0;
}
