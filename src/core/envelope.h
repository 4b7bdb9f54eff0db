// The envelope: marker lines around the body of a pass and decoy
// characters at fixed positions in it. Unwrapping finds a scrambled text
// inside other text.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <veltrix/veltrix.h>

#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/stage.h"

namespace veltrix {

inline constexpr std::string_view kMarker = "-=Quorvanel ][=-";
inline constexpr std::string_view kMarkerLine = "-=Quorvanel ][=-\n";

// One row of the decoy table.
struct Decoy {
  int position;        // in the body, counting a line break once
  unsigned char base;  // the character a digit value is subtracted from
  int digit;           // 0..3: that digit of the pass key; -1: a random one
};

inline constexpr int kDecoyRows = 16;

// The rows of scrambling pass p start at 4 p; positions rise within a pass
// and fall at its end, so a pass never meets the next pass's rows. Every
// position lies inside the first body line. Part of the file format.
// clang-format off
inline constexpr std::array<Decoy, kDecoyRows> kDecoyTable = {{
    {3, 'k', 2},  {11, 'T', -1}, {24, 'q', 0},  {40, 'M', 3},   // pass 0
    {5, 'Z', 1},  {17, 'w', -1}, {29, 'e', 3},  {46, 'R', 0},   // pass 1
    {2, 'x', -1}, {9, 'H', 1},   {15, 'p', 2},  {22, 'D', -1},  // pass 2
    {30, 'u', 3}, {37, 'K', 0},  {43, 'g', -1}, {50, 'S', 2},
}};
// clang-format on

// The decoy of `row` under `key`; a random row draws one number.
unsigned char decoy_char(const Decoy& row, const PassKey& key, const Random& random);

// The opening-marker search reads this much at a time, so a marker after a
// prefix of exactly 20, 40, ... characters is still found.
inline constexpr std::size_t kMarkerSearchPiece = 20;

// Where the next decoy of a pass goes: the row, and the body position
// reached so far (counting a line break once).
struct DecoyCursor {
  int row;
  std::uint64_t position = 0;
};

// Whether the decoys of an envelope are the ones its pass key writes. Only
// the rows that carry a digit of the key say anything; the random rows can
// be any character.
class DecoyFit {
 public:
  explicit DecoyFit(const PassKey& key) : key_(key) {}

  void see(const Decoy& row, unsigned char decoy);
  // False once a decoy the key determines was not what the key writes.
  bool fits() const { return fits_; }

 private:
  const PassKey& key_;
  bool fits_ = true;
};

// Marker line, the body with the decoys of scrambling pass `pass` among
// it, marker line.
class EnvelopeWrapper final : public Stage {
 public:
  EnvelopeWrapper(const PassKey& key, int pass, const Random& random);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;

 private:
  void open(ByteSink& out);

  const PassKey& key_;
  const Random& random_;
  DecoyCursor cursor_;
  bool opened_ = false;
};

// A carried text read as the format wrote it: blanks and tabs (those two
// bytes only: a body may hold every other one) at the start and end of
// each line dropped, and the lines that are then empty left out. A text the
// format wrote holds none of those between its marker lines, so it reads
// the same.
class CarriedLines {
 public:
  // Hands the tidy bytes of [data, data + size) to take(bytes, size).
  template <typename Take>
  void feed(const unsigned char* data, std::size_t size, Take&& take);

 private:
  // Blanks after a line's text are held until the line shows whether more
  // text follows them; a longer run than this goes on as it stands, which
  // no text the format wrote has.
  static constexpr std::size_t kHeldBlanks = 256;
  unsigned char blanks_[kHeldBlanks]{};
  std::size_t held_ = 0;
  bool in_line_ = false;  // some text of the current line has gone on
};

// A carried text whose bytes from 0x80 up a mail program turned into UTF-8
// characters, read back as the bytes they were. The first line that holds
// such a byte decides: where it is longer than a body line can be, is valid
// UTF-8 and holds only characters that stand for one byte (U+0000 to U+00FF,
// and the 27 that Windows-1252 puts at 0x80 to 0x9F), no more than a body
// line holds, it and every line after it are read a character to a byte;
// otherwise the text is read as it stands. Every line before it is ASCII,
// which reads the same either way.
class CarriedCharset {
 public:
  template <typename Take>
  void feed(const unsigned char* data, std::size_t size, Take&& take);
  // The input has ended: a line still being judged is judged.
  template <typename Take>
  void finish(Take&& take) {
    if (reading_ == Reading::kJudging) judge(take);
    if (pending_size_ > 0) take(static_cast<const unsigned char*>(pending_), pending_size_);
    pending_size_ = 0;
  }

