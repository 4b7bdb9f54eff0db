// The texts an input holds, looked for beside a run while its input comes.
//
// A run whose input does not open as it stands (a mail that carries its
// text quoted-printable, a mailbox whose first letter is under another
// password) tries the input's other texts once it has ended. Where a
// thread can be had, the search for them reads each block as the run is
// fed it, in a thread of its own, so that the run need not read its whole
// input again first to learn them.
#pragma once

#include <condition_variable>
#include <cstddef>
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
  // `keep`, where given, is handed every piece fed from now on, in order,
  // mostly from the search's thread: keeping a long input costs about what
  // reading it does, and the two go side by side.
  using Keep = std::function<bool(const unsigned char* data, std::size_t size)>;
  CandidateSearch(LoopForm form, std::size_t most, Keep keep = nullptr);
  // A search not finished is stopped where it is.
  ~CandidateSearch();
  CandidateSearch(const CandidateSearch&) = delete;
  CandidateSearch& operator=(const CandidateSearch&) = delete;
  CandidateSearch(CandidateSearch&&) = delete;
  CandidateSearch& operator=(CandidateSearch&&) = delete;

  // False where its thread could not be had: the search does nothing.
  bool started() const { return thread_.joinable(); }
  // The next bytes of the input, as a file holds them; waits while the
  // search is a few blocks behind.
  void feed(const unsigned char* data, std::size_t size);
  // The input has ended: what the search found in all of it.
  std::vector<FoundText> finish();

 private:
  class Handed;
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kSlotSize = 4 * kBlockSize;

  void search(LoopForm form, std::size_t most);
  void keep_rest();
  void end_input(bool stopped);

  // The blocks fed and not yet read: a ring of fixed slots, each read in
  // place by the search and then given back wiped.
  std::unique_ptr<unsigned char[]> slots_[kSlots];
  std::size_t sizes_[kSlots] = {};
  std::size_t filled_[kSlots] = {};  // how far each slot was ever filled
  std::size_t oldest_ = 0, count_ = 0;
  bool ended_ = false;
  bool stopped_ = false;  // what is left is not wanted
  bool done_ = false;     // the search has read all it will
  std::mutex mutex_;
  std::condition_variable changed_;
  Keep keep_;
  std::vector<FoundText> found_;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace veltrix
