/*
 * Buffered byte input and output for the stages, with the text-file conversions at the edges. A
 * reader takes raw blocks from the file, drops carriage returns, ends at Ctrl-Z and hands the rest
 * on through the source's position pointers. A writer collects bytes in the sink's buffer, expands
 * line breaks to CR LF into a second buffer and writes that out in large pieces. Failures are
 * remembered in a flag, so a writer's result is known only once close has returned. The two byte
 * loops at the end have vector forms that must give the same bytes as the plain loops.
 */
#include "stages/textfile.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stages/wide.h"

namespace veltrix {

namespace {
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kCtrlZ = 0x1A;
}  // namespace

std::size_t ByteSource::refill_block() {
  while (!ended_) {
    if (!refill()) {
      ended_ = true;
      break;
    }
    // A refill can succeed and still yield nothing, as with a block of carriage returns only, so
    // an empty block means another try, not the end.
    if (pos_ != end_) return available();
  }
  return 0;
}

int ByteSource::refill_or_end() { return refill_block() != 0 ? *pos_++ : kEnd; }

void ByteSink::write(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (pos_ == end_) drain_block();
    std::size_t room = static_cast<std::size_t>(end_ - pos_);
    std::size_t n = size < room ? size : room;
    std::memcpy(pos_, data, n);
    pos_ += n;
    data += n;
    size -= n;
  }
}

void ByteSink::drain_block() {
  if (pos_ != begin_) drain(begin_, static_cast<std::size_t>(pos_ - begin_));
  // The buffer counts as empty even when drain discarded the bytes, so write always finds room
  // again and cannot loop forever after a failure.
  pos_ = begin_;
}

MemorySource::MemorySource(std::string_view bytes, std::size_t block)
    : next_(reinterpret_cast<const unsigned char*>(bytes.data())), last_(next_ + bytes.size()), block_(block) {
  pos_ = end_ = next_;
  // Block size 0 offers all bytes at once. Otherwise the source starts empty and refills on
  // demand: 10 bytes with a block of 4 come as 4, 4 and 2.
  if (block_ == 0) refill();
}

bool MemorySource::refill() {
  if (next_ == last_) return false;
  std::size_t n = static_cast<std::size_t>(last_ - next_);
  if (block_ != 0 && block_ < n) n = block_;
  pos_ = next_;
  next_ += n;
  end_ = next_;
  return true;
}

TextFileReader::TextFileReader(const std::string& name) : file_(platform::open_run_file(name)) {}

TextFileReader::~TextFileReader() { close(); }

void TextFileReader::close() { platform::close_file(file_); }

bool TextFileReader::refill() {
  // Once Ctrl-Z is seen, the bytes before it have already been handed out and whatever follows is
  // ignored, even if still in the raw buffer.
  if (!file_.is_open() || saw_ctrl_z_ || failed_) return false;
  if (raw_pos_ == raw_end_) {
    const long got = platform::read_some(file_, raw_.get(), kFileIoSize);
    if (got < 0) failed_ = true;
    if (got <= 0) return false;
    if (on_block_read) on_block_read(file_.descriptor);
    raw_pos_ = raw_.get();
    raw_end_ = raw_pos_ + got;
  }
  // One raw read may hold several blocks, so it is cut up over successive calls, and the file is
  // read again only when it is used up.
  const std::size_t take = std::min(kBlockSize, static_cast<std::size_t>(raw_end_ - raw_pos_));
  std::size_t kept = copy_dropping(raw_pos_, take, block_.get(), kCarriageReturn, kCtrlZ, &saw_ctrl_z_);
  raw_pos_ += take;
  pos_ = block_.get();
  end_ = pos_ + kept;
  return true;
}

TextFileWriter::TextFileWriter(const std::string& name) {
  const platform::NewFile made = platform::create_run_file(name);
  file_ = made.file;
  open_ = made.creation != platform::Creation::kNotCreated;
  // Such a file is open but failed from the start: nothing is written to it and close reports
  // false.
  failed_ = made.creation == platform::Creation::kNotOwnerOnly;
  set_buffer(block_.get(), kBlockSize);
}

