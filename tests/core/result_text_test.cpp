// The result string of a whole-text call, grown ahead of its writer by a
// thread: it holds exactly what was appended, whatever the bound said.
#include "core/result_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrix::testing {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that differ from the zeros the thread grows the string with, and
// from one piece to the next.
std::string piece_of(std::size_t size, std::size_t number) {
  std::string piece(size, '\0');
  for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (i + 7 * number) % 26);
  return piece;
}

TEST(ResultText, HoldsExactlyWhatWasAppended) {
  const std::vector<std::size_t> mixed = {1, 4093, 3 * kMiB + 5, 0, 17};
  const std::vector<std::size_t> long_run(96, 256 * 1024 + 3);  // 24 MiB, far past the thread's lead
  const struct {
    const char* name;
    std::vector<std::size_t> pieces;
    std::size_t bound_over;  // the bound's excess over the result
    bool bound_too_small;
    bool ahead;
  } cases[] = {
      {"mixed pieces, exact bound", mixed, 0, false, true},
      {"a long run of pieces", long_run, 0, false, true},
      {"a bound far past the result", mixed, 64 * kMiB, false, true},
      {"a bound too small", long_run, 0, true, true},
      {"no thread", mixed, 0, false, false},
      {"nothing appended", {}, 2 * kMiB, false, true},
  };
  for (const auto& c : cases) {
    std::string expected;
    for (std::size_t at = 0; at < c.pieces.size(); ++at) expected += piece_of(c.pieces[at], at);
    const std::size_t bound = c.bound_too_small ? expected.size() / 3 : expected.size() + c.bound_over;
    std::string text;
    ResultText result(text, bound, c.ahead);
    for (std::size_t at = 0; at < c.pieces.size(); ++at) result.append(piece_of(c.pieces[at], at));
    result.finish();
    EXPECT_EQ(text.size(), expected.size()) << c.name;
    EXPECT_TRUE(text == expected) << c.name;
  }
}

// A run that fails is left without finishing: the thread ends all the same.
TEST(ResultText, EndsItsThreadUnfinished) {
  std::string text;
  {
    ResultText result(text, 32 * kMiB, true);
    result.append(piece_of(kMiB + 1, 0));
  }
  EXPECT_EQ(text.compare(0, kMiB + 1, piece_of(kMiB + 1, 0)), 0);
}

}  // namespace
}  // namespace veltrix::testing
