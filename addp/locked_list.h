// A list of small values guarded by a lock of its own, which the holding thread may take again. It keeps
// each value once: appending a value already held is refused.
#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <new>

namespace kt4::addp {

template <typename T>
class LockedList {
 public:
  // The new element's index, or -1 when the value is already held or memory ran out.
  int Append(T value) {
    std::lock_guard lock(mutex_);
    if (Contains(value)) {
      return -1;
    }
    try {
      items_.push_back(value);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    return static_cast<int>(items_.size()) - 1;
  }

  // The head's value, removed from the list; T{} when the list is empty.
  T PopFront() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      return T{};
    }
    T value = items_.front();
    items_.pop_front();
    return value;
  }

  void Remove(T value) {
    std::lock_guard lock(mutex_);
    auto it = std::find(items_.begin(), items_.end(), value);
    if (it != items_.end()) {
      items_.erase(it);
    }
  }

  bool Contains(T value) const {
    std::lock_guard lock(mutex_);
    return std::find(items_.begin(), items_.end(), value) != items_.end();
  }

  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
  }

  // The value at `index` from the head; T{} when the index is out of range.
  T ValueAt(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
      return T{};
    }
    return *std::next(items_.begin(), index);
  }

  // Drops every element; values that are pointers are not freed.
  void Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::list<T> items_;
};

}  // namespace kt4::addp
