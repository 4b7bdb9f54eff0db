// The run's names in a directory that others can write in, as the system's
// temporary directory: something at a work or temporary name, or at the
// output name, that the run did not create. The run never writes into it,
// never waits on a FIFO and never follows a link. Where it may not free the
// name (another user's file, FIFO or link in a sticky directory), the step
// that creates that file fails with its own message and deletion set;
// where it may (a hard link to a file of the user's), the name alone goes
// and the run completes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "program/created_names.h"
#include "program/faults/fault_support.h"

namespace veltrix::testing::faults {
namespace {

constexpr std::chrono::seconds kHangLimit{20};
const std::string kKept = "a file of the user's\n";

const std::string& scrambled_letter() {
  static const std::string scrambled = scrambled_form(letter());
  return scrambled;
}

// A sticky shared directory "run" of root's with the input of `op` in it,
// the user's own, and beside it "KEEP", a file of the user's that links
// point to.
struct Scene {
  explicit Scene(const std::string& op, uid_t user) : dir(root / "run") {
    fs::create_directory(dir);
    make_sticky_shared(dir);
    input = dir / (op == "-s" ? "LETTER.TXT" : "LETTER.SCR");
    input_text = op == "-s" ? letter() : scrambled_letter();
    write_file(input, input_text);
    write_file(root / "KEEP", kKept);
    fs::permissions(root / "KEEP",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const fs::path& path : {input, root / "KEEP"}) give(path, user);
  }
  fs::perms keep_mode() const { return fs::status(root / "KEEP").permissions() & fs::perms::all; }

