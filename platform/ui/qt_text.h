// The program's texts are UTF-8; Qt's are QString.
#pragma once

#include <QString>

#include <string_view>

namespace kt4::ui {

inline QString Qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A C string that may be null, which is no text.
inline QString Qs(const char* text) {
  return text != nullptr ? Qs(std::string_view(text)) : QString();
}

}  // namespace kt4::ui
