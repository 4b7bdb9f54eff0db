#include "core/candidate_search.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/text_mode.h"
#include "core/threaded_chain.h"
#include "core/wiped_block.h"

namespace veltrix {

// The search's input: the slots in the order they were fed. A block is
// read where it lies and given back at the next refill.
class CandidateSearch::Handed final : public ByteSource {
 public:
  explicit Handed(CandidateSearch& search) : search_(search) {}
  ~Handed() override { give_back(); }
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;

 protected:
  bool refill() override {
    give_back();
    std::unique_lock lock(search_.mutex_);
    search_.changed_.wait(lock, [&] { return search_.count_ > 0 || search_.ended_; });
    if (search_.stopped_ || search_.count_ == 0) return false;
    holding_ = true;
    pos_ = search_.slots_[search_.oldest_].get();
    end_ = pos_ + search_.sizes_[search_.oldest_];
    lock.unlock();
    if (search_.keep_) search_.keep_(pos_, search_.sizes_[search_.oldest_]);
    return true;
  }

 private:
  void give_back() {
    if (!holding_) return;
    holding_ = false;
    const std::lock_guard lock(search_.mutex_);
    wipe_secret(search_.slots_[search_.oldest_].get(), search_.sizes_[search_.oldest_]);
    search_.oldest_ = (search_.oldest_ + 1) % kSlots;
    --search_.count_;
    search_.changed_.notify_all();
  }

  CandidateSearch& search_;
  bool holding_ = false;
};

CandidateSearch::CandidateSearch(LoopForm form, std::size_t most, Keep keep) : keep_(std::move(keep)) {
  if (!threads_available()) return;
  for (auto& slot : slots_) slot.reset(new unsigned char[kSlotSize]);
  try {
    thread_ = std::thread([this, form, most] { search(form, most); });
  } catch (const std::system_error&) {
  }
}

CandidateSearch::~CandidateSearch() {
  if (started()) {
    end_input(true);
    thread_.join();
  }
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (slots_[slot]) wipe_secret(slots_[slot].get(), filled_[slot]);
}

void CandidateSearch::search(LoopForm form, std::size_t most) {
  std::vector<FoundText> found;
  {
    Handed input(*this);
    TextModeSource text(input, form);
    found = find_scrambled_texts(text, most);
  }
  keep_rest();
  const std::lock_guard lock(mutex_);
  found_ = std::move(found);
  done_ = true;
  changed_.notify_all();
}

// The search needs no more of the input (it has found all it may take, or
// the input ends at a Ctrl-Z): what is fed on is still kept, in turn.
void CandidateSearch::keep_rest() {
  Handed rest(*this);
  while (rest.next_block() != 0) rest.consume(rest.available());
}

void CandidateSearch::feed(const unsigned char* data, std::size_t size) {
  if (!started()) return;
  while (size > 0) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ < kSlots || done_; });
    // A search that has ended wants no more: everything fed before is kept.
    if (done_) {
      lock.unlock();
      if (keep_) keep_(data, size);
      return;
    }
    const std::size_t slot = (oldest_ + count_) % kSlots;
    const std::size_t piece = std::min(size, kSlotSize);
    lock.unlock();
    // The slot is the feeder's alone until it is counted in.
    std::memcpy(slots_[slot].get(), data, piece);
    lock.lock();
    sizes_[slot] = piece;
    filled_[slot] = std::max(filled_[slot], piece);
    ++count_;
    changed_.notify_all();
    data += piece;
    size -= piece;
  }
}

void CandidateSearch::end_input(bool stopped) {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  stopped_ = stopped_ || stopped;
  changed_.notify_all();
}

std::vector<FoundText> CandidateSearch::finish() {
  if (!started()) return {};
  end_input(false);
  thread_.join();
  return std::move(found_);
}

}  // namespace veltrix
