// Throughput of every stage's stream function in memory, and of the text
// files the stages read and write, on the data each one meets in a run of
// prose-like text. Rates are of the stage's input.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>

#include "stages/alphabet.h"
#include "stages/assembly.h"
#include "stages/envelope.h"
#include "stages/substitution.h"
#include "stages/textfile.h"
#include "stages/transposition.h"

namespace {

using namespace veltrix;

constexpr std::size_t kTextSize = 16 << 20;
constexpr char kKey[5] = "5778";  // digits 1 and 2 equal, so digit 2 is raised

// Takes everything and keeps nothing, in blocks like a file's.
class NullSink final : public ByteSink {
 public:
  NullSink() { set_buffer(block_, sizeof block_); }
  std::uint64_t total() {
    flush();
    return total_;
  }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    benchmark::DoNotOptimize(data);
    total_ += size;
  }

 private:
  unsigned char block_[kBlockSize];
  std::uint64_t total_ = 0;
};

// Sentences of common words, wrapped at 72 columns, paragraphs apart.
std::string prose(std::size_t size) {
  static const char* const words[] = {
      "the", "of",   "and",  "to",    "a",     "in",    "is",    "it",   "you",  "that", "he",
      "was", "for",  "on",   "are",   "with",  "as",    "his",   "they", "be",   "at",   "one",
      "have", "this", "from", "or",   "had",   "by",    "word",  "but",  "what", "some", "we",
      "can", "out",  "other", "were", "all",   "there", "when",  "up",   "use",  "your", "how",
      "said", "each", "she",  "which", "their", "time",  "will",  "way",  "about", "many", "then",
      "write", "would", "like", "these", "long", "make",  "thing", "see",  "two",  "look", "more"};
  constexpr std::size_t n = std::size(words);
  std::mt19937 gen(1);
  std::string text, line;
  while (text.size() < size) {
    int length = 4 + static_cast<int>(gen() % 14);
    for (int w = 0; w < length; ++w) {
      std::size_t r = gen() % n;
      std::string word = words[r * r / n];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (w == length - 1) word += '.';
      else if (gen() % 9 == 0) word += ',';
      if (!line.empty() && line.size() + 1 + word.size() > 72) {
        text += line + '\n';
        line.clear();
      }
      line += line.empty() ? word : " " + word;
    }
    if (gen() % 5 == 0) {
      text += line + "\n\n";
      line.clear();
    }
  }
  text.resize(size);
  return text;
}

// The streams of one pass, scrambling and unscrambling, in memory.
struct Pass {
  Alphabet alpha;
  char code[5];
  short flag = 0;
  DecoyTable sec;
  std::string plain, encoded, assembled, scrambled, enveloped, stripped, cut, unscrambled,
      disassembled;

  template <typename F>
  static std::string run(const std::string& input, F f) {
    MemorySource in(input);
    StringSink out;
    f(in, out);
    return out.str();
  }

  Pass() {
    std::memcpy(code, kKey, sizeof code);
    AlphaReset(alpha);
    AlphaScramble(alpha, code);
    if (raise_digit2(code)) flag = 1;
    fill_decoy_table(sec);
    const int sail = sail_of(code);
    plain = prose(kTextSize);
    encoded = run(plain, [&](ByteSource& i, ByteSink& o) { encode_stream(i, o, alpha, code); });
    assembled = run(encoded, assemble_stream);
    scrambled = run(assembled, [&](ByteSource& i, ByteSink& o) { scramble_stream(i, o, sail); });
    enveloped = run(scrambled, [&](ByteSource& i, ByteSink& o) {
      encrypt_stream(i, o, code, sec, 0, flag, [] { return 7; });
    });
    stripped = run(enveloped, [&](ByteSource& i, ByteSink& o) { strip_decoys(i, o, sec, 2); });
    cut = run(stripped, cut_at_closing_marker);
    unscrambled = run(cut, [&](ByteSource& i, ByteSink& o) { unscramble_stream(i, o, sail); });
    disassembled = run(unscrambled, disassemble_stream);
    if (disassembled != encoded) std::abort();
  }
};

const Pass& pass() {
  static const Pass p;
  return p;
}

