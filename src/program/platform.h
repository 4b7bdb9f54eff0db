// Every call the program makes to the operating system, in one place: the
// run's files, the directory lock, signals, the process's secrets and the
// screen. One form per system; nothing above this layer names a system
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  // False when closing reported an error (a write the system had put off
  // failed).
  bool close();

  std::intptr_t handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// A file of the run, created new for writing: whatever non-directory holds
// `name` is removed first (the name only, never what a link points to) and
// the file is created exclusively, readable and writable by its owner
// alone. Not valid when the name cannot be freed or the file cannot be
// created so; then no byte goes anywhere.
File create_run_file(const std::string& name);
// A file the run created, for reading: only a regular file of the user's.
File open_run_file(const std::string& name);
// The user's file, for reading; not valid for a directory.
File open_user_file(const std::string& name);

// Removes `name` if it is a regular file. Safe to call from a signal
// handler.
void remove_file(const char* name);
// Moves the run file `from` to the name `to` in the same directory.
bool move_run_file(const std::string& from, const std::string& to);

// Whether the two paths name the same directory.
bool same_directory(const std::string& a, const std::string& b);

enum class CopyResult { kCopied, kReadFailed, kWriteFailed };
// Copies everything left to read in `from` to `to`.
CopyResult copy_contents(File& from, File& to);

// Puts the finished run file `result` in place under the name `output`, so
// that `output` is never seen half-written. The permission bits come from
// the user's file `input` (read when the run copied it in).
enum class PublishResult { kPublished, kReadFailed, kWriteFailed };
struct Permissions {
  unsigned bits = 0644;
};
Permissions permissions_of(const File& input);
PublishResult publish(const std::string& result, const std::string& output, Permissions permissions);

// Holds an exclusive lock on the current directory until the process ends.
// A run that must wait for another says so on `waiting` (when not empty)
// first. False when the directory cannot be locked at all.
bool lock_current_directory(std::string_view waiting);

// From now on every signal that ends the process calls `clean_up`, which
// may only make calls that are safe in a signal handler, and then ends the
// process by that signal.
void clean_up_on_ending_signals(void (*clean_up)());

// Readies the process for a run: a broken pipe or a file-size limit fails
// a write instead of ending the run.
void prepare_process();

// Overwrites a command-line word in place, so process listings no longer
// show it.
void hide_argument(char* word);

// The standard streams a run shows its screens and messages on.
enum class Stream { kOutput, kError };
bool is_terminal(Stream stream);
// Text for the screen; a failed write is dropped.
void show(Stream stream, std::string_view text);
// Clears the screen of a terminal and puts the cursor top left.
void clear_screen(Stream stream);

// The standard streams as files for the text itself, in filter mode: a
// second handle of each, so closing it leaves the stream open.
File standard_input();
File standard_output();

// Makes a directory of the run's own (owner-only, under the TMPDIR of the
// environment or the system's temporary directory) and makes it the
// current directory, so that the run's files go there and nowhere else.
// False when it cannot be made.
bool enter_private_directory();
// Removes that directory, empty by then. Safe to call from a signal
// handler, and when there is none.
void remove_private_directory();

// A seed for the decoys' random numbers: the clock's seconds.
unsigned clock_seed();

}  // namespace veltrix::platform
