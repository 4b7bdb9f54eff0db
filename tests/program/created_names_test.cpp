// A directory at a name the run creates: the step that creates it fails
// with its own message and deletion set, the directory stays, and the
// user's file is as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program/created_names.h"
#include "support/run_program.h"

namespace veltrix::testing {
namespace {

namespace fs = std::filesystem;

TEST(Driver, EachStageFailsCleanlyWhenItsOutputCannotBeCreated) {
  const std::string plain = prose(3000);
  std::string scrambled;
  {
    ScratchDir source;
    write_file(source / "LETTER.TXT", plain);
    ASSERT_EQ(run_veltrix(source.path(), {"-s", kPassword, "LETTER.TXT"}).status, 0);
    scrambled = read_file(source / "LETTER.SCR");
  }
  for (const CreatedName& c : kCreatedNames) {
    SCOPED_TRACE(c.op + " with a directory " + c.name);
    ScratchDir dir;
    const std::string input = c.op == "-s" ? "LETTER.TXT" : "LETTER.SCR";
    const std::string& text = c.op == "-s" ? plain : scrambled;
    write_file(dir / input, text);
    fs::create_directory(dir / c.name);
    const Outcome run = run_veltrix(dir.path(), {c.op, kPassword, "LETTER.TXT"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, c.message);
    EXPECT_EQ(dir.entries(), c.left);
    EXPECT_TRUE(fs::is_directory(dir / c.name));
    EXPECT_EQ(read_file(dir / input), text);
  }
}

}  // namespace
}  // namespace veltrix::testing
