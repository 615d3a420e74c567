// Window registry and Windows-1250 text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/cp1250.h"
#include "platform/base/window_registry.h"
#include "tests/support/gate.h"

namespace kt4 {
namespace {

using namespace std::chrono_literals;

// Exercises two independent helpers: a registry that hands out window handles and passes posted
// messages to callbacks, and a converter between UTF-8 and Windows-1250. The registry tests use a
// handle past its Unregister to see posts refused, first on one thread and then with a second
// thread posting during the removal. The converter tests run tables of text: the well-formed
// letters go both ways, while malformed UTF-8 goes only towards Windows-1250, where the count of
// question marks is part of the expected result.
TEST(WindowRegistry, PostsReachOnlyLiveWindowsAndHandlesAreNeverReused) {
  std::vector<MessageId> received;
  WindowHandle first =
      WindowRegistry::Register([&](MessageId m, std::uintptr_t, std::intptr_t) { received.push_back(m); });
  EXPECT_TRUE(IsWindow(first));
  EXPECT_TRUE(PostMessage(first, kWmApp + 1, 0, 0));
  WindowRegistry::Unregister(first);
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(PostMessage(first, kWmApp + 2, 0, 0));
  EXPECT_FALSE(IsWindow(0));
  EXPECT_FALSE(PostMessage(0, kWmApp + 3, 0, 0));

  WindowHandle second = WindowRegistry::Register([](MessageId, std::uintptr_t, std::intptr_t) {});
  // The first handle is already unregistered here. If its number were given out again, a post
  // meant for the old window would reach the new one.
  EXPECT_NE(second, first);
  WindowRegistry::Unregister(second);
  EXPECT_EQ(received, std::vector<MessageId>{kWmApp + 1});
}

TEST(WindowRegistry, NoPostRunsAfterUnregisterReturns) {
  // A worker posting while the window goes away: once Unregister has returned, the window's post
  // function is never entered again, so the window may be destroyed.
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> gone{false};
    std::atomic<bool> late_post{false};
    WindowHandle handle = WindowRegistry::Register([&](MessageId, std::uintptr_t, std::intptr_t) {
      // The flag turns true only after Unregister has returned, so a callback that sees it set is
      // running too late.
      if (gone) {
        late_post = true;
      }
    });
    std::atomic<bool> refused{false};
    std::thread poster([&] {
      // Posts until the registry refuses one: a registry that never did would keep this loop going.
      const auto give_up = std::chrono::steady_clock::now() + tests::kLivenessLimit;
      while (!refused && std::chrono::steady_clock::now() < give_up) {
        refused = !PostMessage(handle, kWmApp, 0, 0);
      }
    });
    // Lets the poster start, so that Unregister is likelier to meet a post under way. No single
    // round guarantees that overlap, hence the many rounds.
    std::this_thread::yield();
    WindowRegistry::Unregister(handle);
    // Must follow Unregister: set earlier, it would count a post that was still allowed as a late
    // one.
    gone = true;
    // Join before the assertions: a failed ASSERT returns at once, and destroying a thread that is
    // still joinable ends the process.
    poster.join();
    ASSERT_TRUE(refused) << "round " << round << ": posts to a window that is gone still went through";
    ASSERT_FALSE(late_post) << "round " << round;
  }
}

TEST(Cp1250, PolishLettersRoundTripAndOtherTextIsMarked) {
  struct Case {
    const char* bytes;  // Windows-1250
    const char* utf8;
  };
  for (const Case& c : {Case{"\xB9\xEA\xB3\xF3\x9C\xBF\x9F\xE6\xF1", "ąęłóśżźćń"},
                        Case{"\xA5\xCA\xA3\xD3\x8C\xAF\x8F\xC6\xD1", "ĄĘŁÓŚŻŹĆŃ"},
                        Case{"Konwerter KT4", "Konwerter KT4"}, Case{"\x80", "€"}, Case{"", ""}}) {
    EXPECT_EQ(Cp1250ToUtf8(c.bytes), c.utf8);
    EXPECT_EQ(Utf8ToCp1250(c.utf8), c.bytes);
  }
  // One mark stands for each character, not each byte: these two characters take six bytes in
  // UTF-8.
  EXPECT_EQ(Utf8ToCp1250("日本"), "??") << "characters the code page lacks";
  EXPECT_EQ(Utf8ToCp1250("a\xC3"), "a?") << "a sequence cut short";
  EXPECT_EQ(Utf8ToCp1250("\xFF\xFE"), "??") << "bytes that are no UTF-8";
  // Byte 81 becomes U+0081, whose UTF-8 form is C2 81.
  EXPECT_EQ(Cp1250ToUtf8("\x81"), "\xC2\x81") << "unassigned bytes keep their number";
}

// A hidden line break or NUL must not survive the decoder: each maximal ill-formed subpart is one '?'.
TEST(Cp1250, IllFormedUtf8IsMarkedAndNeverDecoded) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string bytes;
  };
  // A hex escape swallows every hex digit after it, so a following "b" or "A" sits in a literal of
  // its own. For the mark counts, take E0 80 8D: 80 may not follow E0, so each of the three bytes
  // is marked alone. F0 9F 98 is a valid beginning, so it gets a single mark and the "A" after it
  // survives. E0 A0 80 is well-formed but absent from the code page, which also gives one mark.
  const Case cases[] = {
      {"overlong carriage return",
       "secret\xC0\x8D"
       "boot",
       "secret??boot"},
      {"overlong NUL",
       "a\xC0\x80"
       "b",
       "a??b"},
      {"overlong line feed, C1",
       "a\xC1\x8A"
       "b",
       "a??b"},
      {"overlong in three bytes", "\xE0\x80\x8D", "???"},
      {"overlong in three bytes, top of the range", "\xE0\x9F\xBF", "???"},
      {"overlong in four bytes", "\xF0\x80\x80\x8D", "????"},
      {"overlong in four bytes, top of the range", "\xF0\x8F\xBF\xBF", "????"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"last surrogate", "\xED\xBF\xBF", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lead byte past F4", "\xF5\x80\x80\x80", "????"},
      {"cut short at the end", "a\xC3", "a?"},
      {"three-byte cut short at the end", "a\xE2\x82", "a?"},
      {"four-byte cut short before a letter",
       "\xF0\x9F\x98"
       "A",
       "?A"},
      {"cut short before a carriage return", "\xE2\r", "?\r"},
      {"stray continuation bytes", "\x80\xBF", "??"},
      {"bytes that are no UTF-8", "\xFF\xFE", "??"},
      {"shortest forms still decode", "\xC2\xA0\xE2\x82\xAC", "\xA0\x80"},
      {"lowest three-byte form", "\xE0\xA0\x80", "?"},
      {"last code point before the surrogates", "\xED\x9F\xBF", "?"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "?"},
      {"lowest four-byte form", "\xF0\x90\x80\x80", "?"},
      {"a real carriage return", "a\rb", "a\rb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1250(c.utf8), c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace kt4
