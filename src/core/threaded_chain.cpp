#include "core/threaded_chain.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/pass_keys.h"

// A WebAssembly build without its thread support has std::thread but no
// way to start one.
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define VELTRIX_THREADS 0
#else
#define VELTRIX_THREADS 1
#endif

namespace veltrix {

bool threads_available() { return VELTRIX_THREADS != 0; }

void run_side_by_side(std::size_t parts, const std::function<void(std::size_t part)>& work) {
  if (parts == 0) return;
  std::array<std::thread, kMostSideBySide - 1> threads;
  const std::size_t in_threads = std::min(parts - 1, threads.size());
#if VELTRIX_THREADS
  for (std::size_t part = 0; part < in_threads; ++part) {
    try {
      threads[part] = std::thread([&work, part] { work(part); });
    } catch (const std::system_error&) {
    }
  }
#endif
  for (std::size_t part = in_threads; part < parts; ++part) work(part);
  for (std::size_t part = 0; part < in_threads; ++part) {
    if (threads[part].joinable()) threads[part].join();
    else work(part);
  }
}

// A ring of fixed buffers from one pass to the next. The writer fills the
// buffer after the ones handed over and waits while every other buffer is
// still to be read; the reader works on the oldest in place and gives it
// back, wiped. No byte is copied on the way. Once the run is abandoned the
// reader stops and the writer writes into a buffer of its own that nobody
// reads, so neither waits for the other again.
class ThreadedChain::Queue {
 public:
  static constexpr std::size_t kBuffers = 4;

  explicit Queue(std::size_t buffer_size) : buffer_size_(buffer_size) {
    for (auto& buffer : buffers_) buffer.reset(new unsigned char[buffer_size_]);
  }
  std::size_t buffer_size() const { return buffer_size_; }
  // Every buffer held text, as far as it was ever filled.
  ~Queue() {
    for (std::size_t i = 0; i < kBuffers; ++i) wipe_secret(buffers_[i].get(), filled_[i]);
    if (discarding_) wipe_secret(buffers_[kBuffers].get(), buffer_size_);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // The writer: the buffer it fills first.
  unsigned char* first_buffer() { return buffers_[0].get(); }
  // Hands over `size` bytes of the buffer being filled; returns the next
  // one to fill, once it is free.
  unsigned char* hand_over(std::size_t size) {
    std::unique_lock lock(mutex_);
    if (!abandoned_) {
      sizes_[filling_] = size;
      filled_[filling_] = std::max(filled_[filling_], size);
      ++count_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return count_ < kBuffers || abandoned_; });
    }
    if (abandoned_) {
      discarding_ = true;
      return buffers_[kBuffers].get();
    }
    filling_ = (oldest_ + count_) % kBuffers;
    return buffers_[filling_].get();
  }
  // No more buffers. `abandoned`: the run has failed before the reader's
  // pass, and what was handed over is not read.
  void end(bool abandoned) {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    abandoned_ = abandoned_ || abandoned;
    changed_.notify_all();
  }

  // The reader: the oldest buffer handed over; false once the queue has
  // ended and is empty, or is abandoned. give_back() once it has been read.
  bool oldest(const unsigned char** data, std::size_t* size) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ > 0 || ended_; });
    if (abandoned_ || count_ == 0) return false;
    *data = buffers_[oldest_].get();
    *size = sizes_[oldest_];
    return true;
  }
  void give_back() {
    wipe_secret(buffers_[oldest_].get(), sizes_[oldest_]);
    const std::lock_guard lock(mutex_);
    oldest_ = (oldest_ + 1) % kBuffers;
    --count_;
    changed_.notify_all();
  }
  bool abandoned() {
    const std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  // The ring, and the writer's own buffer after it.
  const std::size_t buffer_size_;
  std::unique_ptr<unsigned char[]> buffers_[kBuffers + 1];
  std::size_t sizes_[kBuffers] = {};
  std::size_t filled_[kBuffers] = {};
  std::size_t oldest_ = 0, count_ = 0;  // the buffers handed over and not yet given back
  std::size_t filling_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool abandoned_ = false;
  bool discarding_ = false;  // the writer's own buffer was handed out
};

// A pass's output, written straight into the queue's buffers.
class ThreadedChain::QueueSink final : public ByteSink {
 public:
  explicit QueueSink(Queue& queue) : queue_(queue) { set_buffer(queue.first_buffer(), queue.buffer_size()); }
  // What it wrote into its buffer and never handed over (all of it, in the
  // writer's own buffer of an abandoned run), while the queue still holds
  // that buffer.
  ~QueueSink() override { wipe_secret(buffer_, queue_.buffer_size() - room()); }
  QueueSink(const QueueSink&) = delete;
  QueueSink& operator=(const QueueSink&) = delete;

 protected:
  void drain(const unsigned char* /*data*/, std::size_t size) override {
    buffer_ = queue_.hand_over(size);
    set_buffer(buffer_, queue_.buffer_size());
  }

 private:
  Queue& queue_;
  unsigned char* buffer_ = queue_.first_buffer();
};

