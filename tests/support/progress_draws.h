// The progress draws a run wrote to its terminal, read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace veltrix::testing {

struct Draw {
  int pass;  // 1..3
  int percent;
};

// Every progress draw in `output` ("\rPass N of 3: PPP%"), and the output
// without them.
inline std::vector<Draw> draws_in(const std::string& output, std::string* rest) {
  const std::string start = "\rPass ";
  const std::size_t size = start.size() + std::string("N of 3: PPP%").size();
  std::vector<Draw> draws;
  rest->clear();
  std::size_t from = 0;
  for (std::size_t at = 0; (at = output.find(start, from)) != std::string::npos; from = at + size) {
    rest->append(output, from, at - from);
    const std::string draw = output.substr(at + start.size(), size - start.size());
    EXPECT_EQ(draw.substr(1, 7), " of 3: ") << draw;
    EXPECT_EQ(draw.back(), '%') << draw;
    draws.push_back({draw[0] - '0', std::stoi(draw.substr(8, 3))});
  }
  rest->append(output, std::min(from, output.size()));
  return draws;
}

inline bool operator==(const Draw& a, const Draw& b) { return a.pass == b.pass && a.percent == b.percent; }
inline void PrintTo(const Draw& d, std::ostream* os) { *os << "pass " << d.pass << " " << d.percent << "%"; }

}  // namespace veltrix::testing
