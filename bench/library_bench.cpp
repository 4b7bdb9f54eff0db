// The library's whole-text calls on a text file, and a round trip of a
// short letter: wall times, best of several runs, and the peak memory of
// the process, at the vector level VELTRIX_VECTORS caps (as for the
// program), which every line names. Run by hand (bench/engine.sh runs it):
//
//   veltrix_library_bench FILE [ROUNDS]
//   veltrix_library_bench --level      (the level a run here would use)
//   veltrix_library_bench -s|-u FILE   (one whole-text call, the result to
//                                       standard output: the filter's work
//                                       as a process, to time against it)
#include <veltrix/veltrix.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "support/prose.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const veltrix::Random kDigits = [] { return 7; };

veltrix::VectorLevel cap_of_run() {
  const char* name = std::getenv("VELTRIX_VECTORS");
  return (name ? veltrix::vector_level_named(name) : std::nullopt).value_or(veltrix::VectorLevel::kAvx512);
}

// The whole file in a string of its size, as a caller that has it would
// hand it over; nothing if it cannot be read.
std::optional<std::string> read_whole(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return std::nullopt;
  std::string text;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) text.resize(static_cast<std::size_t>(size));
    std::rewind(file);
  }
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool whole = got == text.size() && std::fgetc(file) == EOF;
  std::fclose(file);
  if (!whole) return std::nullopt;
  return text;
}

// One call on the file, its result written out: 0, or 1 when the text is
// refused or cannot be read or written.
int run_once(bool scrambling, const char* path, veltrix::VectorLevel cap) {
  const std::optional<std::string> input = read_whole(path);
  if (!input) return 1;
  std::string output;
  if (scrambling) {
    veltrix::Scrambled scrambled = veltrix::scramble(*input, "12345678", kDigits, cap);
    if (!scrambled.ok()) return 1;
    output = std::move(scrambled.text);
  } else {
    veltrix::Unscrambled plain = veltrix::unscramble(*input, "12345678", cap);
    if (!plain.ok()) return 1;
    output = std::move(plain.text);
  }
  return std::fwrite(output.data(), 1, output.size(), stdout) == output.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS] | --level | -s FILE | -u FILE\n", argv[0]);
    return 2;
  }
  if (std::string_view(argv[1]) == "--level") {
    std::printf("%s\n", std::string(veltrix::vector_level_name(veltrix::vector_level(cap_of_run()))).c_str());
    return 0;
  }
  const std::string_view option(argv[1]);
  if ((option == "-s" || option == "-u") && argc == 3) return run_once(option == "-s", argv[2], cap_of_run());
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const long before = peak_kib();
  const veltrix::VectorLevel cap = cap_of_run();
  const std::string level_name(veltrix::vector_level_name(veltrix::vector_level(cap)));
  const char* const level = level_name.c_str();

  double scramble_best = 1e9, unscramble_best = 1e9;
  std::size_t scrambled_size = 0;
  for (int round = 0; round < rounds; ++round) {
    Clock::time_point start = Clock::now();
    const veltrix::Scrambled scrambled = veltrix::scramble(plain, "12345678", kDigits, cap);
    scramble_best = std::min(scramble_best, seconds_since(start));
    if (!scrambled.ok()) return 1;
    scrambled_size = scrambled.text.size();
    start = Clock::now();
    const veltrix::Unscrambled back = veltrix::unscramble(scrambled.text, "12345678", cap);
    unscramble_best = std::min(unscramble_best, seconds_since(start));
    if (!back.ok()) return 1;
  }
  std::printf("[%s] library scramble   %zu bytes: %.3f s  (%.0f MiB/s)\n", level, plain.size(), scramble_best,
              static_cast<double>(plain.size()) / scramble_best / (1 << 20));
  std::printf("[%s] library unscramble %zu bytes: %.3f s\n", level, scrambled_size, unscramble_best);

  // The same text through a Scrambler in pieces, whose passes run in one
  // thread: what the whole-text call's threads give.
  double pieces_best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    std::size_t out = 0;
    const Clock::time_point start = Clock::now();
    veltrix::Scrambler scrambler(
        "12345678", kDigits, [&](std::string_view piece) { out += piece.size(); }, cap);
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < plain.size(); at += kPiece)
      scrambler.feed(std::string_view(plain).substr(at, kPiece));
    if (!scrambler.finish().ok() || out != scrambled_size) return 1;
    pieces_best = std::min(pieces_best, seconds_since(start));
  }
  std::printf("[%s] Scrambler in pieces (one thread): %.3f s\n", level, pieces_best);
  std::printf("peak memory: %ld KiB (text %zu KiB, scrambled %zu KiB, before the calls %ld KiB)\n", peak_kib(),
              plain.size() >> 10, scrambled_size >> 10, before);

  // A 1 KB letter there and back, many times over.
  const std::string letter = veltrix::testing::prose(1000);
  constexpr int kTrips = 20000;
  const Clock::time_point start = Clock::now();
  std::size_t sink = 0;
  for (int trip = 0; trip < kTrips; ++trip) {
    const veltrix::Scrambled s = veltrix::scramble(letter, "12345678", kDigits, cap);
    sink += veltrix::unscramble(s.text, "12345678", cap).text.size();
  }
  std::printf("[%s] 1 KB round trip: %.2f us  (checksum %zu)\n", level, seconds_since(start) / kTrips * 1e6,
              sink % 1000);
  return 0;
}
