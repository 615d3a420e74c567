// Window handles and cross-thread posting, without any user-interface toolkit.
//
// Every dialog window registers itself when it is created and unregisters in its destructor. A handle is
// a number that is never reused, so a stale handle can never reach a newer window. Posting calls the
// window's own post function with the registry's lock held: the window cannot be unregistered (and so
// cannot be destroyed) while a post to it is under way. Lower layers (the discovery client) post to a
// window through this registry and never see the toolkit.
#pragma once

#include <cstdint>
#include <functional>

namespace kt4 {

using WindowHandle = std::uint64_t;  // 0 is "no window"
using MessageId = std::uint32_t;

// Numbers of application-defined window messages start here, as on the desktop platform we replace.
inline constexpr MessageId kWmApp = 0x8000;

// Called with the registry's lock held; it must only queue the message, never wait for the window's thread.
using PostFunction = std::function<void(MessageId message, std::uintptr_t wparam, std::intptr_t lparam)>;

class WindowRegistry {
 public:
  // Adds a live window and gives its new handle.
  static WindowHandle Register(PostFunction post);
  // Removes the window; posts that have not started yet are dropped from now on.
  static void Unregister(WindowHandle handle);
  static bool IsWindow(WindowHandle handle);
  // Queues a message for the window; false (and nothing done) when the handle is not a live window.
  static bool Post(WindowHandle handle, MessageId message, std::uintptr_t wparam, std::intptr_t lparam);
};

inline bool IsWindow(WindowHandle handle) {
  return WindowRegistry::IsWindow(handle);
}
inline bool PostMessage(WindowHandle handle, MessageId message, std::uintptr_t wparam, std::intptr_t lparam) {
  return WindowRegistry::Post(handle, message, wparam, lparam);
}

}  // namespace kt4
