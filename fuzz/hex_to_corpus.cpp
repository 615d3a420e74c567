// Writes each hex seed file as the raw bytes it spells into the output folder, under its name less
// ".hex". A seed file holds pairs of hex digits separated by white space; '#' starts a comment line.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool Convert(const std::filesystem::path& seed, const std::filesystem::path& out_dir) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: kt4_hex_to_corpus OUT_DIR SEED.hex...\n";
    return 2;
  }
  std::filesystem::path out_dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out_dir, error);
  if (error) {
    std::cerr << out_dir << ": " << error.message() << '\n';
    return 1;
  }
  bool ok = true;
  for (int i = 2; i < argc; ++i) {
    ok = Convert(argv[i], out_dir) && ok;
  }
  return ok ? 0 : 1;
}
