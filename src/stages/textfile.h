// Byte streams and the text-file convention every stage reads and writes by.
//
// A stage's algorithm sees a ByteSource and a ByteSink and nothing else. The
// per-byte calls are inline pointer moves; the virtual refill and drain run
// once per block, so a stage costs about what copying its bytes costs.
//
// Text files: reading drops every carriage return and ends at Ctrl-Z (0x1A)
// or the end of the file; writing turns a line break into CR LF. Every other
// byte, NUL and 0xFF included, passes as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrix {

inline constexpr int kEnd = -1;  // what ByteSource::get returns at the end

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The next byte as 0..255, or kEnd.
  int get() { return pos_ != end_ ? *pos_++ : refill_or_end(); }

 protected:
  // Points pos_/end_ at the next block; returns false when there is none.
  virtual bool refill() = 0;

  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;

 private:
  int refill_or_end();
  bool ended_ = false;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  void put(unsigned char c) {
    if (pos_ == end_) drain_block();
    *pos_++ = c;
  }
  void write(const unsigned char* data, std::size_t size);
  void write(std::string_view text) {
    write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // Hands what is buffered to the destination.
  void flush() { drain_block(); }

 protected:
  // Takes [begin_, pos_) away; the buffer is then empty again.
  virtual void drain(const unsigned char* data, std::size_t size) = 0;

  void set_buffer(unsigned char* begin, std::size_t size) {
    begin_ = pos_ = begin;
    end_ = begin + size;
  }

 private:
  void drain_block();
  unsigned char* begin_ = nullptr;
  unsigned char* pos_ = nullptr;
  unsigned char* end_ = nullptr;
};

// The logical stream held in memory: no conversion on either side.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes);

 protected:
  bool refill() override { return false; }
};

class StringSink final : public ByteSink {
 public:
  StringSink() { set_buffer(block_, sizeof block_); }
  ~StringSink() override = default;
  // Everything put so far.
  const std::string& str() {
    flush();
    return text_;
  }

 protected:
  void drain(const unsigned char* data, std::size_t size) override {
    text_.append(reinterpret_cast<const char*>(data), size);
  }

 private:
  unsigned char block_[4096];
  std::string text_;
};

inline constexpr std::size_t kBlockSize = 64 * 1024;

// Called with the file's descriptor after every block a TextFileReader
// reads; the progress display sets it, and it is unset otherwise.
inline void (*on_block_read)(int fd) = nullptr;

// A file read in text mode. A read error ends the stream; failed() tells.
class TextFileReader final : public ByteSource {
 public:
  // Opens `name` for reading; is_open() tells whether that worked.
  explicit TextFileReader(const std::string& name);
  ~TextFileReader() override;
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool failed() const { return failed_; }
  void close();

 protected:
  bool refill() override;

 private:
  int fd_ = -1;
  bool failed_ = false;
  bool saw_ctrl_z_ = false;
  unsigned char block_[kBlockSize];
};

// A file written in text mode, created owner-only or emptied. A write error
// is remembered and everything after it discarded; close() reports it.
class TextFileWriter final : public ByteSink {
 public:
  explicit TextFileWriter(const std::string& name);
  ~TextFileWriter() override;
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Flushes and closes; false when any write (or the close) failed.
  bool close();

 protected:
  void drain(const unsigned char* data, std::size_t size) override;

 private:
  int fd_ = -1;
  bool failed_ = false;
  unsigned char block_[kBlockSize];
  unsigned char expanded_[2 * kBlockSize];
};

// Reads one line piece: at most `max` bytes, up to and including a line
// break. Returns the number of bytes read, 0 at the end of the input. The
// length is the piece's size; a NUL inside it is an ordinary byte.
std::size_t read_line(ByteSource& in, unsigned char* buf, std::size_t max);

// Writes all of `size` bytes to `fd`, retrying short writes; false on error.
bool write_all(int fd, const unsigned char* data, std::size_t size);

}  // namespace veltrix
