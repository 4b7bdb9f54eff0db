/*
 * Puts a pass's text into an envelope and takes it out again. Wrapping writes a marker line, the
 * body with a decoy character in front of the body character at each table position it reaches,
 * and a second marker line. Unwrapping discards everything up to the opening marker line, then
 * drops the characters at the same positions; the closing marker line is left in that output, and
 * a separate stage ends the text there. Both directions walk the table with a DecoyCursor, whose
 * position counts the bytes after the opening marker line, decoys included, so the two counts must
 * advance alike.
 */
#include "core/envelope.h"

#include <algorithm>
#include <cstdint>

#include "core/line_assembly.h"

namespace veltrix {

namespace {

// Each pass starts four rows after the one before: pass 2 starts at row 8. The cursor has no end
// row of its own; it stops meeting rows once the next position lies behind it.
constexpr int first_row_of(int pass) { return 4 * pass; }

// No decoy row lies ahead.
constexpr std::uint64_t kEverything = ~std::uint64_t{0};

bool is_marker_piece(const unsigned char* piece, std::size_t size, bool break_optional) {
  const std::string_view got(reinterpret_cast<const char*>(piece), size);
  return got == kMarkerLine || (break_optional && got == kMarker);
}

// The closing marker line of an envelope a mail carried: the marker, or it
// with a no-break space for its blank, with or without its line break.
bool is_carried_marker_piece(const unsigned char* piece, std::size_t size) {
  std::string_view got(reinterpret_cast<const char*>(piece), size);
  if (!got.empty() && got.back() == '\n') got.remove_suffix(1);
  return got == kMarker || got == kMarkerWithNoBreakSpace || got == kMarkerWithUtf8NoBreakSpace;
}

// How many bytes from `position` on pass before the position of `row`. A
// row whose position lies behind the counter is never met, and no later
// row either (a pass's rows end where the positions fall): then, as past
// the table's end, everything passes.
std::uint64_t bytes_before_row(int row, std::uint64_t position) {
  if (row >= kDecoyRows) return kEverything;
  const auto at = static_cast<std::uint64_t>(kDecoyTable[static_cast<std::size_t>(row)].position);
  // At position 10, a row at 14 lets 4 bytes pass, a row at 10 lets none pass and so is due now,
  // and a row at 7 is never met.
  return at >= position ? at - position : kEverything;
}

// Copies the body bytes of [data, data + size) that come before the next
// decoy (all of them past the last one), counts them as passed, and moves
// past them.
void copy_up_to_row(DecoyCursor& cursor, const unsigned char*& data, std::size_t& size, ByteSink& out) {
  const std::uint64_t before = bytes_before_row(cursor.row, cursor.position);
  const std::size_t take = before < size ? static_cast<std::size_t>(before) : size;
  out.write(data, take);
  cursor.position += take;
  data += take;
  size -= take;
}

bool at_row(const DecoyCursor& cursor) { return bytes_before_row(cursor.row, cursor.position) == 0; }

}  // namespace

// The remainder is taken twice because random() may be negative: -3 gives -3, then 7, so d stays
// within 0 to 9. The mask keeps the result in seven bits.
unsigned char decoy_char(const Decoy& row, const PassKey& key, const Random& random) {
  const int d = row.digit < 0 ? (random() % 10 + 10) % 10 : key.digit(row.digit);
  return static_cast<unsigned char>((row.base - d) & 0x7F);
}

EnvelopeWrapper::EnvelopeWrapper(const PassKey& key, int pass, const Random& random)
    : key_(key), random_(random), cursor_{first_row_of(pass)} {}

// Both feed() and finish() call this, so an empty body still gets its opening marker line, and a
// longer one gets it just once.
void EnvelopeWrapper::open(ByteSink& out) {
  if (opened_) return;
  opened_ = true;
  out.write(kMarkerLine);
}

// A decoy goes in front of the body character at its row's position, so
// only a row whose position a character reaches gets one.
void EnvelopeWrapper::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  open(out);
  while (size > 0) {
    if (!at_row(cursor_)) {
      copy_up_to_row(cursor_, data, size, out);
      continue;
    }
    out.put(decoy_char(kDecoyTable[static_cast<std::size_t>(cursor_.row)], key_, random_));
    out.put(*data);
    ++data;
    --size;
    // Two bytes went out, the decoy and the body character. With a row at 5 the counter goes from
    // 5 to 7; strip() steps to 6 for the decoy and reaches 7 by copying the character.
    cursor_.position += 2;
    ++cursor_.row;
  }
}

void EnvelopeWrapper::finish(ByteSink& out) {
  open(out);
  out.write(kMarkerLine);
}

