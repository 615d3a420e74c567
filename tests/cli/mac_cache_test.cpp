// The list of MAC addresses that kt4ctl search leaves for the shell's completion: where it goes, that a
// search against the simulator writes it whole, and that a cache it cannot write never fails the search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "cli/mac_cache.h"
#include "tests/cli/cli_test.h"
#include "tests/support/simulated_network.h"

namespace kt4::tests {
namespace {

// Sets or unsets a variable for a scope, and puts the earlier value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the variable changes, because setenv and
    // unsetenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) {
      previous_ = old;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own scope.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  // Empty means the variable was not set, so the destructor unsets it; a variable that was set to
  // "" holds an empty string here and gets that back.
  std::optional<std::string> previous_;
};

TEST(MacCache, ThePathFollowsTheBaseDirectoryConvention) {
  struct Case {
    const char* cache_home;  // nullptr: unset
    const char* home;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/tmp/c", "/home/a", "/tmp/c/kt4ctl/macs"},
      {"", "/home/a", "/home/a/.cache/kt4ctl/macs"},                // empty counts as unset
      {nullptr, "/home/a", "/home/a/.cache/kt4ctl/macs"},           // unset
      {"relative/cache", "/home/a", "/home/a/.cache/kt4ctl/macs"},  // a relative one is ignored
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "home-relative", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both variables live for one pass of the loop, so each case starts from the test's own
    // environment and not from the case before it.
    ScopedVariable cache_home("XDG_CACHE_HOME", c.cache_home);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(cli::MacCachePath(), c.path) << "XDG_CACHE_HOME=" << (c.cache_home ? c.cache_home : "(unset)")
                                           << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST(MacCache, AWriteReplacesTheListWholeAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  // Nothing has made deep/cache yet, so the write has to create the missing parent folders too.
  ScopedVariable cache_home("XDG_CACHE_HOME", dir.Path("deep/cache").c_str());
  ASSERT_TRUE(cli::WriteMacCache({"00:40:9d:00:00:02", "00:40:9d:00:00:01"}));
  // The addresses went in as 02, 01 and are expected sorted, one to a line, with a newline after
  // the last.
  EXPECT_EQ(dir.Read("deep/cache/kt4ctl/macs"), "00:40:9d:00:00:01\n00:40:9d:00:00:02\n");
  // The mask leaves only the read, write and execute bits, which must be 0700: nothing for the
  // group or others.
  EXPECT_EQ(
      std::filesystem::status(dir.Path("deep/cache/kt4ctl")).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_all);

  // One address after two: a write that merged or appended would leave 01 and 02 in the file.
  ASSERT_TRUE(cli::WriteMacCache({"00:40:9d:00:00:03"}));
  EXPECT_EQ(dir.Read("deep/cache/kt4ctl/macs"), "00:40:9d:00:00:03\n");
  ASSERT_TRUE(cli::WriteMacCache({}));
  EXPECT_EQ(dir.Read("deep/cache/kt4ctl/macs"), "00:40:9d:00:00:03\n")
      << "a search that heard nothing keeps it";
  // A temporary file left by any of the three writes would show up here as a second name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path("deep/cache/kt4ctl"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, testing::ElementsAre("macs"));
}

class SearchCache : public ::testing::Test {
 protected:
  // This runs once the test body's ScopedVariable is gone, and stops the simulator while dir_
  // still exists.
  void TearDown() override { responder_.reset(); }

  ScratchDir dir_;
  std::unique_ptr<sim::DiscoveryResponder> responder_;
};

TEST_F(SearchCache, ASearchLeavesTheMacsItHeard) {
  ScopedVariable cache_home("XDG_CACHE_HOME", dir_.Path("cache").c_str());
  std::vector<sim::Converter> converters = sim::GenerateConverters(3);
  responder_ = StartSimulator(converters);
  CliRun run = RunKt4ctl({"search", "--interface", "127.0.0.1", "--json", "--expect", "3", "--wait", "60"});
  ASSERT_EQ(run.status, 0) << testing::PrintToString(run);
  // The set puts the addresses in the order the file is expected to have, whichever converter
  // answers first.
  std::set<std::string> macs;
  for (const sim::Converter& converter : converters) {
    macs.insert(sim::FormatMac(converter.mac));
  }
  std::string expected;
  for (const std::string& mac : macs) {
    expected += mac + "\n";
  }
  EXPECT_EQ(dir_.Read("cache/kt4ctl/macs"), expected);
}

TEST_F(SearchCache, ACacheThatCannotBeWrittenDoesNotFailTheSearch) {
  // A file where the cache's folder should be: no folder can be made there, by root neither.
  const std::string blocked = dir_.Write("blocked", "");
  // The list's path becomes blocked/kt4ctl/macs, below a regular file.
  ScopedVariable cache_home("XDG_CACHE_HOME", blocked.c_str());
  // The direct call shows that the write really fails here; without it the search below could pass
  // with a working cache.
  EXPECT_FALSE(cli::WriteMacCache({"00:40:9d:00:00:01"}));
  responder_ = StartSimulator(sim::GenerateConverters(1));
  CliRun run = RunKt4ctl({"search", "--interface", "127.0.0.1", "--csv", "--expect", "1", "--wait", "60"});
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run);
  // The CSV header and the row of the one converter.
  EXPECT_EQ(Lines(run.out).size(), 2u);
  EXPECT_EQ(run.err, "");
  // The file in the way is neither replaced by a folder nor written to.
  EXPECT_EQ(dir_.Read("blocked"), "");
}

}  // namespace
}  // namespace kt4::tests