  ScratchDir root;
  fs::path dir, input;
  std::string input_text;
};

Outcome run_in(const Scene& scene, const std::string& op, std::optional<uid_t> user, bool* timed_out) {
  Running run(scene.dir, {op, kPassword, "LETTER.TXT"}, {.user = user});
  Outcome outcome = run.wait(kHangLimit);
  *timed_out = run.timed_out();
  return outcome;
}

// Another user's empty 0666 file, FIFO (with a reader waiting on it and
// without) and symbolic link to the user's KEEP, at every name: each is
// that stage's failure, and none of them receives a byte.
TEST(SharedDirectory, NameHeldByAnotherUserFailsThatStageAndReceivesNothing) {
  if (const std::string why = second_user_refusal(); !why.empty()) GTEST_SKIP() << why;
  enum class Holder { kFile, kFifoWithReader, kFifoWithoutReader, kSymlink };
  const std::pair<Holder, const char*> holders[] = {{Holder::kFile, "another user's 0666 file"},
                                                    {Holder::kFifoWithReader, "a FIFO with a reader"},
                                                    {Holder::kFifoWithoutReader, "a FIFO without one"},
                                                    {Holder::kSymlink, "a link to the user's file"}};
  for (const auto& [holder, what] : holders) {
    for (const CreatedName& c : kCreatedNames) {
      SCOPED_TRACE(c.op + " with " + what + " at " + c.name);
      Scene scene(c.op, kUser);
      const fs::path at = scene.dir / c.name;
      int reader = -1;
      switch (holder) {
        case Holder::kFile:
          write_file(at, "");
          fs::permissions(at, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
          break;
        case Holder::kFifoWithReader:
        case Holder::kFifoWithoutReader:
          ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
          ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
          if (holder == Holder::kFifoWithReader) reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          break;
        case Holder::kSymlink: fs::create_symlink(scene.root / "KEEP", at); break;
      }
      give(at, kOtherUser);

      bool timed_out = false;
      const Outcome run = run_in(scene, c.op, kUser, &timed_out);
      EXPECT_FALSE(timed_out) << "the run hung";
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.after_banner, c.message);
      EXPECT_EQ(entries_of(scene.dir), c.left);
      EXPECT_EQ(read_file(scene.input), scene.input_text);
      struct stat left {};
      ASSERT_EQ(::lstat(at.c_str(), &left), 0);
      EXPECT_EQ(left.st_uid, kOtherUser);
      switch (holder) {
        case Holder::kFile:
          EXPECT_TRUE(S_ISREG(left.st_mode));
          EXPECT_EQ(left.st_size, 0) << "the other user's file received the text";
          break;
        case Holder::kFifoWithReader:
        case Holder::kFifoWithoutReader:
          EXPECT_TRUE(S_ISFIFO(left.st_mode));
          if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader received the text";
            ::close(reader);
          }
          break;
        case Holder::kSymlink:
          EXPECT_TRUE(S_ISLNK(left.st_mode));
          EXPECT_EQ(read_file(scene.root / "KEEP"), kKept);
          EXPECT_EQ(scene.keep_mode(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
          break;
      }
    }
  }
}

// A hard link to a file of the user's, at every name: the run frees the
// name, completes, and the file keeps its content and mode.
TEST(SharedDirectory, HardLinkAtANameLosesOnlyTheName) {
  const uid_t user = run_user();
  for (const CreatedName& c : kCreatedNames) {
    SCOPED_TRACE(c.op + " with a hard link at " + c.name);
    Scene scene(c.op, user);
    fs::create_hard_link(scene.root / "KEEP", scene.dir / c.name);
    const fs::perms mode = scene.keep_mode();
    bool timed_out = false;
    const Outcome run = run_in(scene, c.op, user == ::geteuid() ? std::nullopt : std::optional(user), &timed_out);
    EXPECT_EQ(run.status, 0) << run.after_banner;
    EXPECT_EQ(entries_of(scene.dir),
              c.op == "-s" ? (Names{"LETTER.SCR", "LETTER.TXT"}) : (Names{"LETTER", "LETTER.SCR"}));
    EXPECT_EQ(read_file(scene.root / "KEEP"), kKept);
    EXPECT_EQ(scene.keep_mode(), mode);
    EXPECT_EQ(fs::hard_link_count(scene.root / "KEEP"), 1u);
  }
}

// A failing run deletes what an earlier run left at its names only where
// that is a regular file of the user's own: a link, a FIFO, a directory or
// another user's file at such a name stays as it was.
TEST(SharedDirectory, FailingRunRemovesOnlyTheUsersOwnStaleFiles) {
  enum class Holder { kSymlink, kFifo, kDirectory, kOtherUsersFile };
  const std::pair<Holder, const char*> holders[] = {{Holder::kSymlink, "a link to the user's file"},
                                                    {Holder::kFifo, "a FIFO of the user's"},
                                                    {Holder::kDirectory, "a directory of the user's"},
                                                    {Holder::kOtherUsersFile, "another user's file"}};
  const uid_t user = run_user();
  for (const auto& [holder, what] : holders) {
    SCOPED_TRACE(std::string(what) + " at ps1.usr");
    if (holder == Holder::kOtherUsersFile && !second_user_refusal().empty()) continue;
    Scene scene("-u", user);
    write_file(scene.input, "no marker\r\n");
    const fs::path stale = scene.dir / "psx.usr", at = scene.dir / "ps1.usr";
    write_file(stale, "left by a killed run");
    give(stale, user);
    switch (holder) {
      case Holder::kSymlink: fs::create_symlink(scene.root / "KEEP", at); break;
      case Holder::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Holder::kDirectory: fs::create_directory(at); break;
      case Holder::kOtherUsersFile: write_file(at, "another user's"); break;
    }
    give(at, holder == Holder::kOtherUsersFile ? kOtherUser : user);

    bool timed_out = false;
    const Outcome run = run_in(scene, "-u", user == ::geteuid() ? std::nullopt : std::optional(user), &timed_out);
    EXPECT_FALSE(timed_out) << "the run hung";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.after_banner, "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n");
    EXPECT_EQ(entries_of(scene.dir), (Names{"LETTER.SCR", "ps1.usr"}));
    EXPECT_EQ(read_file(scene.root / "KEEP"), kKept);
    if (holder == Holder::kOtherUsersFile) {
      EXPECT_EQ(read_file(at), "another user's");
    }
  }
}

}  // namespace
}  // namespace veltrix::testing::faults
