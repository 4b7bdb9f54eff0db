// Throughput of every step of each direction's order in memory, of each
// direction as one chain, and of the text-file convention the steps read
// and write through from file to file, on the data each one meets in a run
// of prose-like text, at every vector level. Rates are of the input.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <veltrix/veltrix.h>

#include "core/byte_loops.h"
#include "core/chain.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/text_mode.h"
#include "program/file_stream.h"
#include "program/platform.h"
#include "support/prose.h"

namespace {

using namespace veltrix;
using veltrix::testing::prose;

constexpr std::size_t kTextSize = 16 << 20;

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
  unsigned char block_[kBlockSize]{};
  std::uint64_t total_ = 0;
};

// Pass key 0 of this password is 5778, whose digits 1 and 2 are equal, so
// the tab takes the slot one above: scrambling pass 0 and unscrambling pass
// 2 run under it.
const PassKeys& keys() {
  static const PassKeys password("57785778");
  return password;
}
int pass_under_key(Direction direction) { return direction == Direction::kScramble ? 0 : kPasses - 1; }

const char* name_of(Step step) {
  switch (step) {
    case Step::kCheckSuitability: return "check_suitability";
    case Step::kEncode: return "encode";
    case Step::kBreakIntoLines: return "break_into_lines";
    case Step::kTransposeLines: return "transpose_lines";
    case Step::kWrapInEnvelope: return "wrap_in_envelope";
    case Step::kStripDecoys: return "strip_decoys";
    case Step::kCutAtClosingMarker: return "cut_at_closing_marker";
    case Step::kRestoreLines: return "restore_lines";
    case Step::kJoinLines: return "join_lines";
    case Step::kDecode: return "decode";
    case Step::kHandOver: break;
  }
  std::abort();
}

const Random kSevens = [] { return 7; };

// `step`'s stage in `form` over `in` into `out`.
void run_step(Direction direction, Step step, LoopForm form, ByteSource& in, ByteSink& out) {
  const auto stage = make_stage(direction, step, pass_under_key(direction), keys(), {&kSevens, form});
  run_stage(*stage, in, out);
}

// The input each step of the pipeline's order meets in one pass under key
// 0: scrambling prose, then unscrambling what that gave back to it.
struct Pass {
  std::string plain;
  std::map<Step, std::string> input_of;

  template <typename F>
  static std::string run(const std::string& input, F f) {
    MemorySource in(input);
    StringSink out;
    f(in, out);
    return out.str();
  }

