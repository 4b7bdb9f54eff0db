// The library's whole-text calls on a text file, and a round trip of a
// short letter: wall times, best of several runs, and the peak memory of
// the process, at the vector level VELTRIX_VECTORS caps (as for the
// program), which every line names. Run by hand (bench/engine.sh runs it):
//
//   veltrix_library_bench FILE [ROUNDS]
//   veltrix_library_bench --level      (the level a run here would use)
//   veltrix_library_bench -s|-u FILE   (one whole-text call, the result to
//                                       standard output: the filter's work
//                                       as a process, to time against it;
//                                       the file read into a string of its
//                                       size)
//   veltrix_library_bench -S|-U FILE   (the same on the file mapped into
//                                       memory, as a caller that holds the
//                                       text already would hand it over)
//   veltrix_library_bench -T|-V FILE   (the file mapped, scrambled or
//                                       unscrambled by scramble_to and
//                                       unscramble_to straight to standard
//                                       output as the result comes)
#include <veltrix/veltrix.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The whole file mapped, its pages brought in as the run reads them (from
// the page cache, several a fault), as a program hands a file over; unmapped
// as it goes. Mapped with MAP_POPULATE, a 137 MiB file took 1.1x as long
// to unscramble this way, every page's entry made in one thread first.
class MappedFile {
 public:
  explicit MappedFile(const char* path) {
    const int descriptor = ::open(path, O_RDONLY);
    if (descriptor < 0) return;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
      size_ = static_cast<std::size_t>(status.st_size);
      void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
      data_ = at == MAP_FAILED ? nullptr : at;
    }
    ::close(descriptor);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::optional<std::string_view> text() const {
    if (!data_) return std::nullopt;
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// One call on `input`, its result written out: 0, or 1 when the text is
// refused or the result cannot be written.
int run_once(bool scrambling, std::string_view input, veltrix::VectorLevel cap) {
  std::string output;
  if (scrambling) {
    veltrix::Scrambled scrambled = veltrix::scramble(input, "12345678", kDigits, cap);
    if (!scrambled.ok()) return 1;
    output = std::move(scrambled.text);
  } else {
    veltrix::Unscrambled plain = veltrix::unscramble(input, "12345678", cap);
    if (!plain.ok()) return 1;
    output = std::move(plain.text);
  }
  return std::fwrite(output.data(), 1, output.size(), stdout) == output.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

// One call on `input` that hands its result straight to standard output:
// 0, or 1 when the text is refused or the result cannot be written.
int run_to_output(bool scrambling, std::string_view input, veltrix::VectorLevel cap) {
  bool written = true;
  const veltrix::Output output = [&](std::string_view piece) {
    written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  };
  const veltrix::Outcome outcome = scrambling ? veltrix::scramble_to(input, "12345678", kDigits, output, cap)
                                              : veltrix::unscramble_to(input, "12345678", output, cap);
  return outcome.ok() && written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS] | --level | -s|-u|-S|-U|-T|-V FILE\n", argv[0]);
    return 2;
  }
  if (std::string_view(argv[1]) == "--level") {
    std::printf("%s\n", std::string(veltrix::vector_level_name(veltrix::vector_level(cap_of_run()))).c_str());
    return 0;
  }
  const std::string_view option(argv[1]);
  if ((option == "-s" || option == "-u") && argc == 3) {
    const std::optional<std::string> input = read_whole(argv[2]);
    return input ? run_once(option == "-s", *input, cap_of_run()) : 1;
  }
  if ((option == "-S" || option == "-U") && argc == 3) {
    const MappedFile file(argv[2]);
    return file.text() ? run_once(option == "-S", *file.text(), cap_of_run()) : 1;
  }
  if ((option == "-T" || option == "-V") && argc == 3) {
    const MappedFile file(argv[2]);
    return file.text() ? run_to_output(option == "-T", *file.text(), cap_of_run()) : 1;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::optional<std::string> read = read_whole(argv[1]);
  if (!read) return 1;
  const std::string& plain = *read;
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