// The result of close is lost here, so a caller that must know whether the data was written calls
// close itself first.
TextFileWriter::~TextFileWriter() { close(); }

bool TextFileWriter::close() {
  if (!file_.is_open()) return !failed_;
  // The order matters: flush moves the last bytes through drain into the expanded buffer, and
  // write_out then sends them before the file is closed.
  flush();
  write_out();
  if (!platform::close_file(file_)) failed_ = true;
  return !failed_;
}

void TextFileWriter::drain(const unsigned char* data, std::size_t size) {
  if (failed_ || !file_.is_open()) return;
  // Less than kFileIoSize is pending on entry, and each drained byte can add two, so the buffer
  // needs space for both.
  expanded_size_ += expand_line_breaks(data, size, expanded_.get() + expanded_size_);
  if (expanded_size_ >= kFileIoSize) write_out();
}

void TextFileWriter::write_out() {
  if (!failed_ && expanded_size_ > 0 && !platform::write_all(file_, expanded_.get(), expanded_size_))
    failed_ = true;
  expanded_size_ = 0;
}

// Reads up to and including a line break, at most `max` bytes, and adds no terminator. With `max`
// 20, a line of 25 characters and its break comes as 20 and then 6 bytes; 0 means the input has
// ended.
std::size_t read_line(ByteSource& in, unsigned char* buf, std::size_t max) {
  std::size_t n = 0;
  while (n < max) {
    std::size_t avail = in.next_block();
    if (avail == 0) break;
    std::size_t look = std::min(avail, max - n);
    const void* brk = std::memchr(in.data(), '\n', look);
    std::size_t take = brk ? static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - in.data()) + 1 : look;
    std::memcpy(buf + n, in.data(), take);
    in.consume(take);
    n += take;
    if (brk) break;
  }
  return n;
}

#if defined(VELTRIX_WIDE)
bool wide_vectors() {
  // Tested once and kept. The wide functions may run only when this is true, since other
  // processors lack their instructions.
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  return wide;
}

namespace {

// copy_dropping 64 bytes at a time: the bytes to keep are squeezed
// together in the register. Leaves the last bytes (under 64) to the caller
// and moves `in` and `out` on; returns true at a `stop` byte.
VELTRIX_WIDE_TARGET bool copy_dropping_wide(const unsigned char*& in_ref, const unsigned char* end,
                                            unsigned char*& out_ref, unsigned char drop, unsigned char stop) {
  const __m512i drops = _mm512_set1_epi8(static_cast<char>(drop));
  const __m512i stops = _mm512_set1_epi8(static_cast<char>(stop));
  const unsigned char* in = in_ref;  // kept in registers
  unsigned char* out = out_ref;
  bool stopped = false;
  for (; end - in >= 64; in += 64) {
    const __m512i v = _mm512_loadu_si512(in);
    const __mmask64 dropped = _mm512_cmpeq_epi8_mask(v, drops);
    const __mmask64 stopping = _mm512_cmpeq_epi8_mask(v, stops) & ~dropped;
    __mmask64 keep = ~dropped;
    // Keeps only what lies below the first stop byte: a stop at bit 5 gives the mask 0x1F.
    if (stopping) keep &= (__mmask64{1} << __builtin_ctzll(stopping)) - 1;
    // The store covers 64 bytes though fewer may count. `out` is never further along than `in`, so
    // it stays within `size` bytes of output.
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, v));
    out += __builtin_popcountll(keep);
    if (stopping) {
      stopped = true;
      break;
    }
  }
  in_ref = in;
  out_ref = out;
  return stopped;
}

