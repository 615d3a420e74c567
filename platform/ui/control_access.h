// How the control operations reach a control's widget: on the user-interface thread, found afresh by the
// window's handle and the control's id. Private to the dialog layer.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {

inline std::string Utf8(const QString& text) {
  return text.toStdString();
}

// The control's widget as the given type, or nullptr when the window has gone, the id is unknown or the
// control is of another kind. User-interface thread only.
template <typename W>
W* Find(WindowHandle window, int id) {
  Dialog::Window* live = WindowOfHandle(window);
  return live != nullptr ? dynamic_cast<W*>(live->Find(id)) : nullptr;
}

// Every control operation: carried to the user-interface thread (a worker waits for it there), the widget
// found afresh, and nothing done when there is none.
template <typename W, typename F>
void WithWidget(WindowHandle window, int id, F&& fn) {
  InvokeOnUiThread([&] {
    if (W* widget = Find<W>(window, id)) {
      fn(widget);
    }
  });
}

// The same for an operation with a result: `fallback` when there is no such widget.
template <typename W, typename R, typename F>
R WithWidget(WindowHandle window, int id, R fallback, F&& fn) {
  return CallOnUiThread([&]() -> R {
    W* widget = Find<W>(window, id);
    return widget != nullptr ? static_cast<R>(fn(widget)) : fallback;
  });
}

inline bool HasStyle(WindowHandle window, int id, std::uint32_t style) {
  Dialog::Window* live = WindowOfHandle(window);
  if (live == nullptr) {
    return false;
  }
  auto it = live->styles.find(id);
  return it != live->styles.end() && (it->second & style) != 0;
}

inline constexpr int kItemDataRole = Qt::UserRole + 1;

}  // namespace kt4::ui
