// The raw bytes of the run's files as byte streams, moved to and from the
// disk in large pieces. The text-file convention wraps these.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/byte_stream.h"
#include "core/wiped_block.h"
#include "program/platform.h"

namespace veltrix {

// The files are read and written in pieces this large: the kernel's side
// of a read or write costs a third less per byte than at 64 KiB.
inline constexpr std::size_t kFileIoSize = 512 * 1024;

// A file read to its end. A read error ends the stream; failed() tells.
class FileSource final : public ByteSource {
 public:
  // Called after every piece read with how far the file has been read and
  // its size.
  using OnRead = std::function<void(std::uint64_t offset, std::uint64_t size)>;

  explicit FileSource(platform::File& file, OnRead on_read = nullptr) : file_(file), on_read_(std::move(on_read)) {}
  ~FileSource() override = default;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool failed() const { return failed_; }

 protected:
  bool refill() override;

 private:
  platform::File& file_;
  OnRead on_read_;
  bool failed_ = false;
  WipedBlock block_{kFileIoSize};
};

// A file written in large pieces. A write error is remembered and
// everything after it dropped; finish() reports it.
class FileSink final : public ByteSink {
 public:
  // `failed` starts the sink failed: every write is dropped and finish()
  // says so.
  explicit FileSink(platform::File& file, bool failed = false);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Writes what is buffered; false when any write failed.
  bool finish();

 protected:
  void drain(const unsigned char* data, std::size_t size) override;

 private:
  platform::File& file_;
  bool failed_ = false;
  // Room for a whole piece and the text-mode writer's expansion of a block
  // on top, so the writer can expand straight into it.
  static constexpr std::size_t kRoom = kFileIoSize + 2 * kBlockSize + 64;
  WipedBlock block_{kRoom};
};

}  // namespace veltrix
