// The parts of the platform layer that are the same on every system.
#include "program/platform.h"

#include <algorithm>
#include <memory>

#include "core/pass_keys.h"
#include "program/platform_parts.h"

namespace veltrix::platform {

namespace {
// Whole-file copies move this much per read and write.
constexpr std::size_t kCopyBlock = 512 * 1024;
}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

namespace {

// `filled`: how far a read ever filled the block.
Transfer copy_through(unsigned char* block, File& from, File& to, std::size_t& filled) {
  for (;;) {
    const std::ptrdiff_t got = from.read(block, kCopyBlock);
    if (got < 0) return Transfer::kReadFailed;
    if (got == 0) return Transfer::kDone;
    filled = std::max(filled, static_cast<std::size_t>(got));
    if (!to.write_all(block, static_cast<std::size_t>(got))) return Transfer::kWriteFailed;
  }
}

}  // namespace

// The block held the text: it is wiped before it goes.
Transfer copy_in_blocks(File& from, File& to) {
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlock]);
  std::size_t filled = 0;
  const Transfer result = copy_through(block.get(), from, to, filled);
  wipe_secret(block.get(), filled);
  return result;
}

RunFiles run_files;

bool noted(const SystemName& name) {
  return std::find(run_files.names.begin(), run_files.names.end(), name) != run_files.names.end();
}

void note(const SystemName& name) {
  if (!noted(name)) run_files.names.push_back(name);
}

void forget(const SystemName& name) { std::erase(run_files.names, name); }

void note_made_up(const SystemName& name) { run_files.made_up.push_back(name); }
void forget_made_up(const SystemName& name) { std::erase(run_files.made_up, name); }

SystemName random_suffix() {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  SystemName suffix(6, ' ');
  for (auto& c : suffix) c = kLetters[random_below(kLetters.size())];
  return suffix;
}

SystemName system_text(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

void remove_run_file(const std::string& name) {
  const SystemName system = system_name(name);
  const CleanUpHeldOff held;
  if (!noted(system)) return;
  remove_system_name(system);
  forget(system);
}

bool rename_run_file(const std::string& from, const std::string& to) {
  const SystemName system_from = system_name(from), system_to = system_name(to);
  const CleanUpHeldOff held;
  // Removed first: a rename over an existing file makes ext4 start writing
  // the renamed file to disk at once, and a work file needs no such care.
  if (noted(system_to)) {
    remove_system_name(system_to);
    forget(system_to);
  }
  if (!rename_system_name(system_from, system_to)) return false;
  forget(system_from);
  note(system_to);
  return true;
}

void remove_unnamed_run_files() {
  {
    const CleanUpHeldOff held;
    for (const SystemName& name : run_files.made_up) remove_system_name(name);
    run_files.made_up.clear();
  }
  unlock_current_directory();
}

namespace {

// Copies the work file into a new file in the output's directory, and
// renames it over the output when all of it is on the disk and the copy is
// closed without an error; `placed` is then the copy, open for reading. The
// copy has no name until then where the file system allows; elsewhere its
// temporary name is owner-only and noted, so a failure or the clean-up
// when the process is ended removes it.
Transfer copy_into_place(File& work, const SystemName& output, File& placed) {
  CopyBeside copy = create_copy_beside(output);
  if (!copy.file.valid()) return Transfer::kWriteFailed;
  if (const Transfer copied = copy_contents(work, copy.file); copied != Transfer::kDone) return copied;
  if (!sync_to_disk(copy.file)) return Transfer::kWriteFailed;
  // A second handle keeps the file for the mode and the check; closing the
  // writing one reports what the file system had put off. Both come before
  // a nameless copy gets its name, so that a run killed outright leaves
  // that name only for the instant of the rename.
  placed = second_handle_of_copy(copy.file);
  if (!placed.valid() || !copy.file.close()) return Transfer::kWriteFailed;
  if (copy.temporary.empty() && !name_nameless_copy(placed, output, copy.temporary)) return Transfer::kWriteFailed;
  const CleanUpHeldOff held;
  if (!replace_with_copy(copy.temporary, output)) return Transfer::kWriteFailed;
  forget_made_up(copy.temporary);
  return Transfer::kDone;
}

}  // namespace

Transfer publish(const std::string& work_file, const std::string& output, unsigned mode) {
  const SystemName system_work = system_name(work_file), system_output = system_name(output);
  File work = open_work_for_publishing(system_work);
  if (!work.valid()) return Transfer::kReadFailed;
  const std::optional<Transfer> moved = move_into_place(work, system_work, system_output);
  File copy;
  const Transfer result = moved ? *moved : copy_into_place(work, system_output, copy);
  if (result != Transfer::kDone) return result;
  const File& published = moved ? work : copy;
  if (!holds(system_output, published)) return Transfer::kWriteFailed;
  // Only now, with the text at the output name alone, may others read it.
  if (!open_to_readers(published, system_output, mode)) return Transfer::kWriteFailed;
  return Transfer::kDone;
}

// Whoever could put another file at the name between the check and the
// removal may remove that name anyway: the directory lets them.
void remove_own_regular_file(const std::string& name) {
  if (mode_of_own_regular_file(name)) remove_name(name);
}

}  // namespace veltrix::platform
