// The chain of the passes shared among threads: every pass a Chain of its
// own (ChainOptions::first_pass and last_pass), unscrambling's first pass
// two (first_step and end_step: its decoys stripped, then the rest), the
// first in the caller's thread and each later one in a thread of its own,
// handing its output to the next through a small queue of fixed buffers,
// and a last thread writing the last pass's output to the sink. The same
// bytes, outcome and events as one Chain: a pass finishes only after the
// one before it, so the events come in the order of the passes. Memory
// stays the same whatever the size of the text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "core/chain.h"
#include "core/envelope.h"

namespace veltrix {

// Whether this build can run the passes in threads at all (the page runs
// them in one).
bool threads_available();

// Calls work(0) to work(parts - 1) side by side, each in a thread of its
// own but the last, which runs in the caller's, and returns once all have
// returned. A part whose thread cannot be had, and every part beyond
// kMostSideBySide, runs in the caller's thread: every part runs once,
// whatever the system allows.
inline constexpr std::size_t kMostSideBySide = 8;
void run_side_by_side(std::size_t parts, const std::function<void(std::size_t part)>& work);

// The size of each of the four buffers a pass hands its output on in. The
// library's keep a whole-text call into a string within a small constant
// beside its text (five buffers after each of three passes).
inline constexpr std::size_t kRingBuffer = kBlockSize;
// The filter's, chosen by measurement on 64 MiB texts against 64 KiB ones:
// a quarter of the context switches, 0.69x (scrambling) to 0.94x
// (unscrambling) the time, 0.96x to 0.98x on one core, for 3 MiB more
// memory. Larger ones (512 KiB, 1 MiB) gave no more time back on one core
// and take the peak of a long run past 16 MiB. The library's whole-text
// calls that hand their result on take them too.
inline constexpr std::size_t kFilterRingBuffer = 4 * kBlockSize;

// A sink that can be handed a whole buffer as it stands: the last pass's
// buffers go to one without a copy into a buffer of the sink's own.
class BufferTakingSink : public ByteSink {
 public:
  // What was written before goes first; `data` stays valid only during the
  // call.
  void take(const unsigned char* data, std::size_t size) {
    flush();
    took(data, size);
  }

 protected:
  virtual void took(const unsigned char* data, std::size_t size) = 0;
};

class ThreadedChain final : public PassesInMemory {
 public:
  // As for a Chain; first_pass and last_pass of `options` are ignored. The
  // random numbers of the decoys are drawn from `settings.random` here, in
  // the caller's thread, in the order the passes take them. If the threads
  // cannot be had, started() is false and the chain does nothing.
  // `ring_buffer`: the size of the buffers between the passes.
  ThreadedChain(Direction direction, const PassKeys& keys, const StageSettings& settings, ByteSink& out,
                const ChainOptions& options = {}, std::size_t ring_buffer = kRingBuffer);
  // A run neither finished nor abandoned is abandoned.
  ~ThreadedChain() override;
  ThreadedChain(const ThreadedChain&) = delete;
  ThreadedChain& operator=(const ThreadedChain&) = delete;

  bool started() const { return started_; }
  // As Chain::feed and Chain::finish.
  bool feed(const unsigned char* data, std::size_t size) override;
  Failure finish() override;
  // The input could not be read to its end: the later passes end without
  // finishing, and nothing more reaches `out`.
  void abandon() override;
  bool seeking_opening_marker() const { return first_->seeking_opening_marker(); }
  bool keeps_input() const override { return seeking_opening_marker(); }
  // What the chains of the passes last saw of their starts.
  PassStarts pass_starts() const override;

 private:
  class Queue;
  class QueueSink;
  class PassThread;

  ByteSink& out_;
  BufferTakingSink* taker_;  // out_, where it is one
  // Every number a run can draw: one for each random row of the decoy
  // table.
  static constexpr std::size_t kRandomRows = [] {
    std::size_t rows = 0;
    for (const Decoy& row : kDecoyTable) rows += row.digit < 0 ? 1 : 0;
    return rows;
  }();
  std::array<int, kRandomRows> numbers_{};
  std::atomic<std::size_t> next_number_{0};
  Random drawn_;  // hands out numbers_ in turn

  // A chain a pass, and unscrambling's first pass, which has the most to
  // do, in two: its decoys stripped in one, the rest of it in the next.
  static constexpr std::size_t kMostChains = kPasses + 1;
  std::size_t chains_made_ = 0;
  // After each chain: the last queue's buffers go to out_.
  std::unique_ptr<Queue> queues_[kMostChains];
  std::unique_ptr<QueueSink> sinks_[kMostChains];
  std::unique_ptr<Chain> chains_[kMostChains];
  Chain* first_ = nullptr;
  std::unique_ptr<PassThread> threads_[kMostChains - 1];
  std::thread output_thread_;
  bool started_ = false;
  bool ended_ = false;  // finished or abandoned
};

}  // namespace veltrix
