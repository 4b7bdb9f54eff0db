// Each inverse stage alone on arbitrary input, with what must hold of its
// output. Input: a stage byte, a pass-number byte, four pass-key bytes,
// then the stage's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "pipeline.h"

using namespace veltrix;

namespace {

template <class Stage>
std::string run(std::string_view input, Stage&& stage) {
  MemorySource in(input);
  StringSink out;
  stage(in, out);
  return out.str();
}

void strip(std::string_view input, int lnum) {
  DecoyTable sec;
  fill_decoy_table(sec);
  bool found = false;
  const std::string out = run(input, [&](ByteSource& in, ByteSink& o) { found = strip_decoys(in, o, sec, lnum); });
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

void cut(std::string_view input) {
  bool closed = false;
  const std::string out = run(input, [&](ByteSource& in, ByteSink& o) { closed = cut_at_closing_marker(in, o); });
  fuzz::expect(input.substr(0, out.size()) == out, "the cut is no prefix of its input");
  if (closed) fuzz::expect(input.substr(out.size(), kMarker.size()) == kMarker, "cut at no marker");
}

void unscramble_lines(std::string_view input, int sail) {
  const std::string out = run(input, [&](ByteSource& in, ByteSink& o) { unscramble_stream(in, o, sail); });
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

void disassemble(std::string_view input) {
  const std::string out = run(input, disassemble_stream);
  std::string expected(input);
  expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
  fuzz::expect(out == expected, "disassembly did not drop exactly the line breaks");
}

void decode(std::string_view input, std::string key) {
  Alphabet alpha;
  AlphaReset(alpha);
  AlphaScramble(alpha, key.c_str());
  raise_digit2(key.data());
  const std::string out = run(input, [&](ByteSource& in, ByteSink& o) { decode_stream(in, o, alpha, key.c_str()); });
  fuzz::expect(out.size() <= input.size(), "decoding made bytes");
  // And on what Encode makes of the same bytes, it is the exact inverse.
  const std::string coded = run(input, [&](ByteSource& in, ByteSink& o) { encode_stream(in, o, alpha, key.c_str()); });
  const std::string back = run(coded, [&](ByteSource& in, ByteSink& o) { decode_stream(in, o, alpha, key.c_str()); });
  fuzz::expect(back == input, "decoding does not invert encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const int stage = fuzz::digit_of(data[0]) % 5;
  const int lnum = fuzz::digit_of(data[1]) % 3;
  const std::string key = fuzz::digits_of(data + 2, 4);
  const std::string_view input = fuzz::bytes_of(data + 6, size - 6);
  switch (stage) {
    case 0: strip(input, lnum); break;
    case 1: cut(input); break;
    case 2: unscramble_lines(input, sail_of(key.c_str())); break;
    case 3: disassemble(input); break;
    case 4: decode(input, key); break;
  }
  return 0;
}
