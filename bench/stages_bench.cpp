// Throughput of every stage of a pass in memory, and of the text-file
// convention the stages read and write through, on the data each one meets
// in a run of prose-like text; the stages that take a loop form in both
// forms. Rates are of the stage's input.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <iterator>
#include <random>
#include <string>

#include "core/alphabet.h"
#include "core/byte_loops.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/substitution.h"
#include "core/text_mode.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "support/prose.h"

namespace {

using namespace veltrix;
using veltrix::testing::prose;

constexpr std::size_t kTextSize = 16 << 20;
// Digits 1 and 2 equal, so the tab takes the slot one above.
constexpr PassKey kKey{{'5', '7', '7', '8'}};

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


// The streams of one pass, scrambling and unscrambling, in memory.
struct Pass {
  Alphabet alphabet = working_alphabet(kKey);
  int width = step_width(kKey);
  std::string plain, encoded, lines, transposed, enveloped, stripped, cut, restored, joined;

  template <typename F>
  static std::string run(const std::string& input, F f) {
    MemorySource in(input);
    StringSink out;
    f(in, out);
    return out.str();
  }

  Pass() {
    plain = prose(kTextSize);
    encoded = run(plain, [&](ByteSource& i, ByteSink& o) { encode(i, o, alphabet, kKey); });
    lines = run(encoded, [](ByteSource& i, ByteSink& o) { break_into_lines(i, o); });
    transposed = run(lines, [&](ByteSource& i, ByteSink& o) { transpose_lines(i, o, width); });
    enveloped = run(transposed, [](ByteSource& i, ByteSink& o) { wrap_in_envelope(i, o, kKey, 0, [] { return 7; }); });
    stripped = run(enveloped, [](ByteSource& i, ByteSink& o) { strip_decoys(i, o, 0); });
    cut = run(stripped, [](ByteSource& i, ByteSink& o) { cut_at_closing_marker(i, o); });
    restored = run(cut, [&](ByteSource& i, ByteSink& o) { restore_lines(i, o, width); });
    joined = run(restored, [](ByteSource& i, ByteSink& o) { join_lines(i, o); });
    if (joined != encoded) std::abort();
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

// The loop form of a benchmark with a loop-form argument.
LoopForm form_of(const benchmark::State& state) { return state.range(0) == 0 ? LoopForm::kPortable : LoopForm::kVector; }

void BM_encode(benchmark::State& state) {
  const Pass& p = pass();
  measure(state, p.plain, [&](ByteSource& i, ByteSink& o) { encode(i, o, p.alphabet, kKey); });
}

void BM_decode(benchmark::State& state) {
  const Pass& p = pass();
  const LoopForm form = form_of(state);
  measure(state, p.encoded, [&](ByteSource& i, ByteSink& o) { decode(i, o, p.alphabet, kKey, form); });
}

void BM_break_into_lines(benchmark::State& state) {
  measure(state, pass().encoded, [](ByteSource& i, ByteSink& o) { break_into_lines(i, o); });
}

void BM_join_lines(benchmark::State& state) {
  const LoopForm form = form_of(state);
  measure(state, pass().lines, [&](ByteSource& i, ByteSink& o) { join_lines(i, o, form); });
}

void BM_transpose_lines(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  measure(state, pass().lines, [&](ByteSource& i, ByteSink& o) { transpose_lines(i, o, width); });
}

void BM_restore_lines(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  measure(state, pass().transposed, [&](ByteSource& i, ByteSink& o) { restore_lines(i, o, width); });
}

void BM_wrap_in_envelope(benchmark::State& state) {
  const Random random = [] { return 7; };
  measure(state, pass().transposed, [&](ByteSource& i, ByteSink& o) { wrap_in_envelope(i, o, kKey, 0, random); });
}

void BM_strip_decoys(benchmark::State& state) {
  measure(state, pass().enveloped, [](ByteSource& i, ByteSink& o) { strip_decoys(i, o, 0); });
}

void BM_cut_at_closing_marker(benchmark::State& state) {
  measure(state, pass().stripped, [](ByteSource& i, ByteSink& o) { cut_at_closing_marker(i, o); });
}

// A work file's bytes (the lines with CR LF line ends) read as text, a
// block at a time, as the stages that work on whole runs of bytes take it.
void BM_text_mode_read(benchmark::State& state) {
  static const std::string file = Pass::run(pass().lines, [](ByteSource& i, ByteSink& o) {
    TextModeSink text(o);
    for (std::size_t n; (n = i.next_block()) != 0; i.consume(n)) text.write(i.data(), n);
    text.flush();
  });
  const LoopForm form = form_of(state);
  measure(state, file, [&](ByteSource& i, ByteSink& o) {
    TextModeSource text(i, form);
    std::uint64_t total = 0;
    for (std::size_t n; (n = text.next_block()) != 0; text.consume(n)) {
      benchmark::DoNotOptimize(text.data());
      total += n;
    }
    o.put(static_cast<unsigned char>(total));
  });
}

// The lines written as a text file holds them, LF to CR LF.
void BM_text_mode_write(benchmark::State& state) {
  const LoopForm form = form_of(state);
  measure(state, pass().lines, [&](ByteSource& i, ByteSink& o) {
    TextModeSink text(o, kBlockSize, form);
    for (std::size_t n; (n = i.next_block()) != 0; i.consume(n)) text.write(i.data(), n);
    text.flush();
  });
}

// The same through a real file, as the program reads and writes its work
// files: in pieces of 512 KiB from the disk (or the page cache), then the
// text-file convention. The file lies in the temporary directory.
std::string scratch_file() {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && *base ? base : "/tmp") + "/veltrix-bench-" + std::to_string(::getpid());
}

// Writes the pass's lines as the text file `name`, as a stage does.
void write_lines_file(const std::string& name) {
  platform::NewFile made = platform::create_run_file(name);
  FileSink raw(made.file);
  TextModeSink text(raw);
  text.write(reinterpret_cast<const unsigned char*>(pass().lines.data()), pass().lines.size());
  text.flush();
  if (!raw.finish() || !made.file.close()) std::abort();
}

void BM_text_file_read(benchmark::State& state) {
  const std::string name = scratch_file();
  write_lines_file(name);
  for (auto _ : state) {
    platform::File file = platform::open_run_file(name);
    FileSource raw(file);
    TextModeSource text(raw);
    for (std::size_t n; (n = text.next_block()) != 0; text.consume(n)) benchmark::DoNotOptimize(text.data());
  }
  platform::remove_run_file(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass().lines.size()));
}

void BM_text_file_write(benchmark::State& state) {
  const std::string name = scratch_file();
  for (auto _ : state) write_lines_file(name);
  platform::remove_run_file(name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pass().lines.size()));
}

// Argument "vector": 0 runs the portable loops, 1 the vector loops.
BENCHMARK(BM_text_file_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_file_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_mode_read)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_mode_write)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_break_into_lines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transpose_lines)->ArgName("width")->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wrap_in_envelope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_strip_decoys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cut_at_closing_marker)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_restore_lines)->ArgName("width")->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_join_lines)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
