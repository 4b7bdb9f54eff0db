#include "program/file_stream.h"

#include <algorithm>

#include "core/pass_keys.h"

namespace veltrix {

// The block held text as far as it was ever filled; wiping only that keeps
// a short file's run from touching every page of a large block.
FileSource::~FileSource() { wipe_secret(block_.get(), filled_); }

bool FileSource::refill() {
  if (failed_) return false;
  const std::ptrdiff_t got = file_.read(block_.get(), kFileIoSize);
  if (got < 0) failed_ = true;
  if (got <= 0) return false;
  filled_ = std::max(filled_, static_cast<std::size_t>(got));
  if (on_read_) on_read_(file_.offset(), file_.size());
  pos_ = block_.get();
  end_ = pos_ + got;
  return true;
}

FileSink::FileSink(platform::File& file, bool failed) : file_(file), failed_(failed) { set_buffer(block_.get(), kRoom); }

FileSink::~FileSink() { wipe_secret(block_.get(), std::max(filled_, kRoom - room())); }

bool FileSink::finish() {
  flush();
  return !failed_;
}

void FileSink::drain(const unsigned char* data, std::size_t size) {
  filled_ = std::max(filled_, size);
  if (!failed_ && !file_.write_all(data, size)) failed_ = true;
}

}  // namespace veltrix
