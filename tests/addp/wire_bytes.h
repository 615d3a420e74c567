// Discovery messages written byte by byte in the tests, straight from the protocol tables, so that a
// fault in the client's own encoder or decoder cannot hide in the expectations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace kt4::tests {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kDigi = 0x44494749;

inline Bytes Field(std::uint8_t code, Bytes value) {
  Bytes field{code, static_cast<std::uint8_t>(value.size())};
  field.insert(field.end(), value.begin(), value.end());
  return field;
}

inline Bytes Text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Header and fields; the payload length is the fields' size unless `claimed_length` says otherwise.
inline Bytes Message(std::uint16_t type, std::initializer_list<Bytes> fields, std::uint32_t magic = kDigi,
                     std::optional<std::uint16_t> claimed_length = std::nullopt) {
  Bytes payload = Cat(fields);
  std::uint16_t length = claimed_length.value_or(static_cast<std::uint16_t>(payload.size()));
  Bytes message{static_cast<std::uint8_t>(magic >> 24), static_cast<std::uint8_t>(magic >> 16),
                static_cast<std::uint8_t>(magic >> 8),  static_cast<std::uint8_t>(magic),
                static_cast<std::uint8_t>(type >> 8),   static_cast<std::uint8_t>(type),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  message.insert(message.end(), payload.begin(), payload.end());
  return message;
}

inline Bytes MacField(const Bytes& mac) {
  return Field(1, mac);
}

}  // namespace kt4::tests
