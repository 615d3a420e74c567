#include "tests/addp/loopback_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kt4::tests {
namespace {

constexpr const char* kGroup = "224.0.5.128";

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::uint16_t port, Script script) : script_(std::move(script)) {
  group_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  reply_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (group_fd_ < 0 || reply_fd_ < 0) {
    Fail("peer socket");
  }
  int on = 1;
  ::setsockopt(group_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port);
  ::inet_pton(AF_INET, kGroup, &group.sin_addr);
  if (::bind(group_fd_, reinterpret_cast<sockaddr*>(&group), sizeof group) != 0) {
    Fail("peer bind to the group");
  }
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  ::inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
  if (::setsockopt(group_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
    Fail("peer join");
  }
  // Only this socket's own membership counts: other tests' groups on the same port stay out.
  int off = 0;
  if (::setsockopt(group_fd_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0) {
    Fail("peer IP_MULTICAST_ALL");
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  if (::bind(reply_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    Fail("peer bind reply socket");
  }
  thread_ = std::thread([this] { Run(); });
}

LoopbackPeer::~LoopbackPeer() {
  stop_.store(true);
  thread_.join();
  ::close(group_fd_);
  ::close(reply_fd_);
}

std::vector<LoopbackPeer::Datagram> LoopbackPeer::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LoopbackPeer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Received().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void LoopbackPeer::SendTo(const sockaddr_in& to, const Bytes& bytes) {
  ::sendto(reply_fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void LoopbackPeer::Run() {
  std::vector<Pending> pending;
  while (!stop_.load()) {
    auto now = std::chrono::steady_clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        SendTo(it->to, it->bytes);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    int wait_ms = 5;
    pollfd fd{group_fd_, POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0) {
      continue;
    }
    Datagram datagram;
    datagram.bytes.resize(65536);
    socklen_t from_length = sizeof datagram.from;
    ssize_t size = ::recvfrom(group_fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                              reinterpret_cast<sockaddr*>(&datagram.from), &from_length);
    if (size < 0) {
      continue;
    }
    datagram.bytes.resize(static_cast<std::size_t>(size));
    {
      std::lock_guard lock(mutex_);
      received_.push_back(datagram);
    }
    auto received_at = std::chrono::steady_clock::now();
    for (Answer& answer : script_(datagram)) {
      if (answer.delay.count() == 0) {
        SendTo(datagram.from, answer.bytes);
      } else {
        pending.push_back({received_at + answer.delay, std::move(answer.bytes), datagram.from});
      }
    }
  }
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

}  // namespace kt4::tests
