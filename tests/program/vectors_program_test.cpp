// The format vectors through the built program: it reads every one as the
// pipeline in memory does (tests/core/vectors_test.cpp), quietly or with
// its caution, and leaves nothing but the plain text beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/vector_file.h"

namespace veltrix::testing {
namespace {

const std::filesystem::path kVectorDir = VELTRIX_VECTOR_DIR;

class FormatVectorProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(FormatVectorProgram, TheProgramUnscramblesIt) {
  auto v = vectors::parse(read_file(kVectorDir / (GetParam() + ".vec")));
  ASSERT_TRUE(v) << "malformed header";
  const std::string plain = read_file(kVectorDir / (GetParam() + ".plain"));
  ScratchDir dir;
  write_file(dir / "V.SCR", v->file);
  Outcome run = run_veltrix(dir.path(), {"-u", (*v)["password"], "V"});
  EXPECT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(run.output.find("CAUTION: End-of-file mark NOT found.") != std::string::npos, (*v)["outcome"] == "caution");
  EXPECT_TRUE(read_file(dir / "V") == plain) << "plain text differs";
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"V", "V.SCR"}));
}

INSTANTIATE_TEST_SUITE_P(Vectors, FormatVectorProgram, ::testing::ValuesIn(vectors::names_in(kVectorDir)),
                         [](const auto& vector) { return vectors::identifier(vector.param); });

}  // namespace
}  // namespace veltrix::testing
