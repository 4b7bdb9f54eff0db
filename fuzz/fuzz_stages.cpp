// Each inverse stage alone on arbitrary input, and the text-file
// conversions, with what must hold of their output. Input: a stage byte, a
// pass-number byte, four pass-key bytes, a blocking byte (see pipeline.h),
// then the stage's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "pipeline.h"

using namespace veltrix;
using memory::Blocks;

namespace {

template <class Stage>
std::string run(std::string_view input, Blocks blocks, Stage&& stage) {
  return memory::apply_stage(input, blocks, stage);
}

void strip(std::string_view input, Blocks blocks, int lnum) {
  DecoyTable sec;
  fill_decoy_table(sec);
  bool found = false;
  const std::string out =
      run(input, blocks, [&](ByteSource& in, ByteSink& o) { found = strip_decoys(in, o, sec, lnum); });
  if (!found) {
    fuzz::expect(out.empty(), "decoys stripped without an opening marker line");
    return;
  }
  fuzz::expect(input.find(kMarkerLine) != std::string_view::npos, "marker found where there is none");
  fuzz::expect(out.size() + kMarkerLine.size() <= input.size(), "decoy stripping made bytes");
  // Every decoy position lies before 51, so from there on the body comes
  // through untouched, up to the end of the input.
  const std::string_view untouched = std::string_view(out).substr(std::min<std::size_t>(out.size(), 51));
  fuzz::expect(input.ends_with(untouched), "decoy stripping changed the body past its decoys");
}

void cut(std::string_view input, Blocks blocks) {
  bool closed = false;
  const std::string out =
      run(input, blocks, [&](ByteSource& in, ByteSink& o) { closed = cut_at_closing_marker(in, o); });
  fuzz::expect(input.substr(0, out.size()) == out, "the cut is no prefix of its input");
  if (closed) fuzz::expect(input.substr(out.size(), kMarker.size()) == kMarker, "cut at no marker");
}

void unscramble_lines(std::string_view input, Blocks blocks, int sail) {
  const std::string out = run(input, blocks, [&](ByteSource& in, ByteSink& o) { unscramble_stream(in, o, sail); });
  fuzz::expect(out.size() == input.size(), "unscrambling changed the length");
  // Every piece keeps its place and its line break; scrambling it again
  // gives it back.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t size = 0;
    while (size < kLinePiece && at + size < out.size() && out[at + size++] != '\n') {
    }
    std::string piece = out.substr(at, size);
    const bool has_break = piece.back() == '\n';
    scramble_line(reinterpret_cast<unsigned char*>(piece.data()), static_cast<int>(size) - (has_break ? 2 : 1),
                  sail);
    fuzz::expect(piece == input.substr(at, size), "a line does not scramble back");
    at += size;
  }
}

void disassemble(std::string_view input, Blocks blocks) {
  const std::string out = run(input, blocks, disassemble_stream);
  std::string expected(input);
  expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
  fuzz::expect(out == expected, "disassembly did not drop exactly the line breaks");
}

void decode(std::string_view input, Blocks blocks, std::string key) {
  Alphabet alpha;
  AlphaReset(alpha);
  AlphaScramble(alpha, key.c_str());
  raise_digit2(key.data());
  auto decoder = [&](ByteSource& in, ByteSink& o) { decode_stream(in, o, alpha, key.c_str()); };
  const std::string out = run(input, blocks, decoder);
  fuzz::expect(out.size() <= input.size(), "decoding made bytes");
  fuzz::expect(out == run(input, Blocks{}, decoder), "decoding depends on block boundaries");
  // And on what Encode makes of the same bytes, it is the exact inverse.
  const std::string coded =
      run(input, blocks, [&](ByteSource& in, ByteSink& o) { encode_stream(in, o, alpha, key.c_str()); });
  fuzz::expect(run(coded, blocks, decoder) == input, "decoding does not invert encoding");
}

// The reader's conversion: CR dropped, a Ctrl-Z ends the text. The output
// buffer is exactly as large as promised, so the sanitizer sees any store
// past it.
void read_conversion(std::string_view input) {
  auto out = std::make_unique<unsigned char[]>(input.size() + 1);
  bool stopped = false;
  const std::size_t n = copy_dropping(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                      out.get(), '\r', 0x1A, &stopped);
  fuzz::expect(std::string_view(reinterpret_cast<const char*>(out.get()), n) == memory::as_read(input),
               "reading converts differently");
  fuzz::expect(stopped == (input.find('\x1A') != std::string_view::npos), "Ctrl-Z missed or invented");
}

// The writer's conversion: every LF becomes CR LF.
void write_conversion(std::string_view input) {
  auto out = std::make_unique<unsigned char[]>(2 * input.size() + 64);
  const std::size_t n = expand_line_breaks(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.get());
  fuzz::expect(std::string_view(reinterpret_cast<const char*>(out.get()), n) == memory::as_written(input),
               "writing converts differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const int stage = fuzz::digit_of(data[0]) % 7;
  const int lnum = fuzz::digit_of(data[1]) % 3;
  const std::string key = fuzz::digits_of(data + 2, 4);
  const Blocks blocks = memory::kBlockings[fuzz::digit_of(data[6])];
  const std::string_view input = fuzz::bytes_of(data + 7, size - 7);
  switch (stage) {
    case 0: strip(input, blocks, lnum); break;
    case 1: cut(input, blocks); break;
    case 2: unscramble_lines(input, blocks, sail_of(key.c_str())); break;
    case 3: disassemble(input, blocks); break;
    case 4: decode(input, blocks, key); break;
    case 5: read_conversion(input); break;
    case 6: write_conversion(input); break;
  }
  return 0;
}
