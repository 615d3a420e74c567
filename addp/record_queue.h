// The search's queue of records: the worker appends, the user interface thread takes them oldest first.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "addp/message.h"

namespace kt4::addp {

// A bounded queue of owned records under one plain mutex. Appending costs the same however many records
// wait, so that a peer that floods the socket cannot slow the worker down, and the bound keeps the
// memory of the program bounded against such a peer: replies beyond it are dropped until some are taken.
class RecordQueue {
 public:
  // 65 536 records of about 1.4 KB: under 100 MB however long a flood lasts.
  static constexpr std::size_t kDefaultCapacity = 65536;

  explicit RecordQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Takes the record. False (and the record is freed) when the queue is full or memory ran out.
  bool Append(std::unique_ptr<AddpReply> record) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= capacity_) {
      return false;
    }
    try {
      records_.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // The oldest record, removed from the queue; null when none waits.
  std::unique_ptr<AddpReply> PopFront() {
    std::lock_guard lock(mutex_);
    if (records_.empty()) {
      return nullptr;
    }
    std::unique_ptr<AddpReply> record = std::move(records_.front());
    records_.pop_front();
    return record;
  }

  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

  // Frees every waiting record.
  void Clear() {
    std::deque<std::unique_ptr<AddpReply>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(records_);
    }
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<AddpReply>> records_;  // oldest first
};

}  // namespace kt4::addp
