// The reading side of kt4ctl's searches and batches of requests: a thread of its own that empties the
// discovery sockets as fast as datagrams come, into memory. Whatever the thread that works on the
// replies does meanwhile (writes a row to a pipe nobody reads yet, to a terminal paused with Ctrl+S, to a
// slow disk), the kernel's receive buffers are emptied, and a burst of a whole site's replies is kept.
//
// The memory is bounded as the window's queue is: at most `capacity` datagrams (65 536 by default) are in
// memory, those waiting and those that the last Wait or Take handed over (the owner holds them until its
// next call); one more is dropped and counted, as the kernel counts its own drops, so that a loss is never
// silent.
//
// Each datagram carries the time it came (on the clock service), so that an owner that gets to it late
// still knows whether it came within its wait.
//
// Threads: the owner (the thread that made it) calls every member; the receiver's thread only reads the
// sockets and appends to the queue, under its lock. The sockets belong to the owner, which keeps them
// open until the receiver is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "addp/record_queue.h"
#include "platform/base/clock.h"
#include "platform/net/udp.h"

namespace kt4::addp {

class Receiver {
 public:
  struct Datagram {
    std::size_t socket = 0;  // the index Watch gave
    net::Ipv4 source = 0;    // the sender's address
    // When it came, on the clock service: taken just before it was read, so never later than that.
    clock::TimePoint arrived{};
    std::vector<std::uint8_t> bytes;  // the whole datagram; an oversize one is never kept
  };

  // A `capacity` of 0 keeps RecordQueue::kDefaultCapacity. `before_reading` (null: none), for tests:
  // called on the receiver's thread before it reads anything, which it reads only once the call has
  // returned (so that a test can make the kernel drop datagrams on purpose). It must return by itself:
  // the receiver waits for it even when it goes.
  explicit Receiver(std::size_t capacity = 0, const std::function<void()>* before_reading = nullptr);
  ~Receiver();  // ends the thread (the sockets stay open)
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Starts the thread; false when it cannot be started (nothing is then read).
  bool Start();
  // Reads `socket` from now on, until the receiver goes. Its index: 0 for the first, then 1, 2, ...
  std::size_t Watch(const net::UdpSocket& socket);

  // Waits at most `timeout` for datagrams, then moves every waiting one into `datagrams` (emptied first),
  // oldest first; their number, or -1 when the sockets can no longer be watched. As net::WaitReadable: on
  // the clock service unless `clock` is kReal, and in its virtual time nothing waits for real: the
  // in-process peers settle, what they sent is read, and when nothing came the clock moves on to the end
  // of the wait and the peers settle once more.
  int Wait(clock::Duration timeout, std::vector<Datagram>& datagrams,
           net::WaitClock clock = net::WaitClock::kService);
  // Without waiting: once the thread has read everything that waited in the sockets when it was called,
  // moves every waiting datagram into `datagrams` (emptied first), even after the sockets could no longer
  // be watched. Their number.
  int Take(std::vector<Datagram>& datagrams);
  // Datagrams that come after `until` (on the clock service) are wanted no more: they are read and
  // forgotten, neither kept nor counted as dropped. Until this is called every one is kept.
  void KeepUntil(clock::TimePoint until);

  // Datagrams dropped for want of room, on one socket, since the receiver started.
  std::uint64_t Overflowed(std::size_t socket) const;

 private:
  void Run();
  // Returns once the thread has read every socket after this call began (and so everything that was
  // waiting then), or when it has stopped.
  void Sync();
  int TakeLocked(std::vector<Datagram>& datagrams);  // -1 once the thread failed
  int MoveLocked(std::vector<Datagram>& datagrams);
  // Empties `datagrams`: the owner holds none of them any more.
  void Forget(std::vector<Datagram>& datagrams);
  void Wake();

  const std::size_t capacity_;
  const std::function<void()> before_reading_;
  net::WakeEvent
      wake_;  // signalled by the destructor, Watch and Sync to end the thread's wait; read clear by it
  std::thread thread_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // datagrams came, a read round ended, or the thread failed
  std::vector<int> fds_;
  std::vector<std::uint64_t> overflowed_;  // by socket
  bool fds_changed_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::uint64_t syncs_asked_ = 0;
  std::uint64_t syncs_done_ = 0;
  std::deque<Datagram> waiting_;  // oldest first
  std::size_t handed_ = 0;        // handed over by the last Wait or Take, held by the owner
  clock::TimePoint until_ = clock::TimePoint::max();
};

}  // namespace kt4::addp
