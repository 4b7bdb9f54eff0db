// What a run keeps from other processes on Windows, and how runs in one
// directory take turns: the directory's lock, held by another process,
// given up by one that died; the command line other processes read; the
// access lists of the run's files and of its output.
#include <gtest/gtest.h>

#include <winternl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/windows/windows_support.h"

namespace veltrix::testing::windows {
namespace {

// Holds the lock of `dir` until it goes.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& dir) : holder_(dir, {}, VELTRIX_LOCK_HOLDER) {
    if (!holder_.read_until("locked")) throw std::runtime_error("the lock holder took no lock");
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }
  void release() {
    if (released_) return;
    holder_.close_input();
    holder_.wait();
    released_ = true;
  }
  HANDLE process() const { return holder_.process(); }

 private:
  Started holder_;
  bool released_ = false;
};

// Another process holds the directory's lock: a run there waits, touching
// nothing, and says nothing about it on a pipe; a run in another directory
// does not wait. Once the lock is free the run completes.
TEST(Lock, ARunWaitsForTheDirectoryItsLockHolderHolds) {
  ScratchDir dir, elsewhere;
  write_file(dir / "LETTER.TXT", letter());
  write_file(elsewhere / "LETTER.TXT", letter());
  LockHolder holder(dir.path());
  Started waiting(dir.path(), {"-s", kPassword, "LETTER.TXT"});
  EXPECT_EQ(scramble(elsewhere.path(), "LETTER.TXT").status, 0) << "a run elsewhere waited";
  EXPECT_FALSE(waiting.ended()) << "the run did not wait for the lock";
  // The holder's open lock file, and nothing of the waiting run's.
  EXPECT_EQ(dir.entries(), (Names{"LETTER.TXT", "scwork.lck"})) << "a waiting run touched the directory";
  holder.release();
  const Outcome run = waiting.wait();
  EXPECT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(run.output.find("Waiting"), std::string::npos);
  EXPECT_EQ(dir.entries(), (Names{"LETTER.SCR", "LETTER.TXT"}));
}

// A run that dies holding the lock leaves it to the next.
TEST(Lock, ARunThatDiedLeavesTheLockFree) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  LockHolder holder(dir.path());
  TerminateProcess(holder.process(), 9);
  WaitForSingleObject(holder.process(), INFINITE);
  const Outcome run = scramble(dir.path(), "LETTER.TXT");
  EXPECT_EQ(run.status, 0) << run.after_banner;
  EXPECT_EQ(dir.entries(), (Names{"LETTER.SCR", "LETTER.TXT"})) << "the lock's file is left";
}

// Eight runs at once in one directory, where the work files have fixed
// names, take turns and all come out right.
TEST(Lock, RunsInOneDirectoryTakeTurns) {
  constexpr int kRuns = 8;
  ScratchDir dir;
  auto name = [](int k) { return "LETTER" + std::to_string(k); };
  auto text = [](int k) { return prose(20000 + 997 * static_cast<std::size_t>(k)); };
  for (int k = 0; k < kRuns; ++k) write_file(dir / (name(k) + ".TXT"), text(k));
  for (const std::string op : {"-s", "-u"}) {
    std::vector<std::unique_ptr<Started>> runs;
    for (int k = 0; k < kRuns; ++k)
      runs.push_back(std::make_unique<Started>(dir.path(), std::vector<std::string>{op, kPassword, name(k) + ".TXT"}));
    for (int k = 0; k < kRuns; ++k) {
      const Outcome run = runs[k]->wait();
      EXPECT_EQ(run.status, 0) << op << " run " << k << ": " << run.after_banner;
      EXPECT_EQ(run.after_banner, "") << op << " run " << k;
    }
  }
  for (int k = 0; k < kRuns; ++k) EXPECT_TRUE(read_file(dir / name(k)) == with_crlf(text(k))) << "run " << k;
  EXPECT_EQ(dir.entries().size(), 3u * kRuns);
}

// The command line of `process` as other processes read it, from its
// process parameters.
std::wstring command_line_of(HANDLE process) {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic;
  ULONG size = 0;
  PEB peb;
  RTL_USER_PROCESS_PARAMETERS parameters;
  SIZE_T got = 0;
  if (query == nullptr || query(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0 ||
      !ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &got) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &got))
    return {};
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length, &got))
    return {};
  return line;
}

