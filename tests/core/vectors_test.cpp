// The format vectors: scrambled files that every later version must read
// as this one does, and write again byte for byte from their plain text
// when the decoys draw the recorded digits. fuzz/vector_file.h describes a
// vector; fuzz/make_vectors.cpp wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline.h"
#include "support/run_program.h"
#include "vector_file.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kVectorDir = VELTRIX_VECTOR_DIR;

std::vector<std::string> vector_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kVectorDir))
    if (entry.path().extension() == ".vec") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FormatVector : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto parsed = vectors::parse(read_file(kVectorDir / (GetParam() + ".vec")));
    ASSERT_TRUE(parsed) << "malformed header";
    v = *parsed;
    plain = read_file(kVectorDir / (GetParam() + ".plain"));
    password = v["password"];
    ASSERT_TRUE(memory::is_password(password));
    ASSERT_TRUE(v["outcome"] == "plain" || v["outcome"] == "caution") << v["outcome"];
  }

  vectors::Vector v;
  std::string plain, password;
};

// Every stage sees its input in one block, then cut into small blocks:
// the result may not depend on where the boundaries fall.
std::string blocking_name(const memory::Blocks& blocks) {
  return "blocks of " + std::to_string(blocks.source) + " in, " + std::to_string(blocks.sink) + " out";
}

TEST_P(FormatVector, UnscramblesToItsPlainText) {
  for (const memory::Blocks& blocks : memory::kBlockings) {
    SCOPED_TRACE(blocking_name(blocks));
    const memory::Unscrambled got = memory::unscramble(v.file, password, blocks);
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.closed, v["outcome"] == "plain");
    EXPECT_TRUE(got.file == plain) << "plain text differs";
    // The boundary the vector is about: the first pass's substituted stream.
    EXPECT_EQ(std::to_string(got.streams[0]), v["stream"]);
  }
}

TEST_P(FormatVector, TheProgramUnscramblesIt) {
  ScratchDir dir;
  write_file(dir / "V.SCR", v.file);
  Outcome run = run_veltrix(dir.path(), {"-u", password, "V"});
  EXPECT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(run.output.find("CAUTION: End-of-file mark NOT found.") != std::string::npos,
            v["outcome"] == "caution");
  EXPECT_TRUE(read_file(dir / "V") == plain) << "plain text differs";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"V", "V.SCR"}));
}

// What scrambling the plain text with the recorded digits must give.
std::string expected_rescramble(const vectors::Vector& v) {
  const std::string& relation = v["rescramble"];
  if (relation == "same" || relation == "unchecked" || relation == "inside") return v.file;
  if (relation == "without closing marker") return v.file + "-=Quorvanel ][=-\r\n";
  if (relation == "with CR") return memory::as_written(v.file);
  ADD_FAILURE() << "unknown rescramble: " << relation;
  return {};
}

TEST_P(FormatVector, ScramblesBackByteForByteWithTheRecordedDigits) {
  const std::vector<int> digits = v.digits();
  const bool check = v["rescramble"] != "unchecked";
  const std::string expected = expected_rescramble(v);
  for (const memory::Blocks& blocks : memory::kBlockings) {
    SCOPED_TRACE(blocking_name(blocks));
    std::size_t drawn = 0;
    const RandomSource replay = [&] { return drawn < digits.size() ? digits[drawn++] : 10 * static_cast<int>(++drawn); };
    const memory::Scrambled again = memory::scramble(plain, password, replay, check, blocks);
    ASSERT_EQ(again.verdict, Suitability::kAccepted);
    EXPECT_EQ(drawn, digits.size()) << "decoys drew another number of digits";
    if (v["rescramble"] == "inside") {
      // The mail text around it stays out of the scrambled text.
      EXPECT_NE(expected.find(again.file), std::string::npos) << "scrambled text not found in the file";
      EXPECT_NE(again.file, expected) << "no text around it";
    } else {
      EXPECT_TRUE(again.file == expected) << "scrambled file differs";
    }
  }
  if (!check) {
    const std::string text = memory::as_read(plain);
    MemorySource in(text);
    EXPECT_NE(check_distribution(in), Suitability::kAccepted) << "the check accepts an unchecked vector";
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& vector) {
  std::string name = vector.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Vectors, FormatVector, ::testing::ValuesIn(vector_names()), test_name);

}  // namespace
}  // namespace veltrix::testing