void DecoyFit::see(const Decoy& row, unsigned char decoy) {
  if (row.digit < 0) return;
  if (decoy != decoy_char(row, key_, [] { return 0; })) fits_ = false;
}

DecoyStripper::DecoyStripper(int pass, DecoyFit* fit)
    : cursor_{first_row_of(pass)}, fit_(fit), outermost_(pass == kPasses - 1) {}

// Here fit_ points into this object's own own_fit_, so the stripper must stay where it was built.
// Only this form reports a misfit through outcome(); with the other, the caller looks at the
// DecoyFit it passed.
DecoyStripper::DecoyStripper(int pass, const PassKey& key)
    : cursor_{first_row_of(pass)}, own_fit_(std::in_place, key), fit_(&*own_fit_), outermost_(pass == kPasses - 1) {}

// Gives the number of bytes of this block up to and including the marker line's break, so the body
// starts at that offset; nothing while no marker line has ended. A line may be spread over many
// blocks: its length and last bytes are carried between calls.
std::optional<std::size_t> OpeningMarkerSearch::feed(const unsigned char* data, std::size_t size) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  while (p != end) {
    const auto* brk = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const unsigned char* const line_end = brk ? brk : end;
    const auto here = static_cast<std::size_t>(line_end - p);
    const std::uint64_t length = line_length_ + here;
    if (!brk) {
      // Keep the line's last bytes for a line break in the next bytes.
      if (here >= kMarkerSize) {
        std::memcpy(tail_, line_end - kMarkerSize, kMarkerSize);
      } else {
        // Shifts the older bytes left and appends the new ones, so tail_ ends with the newest
        // byte. Bytes of an earlier line may remain in front, but they are compared only if this
        // line is at least kMarkerSize long, and by then they have been pushed out.
        std::memmove(tail_, tail_ + here, kMarkerSize - here);
        std::memcpy(tail_ + kMarkerSize - here, p, here);
      }
      line_length_ = length;
      return std::nullopt;
    }
    // The remainder makes a long line count as pieces of kMarkerSearchPiece bytes: the marker is
    // accepted as a whole line, or as the last piece after one or more full ones, but not at
    // another offset.
    if (length % kMarkerSearchPiece == kMarkerSize) {
      unsigned char last[kMarkerSize];
      if (here >= kMarkerSize) {
        std::memcpy(last, line_end - kMarkerSize, kMarkerSize);
      } else {
        std::memcpy(last, tail_ + here, kMarkerSize - here);
        std::memcpy(last + kMarkerSize - here, p, here);
      }
      if (std::memcmp(last, kMarker.data(), kMarkerSize) == 0) return static_cast<std::size_t>(brk + 1 - data);
    }
    line_length_ = 0;
    p = brk + 1;
  }
  return std::nullopt;
}

void DecoyStripper::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  if (!found_) {
    const std::optional<std::size_t> used = search_.feed(data, size);
    if (!used) return;
    found_ = true;
    data += *used;
    size -= *used;
  }
  if (!outermost_) {
    strip(data, size, out);
    return;
  }
  // The order matters: decoy positions hold for the bytes as they were written, so the mail's
  // changes and the character set are undone before strip() counts. The line check sees the bytes
  // with the decoys still in, since those were part of the lines.
  carried_.feed(data, size, [&](const unsigned char* tidy, std::size_t n) {
    charset_.feed(tidy, n, [&](const unsigned char* bytes, std::size_t m) {
      lines_.see(bytes, m);
      strip(bytes, m, out);
    });
  });
}

void DecoyStripper::finish(ByteSink& out) {
  finished_ = true;
  if (outermost_)
    charset_.finish([&](const unsigned char* bytes, std::size_t n) {
      lines_.see(bytes, n);
      strip(bytes, n, out);
    });
}

// Without an opening marker line this stays false even after finish(). Once it is found, the end
// of the input settles the matter for a text too short to reach every row.
bool DecoyStripper::start_judged() const {
  if (!found_) return false;
  if (finished_) return true;
  return bytes_before_row(cursor_.row, cursor_.position) == kEverything && (!outermost_ || lines_.judged());
}

void BodyLineCheck::see(const unsigned char* data, std::size_t size) {
  if (judged()) return;
  // Only the first kJudgedBodyBytes of the body count, however the blocks fall; the rest of a
  // block that crosses the limit is ignored. A line still open at the limit is not judged.
  const auto judging = static_cast<std::size_t>(std::min<std::uint64_t>(size, kJudgedBodyBytes - seen_));
  seen_ += judging;
  const unsigned char* p = data;
  const unsigned char* const end = data + judging;
  while (p != end && !closed_) {
    const auto* brk = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const unsigned char* const line_end = brk ? brk : end;
    const auto n = static_cast<std::size_t>(line_end - p);
    if (length_ < kKeptStart) std::memcpy(start_ + length_, p, std::min(n, kKeptStart - length_));
    length_ += n;
    if (!brk) return;
    line_ended();
    p = brk + 1;
  }
}

