/*
 * Searches a stream for scrambled texts on a second thread while the caller goes on feeding it.
 * feed copies the bytes into a ring of kSlots slots; the finder thread, and a keeper thread when
 * there is a keep_ call, each read the slots in order. The counts fed_ and read_, guarded by
 * mutex_, tell which slots are in use, and changed_ wakes whoever waits on them. finish ends the
 * input and joins the threads before it hands over the result; the destructor stops them early.
 */
#include "core/candidate_search.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/text_mode.h"
#include "core/threaded_chain.h"
#include "core/wiped_block.h"

namespace veltrix {

// The finder's input: the slots in the order they were fed, each read
// where it lies and given back at the next refill.
class CandidateSearch::Handed final : public ByteSource {
 public:
  explicit Handed(CandidateSearch& search) : search_(search) {}
  ~Handed() override { give_back(); }
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;

 protected:
  bool refill() override {
    give_back();
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (!search_.next_slot(kFinder, &data, &size)) return false;
    holding_ = true;
    pos_ = data;
    end_ = data + size;
    return true;
  }

 private:
  void give_back() {
    if (std::exchange(holding_, false)) search_.release(kFinder);
  }

  CandidateSearch& search_;
  bool holding_ = false;
};

CandidateSearch::CandidateSearch(LoopForm form, std::size_t most, Keep keep) : keep_(std::move(keep)) {
  if (!threads_available()) return;
  for (auto& slot : slots_) slot.reset(new unsigned char[kSlotSize]);
  // Without a keeper its count would stay at 0 and feed would wait forever once the ring was full,
  // so it counts as done from the start.
  reader_done_[kKeeper] = !keep_;
  try {
    finder_ = std::thread([this, form, most] { find(form, most); });
  } catch (const std::system_error&) {
    return;
  }
  if (!keep_) return;
  try {
    keeper_ = std::thread([this] { keep_all(); });
  } catch (const std::system_error&) {
    // The finder is already running and shares this state, hence the lock. From here on feed calls
    // keep_ itself, on the caller's thread.
    const std::lock_guard lock(mutex_);
    keep_as_fed_ = true;
    reader_done_[kKeeper] = true;
  }
}

CandidateSearch::~CandidateSearch() {
  // Stopping makes next_slot return false even with slots unread, so the joins need not wait for
  // the backlog.
  end_input(true);
  if (finder_.joinable()) finder_.join();
  if (keeper_.joinable()) keeper_.join();
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (slots_[slot]) wipe_secret(slots_[slot].get(), filled_[slot]);
}

void CandidateSearch::find(LoopForm form, std::size_t most) {
  std::vector<FoundText> found;
  {
    Handed input(*this);
    TextModeSource text(input, form);
    found = find_scrambled_texts(text, most);
  }
  // It may have all it may take, or the input ends at a Ctrl-Z: the rest
  // goes on to be kept alone.
  reader_done(kFinder);
  const std::lock_guard lock(mutex_);
  found_ = std::move(found);
}

void CandidateSearch::keep_all() {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  while (next_slot(kKeeper, &data, &size)) {
    keep_(data, size);
    release(kKeeper);
  }
  reader_done(kKeeper);
}

bool CandidateSearch::next_slot(Reader reader, const unsigned char** data, std::size_t* size) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return read_[reader] < fed_ || ended_; });
  // After a plain end the slots already fed are still handed out: with fed_ 5 and read_ 3, two
  // more are read before this returns false.
  if (stopped_ || read_[reader] == fed_) return false;
  const std::size_t slot = read_[reader] % kSlots;
  *data = slots_[slot].get();
  *size = sizes_[slot];
  return true;
}

// The caller holds mutex_. Readers that are done are left out, and with none left the result is
// fed_, so feed no longer waits. With fed_ 7 and counts 4 and 6 it is 4: three slots are still in
// use.
std::uint64_t CandidateSearch::least_read() const {
  std::uint64_t least = fed_;
  for (int reader = 0; reader < kReaders; ++reader)
    if (!reader_done_[reader]) least = std::min(least, read_[reader]);
  return least;
}

void CandidateSearch::release(Reader reader) {
  const std::lock_guard lock(mutex_);
  ++read_[reader];
  changed_.notify_all();
}

void CandidateSearch::reader_done(Reader reader) {
  const std::lock_guard lock(mutex_);
  reader_done_[reader] = true;
  changed_.notify_all();
}

void CandidateSearch::feed(const unsigned char* data, std::size_t size) {
  if (!started()) return;
  if (keep_as_fed_) keep_(data, size);
  while (size > 0) {
    const std::size_t piece = std::min(size, kSlotSize);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fed_ - least_read() < kSlots; });
    const std::size_t slot = fed_ % kSlots;
    // Unlocked so that the readers can take and release other slots during the copy.
    lock.unlock();
    // The slot is the feeder's alone until it is counted in.
    std::memcpy(slots_[slot].get(), data, piece);
    lock.lock();
    sizes_[slot] = piece;
    filled_[slot] = std::max(filled_[slot], piece);
    ++fed_;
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
  finder_.join();
  if (keeper_.joinable()) keeper_.join();
  return std::move(found_);
}

}  // namespace veltrix