// A later pass: its chain fed from the queue before it until that ends,
// then finished unless an earlier pass failed; the queue after it then
// ends in turn.
class ThreadedChain::PassThread {
 public:
  PassThread(Chain& chain, Queue& in, Queue& out) : chain_(chain), in_(in), out_(out) {
#if VELTRIX_THREADS
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
#endif
  }
  ~PassThread() { join(); }
  PassThread(const PassThread&) = delete;
  PassThread& operator=(const PassThread&) = delete;

  bool started() const { return thread_.joinable(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Once joined.
  Failure failure() const { return failure_; }

 private:
  void run() {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    while (in_.oldest(&data, &size)) {
      chain_.feed(data, size);
      in_.give_back();
    }
    const bool abandoned = in_.abandoned();
    if (!abandoned) failure_ = chain_.finish();
    out_.end(abandoned || failure_.failed());
  }

  Chain& chain_;
  Queue& in_;
  Queue& out_;
  Failure failure_{};
  std::thread thread_;
};

ThreadedChain::ThreadedChain(Direction direction, const PassKeys& keys, const StageSettings& settings, ByteSink& out,
                             const ChainOptions& options, std::size_t ring_buffer)
    : out_(out), taker_(dynamic_cast<BufferTakingSink*>(&out)) {
  if (!threads_available()) return;
  // The generator may keep its state by thread (the standard one does on
  // some systems), so every number is drawn here. A run draws one number
  // for each random row at most.
  const bool draws = settings.random && *settings.random;
  if (draws)
    for (int& number : numbers_) number = (*settings.random)();
  drawn_ = [this] {
    const std::size_t at = next_number_++;
    return at < numbers_.size() ? numbers_[at] : 0;
  };
  StageSettings own = settings;
  if (draws) own.random = &drawn_;

  struct Part {
    int pass;
    std::size_t first_step, end_step;
  };
  std::vector<Part> parts;
  for (int pass = 0; pass < kPasses; ++pass) {
    if (direction == Direction::kUnscramble && pass == 0) {
      parts.push_back({pass, 0, 1});
      parts.push_back({pass, 1, kAllSteps});
    } else {
      parts.push_back({pass, 0, kAllSteps});
    }
  }
  chains_made_ = parts.size();
  for (std::size_t i = 0; i < chains_made_; ++i) {
    queues_[i] = std::make_unique<Queue>(ring_buffer);
    sinks_[i] = std::make_unique<QueueSink>(*queues_[i]);
    ChainOptions chosen = options;
    chosen.first_pass = chosen.last_pass = parts[i].pass;
    chosen.first_step = parts[i].first_step;
    chosen.end_step = parts[i].end_step;
    chosen.publish_starts = direction == Direction::kUnscramble;
    chains_[i] = std::make_unique<Chain>(direction, keys, own, *sinks_[i], chosen);
  }
  first_ = chains_[0].get();
  started_ = true;
  for (std::size_t i = 0; i + 1 < chains_made_; ++i) {
    threads_[i] = std::make_unique<PassThread>(*chains_[i + 1], *queues_[i], *queues_[i + 1]);
    started_ = started_ && threads_[i]->started();
  }
  // The last pass's output goes to `out` from a thread of its own: whatever
  // writing to `out` costs (a string growing into new memory, a file) is
  // then not the last pass's, which has the most text to work on.
#if VELTRIX_THREADS
  try {
    output_thread_ = std::thread([this] {
      Queue& last = *queues_[chains_made_ - 1];
      const unsigned char* data = nullptr;
      std::size_t size = 0;
      while (last.oldest(&data, &size)) {
        if (taker_) taker_->take(data, size);
        else out_.write(data, size);
        last.give_back();
      }
    });
  } catch (const std::system_error&) {
    started_ = false;
  }
#endif
  if (!started_) abandon();
}

ThreadedChain::~ThreadedChain() {
  if (first_ && !ended_) abandon();
}

bool ThreadedChain::feed(const unsigned char* data, std::size_t size) {
  return started_ && !ended_ && first_->feed(data, size);
}

Failure ThreadedChain::finish() {
  if (!started_ || ended_) std::abort();  // there is no run to finish
  ended_ = true;
  const Failure first = first_->finish();
  queues_[0]->end(first.failed());
  for (std::size_t i = 0; i + 1 < chains_made_; ++i) threads_[i]->join();
  output_thread_.join();
  if (first.failed()) return first;
  for (std::size_t i = 0; i + 1 < chains_made_; ++i)
    if (threads_[i]->failure().failed()) return threads_[i]->failure();
  out_.flush();
  return {};
}

PassStarts ThreadedChain::pass_starts() const {
  PassStarts starts = chains_[0]->published_starts();
  for (std::size_t chain = 1; chain < chains_made_; ++chain) {
    const PassStarts own = chains_[chain]->published_starts();
    starts.decoys_misfit = starts.decoys_misfit || own.decoys_misfit;
    starts.later_judged = starts.later_judged && own.first_judged;
  }
  return starts;
}

void ThreadedChain::abandon() {
  ended_ = true;
  for (auto& queue : queues_)
    if (queue) queue->end(true);
  for (auto& thread : threads_)
    if (thread) thread->join();
  if (output_thread_.joinable()) output_thread_.join();
}

}  // namespace veltrix
