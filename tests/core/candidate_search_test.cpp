// The search for an input's texts beside a run: it finds what a search over
// the whole input finds, and keeps every byte fed, in order, also after it
// has found all it may take.
#include "core/candidate_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_mode.h"

namespace veltrix::testing {
namespace {

const std::string kMarker = "-=Quorvanel ][=-";

// A row of marker lines among other lines, `size` bytes or a little more,
// with a Ctrl-Z or not near its end.
std::string many_markers(std::size_t size, bool ctrl_z) {
  std::string input = "From a@example.org Mon Jan  1 00:00:00 2027\r\nSubject: texts\r\n\r\n";
  for (int i = 0; input.size() < size; ++i) input += i % 50 == 0 ? kMarker + "\r\n" : "> some words of a line\r\n";
  if (ctrl_z) input += "\x1A" + kMarker + "\r\n";
  return input + kMarker + "\n";
}

std::vector<FoundText> whole_search(const std::string& input, std::size_t most) {
  MemorySource raw(input);
  TextModeSource text(raw);
  return find_scrambled_texts(text, most);
}

TEST(CandidateSearch, FindsWhatTheWholeInputHoldsAndKeepsEveryByteInOrder) {
  // Each piece fed is handed over on its own: the small ones in a short
  // input, the large ones across several of the search's blocks.
  const struct { std::size_t size, piece; } cases[] = {{3000, 1}, {3000, 3}, {600'000, 4093}, {600'000, 300'000}};
  for (const bool ctrl_z : {false, true}) {
    for (const auto& [input_size, piece] : cases) {
      const std::string input = many_markers(input_size, ctrl_z);
      for (const std::size_t most : {std::size_t{1}, std::size_t{256}}) {
        SCOPED_TRACE(std::to_string(ctrl_z) + " most " + std::to_string(most) + " pieces of " + std::to_string(piece));
        std::string kept;
        CandidateSearch search(kFastestLoops, most, [&kept](const unsigned char* data, std::size_t size) {
          kept.append(reinterpret_cast<const char*>(data), size);
          return true;
        });
        if (!search.started()) GTEST_SKIP() << "no thread to be had";
        for (std::size_t at = 0; at < input.size(); at += piece)
          search.feed(reinterpret_cast<const unsigned char*>(input.data()) + at, std::min(piece, input.size() - at));
        const std::vector<FoundText> found = search.finish();
        EXPECT_EQ(found, whole_search(input, most));
        // With one to take, the search has all it may take early on.
        if (most == 1) {
          EXPECT_EQ(found.size(), 1U);
        }
        EXPECT_EQ(kept, input);
      }
    }
  }
}

// A search stopped where it is keeps no more, and ends at once.
TEST(CandidateSearch, StoppedItKeepsAPartOfTheInputFromItsStart) {
  const std::string input = many_markers(600'000, false);
  std::string kept;
  {
    CandidateSearch search(kFastestLoops, 256, [&kept](const unsigned char* data, std::size_t size) {
      kept.append(reinterpret_cast<const char*>(data), size);
      return true;
    });
    search.feed(reinterpret_cast<const unsigned char*>(input.data()), input.size() / 2);
  }
  EXPECT_TRUE(input.starts_with(kept));
}

}  // namespace
}  // namespace veltrix::testing
