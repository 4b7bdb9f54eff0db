// What the core tests share: a pass key from its digits, a stage run over
// strings, the loop forms and the block layouts a property runs under, and
// the text-file convention written out plainly to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/stage.h"

namespace veltrix::testing {

// `digits`: four ASCII digits.
inline PassKey key_of(std::string_view digits) {
  PassKey key;
  for (std::size_t k = 0; k < key.digits.size(); ++k) key.digits[k] = digits[k];
  return key;
}

// What `stage(source, sink)` writes for `input`, met in the blocks of
// `layout`.
template <class Stage>
std::string through(std::string_view input, Stage&& stage, BlockLayout layout = {}) {
  MemorySource in(input, layout.source);
  StringSink out(layout.sink == 0 ? kStringSinkBuffer : layout.sink);
  stage(in, out);
  return out.str();
}

// What `stage` writes when fed `input` directly, in pieces whose sizes go
// round `sizes`, into a buffer of `buffer` bytes.
template <class FedStage>
std::string fed_in_pieces(FedStage&& stage, const std::string& input, std::span<const std::size_t> sizes,
                          std::size_t buffer) {
  StringSink out(buffer);
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  for (std::size_t at = 0, k = 0; at < input.size(); ++k) {
    const std::size_t size = std::min(sizes[k % sizes.size()], input.size() - at);
    stage.feed(data + at, size, out);
    at += size;
  }
  stage.finish(out);
  return out.str();
}

// Whole blocks, then blocks so small that every boundary case a long file
// meets comes up in a short text, and a few around the 64 bytes the byte
// loops work in.
inline constexpr BlockLayout kBlockLayouts[] = {{0, 0}, {1, 1}, {2, 3}, {7, 5}, {63, 64}, {65, 130}, {4096, 4097}};

inline std::string layout_name(const BlockLayout& layout) {
  return "blocks of " + std::to_string(layout.source) + " in, " + std::to_string(layout.sink) + " out";
}

// Every loop form, from the portable one up. A form runs in the tests only
// where this machine has its level and VELTRIX_VECTORS (as for the
// program) does not cap it below; elsewhere a test of it is reported as
// skipped, never passed.
inline constexpr std::span<const LoopForm> kLoopForms = kLoopFormsInOrder;

inline std::string loop_form_name(LoopForm form) { return std::string(vector_level_name(form)); }

// The cap VELTRIX_VECTORS sets: a level's name, or no cap.
inline LoopForm tests_cap() {
  const char* name = std::getenv("VELTRIX_VECTORS");
  const std::optional<LoopForm> cap = name ? vector_level_named(name) : std::nullopt;
  return cap.value_or(kFastestLoops);
}

// Why the tests of `form` do not run here; empty where they do.
inline std::string why_not_run(LoopForm form) {
  if (static_cast<int>(form) > static_cast<int>(tests_cap()))
    return loop_form_name(form) + ": capped by VELTRIX_VECTORS=" + loop_form_name(tests_cap()) + ", not run";
  if (loop_form_in_use(form) != form) return loop_form_name(form) + ": this machine lacks it, not run";
  return {};
}

// The forms the tests run on this machine.
inline std::vector<LoopForm> loop_forms_run_here() {
  std::vector<LoopForm> forms;
  for (LoopForm form : kLoopForms)
    if (why_not_run(form).empty()) forms.push_back(form);
  return forms;
}

// A property that must hold whichever form of the loops runs: each test of
// such a suite runs once per form, each form its own, compared with the
// portable form where the property says so.
class EveryLoopForm : public ::testing::TestWithParam<LoopForm> {
 protected:
  void SetUp() override {
    if (const std::string why = why_not_run(form()); !why.empty()) GTEST_SKIP() << why;
  }
  LoopForm form() const { return GetParam(); }
};

}  // namespace veltrix::testing

namespace veltrix {
// How a test's report names a loop form.
inline void PrintTo(LoopForm form, std::ostream* out) { *out << testing::loop_form_name(form); }
}  // namespace veltrix

namespace veltrix::testing {

inline std::string loop_form_test_name(const ::testing::TestParamInfo<LoopForm>& info) {
  return loop_form_name(info.param);
}

#define RUN_UNDER_EVERY_LOOP_FORM(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(LoopForms, suite, ::testing::ValuesIn(::veltrix::testing::kLoopForms), \
                           ::veltrix::testing::loop_form_test_name)

// A text file's bytes read as text: every CR dropped, a Ctrl-Z ends it.
inline std::string as_read(std::string_view file) {
  std::string text;
  for (char c : file.substr(0, file.find('\x1A')))
    if (c != '\r') text.push_back(c);
  return text;
}

// Text as a text file holds it: every line break as CR LF.
inline std::string as_written(std::string_view text) {
  std::string file;
  for (char c : text) {
    if (c == '\n') file.push_back('\r');
    file.push_back(c);
  }
  return file;
}

}  // namespace veltrix::testing
