// A stage of a pass in push form: it is handed its input in pieces of any
// size, writes its output as it goes and keeps between pieces only what an
// unfinished line, escape or marker needs. The same stage object serves a
// step that runs from file to file and a link of a chain in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <veltrix/veltrix.h>

#include "core/byte_stream.h"

namespace veltrix {

// What a stage made of its whole input, known once it is finished.
struct StageOutcome {
  Error refusal = Error::kNone;         // the text cannot go on
  bool closing_marker_missing = false;  // it goes on, with the caution
  bool decoys_misfit = false;           // decoys its key does not write: it goes on, with a doubt
  bool lines_changed = false;           // body lines not as the format writes them: it goes on
};

// What a stage does besides turning its input into its output, so that
// whoever runs it need not know which stage it is.
struct StageKind {
  // It only judges its input and passes it on unchanged: run step by step,
  // it has no output of its own, and the next step reads what it read.
  bool writes_nothing_of_its_own = false;
  // Its refusal can come before its input ends.
  bool refuses_early = false;
  // Where it finds no opening marker line, its text may stand inside a
  // whole mail message, which it can be run over instead.
  bool may_look_inside_mail = false;
};

struct SuitabilityCheck;

class Stage {
 public:
  virtual ~Stage() = default;
  // The next `size` bytes of the input.
  virtual void feed(const unsigned char* data, std::size_t size, ByteSink& out) = 0;
  // The input has ended: whatever the stage still holds goes out.
  virtual void finish(ByteSink& out) = 0;
  // False once more input can change neither the output nor the outcome.
  virtual bool wants_input() const { return true; }
  virtual StageOutcome outcome() const { return {}; }
  virtual StageKind kind() const { return {}; }
  // True while it has not found where its text begins: every byte it was
  // fed so far may still be wanted again.
  virtual bool seeking_start() const { return false; }
  // True once it has found where its text begins and seen everything it
  // checks there.
  virtual bool start_judged() const { return !seeking_start(); }
  // For a stage that judges its input: what it counted, once it has judged.
  virtual const SuitabilityCheck* judgement() const { return nullptr; }
};

// Runs `stage` over everything `in` gives, and finishes it.
void run_stage(Stage& stage, ByteSource& in, ByteSink& out);

// The line pieces of the stages that work line by line (restoring the
// lines, the search for the closing marker line): at most this many
// characters, line break included. A body line holds 60 characters and its
// line break, so a longer piece is always a piece of a longer line.
inline constexpr std::size_t kLinePiece = 62;

// Cuts a stream that comes in pieces of any size into line pieces: at most
// `Max` bytes, up to and including a line break. A piece lies in the fed
// bytes where it can, in a carry of its own where it spans two feeds; it
// stays valid only during the call to `take`.
template <std::size_t Max>
class LinePieces {
 public:
  // Calls take(piece, size) for every whole piece in the bytes, until
  // `take` returns false; returns how many bytes were used. What ends the
  // bytes without ending a piece is carried to the next call.
  template <typename Take>
  std::size_t feed(const unsigned char* data, std::size_t size, Take&& take) {
    return feed(data, size, take, [](const unsigned char* from, const unsigned char*) { return from; });
  }

  // The same, for a stage whose `take` never stops and which can take many
  // pieces at once: take_run(from, end) takes whole pieces from `from` on,
  // as `take` would, and returns where it stopped; the pieces after that,
  // and a piece that spans two calls, go to `take`.
  template <typename Take, typename TakeRun>
  std::size_t feed(const unsigned char* data, std::size_t size, Take&& take, TakeRun&& take_run) {
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    if (carried_ > 0) {
      const std::size_t look = std::min(size, Max - carried_);
      const void* brk = std::memchr(p, '\n', look);
      const std::size_t add = brk ? static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - p) + 1 : look;
      std::memcpy(carry_ + carried_, p, add);
      carried_ += add;
      p += add;
      if (!brk && carried_ < Max) return size;  // the piece goes on in the next bytes
      const std::size_t piece = carried_;
      carried_ = 0;
      if (!take(static_cast<const unsigned char*>(carry_), piece)) return static_cast<std::size_t>(p - data);
    }
    p = take_run(p, end);
    while (p != end) {
      const std::size_t left = static_cast<std::size_t>(end - p);
      const std::size_t look = std::min(left, Max);
      const void* brk = std::memchr(p, '\n', look);
      std::size_t piece = 0;
      if (brk) {
        piece = static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - p) + 1;
      } else if (look == Max) {
        piece = Max;
      } else {
        std::memcpy(carry_, p, left);
        carried_ = left;
        return size;
      }
      const unsigned char* const at = p;
      p += piece;
      if (!take(at, piece)) return static_cast<std::size_t>(p - data);
    }
    return size;
  }

  // The last piece, short and without a line break, if the input ended in
  // one.
  template <typename Take>
  void finish(Take&& take) {
    if (carried_ == 0) return;
    const std::size_t piece = carried_;
    carried_ = 0;
    take(static_cast<const unsigned char*>(carry_), piece);
  }

 private:
  unsigned char carry_[Max]{};
  std::size_t carried_ = 0;
};

}  // namespace veltrix
