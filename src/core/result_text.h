// The string a whole-text call returns, written as the chain's output
// comes. A long result spends much of its time in the page faults of its
// fresh memory, one a page, in the one thread that writes it: here a
// thread of its own grows the string ahead of the writer, so that the
// writer finds its pages ready and only copies.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace veltrix {

class ResultText {
 public:
  // `text` is empty; the result is never longer than `bound` (a longer one
  // is still written whole, without the thread). Without `ahead` the text
  // is appended to as any string is.
  ResultText(std::string& text, std::size_t bound, bool ahead);
  ~ResultText();
  ResultText(const ResultText&) = delete;
  ResultText& operator=(const ResultText&) = delete;

  // From one thread at a time, in order.
  void append(std::string_view piece);
  // The thread ended: the text holds exactly what was appended.
  void finish();

 private:
  void grow_ahead();
  void stop();

  std::string& text_;
  std::size_t bound_;
  char* characters_ = nullptr;  // the text's, fixed once its capacity is reserved
  std::size_t written_ = 0;     // the writer's own
  // The writer's wish (where its next piece ends) and the grown size, each
  // told to the other side; a wish past the bound stops the thread.
  std::atomic<std::size_t> wanted_{0};
  std::atomic<std::size_t> grown_{0};
  std::thread thread_;
};

}  // namespace veltrix
