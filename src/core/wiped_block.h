// A block of bytes on the heap that may hold the text or a key: it wipes
// itself when it goes, as far as it was ever filled, so that a short run
// does not touch every page of a large block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/pass_keys.h"

namespace veltrix {

class WipedBlock {
 public:
  explicit WipedBlock(std::size_t size) : bytes_(new unsigned char[size]), size_(size) {}
  ~WipedBlock() { wipe_secret(bytes_.get(), filled_); }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;

  unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  // Its first `size` bytes have held data.
  void filled_up_to(std::size_t size) { filled_ = std::min(size_, std::max(filled_, size)); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_;
  std::size_t filled_ = 0;
};

}  // namespace veltrix
