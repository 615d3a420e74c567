#include "platform/base/window_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace kt4 {
namespace {

// Guarded by Mutex(): the live windows and the next handle to hand out. Function-local statics so that
// windows created or destroyed during static initialisation or exit still find the registry.
std::mutex& Mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: a worker may post during exit
  return *mutex;
}
std::map<WindowHandle, PostFunction>& Windows() {
  static auto* windows = new std::map<WindowHandle, PostFunction>;
  return *windows;
}
WindowHandle next_handle = 1;

}  // namespace

WindowHandle WindowRegistry::Register(PostFunction post) {
  std::lock_guard lock(Mutex());
  WindowHandle handle = next_handle++;
  Windows().emplace(handle, std::move(post));
  return handle;
}

void WindowRegistry::Unregister(WindowHandle handle) {
  PostFunction removed;  // destroyed after the lock is released
  std::lock_guard lock(Mutex());
  auto it = Windows().find(handle);
  if (it != Windows().end()) {
    removed = std::move(it->second);
    Windows().erase(it);
  }
}

bool WindowRegistry::IsWindow(WindowHandle handle) {
  std::lock_guard lock(Mutex());
  return handle != 0 && Windows().count(handle) != 0;
}

bool WindowRegistry::Post(WindowHandle handle, MessageId message, std::uintptr_t wparam,
                          std::intptr_t lparam) {
  std::lock_guard lock(Mutex());
  auto it = Windows().find(handle);
  if (it == Windows().end() || !it->second) {
    return false;
  }
  it->second(message, wparam, lparam);
  return true;
}

}  // namespace kt4
