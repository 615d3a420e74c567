// A scripted converter on loopback: it reads the discovery group through the test's GroupSocket,
// records every datagram that reaches it and answers each with the datagrams its script gives, sent from
// 127.0.0.1 to the request's source, each after its own delay on the clock service.
//
// In virtual time it registers a settle hook: a wait of the client that settles the clock finds every
// answer due by then already sent, so the tests count exactly whatever the machine's load.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "tests/addp/wire_bytes.h"
#include "tests/support/loopback.h"

namespace kt4::tests {

class LoopbackPeer {
 public:
  struct Datagram {
    Bytes bytes;
    sockaddr_in from;
  };
  struct Answer {
    Bytes bytes;
    std::chrono::milliseconds delay{0};  // nominal, on the clock service
  };
  using Script = std::function<std::vector<Answer>(const Datagram& request)>;

  // Reads `group`, which outlives the peer; what reached it before is dropped. The script runs under the
  // peer's lock, one request at a time. Aborts the test process if its reply socket cannot be set up.
  LoopbackPeer(GroupSocket& group, Script script);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::vector<Datagram> Received();
  // Waits until at least `count` datagrams have arrived; false after `timeout` of real time.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout);
  // Sends a datagram to `to` right away, unasked. Any thread.
  void SendTo(const sockaddr_in& to, const Bytes& bytes);

 private:
  void Run();
  // Reads every waiting datagram, runs the script and sends the answers due by now. Holds `mutex_`.
  void Process();

  Script script_;
  int group_fd_ = -1;
  int reply_fd_ = -1;
  int settle_hook_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards received_, pending_ and the reading of the group socket
  std::vector<Datagram> received_;
  std::multimap<clock::TimePoint, std::pair<Bytes, sockaddr_in>> pending_;  // answers by due time
  std::thread thread_;
};

// The dotted text of a source address, for assertions.
std::string AddressText(const sockaddr_in& address);

}  // namespace kt4::tests
