// How much memory the library holds at its peak, counted at every
// allocation: this executable replaces the global operator new and delete
// with ones that keep the count. A bound on memory, not on time.
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "support/prose.h"

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Room in front of every block for its size, kept aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_allocation(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  const std::size_t now = live += size;
  for (std::size_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  live -= *static_cast<std::size_t*>(block);
  std::free(block);
}

// The peak above what was live when it was made.
class PeakOver {
 public:
  PeakOver() : base_(live) { peak = live.load(); }
  std::size_t above() const { return peak - base_; }

 private:
  std::size_t base_;
};

constexpr std::size_t kMiB = 1024 * 1024;
// What the chain of stages, its buffers and tables may hold besides the
// text, whatever the text's size.
constexpr std::size_t kSmallConstant = 2 * kMiB;
// The same, with the larger buffers between the passes of a long text that
// the filter has too.
constexpr std::size_t kThreadedConstant = 6 * kMiB;
// What an unscrambling in threads has given while its text's start is
// judged waits until the text is known to open: as much as the threads ran
// ahead meanwhile (up to 3.4 MiB over thousands of runs on a loaded
// machine).
constexpr std::size_t kHeldWhileJudged = 10 * kMiB;

const veltrix::Random kDigits = [] { return 3; };

TEST(PeakMemory, WholeTextCallsHoldTheirInputTheirOutputAndASmallConstant) {
  const std::string plain = veltrix::testing::prose(16 * kMiB);
  std::size_t scrambling_peak = 0;
  veltrix::Scrambled scrambled;
  {
    const PeakOver during;
    scrambled = veltrix::scramble(plain, "27182818", kDigits);
    scrambling_peak = during.above();
  }
  ASSERT_TRUE(scrambled.ok());
  EXPECT_LE(scrambling_peak, scrambled.text.size() + kSmallConstant) << "the input is the caller's";
  // The plain text is never longer than what it is unscrambled from, which
  // is what is set aside for it.
  const PeakOver during;
  const veltrix::Unscrambled back = veltrix::unscramble(scrambled.text, "27182818");
  const std::size_t unscrambling_peak = during.above();
  ASSERT_TRUE(back.ok());
  EXPECT_LE(unscrambling_peak, scrambled.text.size() + kSmallConstant);
}

// A Ctrl-Z ends a text file: what follows it comes to nothing, and none of
// it may be set aside for the result, wherever in a long text it stands.
TEST(PeakMemory, ScramblingSetsNothingAsideForWhatFollowsACtrlZ) {
  for (std::size_t cut : {std::size_t{5} * kMiB + 3, std::size_t{13} * kMiB + 1}) {
    std::string plain = veltrix::testing::prose(16 * kMiB);
    plain[cut] = '\x1a';
    const PeakOver during;
    const veltrix::Scrambled scrambled = veltrix::scramble(plain, "27182818", kDigits);
    const std::size_t scrambling_peak = during.above();
    ASSERT_TRUE(scrambled.ok());
    EXPECT_LE(scrambling_peak, scrambled.text.size() + kSmallConstant) << cut;
  }
}

// Handed on as it comes, a long result is never held: the calls hold the
// buffers between their passes in threads, whatever the text's size, far
// less than the result.
TEST(PeakMemory, WholeTextCallsIntoAnOutputHoldASmallConstant) {
  const std::string plain = veltrix::testing::prose(32 * kMiB);
  const veltrix::Scrambled scrambled = veltrix::scramble(plain, "27182818", kDigits);
  ASSERT_TRUE(scrambled.ok());
  std::size_t bytes = 0;
  const veltrix::Output count = [&](std::string_view piece) { bytes += piece.size(); };
  {
    const PeakOver during;
    ASSERT_TRUE(veltrix::scramble_to(plain, "27182818", kDigits, count).ok());
    EXPECT_LE(during.above(), kThreadedConstant);
  }
  EXPECT_EQ(bytes, scrambled.text.size());
  bytes = 0;
  const PeakOver during;
  ASSERT_TRUE(veltrix::unscramble_to(scrambled.text, "27182818", count).ok());
  EXPECT_LE(during.above(), kThreadedConstant + kHeldWhileJudged);
  EXPECT_GT(bytes, plain.size());  // every line break came back as CR LF
}

TEST(PeakMemory, InPiecesMemoryStaysFlatWhateverTheSize) {
  const std::string plain = veltrix::testing::prose(8 * kMiB);
  std::string scrambled;  // reserved in advance, so only the library's own memory counts
  scrambled.reserve(4 * plain.size());
  std::size_t scrambling_peak = 0;
  {
    const PeakOver during;
    veltrix::Scrambler scrambler("27182818", kDigits, [&](std::string_view piece) { scrambled.append(piece); });
    for (std::size_t at = 0; at < plain.size(); at += 65536) scrambler.feed(std::string_view(plain).substr(at, 65536));
    ASSERT_TRUE(scrambler.finish().ok());
    scrambling_peak = during.above();
  }
  EXPECT_LE(scrambling_peak, kSmallConstant);
  std::size_t plain_bytes = 0;
  const PeakOver during;
  veltrix::Unscrambler unscrambler("27182818", [&](std::string_view piece) { plain_bytes += piece.size(); });
  for (std::size_t at = 0; at < scrambled.size(); at += 65536)
    unscrambler.feed(std::string_view(scrambled).substr(at, 65536));
  ASSERT_TRUE(unscrambler.finish().ok());
  EXPECT_LE(during.above(), kSmallConstant);
  EXPECT_GT(plain_bytes, plain.size());  // every line break came back as CR LF
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }
