// The texts an input holds, looked for beside a run while its input comes.
//
// A run whose input does not open as it stands (a mail that carries its
// text quoted-printable, a mailbox whose first letter is under another
// password) tries the input's other texts once it has ended. Where a
// thread can be had, the search for them reads each block as the run is
// fed it, in a thread of its own, so that the run need not read its whole
// input again first to learn them; and the input is kept for those reads
// in another, since keeping a long input costs about what the search does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/byte_loops.h"
#include "core/mail_message.h"

namespace veltrix {

class CandidateSearch {
 public:
  // Every text of the input, as find_scrambled_texts gives them over it
  // read as a text file (`form` converts it), at most `most` of them.
  // `keep`, where given, is handed every piece fed from now on, in order.
  using Keep = std::function<bool(const unsigned char* data, std::size_t size)>;
  CandidateSearch(LoopForm form, std::size_t most, Keep keep = nullptr);
  // A search not finished is stopped where it is, and keeps no more.
  ~CandidateSearch();
  CandidateSearch(const CandidateSearch&) = delete;
  CandidateSearch& operator=(const CandidateSearch&) = delete;
  CandidateSearch(CandidateSearch&&) = delete;
  CandidateSearch& operator=(CandidateSearch&&) = delete;

  // False where its thread could not be had: the search does nothing.
  bool started() const { return finder_.joinable(); }
  // The next bytes of the input, as a file holds them; waits while the
  // search or the keeping is a few blocks behind.
  void feed(const unsigned char* data, std::size_t size);
  // The input has ended: what the search found in all of it, once
  // everything fed is kept.
  std::vector<FoundText> finish();

 private:
  class Handed;
  enum Reader { kFinder, kKeeper, kReaders };
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = 4 * kBlockSize;

  void find(LoopForm form, std::size_t most);
  void keep_all();
  // The reader's next slot, once it is filled; false at the end.
  bool next_slot(Reader reader, const unsigned char** data, std::size_t* size);
  // The reader is done with its slot, or with every slot from now on.
  void release(Reader reader);
  void reader_done(Reader reader);
  std::uint64_t least_read() const;
  void end_input(bool stopped);

  // The blocks fed and not yet read by both readers: a ring of fixed
  // slots, each read in place, free again once both are done with it, and
  // wiped at the end.
  std::unique_ptr<unsigned char[]> slots_[kSlots];
  std::size_t sizes_[kSlots] = {};
  std::size_t filled_[kSlots] = {};  // how far each slot was ever filled
  std::uint64_t fed_ = 0;            // slots filled so far
  std::uint64_t read_[kReaders] = {};
  bool reader_done_[kReaders] = {};
  bool ended_ = false;
  bool stopped_ = false;      // what is left is not wanted
  bool keep_as_fed_ = false;  // no thread for keeping: feed() keeps
  std::mutex mutex_;
  std::condition_variable changed_;
  Keep keep_;
  std::vector<FoundText> found_;
  // Last: they use everything above.
  std::thread finder_;
  std::thread keeper_;
};

}  // namespace veltrix