// While the run waits for the lock, after its title, the password is gone
// from the command line that other processes read, and its memory is
// closed to them.
TEST(Process, OtherProcessesReadNoPassword) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  LockHolder holder(dir.path());
  Started run(dir.path(), {"-s", "86421357", "LETTER.TXT"});
  std::wstring seen;
  for (int tries = 0; tries < 2000; ++tries) {  // until the run has read its words
    seen = command_line_of(run.process());
    if (!seen.empty() && seen.find(L"86421357") == std::wstring::npos) break;
    Sleep(5);
  }
  EXPECT_EQ(seen.find(L"86421357"), std::wstring::npos) << "the password is still in the command line";
  EXPECT_NE(seen.find(L"LETTER.TXT"), std::wstring::npos);
  EXPECT_FALSE(run.ended());
  // The lock holder does not protect itself: it shows that the refusal is
  // the run's own.
  for (const auto& [process, refused] : {std::pair{run.process(), true}, std::pair{holder.process(), false}}) {
    HANDLE reader = OpenProcess(PROCESS_VM_READ, FALSE, GetProcessId(process));
    EXPECT_EQ(reader == nullptr, refused);
    if (reader != nullptr) CloseHandle(reader);
  }
  holder.release();
  EXPECT_EQ(run.wait().status, 0);
}

// A TMPDIR that names no directory (a POSIX shell's "/tmp") is passed over
// for the system's temporary directory.
TEST(Filter, ATmpdirThatNamesNoDirectoryIsPassedOver) {
  ScratchDir dir;
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> before = old ? std::optional<std::string>(old) : std::nullopt;
  set_environment("TMPDIR", "/no/such/directory");
  const StreamsOutcome run = run_veltrix_with_streams(dir.path(), {"-s", kPassword, "-"}, letter());
  set_environment("TMPDIR", before);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output.substr(0, 18), "-=Quorvanel ][=-\r\n");
}

// The copy of the text an invalid operation leaves is the user's alone.
TEST(Privacy, WorkFilesAreTheUsersAlone) {
  ScratchDir dir;
  write_file(dir / "LETTER.TXT", letter());
  ASSERT_TRUE(others_have_access(dir / "LETTER.TXT")) << "a file made the usual way grants the user alone";
  EXPECT_EQ(run_veltrix(dir.path(), {"-x", kPassword, "LETTER.TXT"}).status, 1);
  EXPECT_FALSE(others_have_access(dir / "scwork"));
}

// The output is the user's alone where the input was, or where the file it
// replaces was; otherwise it has the access its directory gives any file.
TEST(Privacy, TheOutputIsTheUsersAloneWhereTheInputOrTheOldOutputWas) {
  enum class Old { kNone, kUsual, kUsersAlone };
  struct Case {
    bool input_users_alone;
    Old old;
    bool output_users_alone;
  };
  const Case cases[] = {
      {false, Old::kNone, false},      {true, Old::kNone, true},  {false, Old::kUsual, false},
      {false, Old::kUsersAlone, true}, {true, Old::kUsual, true},
  };
  for (const std::string op : {"-s", "-u"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(op + " input alone " + std::to_string(c.input_users_alone) + " old " +
                   std::to_string(static_cast<int>(c.old)));
      ScratchDir dir;
      const std::string input = op == "-s" ? "LETTER.TXT" : "LETTER.SCR";
      const std::string output = op == "-s" ? "LETTER.SCR" : "LETTER";
      write_file(dir / input, op == "-s" ? letter() : scrambled_letter());
      if (c.input_users_alone) make_users_alone(dir / input);
      if (c.old != Old::kNone) write_file(dir / output, "an old output\r\n");
      if (c.old == Old::kUsersAlone) make_users_alone(dir / output);
      const Outcome run = run_veltrix(dir.path(), {op, kPassword, "LETTER.TXT"});
      ASSERT_EQ(run.status, 0) << run.after_banner;
      EXPECT_EQ(others_have_access(dir / output), !c.output_users_alone);
    }
  }
}

}  // namespace
}  // namespace veltrix::testing::windows
