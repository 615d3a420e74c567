// Writes a target's seed files into its corpus folder. A ".hex" seed becomes the raw bytes it spells,
// under its name less ".hex": pairs of hex digits separated by white space, '#' starting a comment line
// (for binary inputs such as datagrams). Any other seed is copied byte for byte (for text inputs).
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool ConvertHex(const std::filesystem::path& seed, const std::filesystem::path& out_dir) {
  std::ifstream in(seed);
  if (!in) {
    std::cerr << seed << ": cannot be read\n";
    return false;
  }
  std::vector<char> bytes;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') {
      continue;
    }
    std::string digits;
    for (char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) {
        digits.push_back(c);
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        std::cerr << seed << ": not a hex digit: " << c << '\n';
        return false;
      }
    }
    if (digits.size() % 2 != 0) {
      std::cerr << seed << ": odd number of hex digits in a line\n";
      return false;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
  }
  std::ofstream out(out_dir / seed.stem(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Copy(const std::filesystem::path& seed, const std::filesystem::path& out_dir) {
  std::error_code error;
  std::filesystem::copy_file(seed, out_dir / seed.filename(),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::cerr << seed << ": " << error.message() << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kt4_seed_corpus OUT_DIR [SEED...]\n";
    return 2;
  }
  std::filesystem::path out_dir = argv[1];
  // Made anew each time, so that a seed removed from the sources leaves the corpus too.
  std::error_code error;
  std::filesystem::remove_all(out_dir, error);
  std::filesystem::create_directories(out_dir, error);
  if (error) {
    std::cerr << out_dir << ": " << error.message() << '\n';
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path seed = argv[i];
    ok = (seed.extension() == ".hex" ? ConvertHex(seed, out_dir) : Copy(seed, out_dir)) && ok;
  }
  return ok ? 0 : 1;
}
