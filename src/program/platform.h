// Every call the program makes to the operating system, in one place: the
// run's files, the directory lock, the process's protection and its
// clean-up when a signal ends it, and the screen. One source file per
// system implements it; nothing above this layer names a system header.
//
// The run's files are the ones this process created itself: each creation
// is noted, and only noted names are ever removed again, by a stage, by the
// failure path or by the clean-up when the process is ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrix::platform {

// An open file, closed when it goes. Not valid when the open failed.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool valid() const { return handle_ != kNone; }
  // Up to `size` bytes; 0 at the end, -1 on an error.
  std::ptrdiff_t read(void* data, std::size_t size);
  // All `size` bytes, or false.
  bool write_all(const void* data, std::size_t size);
  // The file's size and how far it has been read, for progress.
  std::uint64_t size() const;
  std::uint64_t offset() const;
  // Back to the start, to read what was written.
  bool rewind();
  // False when closing reported an error (a write the system had put off
  // failed).
  bool close();

  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// --- The process ---

// First thing in the run, before it asks for any memory: no core dump and
// no other process reading this one's memory, so that nothing of the
// password or the text can leave the process that way.
void protect_process();

// Next, once the password is hidden: descriptors 0, 1 and 2 open (on the null device where they
// were closed), so no file of the run can take the place of the screen; a
// screen that has gone away and a file-size limit only make writes fail;
// and every catchable signal that would end the process first removes the
// files this run created, then ends it as
// that signal.
void prepare_process();

// Freed memory up to a few MiB stays with the process to be used again:
// every step of the file form takes large blocks and gives them back
// (wiped), and the next step's would otherwise be new pages each time.
void keep_freed_blocks_for_reuse();

// The words of the command line, the program's name first, as the system
// gives them to the process (file names as UTF-8 where the system has
// wider names).
std::vector<std::string> command_line_words(int argc, char** argv);

// Overwrites word `index` of the command line wherever the system keeps it
// (`argv` and what other processes can read), so process listings no
// longer show it.
void hide_command_line_word(int argc, char** argv, int index);

// The characters that end a directory's name in a path.
std::string_view directory_separators();

// A seed for the decoys' random numbers: the clock's seconds.
unsigned clock_seed();

// --- The screen ---

// The standard streams a run shows its screens and messages on.
enum class Stream { kOutput, kError };
bool is_terminal(Stream stream);
// Whether standard input is a terminal (the console on Windows).
bool input_is_terminal();
// The keys that end what is typed on it.
std::string_view end_of_input_keys();
// Text for the screen; a failed write is dropped.
void show(Stream stream, std::string_view text);
// Clears the screen of a terminal and puts the cursor top left.
void clear_screen(Stream stream);

// --- The password, from elsewhere than the command line ---

// Shows `prompt` on the controlling terminal (the console on Windows) and
// reads one line there with echo off, its line end dropped; the terminal
// is as it was afterwards, also when a signal ends the run meanwhile.
// Nothing where the process has no terminal or the read fails.
std::optional<std::string> read_hidden_line(std::string_view prompt);

// The value of the environment variable `name`, if it is set.
std::optional<std::string> environment_variable(const std::string& name);

// A second handle of the open descriptor `number` the run was started with;
// not valid where there is none (or the system numbers no descriptors).
File inherited_descriptor(int number);

// Whether an open file is a terminal (the console on Windows).
bool is_terminal(const File& file);

// A file the password's first line is read from.
struct PasswordFile {
  File file;              // not valid where it is refused, or a terminal
  bool terminal = false;  // a terminal: the password is asked for there
  int first_byte = -1;    // read already, to learn that a FIFO has a writer
};
// Opens `path` for its first line: a file (or FIFO) of the user's own or
// root's that no one else may write, where the system has owners; a FIFO
// only while a writer has it open, so the run never waits for one.
PasswordFile open_password_file(const std::string& path);

// --- The lock on the current directory ---

// The file that stands for the lock where the directory itself cannot be
// locked (and on Windows always); a name of the run's own.
inline constexpr std::string_view kDirectoryLockFile = "scwork.lck";

