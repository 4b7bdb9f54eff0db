// The parts of the platform layer that are the same on every system.
#include "program/platform.h"

#include <memory>

#include "core/pass_keys.h"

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

Transfer copy_through(unsigned char* block, File& from, File& to) {
  for (;;) {
    const std::ptrdiff_t got = from.read(block, kCopyBlock);
    if (got < 0) return Transfer::kReadFailed;
    if (got == 0) return Transfer::kDone;
    if (!to.write_all(block, static_cast<std::size_t>(got))) return Transfer::kWriteFailed;
  }
}

}  // namespace

// The block held the text: it is wiped before it goes.
Transfer copy_in_blocks(File& from, File& to) {
  const std::unique_ptr<unsigned char[]> block(new unsigned char[kCopyBlock]);
  const Transfer result = copy_through(block.get(), from, to);
  wipe_secret(block.get(), kCopyBlock);
  return result;
}

// Whoever could put another file at the name between the check and the
// removal may remove that name anyway: the directory lets them.
void remove_own_regular_file(const std::string& name) {
  if (mode_of_own_regular_file(name)) remove_name(name);
}

}  // namespace veltrix::platform