// Every body line must be exactly kLineLength long, except the last, which may be shorter. A short
// line is therefore held against the text only when another line follows it. The closing marker is
// tested first, as it would otherwise be that following line.
void BodyLineCheck::line_ended() {
  const std::size_t length = length_;
  length_ = 0;
  // start_ holds no more than kKeptStart bytes of the line, so a longer one cannot be compared
  // whole.
  if (length <= kKeptStart && is_carried_marker_piece(start_, length)) {
    closed_ = true;
    return;
  }
  if (short_ended_ || length > static_cast<std::size_t>(kLineLength)) as_written_ = false;
  if (length < static_cast<std::size_t>(kLineLength)) short_ended_ = true;
}

// Reads one UTF-8 character and finds the single byte that stands for it. E2 82 AC gives 0x20AC,
// the table's first entry, so length 3 and byte 0x80; C3 A9 gives 0xE9 directly. A well-formed
// character without such a byte keeps its length and gets -1, while malformed and cut-off input
// both give the empty result.
OneByteCharacter one_byte_character(const unsigned char* data, std::size_t size) {
  // The characters Windows-1252 puts at 0x80 to 0x9F; 0 where it has none.
  static constexpr char32_t kWindows1252High[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
  };
  if (size == 0) return {};
  const unsigned char lead = data[0];
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t c = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else {
    return {};  // four-byte characters stand for no byte either
  }
  if (size < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((data[i] & 0xC0) != 0x80) return {};
    c = (c << 6) | (data[i] & 0x3F);
  }
  // Rejects three-byte forms of characters that fit in two, and surrogates.
  if (length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) return {};
  if (c <= 0xFF) return {length, static_cast<int>(c)};
  // c is above 0xFF here, so the table's 0 entries never match.
  for (std::size_t i = 0; i < std::size(kWindows1252High); ++i)
    if (kWindows1252High[i] == c) return {length, static_cast<int>(0x80 + i)};
  return {length, -1};
}

void DecoyStripper::strip(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
    if (!at_row(cursor_)) {
      copy_up_to_row(cursor_, data, size, out);
      continue;
    }
    // The check has to see the decoy before it is dropped, while the cursor is still on its row.
    if (fit_) fit_->see(kDecoyTable[static_cast<std::size_t>(cursor_.row)], *data);
    ++data;  // the decoy: dropped
    --size;
    ++cursor_.position;
    ++cursor_.row;
  }
}

StageOutcome DecoyStripper::outcome() const {
  const bool misfit = own_fit_ && !own_fit_->fits();
  // A missing marker is reported only after finish(), since until then it may still come.
  return {finished_ && !found_ ? Error::kMarkerMissing : Error::kNone, false, misfit, !lines_.as_written()};
}

bool ClosingMarkerCut::take(const unsigned char* piece, std::size_t size, ByteSink& out) {
  if (outermost_ ? is_carried_marker_piece(piece, size) : is_marker_piece(piece, size, true)) {
    closed_ = true;
    return false;
  }
  // Only the last piece of the input can be short without a line break.
  if (piece[size - 1] != '\n' && size < kLinePiece) return false;
  out.write(piece, size);
  return true;
}

void ClosingMarkerCut::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  // Everything after the closing marker is ignored, such as text a mail adds below it.
  if (closed_) return;
  pieces_.feed(data, size, [&](const unsigned char* piece, std::size_t n) { return take(piece, n, out); });
}

void ClosingMarkerCut::finish(ByteSink& out) {
  if (closed_) return;
  pieces_.finish([&](const unsigned char* piece, std::size_t n) { return take(piece, n, out); });
}

void wrap_in_envelope(ByteSource& in, ByteSink& out, const PassKey& key, int pass, const Random& random) {
  EnvelopeWrapper wrapper(key, pass, random);
  run_stage(wrapper, in, out);
}

// False means no opening marker line was found, in which case nothing was written to `out`.
bool strip_decoys(ByteSource& in, ByteSink& out, int pass, DecoyFit* fit) {
  DecoyStripper stripper(pass, fit);
  run_stage(stripper, in, out);
  return stripper.found_marker();
}

bool cut_at_closing_marker(ByteSource& in, ByteSink& out) {
  ClosingMarkerCut cut;
  run_stage(cut, in, out);
  return !cut.outcome().closing_marker_missing;
}

}  // namespace veltrix