  Pass() {
    plain = prose(kTextSize);
    std::string stream = plain;
    for (Direction direction : {Direction::kScramble, Direction::kUnscramble}) {
      for (Step step : pass_steps(direction)) {
        input_of[step] = stream;
        stream = run(stream, [&](ByteSource& i, ByteSink& o) { run_step(direction, step, kFastestLoops, i, o); });
      }
    }
    if (stream != plain) std::abort();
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

// The cap VELTRIX_VECTORS sets, as for the program: a level's name, or
// no cap.
LoopForm bench_cap() {
  const char* name = std::getenv("VELTRIX_VECTORS");
  return (name ? vector_level_named(name) : std::nullopt).value_or(kFastestLoops);
}

// The loop form of a benchmark with a level argument, which names it in
// the benchmark's row.
LoopForm form_of(benchmark::State& state) {
  const LoopForm form = kLoopFormsInOrder[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(vector_level_name(form)));
  return form;
}

// Argument "level": every vector level that runs here (0 portable, 1 SSE2,
// 2 AVX2, 3 AVX-512), the others named as not run.
void every_level(benchmark::internal::Benchmark* bench) {
  bench->ArgName("level");
  for (LoopForm form : kLoopFormsInOrder)
    if (vector_level(bench_cap()) >= form) bench->Arg(static_cast<int>(form));
}
void say_which_levels_run() {
  for (LoopForm form : kLoopFormsInOrder)
    if (vector_level(bench_cap()) < form)
      std::fprintf(stderr, "level %s not run: %s\n", std::string(vector_level_name(form)).c_str(),
                   vector_level() < form ? "this machine lacks it" : "capped by VELTRIX_VECTORS");
}

void measure_step(benchmark::State& state, Direction direction, Step step) {
  const LoopForm form = form_of(state);
  measure(state, pass().input_of.at(step), [&](ByteSource& i, ByteSink& o) { run_step(direction, step, form, i, o); });
}

// A whole direction as one chain in memory, fed in pieces of 64 KiB: the
// text for scrambling, its scrambled form for unscrambling.
void measure_chain(benchmark::State& state, Direction direction) {
  static const std::string scrambled = veltrix::scramble(pass().plain, "57785778", kSevens).text;
  const std::string& input = direction == Direction::kScramble ? pass().plain : scrambled;
  const LoopForm form = form_of(state);
  for (auto _ : state) {
    NullSink out;
    Chain chain(direction, keys(), {&kSevens, form}, out);
    for (std::size_t at = 0; at < input.size(); at += kBlockSize)
      chain.feed(reinterpret_cast<const unsigned char*>(input.data()) + at, std::min(kBlockSize, input.size() - at));
    if (chain.finish().failed()) std::abort();
    benchmark::DoNotOptimize(out.total());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// A work file's bytes (the lines with CR LF line ends) read as text, a
// block at a time, as the stages that work on whole runs of bytes take it.
void BM_text_mode_read(benchmark::State& state) {
  static const std::string file = Pass::run(pass().input_of.at(Step::kTransposeLines), [](ByteSource& i, ByteSink& o) {
    TextModeSink text(o);
    for (std::size_t n = 0; (n = i.next_block()) != 0; i.consume(n)) text.write(i.data(), n);
    text.flush();
  });
  const LoopForm form = form_of(state);
  measure(state, file, [&](ByteSource& i, ByteSink& o) {
    TextModeSource text(i, form);
    std::uint64_t total = 0;
    for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n)) {
      benchmark::DoNotOptimize(text.data());
      total += n;
    }
    o.put(static_cast<unsigned char>(total));
  });
}

// The lines written as a text file holds them, LF to CR LF.
void BM_text_mode_write(benchmark::State& state) {
  const LoopForm form = form_of(state);
  measure(state, pass().input_of.at(Step::kTransposeLines), [&](ByteSource& i, ByteSink& o) {
    TextModeSink text(o, kBlockSize, form);
    for (std::size_t n = 0; (n = i.next_block()) != 0; i.consume(n)) text.write(i.data(), n);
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
  const std::string& lines = pass().input_of.at(Step::kTransposeLines);
  text.write(reinterpret_cast<const unsigned char*>(lines.data()), lines.size());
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
    for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n)) benchmark::DoNotOptimize(text.data());
  }
  platform::remove_run_file(name);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * pass().input_of.at(Step::kTransposeLines).size()));
}

void BM_text_file_write(benchmark::State& state) {
  const std::string name = scratch_file();
  for (auto _ : state) write_lines_file(name);
  platform::remove_run_file(name);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * pass().input_of.at(Step::kTransposeLines).size()));
}

BENCHMARK(BM_text_file_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_file_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_text_mode_read)->Apply(every_level)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_mode_write)->Apply(every_level)->Unit(benchmark::kMillisecond);
}  // namespace

// Every step of each direction's order, and each whole direction, at every
// vector level that runs here.
int main(int argc, char** argv) {
  say_which_levels_run();
  for (Direction direction : {Direction::kScramble, Direction::kUnscramble}) {
    for (Step step : pass_steps(direction))
      benchmark::RegisterBenchmark((std::string("BM_") + name_of(step)).c_str(),
                                   [=](benchmark::State& state) { measure_step(state, direction, step); })
          ->Apply(every_level)
          ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(direction == Direction::kScramble ? "BM_chain_scramble" : "BM_chain_unscramble",
                                 [=](benchmark::State& state) { measure_chain(state, direction); })
        ->Apply(every_level)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
