// Shared by kt4ctl's tests: a command run in-process with its output and status, and a scratch folder
// for the files commands read and write (password files, address lists, configuration files).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/kt4ctl.h"

namespace kt4::tests {

struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// kt4ctl with these arguments (those after the program's name).
inline CliRun RunKt4ctl(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int status = cli::Main(args, out, err);
  return {status, out.str(), err.str()};
}

inline void PrintTo(const CliRun& run, std::ostream* os) {
  *os << "status " << run.status << "\n--- out:\n" << run.out << "--- err:\n" << run.err;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A folder of its own for one test, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kt4ctl-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no scratch folder";
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Writes a file (mode 0600, as a password file should be) and gives its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = Path(name);
    std::ofstream(file, std::ios::binary) << bytes;
    ::chmod(file.c_str(), 0600);
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Every byte of every file under `folder`, one file after another.
inline std::string AllBytesUnder(const std::string& folder) {
  std::string bytes;
  std::error_code ignored;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    if (file.is_regular_file()) {
      std::ifstream in(file.path(), std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      bytes += read.str();
    }
  }
  return bytes;
}

// The journal of changes of one test: XDG_STATE_HOME points at a scratch folder while it lives.
class ScopedJournal {
 public:
  ScopedJournal() {
    if (const char* old = std::getenv("XDG_STATE_HOME")) {
      old_ = old;
    }
    ::setenv("XDG_STATE_HOME", dir_.Path("state").c_str(), 1);
  }
  ~ScopedJournal() {
    if (old_) {
      ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }
  ScopedJournal(const ScopedJournal&) = delete;
  ScopedJournal& operator=(const ScopedJournal&) = delete;

  std::string StateHome() const { return dir_.Path("state"); }
  std::string Path() const { return dir_.Path("state/KT4Config/changes.jsonl"); }
  std::string Text() const { return dir_.Read("state/KT4Config/changes.jsonl"); }
  // Every byte of every file under the state folder.
  std::string AllBytes() const { return AllBytesUnder(dir_.Path("state")); }
  // Makes the journal unwritable: its folder is a regular file.
  void Block() const {
    std::filesystem::remove_all(dir_.Path("state/KT4Config"));
    std::filesystem::create_directories(dir_.Path("state"));
    dir_.Write("state/KT4Config", "not a folder\n");
  }

 private:
  ScratchDir dir_;
  std::optional<std::string> old_;
};

}  // namespace kt4::tests
