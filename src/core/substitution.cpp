#include "core/substitution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace veltrix {

namespace {

// Taken as a signed byte, as the format has always taken it: every byte from
// 0x80 up is negative and so lies outside the alphabet's range.
constexpr bool outside_range(unsigned char c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x22 || v > 0x7D;
}

std::array<Code, 256> encoding_table(const Alphabet& alphabet, const PassKey& key) {
  const KeySlots slots = key_slots(key);
  auto escaped = [&](int slot) { return Code{2, {kEscape, alphabet[static_cast<std::size_t>(slot)]}}; };
  std::array<Code, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto ch = static_cast<unsigned char>(c);
    Code& coded = table[static_cast<std::size_t>(c)];
    if (outside_range(ch)) {
      if (ch == '\t') coded = escaped(slots.tab);
      else if (ch == '\n') coded = escaped(slots.line_break);
      else if (ch == ' ') coded = escaped(kSpaceSlot);
      else coded = Code{2, {kEscape, ch}};
    } else if (ch == '.') {
      coded = escaped(kFullStopSlot);
    } else if (ch == '/') {
      coded = escaped(kSlashSlot);
    } else if (ch == '\\') {
      coded = escaped(kBackslashSlot);
    } else {
      coded = Code{1, {alphabet[static_cast<std::size_t>(base_position(ch))], 0}};
    }
  }
  return table;
}

// What follows an escape: the six slot codes give their plain characters,
// a byte outside the alphabet range stands for itself, and any other
// alphabet character is kept with its '!'.
std::array<Code, 256> escape_table(const Alphabet& alphabet, const PassKey& key) {
  const KeySlots slots = key_slots(key);
  std::array<Code, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const auto ch = static_cast<unsigned char>(v);
    table[static_cast<std::size_t>(v)] = outside_range(ch) ? Code{1, {ch, 0}} : Code{2, {kEscape, ch}};
  }
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {
      {kBackslashSlot, '\\'}, {kSlashSlot, '/'},        {kFullStopSlot, '.'},
      {kSpaceSlot, ' '},      {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority) table[alphabet[static_cast<std::size_t>(slot)]] = Code{1, {plain, 0}};
  return table;
}

// A character outside the working alphabet is found nowhere in it, and the
// position one past its end decodes to '~'.
std::array<unsigned char, 256> plain_table(const Alphabet& alphabet) {
  std::array<unsigned char, 256> table{};
  table.fill(base_char(kAlphabetSize));
  for (int p = kAlphabetSize - 1; p >= 0; --p) table[alphabet[static_cast<std::size_t>(p)]] = base_char(p);
  return table;
}

void put_coded(ByteSink& out, const Code& coded) {
  for (int i = 0; i < coded.size; ++i) out.put(coded.bytes[i]);
}

// Both bytes of a code are stored whatever its size; the second is
// overwritten by the next code when the size is 1.
inline unsigned char* store_coded(unsigned char* to, const Code& coded) {
  std::memcpy(to, coded.bytes, 2);
  return to + coded.size;
}

// Which of the 64 bytes at `bytes` follow an escape character, one bit
// each; *escaped carries whether the first one does and comes back telling
// whether the byte after them does. In a run of escape characters every
// other one opens a pair, counted from the run's first byte that does not
// itself follow an escape: subtracting the run's openers from the odd bits
// flips the parity of runs that start on an odd byte.
std::uint64_t escape_followers(const unsigned char* bytes, bool* escaped, LoopForm form) {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t escapes = bits_equal_to(bytes, kEscape, form);
  const std::uint64_t carried = *escaped ? 1 : 0;
  const std::uint64_t openers_maybe = escapes & ~carried;
  const std::uint64_t codes = (((openers_maybe << 1) | kOddBits) - openers_maybe) ^ kOddBits;
  const std::uint64_t followers = codes ^ (escapes | carried);
  *escaped = ((codes & escapes) >> 63) != 0;
  return followers;
}

}  // namespace

KeySlots key_slots(const PassKey& key) {
  const int line_break = key.digits[1];
  const int tab = key.digits[2] == key.digits[1] ? key.digits[2] + 1 : key.digits[2];
  return {tab, line_break};
}

Encoder::Encoder(const Alphabet& alphabet, const PassKey& key) : codes_(encoding_table(alphabet, key)) {}

void Encoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      put_coded(out, codes_[*data]);
      ++data;
      --size;
      continue;
    }
    // Every byte gives at most two.
    const std::size_t chunk = std::min(size, out.room() / 2);
    for (const unsigned char* const end = data + chunk; data != end; ++data) to = store_coded(to, codes_[*data]);
    out.commit(to);
    size -= chunk;
  }
}

// What a byte gives, by whether it follows an escape: after one, its escape
// code; otherwise nothing for the escape character itself (its pair is
// written with the next byte) and the plain character for any other byte.
Decoder::Decoder(const Alphabet& alphabet, const PassKey& key, LoopForm form) : form_(form) {
  const auto escapes = escape_table(alphabet, key);
  const auto plain = plain_table(alphabet);
  for (std::size_t c = 0; c < 256; ++c) {
    codes_[c] = c == kEscape ? Code{0, {0, 0}} : Code{1, {plain[c], 0}};
    codes_[256 + c] = escapes[c];
  }
}

void Decoder::feed(const unsigned char* data, std::size_t size, ByteSink& out) {
  while (size > 0) {
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      const Code& coded = codes_[(escaped_ ? 256 : 0) + *data];
      escaped_ = !escaped_ && *data == kEscape;
      put_coded(out, coded);
      ++data;
      --size;
      continue;
    }
    // A byte gives at most two.
    const std::size_t chunk = std::min(size, out.room() / 2);
    const unsigned char* const end = data + chunk;
    for (; end - data >= 64; data += 64) {
      std::uint64_t followers = escape_followers(data, &escaped_, form_);
      for (int i = 0; i < 64; ++i, followers >>= 1)
        to = store_coded(to, codes_[static_cast<std::size_t>(((followers & 1) << 8) | data[i])]);
    }
    for (; data != end; ++data) {
      to = store_coded(to, codes_[(escaped_ ? 256 : 0) + *data]);
      escaped_ = !escaped_ && *data == kEscape;
    }
    out.commit(to);
    size -= chunk;
  }
}

// A lone '!' at the very end stays itself.
void Decoder::finish(ByteSink& out) {
  if (escaped_) out.put(kEscape);
  escaped_ = false;
}

void encode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key) {
  Encoder encoder(alphabet, key);
  run_stage(encoder, in, out);
}

void decode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form) {
  Decoder decoder(alphabet, key, form);
  run_stage(decoder, in, out);
}

}  // namespace veltrix
