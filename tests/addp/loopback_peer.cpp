/*
 * Plays the answering side of the discovery protocol for a test. Requests are read from the group
 * socket and handed to the script, and its answers wait in `pending_`, ordered by due time, until
 * they are sent back to the requester. Process does this whole pass and is entered from two sides,
 * the thread's poll loop and the clock's settle hook. Both take `mutex_` first, so a datagram is
 * read and answered by one of them.
 */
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

// How long the thread waits for a datagram before it looks at the due answers again.
constexpr int kPollMs = 5;

}  // namespace

LoopbackPeer::LoopbackPeer(GroupSocket& group, Script script)
    : script_(std::move(script)), group_fd_(group.fd()) {
  reply_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (reply_fd_ < 0) {
    std::perror("peer reply socket");
    std::abort();
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
  // The port was left at 0, so the system picks a free one.
  if (::bind(reply_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::perror("peer bind reply socket");
    std::abort();
  }
  // Drained before the thread and the hook exist, so leftovers of an earlier sender neither reach
  // the script nor count as received.
  std::uint8_t stale[65536];
  while (::recv(group_fd_, stale, sizeof stale, MSG_DONTWAIT) >= 0) {
  }
  thread_ = std::thread([this] { Run(); });
  settle_hook_ = clock::AddSettleHook([this] {
    std::lock_guard lock(mutex_);
    Process();
  });
}

LoopbackPeer::~LoopbackPeer() {
  // The hook and the thread both use this object and the reply socket, so both are ended before
  // the socket is closed.
  clock::RemoveSettleHook(settle_hook_);
  stop_.store(true);
  thread_.join();
  ::close(reply_fd_);
}

std::vector<LoopbackPeer::Datagram> LoopbackPeer::Received() {
  std::lock_guard lock(mutex_);
  return received_;
}

bool LoopbackPeer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) {
  // Measured on the steady clock, so the time-out also runs out while the clock service is in
  // virtual time.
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
  while (!stop_.load()) {
    pollfd fd{group_fd_, POLLIN, 0};
    ::poll(&fd, 1, kPollMs);
    // The hook may have emptied the socket since poll returned; Process reads without blocking, so
    // it then just sends what is due.
    std::lock_guard lock(mutex_);
    Process();
  }
}

void LoopbackPeer::Process() {
  for (;;) {
    Datagram datagram;
    datagram.bytes.resize(65536);
    socklen_t from_length = sizeof datagram.from;
    ssize_t size = ::recvfrom(group_fd_, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&datagram.from), &from_length);
    if (size < 0) {
      break;
    }
    datagram.bytes.resize(static_cast<std::size_t>(size));
    received_.push_back(datagram);
    for (Answer& answer : script_(datagram)) {
      // Answers with the same due time keep the order in which the script gave them, as a multimap
      // inserts equal keys behind one another.
      pending_.emplace(clock::Deadline(answer.delay), std::make_pair(std::move(answer.bytes), datagram.from));
    }
  }
  // Taken after the reading, so an answer that is already due goes out in the same pass as its
  // request.
  const clock::TimePoint now = clock::Now();
  while (!pending_.empty() && pending_.begin()->first <= now) {
    SendTo(pending_.begin()->second.second, pending_.begin()->second.first);
    pending_.erase(pending_.begin());
  }
}

std::string AddressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

}  // namespace kt4::tests