template <typename F>
void measure(benchmark::State& state, const std::string& input, F f) {
  for (auto _ : state) {
    MemorySource in(input);
    NullSink out;
    f(in, out);
    benchmark::DoNotOptimize(out.total());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_encode(benchmark::State& state) {
  const Pass& p = pass();
  measure(state, p.plain, [&](ByteSource& i, ByteSink& o) { encode_stream(i, o, p.alpha, p.code); });
}

void BM_decode(benchmark::State& state) {
  const Pass& p = pass();
  measure(state, p.encoded, [&](ByteSource& i, ByteSink& o) { decode_stream(i, o, p.alpha, p.code); });
}

void BM_assemble(benchmark::State& state) { measure(state, pass().encoded, assemble_stream); }

void BM_disassemble(benchmark::State& state) { measure(state, pass().assembled, disassemble_stream); }

void BM_scramble(benchmark::State& state) {
  const int sail = static_cast<int>(state.range(0));
  measure(state, pass().assembled, [&](ByteSource& i, ByteSink& o) { scramble_stream(i, o, sail); });
}

void BM_unscramble(benchmark::State& state) {
  const int sail = static_cast<int>(state.range(0));
  measure(state, pass().scrambled, [&](ByteSource& i, ByteSink& o) { unscramble_stream(i, o, sail); });
}

void BM_encrypt(benchmark::State& state) {
  const Pass& p = pass();
  RandomSource random = [] { return 7; };
  measure(state, p.scrambled,
          [&](ByteSource& i, ByteSink& o) { encrypt_stream(i, o, p.code, p.sec, 0, p.flag, random); });
}

void BM_strip_decoys(benchmark::State& state) {
  const Pass& p = pass();
  measure(state, p.enveloped, [&](ByteSource& i, ByteSink& o) { strip_decoys(i, o, p.sec, 2); });
}

void BM_cut_at_closing_marker(benchmark::State& state) {
  measure(state, pass().stripped, cut_at_closing_marker);
}

// A scratch file for the text-file benchmarks, gone when the run ends.
class ScratchFile {
 public:
  ScratchFile() {
    std::string dir = (std::filesystem::temp_directory_path() / "veltrix-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    dir_ = dir;
    path_ = dir_ / "text";
  }
  ~ScratchFile() { std::filesystem::remove_all(dir_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path dir_, path_;
};

// Fills `file` as a stage fills a work file: the assembled lines, CR LF
// line ends. Returns its size.
std::uintmax_t write_work_file(const ScratchFile& file) {
  TextFileWriter out(file.path());
  out.write(reinterpret_cast<const unsigned char*>(pass().assembled.data()), pass().assembled.size());
  out.close();
  return std::filesystem::file_size(file.path());
}

// Reading a work file byte by byte: CR LF line ends, lines of 60.
void BM_text_file_read(benchmark::State& state) {
  ScratchFile file;
  const auto size = write_work_file(file);
  for (auto _ : state) {
    TextFileReader in(file.path());
    std::uint64_t sum = 0;
    for (int c; (c = in.get()) != kEnd;) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The same file taken a block at a time, as the stages that work on whole
// runs of bytes take it: the text-file layer's own cost.
void BM_text_file_read_blocks(benchmark::State& state) {
  ScratchFile file;
  const auto size = write_work_file(file);
  for (auto _ : state) {
    TextFileReader in(file.path());
    std::uint64_t total = 0;
    for (std::size_t n; (n = in.next_block()) != 0; in.consume(n)) {
      benchmark::DoNotOptimize(in.data());
      total += n;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Writing lines of 60 with their line breaks, LF to CR LF.
void BM_text_file_write(benchmark::State& state) {
  ScratchFile file;
  const std::string& lines = pass().assembled;
  for (auto _ : state) {
    TextFileWriter out(file.path());
    out.write(reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
    if (!out.close()) std::abort();
    // Gone before the next round, as every stage's output is new: emptying
    // a full file would make the file system write it out on close.
    state.PauseTiming();
    std::filesystem::remove(file.path());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}

// The file benchmarks count wall time: the kernel's share is part of it.
BENCHMARK(BM_text_file_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_file_read_blocks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_file_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_assemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scramble)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_strip_decoys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cut_at_closing_marker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_unscramble)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_disassemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
