// Keys as a person types them, for tests that run dialogs offscreen: each key goes where the window
// system would deliver it (an open menu, else the widget that has the focus), pressed and released.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

#include <cstring>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace kt4::tests {

inline void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = QString()) {
  QWidget* target = QApplication::activePopupWidget();
  if (target == nullptr) {
    target = QApplication::focusWidget();
  }
  ASSERT_NE(target, nullptr) << "no widget has the focus";
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  // The release goes where the focus is now: a key may have moved it.
  QWidget* now = QApplication::focusWidget();
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(now != nullptr ? now : target, &release);
}

// Types `keys`: letters, digits, ".", "," and " " as they are, and <BS>, <DEL>, <L>, <R>, <HOME>, <END>,
// <TAB>, <BACKTAB>, <ENTER>, <ESC>, <PASTE> (Ctrl+V) and <COPY> (Ctrl+C) for those keys.
inline void TypeKeys(std::string_view keys) {
  static const std::pair<const char*, std::pair<int, Qt::KeyboardModifiers>> kNamed[] = {
      {"<BS>", {Qt::Key_Backspace, Qt::NoModifier}}, {"<DEL>", {Qt::Key_Delete, Qt::NoModifier}},
      {"<L>", {Qt::Key_Left, Qt::NoModifier}},       {"<R>", {Qt::Key_Right, Qt::NoModifier}},
      {"<HOME>", {Qt::Key_Home, Qt::NoModifier}},    {"<END>", {Qt::Key_End, Qt::NoModifier}},
      {"<TAB>", {Qt::Key_Tab, Qt::NoModifier}},      {"<BACKTAB>", {Qt::Key_Backtab, Qt::ShiftModifier}},
      {"<ENTER>", {Qt::Key_Return, Qt::NoModifier}}, {"<ESC>", {Qt::Key_Escape, Qt::NoModifier}},
      {"<PASTE>", {Qt::Key_V, Qt::ControlModifier}}, {"<COPY>", {Qt::Key_C, Qt::ControlModifier}},
  };
  for (std::size_t at = 0; at < keys.size();) {
    bool named = false;
    for (const auto& [name, key] : kNamed) {
      if (keys.substr(at, std::strlen(name)) == name) {
        PressKey(key.first, key.second);
        at += std::strlen(name);
        named = true;
        break;
      }
    }
    if (named) {
      continue;
    }
    const char c = keys[at++];
    const int key = c >= '0' && c <= '9'   ? Qt::Key_0 + (c - '0')
                    : c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a')
                    : c >= 'A' && c <= 'Z' ? Qt::Key_A + (c - 'A')
                    : c == '.'             ? Qt::Key_Period
                    : c == ','             ? Qt::Key_Comma
                    : c == ' '             ? Qt::Key_Space
                                           : Qt::Key_unknown;
    const Qt::KeyboardModifiers modifiers = c >= 'A' && c <= 'Z' ? Qt::ShiftModifier : Qt::NoModifier;
    PressKey(key, modifiers, QString(QChar::fromLatin1(c)));
  }
}

}  // namespace kt4::tests
