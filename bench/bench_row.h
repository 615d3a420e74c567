// The benchmarks print their figures as rows of one kind: what was measured, the limit that the program
// cannot beat (what the wire or the kernel allows, or a wait that the protocol prescribes), the ratio of
// the two and the goal for that ratio. A row whose ratio misses its goal ends with OVER. A note under a
// row says what its limit is made of, or why its goal cannot be met on this machine.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kt4::bench {

enum class Goal {
  kAtMost,   // measured / limit <= goal: a time
  kAtLeast,  // measured / limit >= goal: a count, such as the replies delivered of those sent
};

struct Row {
  std::string what;
  double measured = 0;
  double limit = 0;
  std::string unit = "s";  // "s" or "ms"; empty for a count
  double goal = 1;
  Goal kind = Goal::kAtMost;
  std::string note;
};

// The middle one of a few runs' figures (the upper middle of an even count); `values` is not empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double Ratio(const Row& row) {
  return row.limit > 0 ? row.measured / row.limit : 0;
}

inline bool Missed(const Row& row) {
  const double ratio = Ratio(row);
  return row.kind == Goal::kAtMost ? ratio > row.goal : ratio < row.goal;
}

// Blanks after `text` up to `width` characters (UTF-8: the Polish names count by their letters).
inline std::string Padded(const std::string& text, std::size_t width) {
  std::size_t characters = 0;
  for (char c : text) {
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return text + std::string(width > characters ? width - characters : 0, ' ');
}

inline std::string Figure(double value, const std::string& unit) {
  char text[64];
  if (unit == "s") {
    std::snprintf(text, sizeof text, "%9.3f s", value);
  } else if (unit == "ms") {
    std::snprintf(text, sizeof text, "%8.2f ms", value);
  } else {
    std::snprintf(text, sizeof text, "%9.0f   ", value);
  }
  return text;
}

inline void PrintHeader(std::size_t width = 46) {
  std::printf("%s %13s %13s %7s  %s\n", Padded("", width).c_str(), "measured", "limit", "ratio", "goal");
}

inline void PrintRow(const Row& row, std::size_t width = 46) {
  char goal[32];
  std::snprintf(goal, sizeof goal, "%s %.2f", row.kind == Goal::kAtMost ? "<=" : ">=", row.goal);
  std::printf("%s %13s %13s %7.2f  %-8s%s\n", Padded(row.what, width).c_str(),
              Figure(row.measured, row.unit).c_str(), Figure(row.limit, row.unit).c_str(), Ratio(row), goal,
              Missed(row) ? "  OVER" : "");
  if (!row.note.empty()) {
    std::printf("    %s\n", row.note.c_str());
  }
}

}  // namespace kt4::bench
