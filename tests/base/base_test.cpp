// Window registry and Windows-1250 text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/cp1250.h"
#include "platform/base/window_registry.h"

namespace kt4 {
namespace {

using namespace std::chrono_literals;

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
      if (gone) {
        late_post = true;
      }
    });
    std::thread poster([&] {
      while (PostMessage(handle, kWmApp, 0, 0)) {
      }
    });
    std::this_thread::yield();
    WindowRegistry::Unregister(handle);
    gone = true;
    poster.join();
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
  EXPECT_EQ(Utf8ToCp1250("日本"), "??") << "characters the code page lacks";
  EXPECT_EQ(Utf8ToCp1250("a\xC3"), "a?") << "a sequence cut short";
  EXPECT_EQ(Utf8ToCp1250("\xFF\xFE"), "??") << "bytes that are no UTF-8";
  EXPECT_EQ(Cp1250ToUtf8("\x81"), "\xC2\x81") << "unassigned bytes keep their number";
}

}  // namespace
}  // namespace kt4