 private:
  enum class Reading { kLooking, kJudging, kAsItStands, kAByteACharacter };
  // A line this long, from its first byte above 0x7F on, is too long to
  // be a body line in either reading.
  static constexpr std::size_t kJudgedBytes = 4 * 64;

  template <typename Take>
  void judge(Take&& take);
  template <typename Take>
  void a_byte_a_character(const unsigned char* data, std::size_t size, Take&& take);

  Reading reading_ = Reading::kLooking;
  std::size_t line_bytes_ = 0;  // of the line being looked at, before the bytes judged
  unsigned char judged_[kJudgedBytes]{};
  std::size_t judged_size_ = 0;
  unsigned char pending_[4]{};  // a character cut by the end of a feed
  std::size_t pending_size_ = 0;
};

// The first byte from 0x80 up in [p, end), or end; eight bytes at a time.
inline const unsigned char* first_high_byte(const unsigned char* p, const unsigned char* end) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::uint64_t word = 0; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if (word & kHighBits) break;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

// The byte a UTF-8 character stands for, read from [data, data + size):
// how many bytes it takes (0 where it is no whole valid character) and the
// byte, -1 where the character stands for none.
struct OneByteCharacter {
  std::size_t length = 0;
  int byte = -1;
};
OneByteCharacter one_byte_character(const unsigned char* data, std::size_t size);

// Whether the body lines of a carried envelope are as the format writes
// them: every line 60 bytes long but the last, which is 1 to 60, up to the
// closing marker line. A mail program that changed a line (a '>' put before
// one that begins "From ", a character lost or added) leaves one that is
// not. The first kJudgedBodyBytes of a body say it: that much of a text
// shows whether it opens, however long it is, and a longer one costs no
// more to judge.
inline constexpr std::uint64_t kJudgedBodyBytes = 256 * 1024;

class BodyLineCheck {
 public:
  // The next bytes of the body, as the envelope is read.
  void see(const unsigned char* data, std::size_t size);
  // False once a line was seen that the format does not write.
  bool as_written() const { return as_written_; }
  // The closing marker line or the end of what is judged has come.
  bool judged() const { return closed_ || seen_ >= kJudgedBodyBytes; }

 private:
  void line_ended();

  static constexpr std::size_t kKeptStart = 17;  // as long as the longest closing marker line
  unsigned char start_[kKeptStart]{};
  std::size_t length_ = 0;    // of the line being read
  std::uint64_t seen_ = 0;    // body bytes judged so far
  bool short_ended_ = false;  // a shorter line has ended: only the closing marker line may follow
  bool closed_ = false;
  bool as_written_ = true;
};

// The search for an opening marker line: it reads each line in pieces of
// kMarkerSearchPiece bytes, and the marker line is a piece of its own (the
// marker and a line break), so it is found at the start of a line and
// after 20, 40, ... bytes of one: in a line 16 bytes longer than a
// multiple of 20 that ends in the marker. Lines are looked at whole, a
// line break at a time.
class OpeningMarkerSearch {
 public:
  // Looks through [data, data + size) and what came before: how many of
  // these bytes lead up to the end of the opening marker line's break, or
  // nullopt where none has come in them yet.
  std::optional<std::size_t> feed(const unsigned char* data, std::size_t size);

 private:
  static constexpr std::size_t kMarkerSize = kMarker.size();
  std::uint64_t line_length_ = 0;         // of the line being read, before these bytes
  unsigned char tail_[kMarkerSize] = {};  // its last bytes, as many as it has up to the marker's size
};

// Skips to the opening marker line and copies the rest of the input with
// the decoys of scrambling pass `pass` taken out, unread for the text. The
// outermost envelope, the one a mail carried, is read as CarriedLines
// reads it; its decoys are found in what that gives.
// Refuses the text (kMarkerMissing) when there is no opening marker line.
// `fit`, when given, sees each decoy; with `key`, the stripper checks them
// itself and its outcome tells whether they fit.
class DecoyStripper final : public Stage {
 public:
  DecoyStripper(int pass, DecoyFit* fit);
  DecoyStripper(int pass, const PassKey& key);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;
  StageOutcome outcome() const override;
  // The outermost envelope is the one a mail carries.
  StageKind kind() const override { return {.may_look_inside_mail = outermost_}; }
  bool seeking_start() const override { return !found_; }
  // The marker line has come and every decoy of the pass after it.
  bool start_judged() const override;
  // Whether the opening marker line has come.
  bool found_marker() const { return found_; }

