// A scripted converter on loopback: it joins the discovery group on 127.0.0.1 at the test's private
// port, records every datagram that reaches it and answers each with the datagrams its script gives,
// sent from 127.0.0.1 to the request's source, each after its own delay.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/addp/wire_bytes.h"

namespace kt4::tests {

class LoopbackPeer {
 public:
  struct Datagram {
    Bytes bytes;
    sockaddr_in from;
  };
  struct Answer {
    Bytes bytes;
    std::chrono::milliseconds delay{0};
  };
  using Script = std::function<std::vector<Answer>(const Datagram& request)>;

  // Aborts the test process if the group cannot be joined: nothing else could be tested then.
  LoopbackPeer(std::uint16_t port, Script script);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::vector<Datagram> Received();
  // Waits until at least `count` datagrams have arrived; false on time-out.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout);
  // Sends a datagram to `to` right away, unasked.
  void SendTo(const sockaddr_in& to, const Bytes& bytes);

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    Bytes bytes;
    sockaddr_in to;
  };
  void Run();

  Script script_;
  int group_fd_ = -1;
  int reply_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards received_
  std::vector<Datagram> received_;
  std::thread thread_;
};

// The dotted text of a source address, for assertions.
std::string AddressText(const sockaddr_in& address);

}  // namespace kt4::tests
