// An address written in a test as text, failing the test (and giving 0.0.0.0) when it does not parse.
#pragma once

#include <gtest/gtest.h>

#include "platform/net/address.h"

namespace kt4::tests {

inline net::Ipv4 Address(const char* text) {
  auto address = net::ParseIpv4(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(0);
}

}  // namespace kt4::tests
