// Substitution coding: every alphabet character through the working
// alphabet, everything else as '!' and a code or the byte itself.
#pragma once

#include <array>

#include "core/alphabet.h"
#include "core/byte_loops.h"
#include "core/byte_stream.h"
#include "core/pass_keys.h"
#include "core/stage.h"

namespace veltrix {

inline constexpr unsigned char kEscape = '!';

// Fixed escape slots: positions in the working alphabet whose characters
// code these plain characters after '!'. Part of the file format.
inline constexpr int kSpaceSlot = 7;
inline constexpr int kFullStopSlot = 21;
inline constexpr int kSlashSlot = 66;
inline constexpr int kBackslashSlot = 80;

// The two slots a pass key picks: the character codes of its digits 1
// (line break) and 2 (tab), 48 to 58. Equal digits would code both alike,
// so the tab then takes the slot one above ('9' gives 58).
struct KeySlots {
  int tab, line_break;
};
KeySlots key_slots(const PassKey& key);

// What one byte becomes: one or two bytes.
struct alignas(4) Code {
  unsigned char size;
  unsigned char bytes[2];
};

// The bytes below 0x80, looked up 64 at a time by the AVX-512 form.
using HalfTable = std::array<unsigned char, 128>;

// The same table as the AVX2 form looks it up, 32 bytes at a time with
// 16-byte lookups: eight rows of 16 entries, each the exclusive or of its
// part of the table and the part before, and each twice over (one for
// each half of a 32-byte vector). A byte's lookups through the rows it
// reaches (the first, and one more for every 16 it lies above 0) cancel to
// its entry. Where the first rows hold one value throughout, they are left
// out and every entry is kept flipped by that value.
using CascadeTable = std::array<unsigned char, 8 * 32>;

// The substituted stream: no line break, tab, space, '.', '/' or
// backslash in it, every other byte outside the alphabet behind a '!'.
class Encoder final : public Stage {
 public:
  Encoder(const Alphabet& alphabet, const PassKey& key, LoopForm form = kFastestLoops);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& /*out*/) override {}
  // What each byte becomes.
  const std::array<Code, 256>& codes() const { return codes_; }

 private:
  std::array<Code, 256> codes_;
  // The codes of the bytes below 0x80 split in two: the first byte, and the
  // second (0 where there is none). Every byte from 0x80 up is '!' and itself.
  HalfTable first_bytes_{};
  HalfTable second_bytes_{};
  // Filled for the AVX2 form only, and read by nothing else: a short text
  // would pay for clearing them at every pass.
  alignas(32) CascadeTable first_rows_;  // from the third row on, flipped by '!'
  // The rows with slots as they stand: each code's second byte flipped by
  // the byte itself.
  alignas(32) CascadeTable slot_rows_;
  LoopForm level_;  // the form that runs
};

// The inverse of the Encoder; see decode() for other input.
class Decoder final : public Stage {
 public:
  Decoder(const Alphabet& alphabet, const PassKey& key, LoopForm form = kFastestLoops);
  void feed(const unsigned char* data, std::size_t size, ByteSink& out) override;
  void finish(ByteSink& out) override;

 private:
  // By byte, then again for a byte that follows an escape character.
  std::array<Code, 512> codes_{};
  // The same for the bytes below 0x80 alone, by byte, and by byte or 0x80
  // for one that follows an escape character.
  std::array<Code, 256> low_codes_;
  // The same for the bytes below 0x80 as single bytes: the plain character,
  // and what follows an escape, 0x80 where that keeps its '!' (two bytes).
  HalfTable plain_bytes_{};
  HalfTable escaped_bytes_{};
  alignas(32) CascadeTable plain_rows_;  // filled for the AVX2 form only, as the Encoder's
  alignas(32) CascadeTable escaped_rows_;
  LoopForm form_;
  LoopForm level_;        // the form that runs
  bool escaped_ = false;  // the next byte follows an escape character
};

// The substituted stream of `in`: no line break, tab, space, '.', '/' or
// backslash in it, every other byte outside the alphabet behind a '!'.
void encode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form = kFastestLoops);

// The inverse for what encode writes. Other input is decoded without loss
// where it can be: a '!' before an alphabet character that is no code stays
// with it, a byte outside the alphabet that follows no '!' gives '~', a lone
// '!' at the very end stays itself.
void decode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form = kFastestLoops);

}  // namespace veltrix
