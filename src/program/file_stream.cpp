#include "program/file_stream.h"

namespace veltrix {

bool FileSource::refill() {
  if (failed_) return false;
  const std::ptrdiff_t got = file_.read(block_.data(), kFileIoSize);
  if (got < 0) failed_ = true;
  if (got <= 0) return false;
  block_.filled_up_to(static_cast<std::size_t>(got));
  if (on_read_) on_read_(file_.offset(), file_.size());
  pos_ = block_.data();
  end_ = pos_ + got;
  return true;
}

FileSink::FileSink(platform::File& file, bool failed) : file_(file), failed_(failed) {
  set_buffer(block_.data(), kRoom);
}

// What was written since the last drain is in the block too.
FileSink::~FileSink() { block_.filled_up_to(kRoom - room()); }

bool FileSink::finish() {
  flush();
  return !failed_;
}

void FileSink::drain(const unsigned char* data, std::size_t size) {
  block_.filled_up_to(size);
  if (!failed_ && !file_.write_all(data, size)) failed_ = true;
}

}  // namespace veltrix
