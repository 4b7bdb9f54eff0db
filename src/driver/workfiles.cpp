/*
 * Carries the text through the run's files: the user's file is copied to a work file, stages
 * stream one file into the next, and the finished one is published under the output's name.
 * Failures end the process here, so callers go on only after success. A stage that cannot open a
 * file deletes just the set it names, while a read or write error removes every file the run
 * created.
 */
#include "driver/workfiles.h"

#include <cstdio>
#include <cstdlib>

#include "driver/platform.h"

namespace veltrix {

namespace {

constexpr const char* kScrambleTemporaries[] = {"ps1.scr", "ps2.scr", "ps3.scr"};
constexpr const char* kUnscrambleTemporaries[] = {"psx.usr", "ps0.usr", "ps1.usr", "ps2.usr"};
constexpr const char* kWorkFiles[] = {kWorkFile, kWorkFileScr};

constexpr unsigned kSetIdAndSticky = 07000;

template <std::size_t N>
void delete_all(const char* const (&names)[N]) {
  for (const char* name : names) delete_file(name);
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The files go before anything is printed, so a stalled screen cannot keep them on the disk.
[[noreturn]] void fail_everything(const char* what, const std::string& name) {
  platform::remove_run_files();
  std::printf("\n\nERROR - Cannot %s file - %s\n\n", what, name.c_str());
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace

bool is_work_file_name(std::string_view name) {
  for (const char* own : kWorkFiles)
    if (name == own) return true;
  for (const char* own : kScrambleTemporaries)
    if (name == own) return true;
  for (const char* own : kUnscrambleTemporaries)
    if (name == own) return true;
  return false;
}

void delete_file(const std::string& name) { platform::remove_run_file(name); }

void delete_set(DeletionSet set) {
  switch (set) {
    case DeletionSet::kScrambleTemporaries: delete_all(kScrambleTemporaries); break;
    case DeletionSet::kUnscrambleTemporaries: delete_all(kUnscrambleTemporaries); break;
    case DeletionSet::kWorkFiles: delete_all(kWorkFiles); break;
  }
}

// delete_file would leave these alone, since this run did not create them. For the same reason
// this must come before copy_in, whose new work file it would remove.
void remove_stale_work_files() {
  for (const char* name : kWorkFiles) platform::remove_name(name);
}

void fail(std::initializer_list<DeletionSet> sets, std::string_view message) {
  for (DeletionSet set : sets) delete_set(set);
  print(message);
  std::exit(1);
}

void fail_read(const std::string& name) { fail_everything("read", name); }
void fail_write(const std::string& name) { fail_everything("write", name); }

void finish_stage(TextFileReader& in, const std::string& in_name, TextFileWriter& out,
                  const std::string& out_name) {
  // A failed read may look like the end of the input to the stage, so it is checked before the
  // output is accepted as complete.
  if (in.failed()) fail_read(in_name);
  in.close();
  if (!out.close()) fail_write(out_name);
}

void run_stage(const StageFiles& files, const std::function<void(ByteSource&, ByteSink&)>& body) {
  auto refuse = [&](std::string_view message) {
    if (files.cleanup) fail({*files.cleanup}, message);
    fail({}, message);
  };
  // The input is opened first: when it is missing, the run ends before the output's name is
  // touched.
  TextFileReader in(files.in);
  if (!in.is_open()) refuse(files.no_input);
  TextFileWriter out(files.out);
  if (!out.is_open()) {
    in.close();
    refuse(files.no_output);
  }
  body(in, out);
  finish_stage(in, files.in, out, files.out);
  // Reached only when both files closed without error, so the input is not given up before its
  // result is complete.
  if (files.delete_input) delete_file(files.in);
}

std::optional<unsigned> copy_in(const std::string& from, const std::string& to) {
  platform::File source = platform::open_input(from);
  if (!source.is_open()) return std::nullopt;
  platform::NewFile copy = platform::create_run_file(to);
  if (copy.creation != platform::Creation::kCreated) fail_write(to);
  switch (platform::copy_contents(source, copy.file)) {
    case platform::Transfer::kDone: break;
    case platform::Transfer::kReadFailed: fail_read(from);
    case platform::Transfer::kWriteFailed: fail_write(to);
  }
  // Asked of the open file, so the bits belong to the file whose bytes were copied, even if its
  // name has changed hands since.
  const unsigned mode = platform::mode_of(source);
  platform::close_file(source);
  if (!platform::close_file(copy.file)) fail_write(to);
  return mode;
}

void move_work_file(const char* from, const char* to) {
  if (!platform::rename_run_file(from, to)) fail_write(to);
}

// An input of mode 4755 gives 0755; if the output already exists with 0600, the result is 0600.
unsigned output_mode(unsigned input_mode, const std::string& output) {
  unsigned mode = input_mode & ~kSetIdAndSticky;
  if (const std::optional<unsigned> old = platform::mode_of_own_regular_file(output)) mode &= *old;
  return mode;
}

void publish_file(const std::string& from, const std::string& to, unsigned input_mode) {
  switch (platform::publish(from, to, output_mode(input_mode, to))) {
    case platform::Transfer::kDone: return;
    case platform::Transfer::kReadFailed: fail_read(from);
    case platform::Transfer::kWriteFailed: fail_write(to);
  }
}

void lock_current_directory() {
  // The first try does not wait, so that the message can appear before the second one blocks. A
  // directory that cannot be locked skips the wait and fails below.
  platform::DirectoryLock lock = platform::lock_current_directory(false);
  if (lock == platform::DirectoryLock::kBusy) {
    if (platform::output_is_terminal()) print("Waiting for another run in this directory to end.\n");
    lock = platform::lock_current_directory(true);
  }
  if (lock != platform::DirectoryLock::kHeld) fail({}, "\nERROR - Cannot lock the current directory.\n\n");
}

}  // namespace veltrix