 private:
  void strip(const unsigned char* data, std::size_t size, ByteSink& out);

  OpeningMarkerSearch search_;
  CarriedLines carried_;
  CarriedCharset charset_;
  DecoyCursor cursor_;
  BodyLineCheck lines_;
  std::optional<DecoyFit> own_fit_;
  DecoyFit* fit_;
  bool outermost_;
  bool found_ = false;
  bool finished_ = false;
};

// Copies whole pieces up to the closing marker line. When the input ends
// first, a short piece without a line break at the end is dropped and the
// outcome carries the caution. In the outermost envelope, which a mail
// carried, the marker with a no-break space for its blank closes it too.
class ClosingMarkerCut final : public Stage {
 public:
  explicit ClosingMarkerCut(bool outermost = false) : outermost_(outermost) {}
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;
  bool wants_input() const override { return !closed_; }
  StageOutcome outcome() const override { return {Error::kNone, !closed_}; }

 private:
  bool take(const unsigned char* piece, std::size_t size, ByteSink& out);

  LinePieces<kLinePiece> pieces_;
  bool outermost_;
  bool closed_ = false;
};

// The marker with a no-break space in place of its blank, as Latin-1 or
// Windows-1252 (A0) and as UTF-8 (C2 A0) write one.
inline constexpr std::string_view kMarkerWithNoBreakSpace = "-=Quorvanel\xA0][=-";
inline constexpr std::string_view kMarkerWithUtf8NoBreakSpace = "-=Quorvanel\xC2\xA0][=-";

template <typename Take>
void CarriedLines::feed(const unsigned char* data, std::size_t size, Take&& take) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (p != end) {
    // Whole lines with nothing to take off, as every line the format
    // writes is, go on together.
    if (!in_line_ && held_ == 0) {
      const unsigned char* const run = p;
      while (p != end && !blank(*p) && *p != '\n') {
        const auto* brk = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!brk || blank(brk[-1])) break;
        p = brk + 1;
      }
      if (p != run) take(run, static_cast<std::size_t>(p - run));
      if (p == end) return;
    }
    if (!in_line_) {
      while (p != end && blank(*p)) ++p;
      if (p == end) return;
      if (*p == '\n') {  // an empty line, or one of blanks only
        ++p;
        continue;
      }
    }
    const auto* brk = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    const unsigned char* const line_end = brk ? brk : end;
    const unsigned char* text_end = line_end;
    while (text_end != p && blank(text_end[-1])) --text_end;
    if (text_end != p) {
      if (held_ > 0) take(static_cast<const unsigned char*>(blanks_), held_);
      held_ = 0;
      take(p, static_cast<std::size_t>(text_end - p));
      in_line_ = true;
    }
    for (const unsigned char* b = text_end; b != line_end; ++b) {
      if (held_ == kHeldBlanks) {
        take(static_cast<const unsigned char*>(blanks_), held_);
        held_ = 0;
      }
      blanks_[held_++] = *b;
    }
    if (!brk) return;
    held_ = 0;
    in_line_ = false;
    take(brk, 1);
    p = brk + 1;
  }
}

