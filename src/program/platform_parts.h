// Inside the platform layer: what platform.cpp writes once for every system
// and the system calls it asks of each system's own source file.
//
// Names here are the system's own: UTF-8 bytes on POSIX, UTF-16 on Windows,
// so that the clean-up when the process is ended never has to convert one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "program/platform.h"

namespace veltrix::platform {

#ifdef _WIN32
using SystemName = std::wstring;
#else
using SystemName = std::string;
#endif

// --- The run's files ---

// What the clean-up when the process is ended removes: the names of the
// files this run created and still holds, the temporaries of names the
// platform made up itself. It changes
// only while the clean-up is held off (CleanUpHeldOff), so the clean-up
// never meets it half changed, and it only reads it.
struct RunFiles {
  std::vector<SystemName> names;
  std::vector<SystemName> made_up;
};
extern RunFiles run_files;

// All of these with the clean-up held off.
bool noted(const SystemName& name);
void note(const SystemName& name);
void forget(const SystemName& name);
void note_made_up(const SystemName& name);
void forget_made_up(const SystemName& name);

// Holds the clean-up when the process is ended back for its lifetime: a
// step and the note of it happen for the clean-up as one.
class CleanUpHeldOff {
 public:
  CleanUpHeldOff() { hold_off_clean_up(); }
  ~CleanUpHeldOff() { let_clean_up_in(); }
  CleanUpHeldOff(const CleanUpHeldOff&) = delete;
  CleanUpHeldOff& operator=(const CleanUpHeldOff&) = delete;

  // The system's part: the ending signals blocked, or the clean-up's lock.
  static void hold_off_clean_up();
  static void let_clean_up_in();
};

// How many made-up names a run tries before it gives up on a directory.
inline constexpr int kTemporaryNameAttempts = 100;

// Six letters and digits a name made up for a temporary ends in.
SystemName random_suffix();
// A pick from 0 to `bound` - 1 out of the system's entropy.
std::size_t random_below(std::size_t bound);

// An ASCII text as a name's part.
SystemName system_text(std::string_view ascii);
// A name of the program's (UTF-8) as the system's calls take it.
SystemName system_name(const std::string& name);

// --- System calls on names ---

// Removes the name of a file; false where the system refuses.
bool remove_system_name(const SystemName& name);
// Renames `from` over whatever `to` holds.
bool rename_system_name(const SystemName& from, const SystemName& to);

// --- Publishing ---

// The run's work file, open for reading (and whatever else the system
// needs to publish it); not valid where it is not the user's own.
File open_work_for_publishing(const SystemName& work_file);
// Renames the work file itself to the output, once it is on the disk:
// kDone, or kWriteFailed; nothing where the output is on another file
// system and a copy must be made.
std::optional<Transfer> move_into_place(const File& work, const SystemName& work_file, const SystemName& output);

// A new owner-only file in the output's directory for the copy, and its
// temporary name, noted as made up; the name is empty while the file has
// none.
struct CopyBeside {
  File file;
  SystemName temporary;
};
CopyBeside create_copy_beside(const SystemName& output);
// Gives the nameless `copy` a temporary name of its own in the output's
// directory, noted as made up; false when no name can be made.
bool name_nameless_copy(const File& copy, const SystemName& output, SystemName& temporary);
// A second handle of the copy, to keep it open once the writing one is
// closed.
File second_handle_of_copy(const File& copy);
// Puts the finished copy at the output's name, with the clean-up held off.
bool replace_with_copy(const SystemName& temporary, const SystemName& output);

bool sync_to_disk(const File& file);
// Whether `name` is the open `file` itself: where others may rename in the
// directory, the name may hold another file right after a rename.
bool holds(const SystemName& name, const File& file);
// Gives the published file the permission bits `mode`.
bool open_to_readers(const File& published, const SystemName& output, unsigned mode);

}  // namespace veltrix::platform