// expand_line_breaks 64 bytes at a time. The input moves on by whole
// vectors, so no load waits for the one before; each line break in them
// stores a CR and the rest of the vector one place further on.
VELTRIX_WIDE_TARGET void expand_line_breaks_wide(const unsigned char*& in_ref, const unsigned char* end,
                                                 unsigned char*& out_ref) {
  const __m512i breaks = _mm512_set1_epi8('\n');
  const unsigned char* in = in_ref;  // kept in registers
  unsigned char* out = out_ref;
  for (; end - in >= 64; in += 64) {
    const __m512i v = _mm512_loadu_si512(in);
    std::uint64_t marked = _mm512_cmpeq_epi8_mask(v, breaks);
    _mm512_storeu_si512(out, v);
    unsigned char* to = out;
    for (; marked != 0; marked &= marked - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctzll(marked));
      to[k] = kCarriageReturn;
      ++to;
      // With breaks at 0 and 5, the first pass shifts everything by one and the second shifts byte
      // 5 onward once more, so the vector grows to 66 bytes. The mask keeps the load inside this
      // vector, but the store is full width and can reach 63 bytes past the final end, which `out`
      // must have room for.
      _mm512_storeu_si512(to + k, _mm512_maskz_loadu_epi8(~std::uint64_t{0} >> k, in + k));
    }
    out = to + 64;
  }
  in_ref = in;
  out_ref = out;
}

}  // namespace
#endif

std::size_t copy_dropping(const unsigned char* in, std::size_t size, unsigned char* out,
                          unsigned char drop, unsigned char stop, bool* stopped) {
  const unsigned char* const out_begin = out;
  const unsigned char* const end = in + size;
  *stopped = false;
#if defined(VELTRIX_WIDE)
  if (wide_vectors() && copy_dropping_wide(in, end, out, drop, stop)) {
    *stopped = true;
    return static_cast<std::size_t>(out - out_begin);
  }
#endif
#if defined(__SSE2__)
  // Sixteen bytes at a time: a run without either byte is stored whole; at
  // the first of them, only the bytes before it count and the loop picks up
  // behind it.
  const __m128i drops = _mm_set1_epi8(static_cast<char>(drop));
  const __m128i stops = _mm_set1_epi8(static_cast<char>(stop));
  while (end - in >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    auto dropped = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, drops)));
    // A byte that is both drop and stop counts as dropped, as in the plain loop below.
    auto stopping = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, stops))) & ~dropped;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    unsigned mask = dropped | stopping;
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    // For "ab", a carriage return and more text, k is 2: two bytes count, `in` moves on by three,
    // and the next store overwrites the surplus.
    unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    if (stopping & (1u << k)) {
      *stopped = true;
      return static_cast<std::size_t>(out - out_begin);
    }
    in += k + 1;
  }
#endif
  for (; in != end; ++in) {
    if (*in == drop) continue;
    if (*in == stop) {
      *stopped = true;
      break;
    }
    *out++ = *in;
  }
  return static_cast<std::size_t>(out - out_begin);
}

std::size_t expand_line_breaks(const unsigned char* in, std::size_t size, unsigned char* out) {
  const unsigned char* const out_begin = out;
  const unsigned char* const end = in + size;
#if defined(VELTRIX_WIDE)
  if (wide_vectors()) expand_line_breaks_wide(in, end, out);
#endif
#if defined(__SSE2__)
  // As in copy_dropping: whole runs of sixteen, and at a line break the
  // bytes before it, CR LF, and on behind it.
  const __m128i breaks = _mm_set1_epi8('\n');
  while (end - in >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, breaks)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (mask == 0) {
      in += 16;
      out += 16;
      continue;
    }
    unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    out += k;
    *out++ = kCarriageReturn;
    *out++ = '\n';
    in += k + 1;
  }
#endif
  // Takes the tail too short for a vector, or the whole input where no vector form is built in.
  for (; in != end; ++in) {
    if (*in == '\n') *out++ = kCarriageReturn;
    *out++ = *in;
  }
  return static_cast<std::size_t>(out - out_begin);
}

}  // namespace veltrix