template <typename Take>
void CarriedCharset::feed(const unsigned char* data, std::size_t size, Take&& take) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  while (p != end) {
    switch (reading_) {
      case Reading::kAsItStands: take(p, static_cast<std::size_t>(end - p)); return;
      case Reading::kAByteACharacter: a_byte_a_character(p, static_cast<std::size_t>(end - p), take); return;
      case Reading::kLooking: {
        const unsigned char* const high = first_high_byte(p, end);
        // The bytes of its line before it, back to the last line break.
        const unsigned char* line_start = high;
        while (line_start != p && line_start[-1] != '\n') --line_start;
        line_bytes_ = line_start == p ? line_bytes_ + static_cast<std::size_t>(high - p)
                                      : static_cast<std::size_t>(high - line_start);
        take(p, static_cast<std::size_t>(high - p));
        p = high;
        if (p != end) reading_ = Reading::kJudging;
        continue;
      }
      case Reading::kJudging: {
        const unsigned char* q = p;
        while (q != end && *q != '\n' && judged_size_ + static_cast<std::size_t>(q - p) < kJudgedBytes) ++q;
        std::memcpy(judged_ + judged_size_, p, static_cast<std::size_t>(q - p));
        judged_size_ += static_cast<std::size_t>(q - p);
        p = q;
        if (p == end) return;
        if (*p == '\n' && judged_size_ < kJudgedBytes) judged_[judged_size_++] = *p++;
        judge(take);
        continue;
      }
    }
  }
}

template <typename Take>
void CarriedCharset::judge(Take&& take) {
  constexpr std::size_t kLongestLine = 60;
  const bool whole = judged_size_ > 0 && judged_[judged_size_ - 1] == '\n';
  const std::size_t text = judged_size_ - (whole ? 1 : 0);
  bool converts = line_bytes_ + text > kLongestLine && judged_size_ < kJudgedBytes;
  std::size_t characters = line_bytes_;
  for (std::size_t at = 0; converts && at < text; ++characters) {
    const OneByteCharacter c = one_byte_character(judged_ + at, text - at);
    converts = c.length > 0 && c.byte >= 0;
    at += c.length;
  }
  converts = converts && characters <= kLongestLine;
  reading_ = converts ? Reading::kAByteACharacter : Reading::kAsItStands;
  const std::size_t size = judged_size_;
  judged_size_ = 0;
  if (converts) a_byte_a_character(judged_, size, take);
  else take(static_cast<const unsigned char*>(judged_), size);
}

template <typename Take>
void CarriedCharset::a_byte_a_character(const unsigned char* data, std::size_t size, Take&& take) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  // A character cut by the last feed goes on with continuation bytes; any
  // other byte shows it was none, and its bytes stand as they are.
  while (pending_size_ > 0 && p != end) {
    if ((*p & 0xC0) != 0x80) {
      take(static_cast<const unsigned char*>(pending_), pending_size_);
      pending_size_ = 0;
      break;
    }
    pending_[pending_size_++] = *p++;
    const OneByteCharacter c = one_byte_character(pending_, pending_size_);
    if (c.length == 0 && pending_size_ < sizeof pending_) continue;
    const auto byte = static_cast<unsigned char>(c.byte);
    if (c.length > 0 && c.byte >= 0) take(&byte, 1);
    else take(static_cast<const unsigned char*>(pending_), pending_size_);
    pending_size_ = 0;
  }
  while (p != end) {
    const unsigned char* q = p;
    while (q != end && *q < 0x80) ++q;
    if (q != p) take(p, static_cast<std::size_t>(q - p));
    p = q;
    if (p == end) return;
    const OneByteCharacter c = one_byte_character(p, static_cast<std::size_t>(end - p));
    if (c.length == 0 && static_cast<std::size_t>(end - p) < sizeof pending_) {
      // Perhaps a character the next feed completes.
      bool continuation = true;
      for (const unsigned char* b = p + 1; b != end; ++b) continuation = continuation && (*b & 0xC0) == 0x80;
      if (continuation && *p >= 0xC2) {
        std::memcpy(pending_, p, static_cast<std::size_t>(end - p));
        pending_size_ = static_cast<std::size_t>(end - p);
        return;
      }
    }
    if (c.length > 0 && c.byte >= 0) {
      const auto byte = static_cast<unsigned char>(c.byte);
      take(&byte, 1);
      p += c.length;
    } else {
      take(p, 1);  // no character that stands for a byte: as it stands
      ++p;
    }
  }
}

void wrap_in_envelope(ByteSource& in, ByteSink& out, const PassKey& key, int pass, const Random& random);
// False when there is no opening marker line; `fit`, when given, sees
// each decoy.
bool strip_decoys(ByteSource& in, ByteSink& out, int pass, DecoyFit* fit = nullptr);
// False when the input ended before a closing marker line.
bool cut_at_closing_marker(ByteSource& in, ByteSink& out);

}  // namespace veltrix
