// The format vectors: scrambled files that every later version must read
// as this one does, and write again byte for byte from their plain text
// when the decoys draw the recorded digits. support/vector_file.h describes
// a vector; fuzz/make_vectors.cpp wrote them. They are checked against the
// pipeline the program runs, in memory, in every loop form and in blocks
// of every size; tests/program/vectors_program_test.cpp runs the program.
#include <veltrix/veltrix.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/memory_workspace.h"
#include "core/pipeline.h"
#include "stage_harness.h"
#include "support/vector_file.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kVectorDir = VELTRIX_VECTOR_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FormatVector : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto parsed = vectors::parse(read_file(kVectorDir / (GetParam() + ".vec")));
    ASSERT_TRUE(parsed) << "malformed header";
    v = *parsed;
    plain = read_file(kVectorDir / (GetParam() + ".plain"));
    password = v["password"];
    ASSERT_EQ(check_password(password), Error::kNone);
    ASSERT_TRUE(v["outcome"] == "plain" || v["outcome"] == "caution") << v["outcome"];
  }

  vectors::Vector v;
  std::string plain, password;
};

TEST_P(FormatVector, UnscramblesToItsPlainText) {
  const PassKeys keys(password);
  for (LoopForm form : loop_forms_run_here()) {
    for (const BlockLayout& blocks : kBlockLayouts) {
      SCOPED_TRACE(loop_form_name(form) + ", " + layout_name(blocks));
      MemoryWorkspace workspace(v.file, blocks, form);
      const Failure failure = unscramble(workspace, keys, form);
      ASSERT_FALSE(failure.failed()) << "fault " << static_cast<int>(failure.fault);
      EXPECT_EQ(workspace.closing_marker_was_missing(), v["outcome"] == "caution");
      EXPECT_TRUE(workspace.last_output() == plain) << "plain text differs";
      // The boundary the vector is about: the first scrambling pass's
      // substituted stream, which the last unscrambling pass joins.
      EXPECT_EQ(std::to_string(workspace.bytes_written(Step::kJoinLines, kPasses - 1)), v["stream"]);
    }
  }
  // The library's interface reads it alike.
  const Unscrambled got = veltrix::unscramble(v.file, password);
  ASSERT_TRUE(got.ok()) << message(got.error);
  EXPECT_EQ(got.closing_marker_missing, v["outcome"] == "caution");
  EXPECT_TRUE(got.text == plain) << "the library's plain text differs";
}

// What scrambling the plain text with the recorded digits must give.
std::string expected_rescramble(const vectors::Vector& v) {
  const std::string& relation = v["rescramble"];
  if (relation == "same" || relation == "unchecked" || relation == "inside") return v.file;
  if (relation == "without closing marker") return v.file + "-=Quorvanel ][=-\r\n";
  if (relation == "with CR") return as_written(v.file);
  ADD_FAILURE() << "unknown rescramble: " << relation;
  return {};
}

TEST_P(FormatVector, ScramblesBackByteForByteWithTheRecordedDigits) {
  const std::vector<int> digits = v.digits();
  const bool check = v["rescramble"] != "unchecked";
  const std::string expected = expected_rescramble(v);
  for (LoopForm form : loop_forms_run_here()) {
    for (const BlockLayout& blocks : kBlockLayouts) {
      SCOPED_TRACE(loop_form_name(form) + ", " + layout_name(blocks));
      // Past the recorded digits, numbers that count the extra draws.
      std::size_t drawn = 0;
      const Random replay = [&] { return drawn < digits.size() ? digits[drawn++] : 10 * static_cast<int>(++drawn); };
      const vectors::Scrambled again = vectors::scramble_in_memory(plain, password, replay, check, blocks, form);
      ASSERT_FALSE(again.failure.failed()) << "fault " << static_cast<int>(again.failure.fault);
      EXPECT_EQ(drawn, digits.size()) << "decoys drew another number of digits";
      EXPECT_EQ(std::to_string(again.stream), v["stream"]);
      if (v["rescramble"] == "inside") {
        // The mail text around it stays out of the scrambled text.
        EXPECT_NE(expected.find(again.file), std::string::npos) << "scrambled text not found in the file";
        EXPECT_NE(again.file, expected) << "no text around it";
      } else {
        EXPECT_TRUE(again.file == expected) << "scrambled file differs";
      }
    }
  }
  // An unchecked vector is one the program refuses to write.
  const Failure refusal = vectors::scramble_in_memory(plain, password, [] { return 0; }).failure;
  EXPECT_EQ(refusal.failed(), !check);
  if (!check) {
    EXPECT_EQ(refusal.step, Step::kCheckSuitability);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, FormatVector, ::testing::ValuesIn(vectors::names_in(kVectorDir)),
                         [](const auto& vector) { return vectors::identifier(vector.param); });

}  // namespace
}  // namespace veltrix::testing