enum class DirectoryLock {
  kHeld,        // this process holds it until it ends
  kBusy,        // another process holds it, and the patience given ran out
  kImpossible,  // the directory cannot be opened, or the file system locks nothing in it
};
// Takes the lock of the current directory, which every run there meets,
// whoever runs it and in whatever environment: it is found from the
// directory alone. Waits at most `patience` for it, for ever without one.
// The directory is opened once, here, and the run's files are reached
// through it from then on. Nothing is left in the directory for the lock
// where the file system can lock the directory itself.
DirectoryLock lock_current_directory(std::optional<std::chrono::milliseconds> patience);
// Who holds the lock a run waits for, as "process 1234 (Veltrix) of user
// ann"; empty where the system does not tell.
std::string directory_lock_holder();
// Whether this process holds the lock: a run without it removes nothing.
bool holds_directory_lock();
// Lets the lock go, removing what stood for it; the process's end lets it
// go as well.
void unlock_current_directory();

// --- Files ---

enum class Creation {
  kCreated,
  kNotCreated,    // the name is held by a directory or a file the run may
                  // not remove, or the directory takes no new file
  kNotOwnerOnly,  // created, but it could not be made owner-only: gone again
};
struct NewFile {
  File file;  // open for writing when created
  Creation creation = Creation::kNotCreated;
};
// Creates `name` afresh for writing, readable and writable by the owner
// only, and notes it as the run's own. Whatever non-directory held the name
// before (a file, a link of either kind, a FIFO) loses the name and nothing
// else; the new file is never opened through a link or in place of another.
NewFile create_run_file(const std::string& name);

// Opens `name` for reading if it is a regular file of the user's own; never
// waits on a FIFO or follows a link at the name.
File open_run_file(const std::string& name);

// Opens the user's input for reading, wherever it is; not valid for a
// directory, which holds no text.
File open_input(const std::string& name);

// The permission bits of an open file, set-ID and sticky bits included.
// Where the system has no such bits they stand for what it has: owner
// write for a file that may be changed, group and others read for a file
// others may read.
unsigned mode_of(const File& file);

// The permission bits of `name` when it is a regular file of the user's own
// (the name itself, never a link's target); nothing otherwise.
std::optional<unsigned> mode_of_own_regular_file(const std::string& name);

// Whether `path` names the file `name` of the current directory, however
// the system lets it be spelled: through another path to the directory,
// and where the system ignores case, trailing dots or a stream's suffix,
// in those spellings too.
bool names_file_in_current_directory(const std::string& path, std::string_view name);

// Removes `name` whatever non-directory holds it, whoever made it, where the
// directory allows; a missing name is no error.
void remove_name(const std::string& name);

// Removes `name` if this run created it and has not removed it yet.
void remove_run_file(const std::string& name);

// Removes `name` when it is a regular file of the user's own, whoever
// created it: a link, a FIFO, a directory or another user's file stays.
void remove_own_regular_file(const std::string& name);

// Removes every file this run created under a name of its own making (the
// publish temporary, the lock's file): what no deletion set names.
void remove_unnamed_run_files();

// Renames the run's file `from` over `to`, which becomes the run's in its
// place; false when the rename fails.
bool rename_run_file(const std::string& from, const std::string& to);

enum class Transfer { kDone, kReadFailed, kWriteFailed };
// Copies the rest of `from` to `to`.
Transfer copy_contents(File& from, File& to);
// The same a block at a time through this process, where the system cannot
// copy by itself; the same on every system.
Transfer copy_in_blocks(File& from, File& to);

// Puts the run's finished file `work_file` at `output` with permission bits
// `mode`, replacing whatever was there only when all of it is on the disk.
// On the same file system the work file itself is renamed; elsewhere a copy
// is made in the output's directory, in a file without a name until it is
// complete where the file system allows. Either way no other name of the
// text is ever readable by others: `mode` is set when the text stands at
// `output`. The copy is closed, and its errors seen, before it is put at
// its name, and afterwards the output name must hold this run's file.
// kReadFailed names the work file, kWriteFailed the output.
Transfer publish(const std::string& work_file, const std::string& output, unsigned mode);

// --- The filter ---

// The standard streams as files for the text itself: a second handle of
// each, so closing it leaves the stream open. Not valid for a stream that
// was closed when the process started.
File standard_input();
File standard_output();

// A file for the filter's text that no other process can open: owner-only,
// for reading and writing, in temporary_directory(), and without a name
// (Linux) or deleted when it is closed (Windows), so that nothing of it
// stays however the process ends. Elsewhere its name goes as soon as it is
// made. Not valid when it cannot be made.
File nameless_temporary_file();

// The directory the filter's temporary file is made in: the TMPDIR of the
// environment or the system's temporary directory.
std::string temporary_directory();

}  // namespace veltrix::platform
