#include "stages/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrix {

namespace {
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kCtrlZ = 0x1A;
}  // namespace

int ByteSource::refill_or_end() {
  while (!ended_) {
    if (!refill()) {
      ended_ = true;
      break;
    }
    if (pos_ != end_) return *pos_++;
  }
  return kEnd;
}

void ByteSink::write(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (pos_ == end_) drain_block();
    std::size_t room = static_cast<std::size_t>(end_ - pos_);
    std::size_t n = size < room ? size : room;
    std::memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
  }
}

void ByteSink::drain_block() {
  if (pos_ != begin_) drain(begin_, static_cast<std::size_t>(pos_ - begin_));
  pos_ = begin_;
}

MemorySource::MemorySource(std::string_view bytes) {
  pos_ = reinterpret_cast<const unsigned char*>(bytes.data());
  end_ = pos_ + bytes.size();
}

TextFileReader::TextFileReader(const std::string& name) {
  do {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
}

TextFileReader::~TextFileReader() { close(); }

void TextFileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TextFileReader::refill() {
  if (fd_ < 0 || saw_ctrl_z_ || failed_) return false;
  ssize_t got;
  do {
    got = ::read(fd_, block_, sizeof block_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) failed_ = true;
  if (got <= 0) return false;
  if (on_block_read) on_block_read(fd_);

  // Drop carriage returns in place and stop at a Ctrl-Z.
  unsigned char* out = block_;
  const unsigned char* in = block_;
  const unsigned char* in_end = block_ + got;
  for (; in != in_end; ++in) {
    if (*in == kCarriageReturn) continue;
    if (*in == kCtrlZ) {
      saw_ctrl_z_ = true;
      break;
    }
    *out++ = *in;
  }
  pos_ = block_;
  end_ = out;
  return true;
}

TextFileWriter::TextFileWriter(const std::string& name) {
  do {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
  } while (fd_ < 0 && errno == EINTR);
  // A file that already existed keeps its mode through O_CREAT; the work
  // files hold the user's text, so they are owner-only whatever was there.
  if (fd_ >= 0) ::fchmod(fd_, S_IRUSR | S_IWUSR);
  set_buffer(block_, sizeof block_);
}

TextFileWriter::~TextFileWriter() { close(); }

bool TextFileWriter::close() {
  if (fd_ < 0) return !failed_;
  flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

void TextFileWriter::drain(const unsigned char* data, std::size_t size) {
  if (failed_ || fd_ < 0) return;
  unsigned char* out = expanded_;
  for (const unsigned char* end = data + size; data != end; ++data) {
    if (*data == '\n') *out++ = kCarriageReturn;
    *out++ = *data;
  }
  if (!write_all(fd_, expanded_, static_cast<std::size_t>(out - expanded_))) failed_ = true;
}

std::size_t read_line(ByteSource& in, unsigned char* buf, std::size_t max) {
  std::size_t n = 0;
  while (n < max) {
    int c = in.get();
    if (c == kEnd) break;
    buf[n++] = static_cast<unsigned char>(c);
    if (c == '\n') break;
  }
  return n;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace veltrix
