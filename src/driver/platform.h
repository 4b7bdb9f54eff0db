// Everything the run asks of the operating system to keep the user's text
// to the user: how its files are created, opened, removed and published,
// the lock on its directory, the process's own protection and its clean-up
// when a signal ends it. One source file per system implements it; nothing
// else in the program makes these calls.
//
// The run's files are the ones this process created itself: each creation
// is noted, and only noted names are ever removed again, by a stage, by the
// failure path or by the clean-up on an ending signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace veltrix::platform {

// An open file: the system's number for it, or kNoFile.
inline constexpr int kNoFile = -1;
struct File {
  int descriptor = kNoFile;
  bool is_open() const { return descriptor != kNoFile; }
};

// --- The process ---

// First thing in the run: no core dump and no other process reading this
// one's memory; descriptors 0, 1 and 2 open (on the null device where they
// were closed), so no file of the run can take the place of the screen; a
// screen that has gone away (SIGPIPE) and a file-size limit (SIGXFSZ) only
// make writes fail; and every catchable signal that would end the process
// first removes the files this run created, then ends it as that signal.
void harden_process();

// Overwrites `argument`, one of the process's own arguments, so process
// listings no longer show it.
void hide_argument(char* argument);

bool output_is_terminal();

// --- The lock on the current directory ---

enum class DirectoryLock {
  kHeld,        // this process holds it until it ends
  kBusy,        // another process holds it (only when not waiting)
  kImpossible,  // the directory cannot be opened or its file system refuses locks
};
// Takes the lock, waiting for it when `wait` is set.
DirectoryLock lock_current_directory(bool wait);

// --- Files ---

// Whether `directory` is the current directory, however it is spelled.
bool is_current_directory(const std::string& directory);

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

// Opens the user's own input for reading, wherever it is.
File open_input(const std::string& name);

// The permission bits of an open file, set-ID and sticky bits included.
unsigned mode_of(File file);

// The permission bits of `name` when it is a regular file of the user's own
// (the name itself, never a link's target); nothing otherwise.
std::optional<unsigned> mode_of_own_regular_file(const std::string& name);

// Removes `name` whatever non-directory holds it, whoever made it, where the
// directory allows; a missing name is no error.
void remove_name(const std::string& name);

// Removes `name` if this run created it and has not removed it yet.
void remove_run_file(const std::string& name);

// Removes every file this run created and still holds.
void remove_run_files();

// Renames the run's file `from` over `to`, which becomes the run's in its
// place; false when the rename fails.
bool rename_run_file(const std::string& from, const std::string& to);

// Reads up to `size` bytes: the number read, 0 at the end, -1 on an error.
long read_some(File file, unsigned char* data, std::size_t size);
// Writes all of `size` bytes; false on an error.
bool write_all(File file, const unsigned char* data, std::size_t size);
// Closes `file` (left kNoFile); false when the close reports an error.
bool close_file(File& file);

enum class Transfer { kDone, kReadFailed, kWriteFailed };
// Copies the rest of `from` to `to`.
Transfer copy_contents(File from, File to);

// Puts the run's finished file `work_file` at `output` with permission bits
// `mode`, replacing whatever was there only when all of it is on the disk.
// On the same file system the work file itself is renamed; elsewhere a copy
// is made in the output's directory, in a file without a name until it is
// complete where the file system allows. Either way no other name of the
// text is ever readable by others: `mode` is set when the text stands at
// `output`. kReadFailed names the work file, kWriteFailed the output.
Transfer publish(const std::string& work_file, const std::string& output, unsigned mode);

}  // namespace veltrix::platform
