// How the fuzz targets read their input, and how they report a finding.
//
// Every target starts its input with a few parameter bytes. An ASCII digit
// stands for itself and any other byte for its value modulo 10, so a seed
// can spell its password in plain digits and every mutation still gives a
// valid one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/memory_workspace.h"

namespace veltrix::fuzz {

inline int digit_of(std::uint8_t byte) { return byte >= '0' && byte <= '9' ? byte - '0' : byte % 10; }

inline std::string digits_of(const std::uint8_t* data, std::size_t count) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits += static_cast<char>('0' + digit_of(data[i]));
  return digits;
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// How the stages meet their input and output, picked by a layout byte's
// digit. The program's files come in blocks of 64 KiB, so only a long file
// meets a boundary there; small blocks bring every boundary case (an
// escape, a line piece, a CR LF cut in two) to a short input. 0 is the
// whole input in one block.
inline constexpr BlockLayout kBlockLayouts[] = {{0, 0},   {1, 1},   {2, 3},    {3, 2},   {7, 5},
                                                {63, 64}, {64, 63}, {65, 130}, {127, 1}, {4096, 4097}};

inline BlockLayout layout_of(std::uint8_t byte) { return kBlockLayouts[digit_of(byte)]; }

// The cap VELTRIX_VECTORS sets for the fuzzers, as for the program: a
// level's name, or no cap.
inline LoopForm fuzzing_cap() {
  static const LoopForm cap = [] {
    const char* name = std::getenv("VELTRIX_VECTORS");
    return (name ? vector_level_named(name) : std::nullopt).value_or(kFastestLoops);
  }();
  return cap;
}

// The loops a loop-form byte picks: its digit modulo 4 names a level from
// the portable one up (0 to 3), which the cap and the processor may bring
// down to the best below it.
inline LoopForm loop_form_of(std::uint8_t byte) {
  const auto wanted = kLoopFormsInOrder[static_cast<std::size_t>(digit_of(byte) % 4)];
  return static_cast<int>(wanted) < static_cast<int>(fuzzing_cap()) ? wanted : fuzzing_cap();
}

// The input of the pipeline's targets: eight password bytes, a layout byte
// and a loop-form byte, then the file.
struct PipelineInput {
  std::string password;
  BlockLayout layout;
  LoopForm form;
  std::string_view file;
};
inline constexpr std::size_t kPipelineParameterBytes = 10;

// Nothing for an input too short to hold the parameter bytes.
inline std::optional<PipelineInput> pipeline_input(const std::uint8_t* data, std::size_t size) {
  if (size < kPipelineParameterBytes) return std::nullopt;
  return PipelineInput{digits_of(data, 8), layout_of(data[8]), loop_form_of(data[9]),
                       bytes_of(data + kPipelineParameterBytes, size - kPipelineParameterBytes)};
}

// What `stage(source, sink)` writes for `input`, met in the blocks of
// `layout`.
template <class Stage>
std::string through(std::string_view input, BlockLayout layout, Stage&& stage) {
  MemorySource in(input, layout.source);
  StringSink out(layout.sink == 0 ? kStringSinkBuffer : layout.sink);
  stage(in, out);
  return out.str();
}

// A finding: libFuzzer keeps the input that led here.
[[noreturn]] inline void finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) finding(what);
}

}  // namespace veltrix::fuzz
