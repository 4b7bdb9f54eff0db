// Scrambles arbitrary plain text under an arbitrary password and
// unscrambles it again. Input: eight password bytes, a blocking byte (how
// the stages meet their input and output, see pipeline.h), then the plain
// file.
// The text must come back as a text file reads it (carriage returns
// dropped, a Ctrl-Z ends it), unless the suitability check refuses it.
#include <cstddef>
#include <cstdint>
#include <random>

#include "fuzz_input.h"
#include "pipeline.h"

#if __has_include(<veltrix/veltrix.h>)
#include <veltrix/veltrix.h>
#define VELTRIX_FUZZ_LIBRARY 1
#endif

using namespace veltrix;

namespace {

// The scrambled file as the format has it: marker lines around a body of
// lines of 60 characters (the last one 1 to 60), no space in them, every
// line ending CR LF.
void check_shape(std::string_view file) {
  const std::string_view marker = "-=Quorvanel ][=-\r\n";
  fuzz::expect(file.size() >= 2 * marker.size() && file.substr(0, marker.size()) == marker &&
                   file.substr(file.size() - marker.size()) == marker,
               "scrambled file without its marker lines");
  std::string_view body = file.substr(marker.size(), file.size() - 2 * marker.size());
  while (!body.empty()) {
    std::size_t eol = body.find("\r\n");
    fuzz::expect(eol != std::string_view::npos, "body line without CR LF");
    std::string_view line = body.substr(0, eol);
    const bool last = eol + 2 == body.size();
    fuzz::expect(last ? !line.empty() && line.size() <= 60 : line.size() == 60, "body line of the wrong length");
    fuzz::expect(line.find_first_of(std::string_view(" \r\n\x1A", 4)) == std::string_view::npos,
                 "body line holds a space, CR, LF or Ctrl-Z");
    body.remove_prefix(eol + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::string password = fuzz::digits_of(data, 8);
  const memory::Blocks blocks = memory::kBlockings[fuzz::digit_of(data[8])];
  const std::string_view plain = fuzz::bytes_of(data + 9, size - 9);
  // The decoys' random digits, the same for the same input.
  std::minstd_rand engine(static_cast<unsigned>(size) * 2654435761u + data[0]);
  const RandomSource random = [&engine] { return static_cast<int>(engine() % 10); };

  const memory::Scrambled scrambled = memory::scramble(plain, password, random, true, blocks);
  if (scrambled.verdict != Suitability::kAccepted) {
    fuzz::expect(scrambled.file.empty(), "output for a refused text");
    return 0;
  }
  check_shape(scrambled.file);

  const memory::Unscrambled back = memory::unscramble(scrambled.file, password, blocks);
  fuzz::expect(back.found && back.closed, "scrambled file lost a marker line");
  fuzz::expect(back.file == memory::as_written(memory::as_read(plain)), "corruption");
  fuzz::expect(back.streams == scrambled.streams, "a pass decoded another stream length");

#ifdef VELTRIX_FUZZ_LIBRARY
  // The in-memory interface must scramble as the program does; fed the
  // same digits it writes the same file.
  std::minstd_rand again(static_cast<unsigned>(size) * 2654435761u + data[0]);
  const Scrambled lib = veltrix::scramble(plain, password, [&again] { return static_cast<int>(again() % 10); });
  fuzz::expect(lib.ok() && lib.text == scrambled.file, "library scrambles differently");
#endif
  return 0;
}
