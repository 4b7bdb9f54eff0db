// Scrambles arbitrary plain text under an arbitrary password and
// unscrambles it again, with the pipeline in memory. Input: eight password
// bytes, a layout byte and a loop-form byte (see fuzz_input.h), then the
// plain file.
// The text must come back as a text file reads it (carriage returns
// dropped, a Ctrl-Z ends it), unless the suitability check refuses it.
#include <veltrix/veltrix.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "fuzz_input.h"
#include "text_convention.h"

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

// The decoys' random digits, the same for the same input.
std::minstd_rand digit_engine(const std::uint8_t* data, std::size_t size) {
  return std::minstd_rand(static_cast<unsigned>(size) * 2654435761u + data[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<fuzz::PipelineInput> input = fuzz::pipeline_input(data, size);
  if (!input) return 0;
  const std::string& password = input->password;
  const BlockLayout layout = input->layout;
  const LoopForm form = input->form;
  const std::string_view plain = input->file;
  const PassKeys keys(password);
  std::minstd_rand engine = digit_engine(data, size);
  const Random random = [&engine] { return static_cast<int>(engine() % 10); };

  MemoryWorkspace scrambling(plain, layout, form);
  const Failure refused = scramble(scrambling, keys, random);
  if (refused.failed()) {
    fuzz::expect(refused.step == Step::kCheckSuitability &&
                     (refused.refusal == Error::kTooSmall || refused.refusal == Error::kNotEncodable),
                 "a text refused other than by the check");
    return 0;
  }
  const std::string& scrambled = scrambling.last_output();
  check_shape(scrambled);

  MemoryWorkspace unscrambling(scrambled, layout, form);
  fuzz::expect(!unscramble(unscrambling, keys, form).failed(), "scrambled file lost its opening marker line");
  fuzz::expect(!unscrambling.closing_marker_was_missing(), "scrambled file lost its closing marker line");
  fuzz::expect(unscrambling.last_output() == fuzz::as_written(fuzz::as_read(plain)), "corruption");
  for (int pass = 0; pass < kPasses; ++pass)
    fuzz::expect(scrambling.bytes_written(Step::kEncode, pass) ==
                     unscrambling.bytes_written(Step::kJoinLines, kPasses - 1 - pass),
                 "a pass decoded another stream length");

  // The library's interface must scramble as the pipeline does; fed the
  // same digits it writes the same file.
  std::minstd_rand again = digit_engine(data, size);
  const Scrambled library = veltrix::scramble(plain, password, [&again] { return static_cast<int>(again() % 10); });
  fuzz::expect(library.ok() && library.text == scrambled, "library scrambles differently");
  return 0;
}
