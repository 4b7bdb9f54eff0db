// A format vector: a few "key: value" header lines, a blank line, then the
// bytes of a scrambled file exactly as they stand on disk. Its plain text
// lies beside it under the same name with ".plain" in place of ".vec".
//
// Keys:
//   password    the eight digits it was scrambled under
//   outcome     "plain" (unscrambles quietly) or "caution" (the closing
//               marker line is missing; the plain text comes out all the same)
//   digits      the random digits the decoys drew, in the order drawn
//   stream      length of the substituted stream of the first scrambling pass
//   rescramble  what scrambling the plain text with those digits gives:
//                 same                    this file, byte for byte
//                 inside                  the scrambled text that stands in
//                                         this file among other text
//                 without closing marker  this file and its closing marker line
//                 with CR                 this file, with CR before every LF
//                 unchecked               this file, once the suitability
//                                         check is skipped (it refuses the text)
//   note        what the vector is about
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_workspace.h"
#include "core/pipeline.h"

namespace veltrix::vectors {

struct Vector {
  std::map<std::string, std::string> header;
  std::string file;  // the scrambled file's bytes

  const std::string& operator[](const std::string& key) const {
    static const std::string none;
    auto it = header.find(key);
    return it == header.end() ? none : it->second;
  }

  std::vector<int> digits() const {
    std::vector<int> out;
    std::istringstream in((*this)["digits"]);
    for (int d = 0; in >> d;) out.push_back(d);
    return out;
  }
};

// Nothing when the header is malformed.
inline std::optional<Vector> parse(std::string_view bytes) {
  Vector v;
  for (;;) {
    std::size_t eol = bytes.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(0, eol);
    bytes.remove_prefix(eol + 1);
    if (line.empty()) break;
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    v.header.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  v.file = std::string(bytes);
  return v;
}

inline std::string format(const Vector& v, const std::vector<std::string>& key_order) {
  std::string out;
  for (const std::string& key : key_order) out += key + ": " + v[key] + "\n";
  out += "\n";
  out += v.file;
  return out;
}

// The names of the vectors in `dir`, sorted, each without its ".vec".
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(dir))
    if (file.path().extension() == ".vec") names.push_back(file.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A vector's name as an identifier, for a test's name.
inline std::string identifier(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The steps of a run with the suitability check passed over: how the
// vectors of texts the check refuses were scrambled. The check is shown a
// text it accepts; every other step is the pipeline's own.
class PassOverSuitabilityCheck final : public Workspace {
 public:
  explicit PassOverSuitabilityCheck(Workspace& steps) : steps_(steps) {}

  void begin_pass(int pass) override { steps_.begin_pass(pass); }
  ByteSource* open_input(Step step, int pass) override {
    if (step != Step::kCheckSuitability) return steps_.open_input(step, pass);
    accepted_.emplace(kAccepted);
    return &*accepted_;
  }
  ByteSource* read_pass_input_again(Step step, int pass) override { return steps_.read_pass_input_again(step, pass); }
  ByteSink* open_output(Step step, int pass) override { return steps_.open_output(step, pass); }
  Fault close_step(Step step, int pass) override {
    if (step != Step::kCheckSuitability) return steps_.close_step(step, pass);
    accepted_.reset();
    return Fault::kNone;
  }
  void step_done(Step step, int pass) override {
    if (step != Step::kCheckSuitability) steps_.step_done(step, pass);
  }
  Fault hand_over(int pass) override { return steps_.hand_over(pass); }
  void closing_marker_missing(int pass) override { steps_.closing_marker_missing(pass); }

 private:
  static constexpr std::string_view kAccepted = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  Workspace& steps_;
  std::optional<MemorySource> accepted_;
};

struct Scrambled {
  Failure failure;
  std::string file;    // the scrambled file's bytes
  std::size_t stream;  // the length of the first pass's substituted stream
};

// Scrambles `plain` (the user's file) in memory as the program does; with
// `check` false, as the unchecked vectors were.
inline Scrambled scramble_in_memory(std::string_view plain, std::string_view password, const Random& random,
                                    bool check = true, BlockLayout blocks = {}, LoopForm form = kFastestLoops) {
  MemoryWorkspace memory(plain, blocks, form);
  PassOverSuitabilityCheck unchecked(memory);
  const Failure failure = scramble(check ? static_cast<Workspace&>(memory) : unchecked, PassKeys(password), random);
  return {failure, memory.last_output(), memory.bytes_written(Step::kEncode, 0)};
}

}  // namespace veltrix::vectors
