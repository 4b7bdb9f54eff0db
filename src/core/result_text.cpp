#include "core/result_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

namespace veltrix {

namespace {

// The thread grows the text a step at a time, and the writer wakes it once
// a step at most: a wake costs a few microseconds.
constexpr std::size_t kStep = 1024 * 1024;
// It stays no further ahead of the writer than this, so that a result far
// shorter than its bound makes ready few pages it never uses.
constexpr std::size_t kLead = 8 * kStep;
constexpr std::size_t kStopped = std::numeric_limits<std::size_t>::max();

}  // namespace

ResultText::ResultText(std::string& text, std::size_t bound, bool ahead) : text_(text), bound_(bound) {
  text_.reserve(bound_);
  if (!ahead) return;
  // Growing within the capacity reserved never moves the characters, so
  // the writer may keep this pointer while the thread grows the string.
  characters_ = text_.data();
  try {
    thread_ = std::thread([this] { grow_ahead(); });
  } catch (const std::system_error&) {
    // Without the thread the text is appended to as it comes.
  }
}

ResultText::~ResultText() {
  if (thread_.joinable()) stop();
}

void ResultText::grow_ahead() {
  std::size_t size = 0;
  while (size < bound_) {
    std::size_t wanted = wanted_.load(std::memory_order_acquire);
    while (wanted != kStopped && size >= wanted + kLead) {
      wanted_.wait(wanted, std::memory_order_acquire);
      wanted = wanted_.load(std::memory_order_acquire);
    }
    if (wanted == kStopped) return;
    size = std::min(bound_, size + kStep);
    text_.resize(size);
    grown_.store(size, std::memory_order_release);
    grown_.notify_one();
  }
}

void ResultText::stop() {
  wanted_.store(kStopped, std::memory_order_release);
  wanted_.notify_one();
  thread_.join();
}

void ResultText::append(std::string_view piece) {
  const std::size_t end = written_ + piece.size();
  if (!thread_.joinable()) {
    text_.append(piece);
    written_ = end;
    return;
  }
  if (end > bound_) {
    // The bound was wrong: the rest goes on as any string grows.
    stop();
    text_.resize(written_);
    text_.append(piece);
    written_ = end;
    return;
  }
  const std::size_t before = wanted_.load(std::memory_order_relaxed);
  wanted_.store(end, std::memory_order_release);
  std::size_t grown = grown_.load(std::memory_order_acquire);
  // The thread is woken where it must go on for this piece, and once a
  // step besides, so that it keeps its lead.
  if (grown < end || end / kStep != before / kStep) wanted_.notify_one();
  while (grown < end) {
    grown_.wait(grown, std::memory_order_acquire);
    grown = grown_.load(std::memory_order_acquire);
  }
  std::memcpy(characters_ + written_, piece.data(), piece.size());
  written_ = end;
}

void ResultText::finish() {
  if (!thread_.joinable()) return;
  stop();
  text_.resize(written_);
}

}  // namespace veltrix
