// Each inverse stage alone on arbitrary input, and the text-file
// conversions, with what must hold of their output. Input: a stage byte, a
// pass-number byte, four pass-key bytes, a layout byte and a loop-form byte
// (see fuzz_input.h), then the stage's input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/alphabet.h"
#include "core/byte_loops.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/pass_keys.h"
#include "core/substitution.h"
#include "core/text_mode.h"
#include "fuzz_input.h"
#include "text_convention.h"

using namespace veltrix;

namespace {

// `input` as the outermost envelope's reader takes a carried text.
std::string carried_reading(std::string_view input) {
  CarriedLines lines;
  std::string read;
  lines.feed(reinterpret_cast<const unsigned char*>(input.data()), input.size(),
             [&read](const unsigned char* bytes, std::size_t size) {
               read.append(reinterpret_cast<const char*>(bytes), size);
             });
  return read;
}

// `pass`: the scrambling pass whose decoys are taken out. Checking them
// against `key` changes nothing of what comes out.
void strip(std::string_view input, BlockLayout layout, int pass, const PassKey& key) {
  bool found = false;
  const std::string out =
      fuzz::through(input, layout, [&](ByteSource& in, ByteSink& o) { found = strip_decoys(in, o, pass); });
  DecoyFit fit(key);
  bool found_checking = false;
  const std::string checked = fuzz::through(
      input, layout, [&](ByteSource& in, ByteSink& o) { found_checking = strip_decoys(in, o, pass, &fit); });
  fuzz::expect(checked == out && found_checking == found, "checking the decoys changed what was stripped");
  if (!found) {
    fuzz::expect(out.empty(), "decoys stripped without an opening marker line");
    return;
  }
  fuzz::expect(out.size() + kMarkerLine.size() <= input.size(), "decoy stripping made bytes");
  // Every decoy position lies before 51, so from there on the body comes
  // through untouched, up to the end of the input; the outermost envelope
  // as a mail carried it, blanks and empty lines taken out.
  const std::string_view untouched = std::string_view(out).substr(std::min<std::size_t>(out.size(), 51));
  if (pass != kPasses - 1) {
    fuzz::expect(input.find(kMarkerLine) != std::string_view::npos, "marker found where there is none");
    fuzz::expect(input.ends_with(untouched), "decoy stripping changed the body past its decoys");
    return;
  }
  // Bytes from 0x80 up may be read back from UTF-8, which the mail reader's
  // own target checks.
  if (std::ranges::any_of(input, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return;
  const std::string carried = carried_reading(input);
  fuzz::expect(carried.ends_with(untouched), "decoy stripping changed the carried body past its decoys");
}

void cut(std::string_view input, BlockLayout layout) {
  bool closed = false;
  const std::string out =
      fuzz::through(input, layout, [&](ByteSource& in, ByteSink& o) { closed = cut_at_closing_marker(in, o); });
  fuzz::expect(input.substr(0, out.size()) == out, "the cut is no prefix of its input");
  if (closed) fuzz::expect(input.substr(out.size(), kMarker.size()) == kMarker, "cut at no marker");
}

void restore(std::string_view input, BlockLayout layout, int width, LoopForm form) {
  auto restorer = [&](LoopForm loops) {
    return [&, loops](ByteSource& in, ByteSink& o) { restore_lines(in, o, width, loops); };
  };
  const std::string out = fuzz::through(input, layout, restorer(form));
  fuzz::expect(out.size() == input.size(), "restoring changed the length");
  fuzz::expect(out == fuzz::through(input, BlockLayout{}, restorer(LoopForm::kPortable)),
               "restoring depends on the blocks or the loop form");
  // Transposing in either form gives the same lines.
  auto transposer = [&](LoopForm loops) {
    return [&, loops](ByteSource& in, ByteSink& o) { transpose_lines(in, o, width, loops); };
  };
  fuzz::expect(fuzz::through(input, layout, transposer(form)) ==
                   fuzz::through(input, BlockLayout{}, transposer(LoopForm::kPortable)),
               "transposing depends on the blocks or the loop form");
  // Every piece keeps its place and its line break; transposing it again
  // gives it back.
  for (std::size_t at = 0; at < out.size();) {
    std::size_t size = 0;
    while (size < kLinePiece && at + size < out.size() && out[at + size++] != '\n') {
    }
    std::string piece = out.substr(at, size);
    const bool has_break = piece.back() == '\n';
    transpose_line(reinterpret_cast<unsigned char*>(piece.data()), static_cast<int>(size) - (has_break ? 2 : 1), width);
    fuzz::expect(piece == input.substr(at, size), "a line does not transpose back");
    at += size;
  }
}

void join(std::string_view input, BlockLayout layout, LoopForm form) {
  const std::string out = fuzz::through(input, layout, [&](ByteSource& in, ByteSink& o) { join_lines(in, o, form); });
  std::string expected(input);
  expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
  fuzz::expect(out == expected, "joining did not drop exactly the line breaks");
}

void decode_and_encode(std::string_view input, BlockLayout layout, LoopForm form, const PassKey& key) {
  const Alphabet alphabet = working_alphabet(key);
  auto decoder = [&](LoopForm loops) {
    return [&, loops](ByteSource& in, ByteSink& o) { decode(in, o, alphabet, key, loops); };
  };
  const std::string out = fuzz::through(input, layout, decoder(form));
  fuzz::expect(out.size() <= input.size(), "decoding made bytes");
  fuzz::expect(out == fuzz::through(input, BlockLayout{}, decoder(LoopForm::kPortable)),
               "decoding depends on the blocks or the loop form");
  // And on what encoding makes of the same bytes, it is the exact inverse.
  auto encoder = [&](LoopForm loops) {
    return [&, loops](ByteSource& in, ByteSink& o) { encode(in, o, alphabet, key, loops); };
  };
  const std::string coded = fuzz::through(input, layout, encoder(form));
  fuzz::expect(coded == fuzz::through(input, BlockLayout{}, encoder(LoopForm::kPortable)),
               "encoding depends on the blocks or the loop form");
  fuzz::expect(fuzz::through(coded, layout, decoder(form)) == input, "decoding does not invert encoding");
}

// The reader's conversion: CR dropped, a Ctrl-Z ends the text. The output
// buffer is exactly as large as promised, so the sanitizer sees any store
// past it.
void read_conversion(std::string_view input, BlockLayout layout, LoopForm form) {
  const std::string expected = fuzz::as_read(input);
  auto out = std::make_unique<unsigned char[]>(input.size() + 1);
  bool stopped = false;
  const std::size_t n = copy_dropping(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.get(),
                                      '\r', kCtrlZ, &stopped, form);
  fuzz::expect(std::string_view(reinterpret_cast<const char*>(out.get()), n) == expected,
               "the read loop converts differently");
  fuzz::expect(stopped == (input.find('\x1A') != std::string_view::npos), "Ctrl-Z missed or invented");
  MemorySource raw(input, layout.source);
  TextModeSource text(raw, form);
  std::string read;
  for (std::size_t k = 0; (k = text.next_block()) != 0; text.consume(k))
    read.append(reinterpret_cast<const char*>(text.data()), k);
  fuzz::expect(read == expected, "text-mode reading converts differently");
}

// The writer's conversion: every LF becomes CR LF.
void write_conversion(std::string_view input, BlockLayout layout, LoopForm form) {
  const std::string expected = fuzz::as_written(input);
  auto out = std::make_unique<unsigned char[]>(2 * input.size() + 64);
  const std::size_t n =
      expand_line_breaks(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.get(), form);
  fuzz::expect(std::string_view(reinterpret_cast<const char*>(out.get()), n) == expected,
               "the write loop converts differently");
  // The layout's sizes for the raw sink's buffer and for the writer's, so
  // that a raw sink too small for a whole expanded block comes up too.
  StringSink raw(layout.source == 0 ? kStringSinkBuffer : layout.source);
  TextModeSink text(raw, layout.sink == 0 ? kBlockSize : layout.sink, form);
  text.write(input);
  text.flush();
  fuzz::expect(raw.str() == expected, "text-mode writing converts differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const int stage = fuzz::digit_of(data[0]) % 7;
  const int pass = fuzz::digit_of(data[1]) % kPasses;
  const std::string digits = fuzz::digits_of(data + 2, 4);
  PassKey key;
  std::copy(digits.begin(), digits.end(), key.digits.begin());
  const BlockLayout layout = fuzz::layout_of(data[6]);
  const LoopForm form = fuzz::loop_form_of(data[7]);
  const std::string_view input = fuzz::bytes_of(data + 8, size - 8);
  switch (stage) {
    case 0: strip(input, layout, pass, key); break;
    case 1: cut(input, layout); break;
    case 2: restore(input, layout, step_width(key), form); break;
    case 3: join(input, layout, form); break;
    case 4: decode_and_encode(input, layout, form, key); break;
    case 5: read_conversion(input, layout, form); break;
    case 6: write_conversion(input, layout, form); break;
  }
  return 0;
}
