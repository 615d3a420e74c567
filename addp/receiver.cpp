#include "addp/receiver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "addp/message.h"

namespace kt4::addp {
namespace {

// Datagrams read from one socket before the others get their turn.
constexpr int kMaxReadsPerTurn = 1024;

}  // namespace

Receiver::Receiver(std::size_t capacity, const std::function<void()>* before_reading)
    : capacity_(capacity > 0 ? capacity : RecordQueue::kDefaultCapacity),
      before_reading_(before_reading != nullptr ? *before_reading : std::function<void()>()) {}

Receiver::~Receiver() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    Wake();
    thread_.join();
  }
}

bool Receiver::Start() {
  if (wake_.fd() < 0) {
    return false;
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::size_t Receiver::Watch(const net::UdpSocket& socket) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = fds_.size();
    fds_.push_back(socket.fd());
    overflowed_.push_back(0);
    fds_changed_ = true;
  }
  Wake();
  return index;
}

void Receiver::Wake() {
  wake_.Signal();
}

// The reading thread: one loop that takes the owner's changes of sockets and its requests to look now,
// polls, and reads every socket dry into the queue. The state it shares with the owner is taken under one
// lock at the top of each pass, so the loop stays in one function.
void Receiver::Run() {
  std::vector<pollfd> watched;
  std::vector<int> fds;
  std::array<std::uint8_t, kReceiveBufferSize> buffer;
  std::vector<Datagram> read;  // one round's datagrams, before they go to the queue; its room is kept
  if (before_reading_) {
    before_reading_();
  }
  for (;;) {
    std::uint64_t sync = 0;
    bool pending = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
      sync = syncs_asked_;
      pending = syncs_done_ < sync;
      if (fds_changed_ || watched.empty()) {
        fds = fds_;
        watched.assign(1, pollfd{wake_.fd(), POLLIN, 0});
        for (int fd : fds) {
          watched.push_back(pollfd{fd, POLLIN, 0});
        }
        fds_changed_ = false;
      }
    }
    // Asked to read what is there already: look without waiting.
    const int ready = ::poll(watched.data(), watched.size(), pending ? 0 : -1);
    if (ready < 0 && errno != EINTR) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      changed_.notify_all();
      return;
    }
    if ((watched[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_.fd(), &count, sizeof count);
    }
    // Every socket is read, readable or not: what came between the poll and now is taken too, and a
    // round that began after a Sync was asked covers everything that waited then.
    read.clear();
    bool broken = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((watched[i + 1].revents & POLLNVAL) != 0) {
        broken = true;
        break;
      }
      for (int turn = 0; turn < kMaxReadsPerTurn; ++turn) {
        // Before the read: a datagram is never taken for later than it was.
        const clock::TimePoint arrived = clock::Now();
        const net::ReceiveResult received = net::UdpSocket::ReceiveOn(fds[i], buffer);
        if (received.status == net::ReceiveStatus::kNothing ||
            received.status == net::ReceiveStatus::kError) {
          break;
        }
        if (received.status != net::ReceiveStatus::kDatagram) {
          continue;  // oversize: consumed, and never a reply
        }
        try {
          read.push_back({i, received.source, arrived, {buffer.begin(), buffer.begin() + received.size}});
        } catch (const std::bad_alloc&) {
          std::lock_guard lock(mutex_);
          ++overflowed_[i];
        }
      }
    }
    std::lock_guard lock(mutex_);
    for (Datagram& datagram : read) {
      if (datagram.arrived > until_) {
        continue;  // wanted no more
      }
      if (waiting_.size() + handed_ >= capacity_) {
        ++overflowed_[datagram.socket];
        continue;
      }
      try {
        waiting_.push_back(std::move(datagram));
      } catch (const std::bad_alloc&) {
        ++overflowed_[datagram.socket];
      }
    }
    syncs_done_ = std::max(syncs_done_, sync);
    failed_ = failed_ || broken;
    changed_.notify_all();
    if (broken) {
      return;
    }
  }
}

void Receiver::Sync() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable() || failed_) {
    return;
  }
  const std::uint64_t sync = ++syncs_asked_;
  lock.unlock();
  Wake();
  lock.lock();
  changed_.wait(lock, [&] { return syncs_done_ >= sync || failed_; });
}

int Receiver::TakeLocked(std::vector<Datagram>& datagrams) {
  if (failed_) {
    return -1;
  }
  return MoveLocked(datagrams);
}

int Receiver::MoveLocked(std::vector<Datagram>& datagrams) {
  try {
    datagrams.reserve(waiting_.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (Datagram& datagram : waiting_) {
    datagrams.push_back(std::move(datagram));
  }
  waiting_.clear();
  handed_ = datagrams.size();
  return static_cast<int>(datagrams.size());
}

void Receiver::Forget(std::vector<Datagram>& datagrams) {
  datagrams.clear();
  std::lock_guard lock(mutex_);
  handed_ = 0;
}

int Receiver::Take(std::vector<Datagram>& datagrams) {
  Forget(datagrams);
  Sync();
  std::lock_guard lock(mutex_);
  return MoveLocked(datagrams);
}

void Receiver::KeepUntil(clock::TimePoint until) {
  std::lock_guard lock(mutex_);
  until_ = until;
}

int Receiver::Wait(clock::Duration timeout, std::vector<Datagram>& datagrams, net::WaitClock wait_clock) {
  Forget(datagrams);
  timeout = std::max(timeout, clock::Duration::zero());
  if (wait_clock == net::WaitClock::kReal || !clock::IsVirtual()) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !waiting_.empty() || failed_; });
    return TakeLocked(datagrams);
  }
  // Virtual time: the peers answer within Settle(), and Sync() reads what they sent, so a look that finds
  // nothing after the clock has moved to the end of the wait means that nothing came in time.
  const clock::TimePoint end = clock::Now() + std::chrono::duration_cast<clock::TimePoint::duration>(timeout);
  clock::Settle();
  Sync();
  {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() || failed_) {
      return TakeLocked(datagrams);
    }
  }
  clock::AdvanceTo(end);
  clock::Settle();
  Sync();
  std::lock_guard lock(mutex_);
  return TakeLocked(datagrams);
}

std::uint64_t Receiver::Overflowed(std::size_t socket) const {
  std::lock_guard lock(mutex_);
  return socket < overflowed_.size() ? overflowed_[socket] : 0;
}

}  // namespace kt4::addp
