#include "core/substitution.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace veltrix {

namespace {

constexpr bool outside_range(unsigned char c) {
  const auto v = static_cast<signed char>(c);
  return v < 0x22 || v > 0x7D;
}

// What one byte becomes: one or two bytes.
struct alignas(4) Coded {
  unsigned char size;
  unsigned char bytes[2];
};

std::array<Coded, 256> encoding_table(const Alphabet& alphabet, const PassKey& key) {
  const KeySlots slots = key_slots(key);
  auto escaped = [&](int slot) { return Coded{2, {kEscape, alphabet[static_cast<std::size_t>(slot)]}}; };
  std::array<Coded, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const auto ch = static_cast<unsigned char>(c);
    Coded& coded = table[static_cast<std::size_t>(c)];
    if (outside_range(ch)) {
      if (ch == '\t') coded = escaped(slots.tab);
      else if (ch == '\n') coded = escaped(slots.line_break);
      else if (ch == ' ') coded = escaped(kSpaceSlot);
      else coded = Coded{2, {kEscape, ch}};
    } else if (ch == '.') {
      coded = escaped(kFullStopSlot);
    } else if (ch == '/') {
      coded = escaped(kSlashSlot);
    } else if (ch == '\\') {
      coded = escaped(kBackslashSlot);
    } else {
      coded = Coded{1, {alphabet[static_cast<std::size_t>(base_position(ch))], 0}};
    }
  }
  return table;
}

// What follows an escape: the six slot codes give their plain characters,
// a byte outside the alphabet range stands for itself, and any other
// alphabet character is kept with its '!'.
std::array<Coded, 256> escape_table(const Alphabet& alphabet, const PassKey& key) {
  const KeySlots slots = key_slots(key);
  std::array<Coded, 256> table{};
  for (int v = 0; v < 256; ++v) {
    const auto ch = static_cast<unsigned char>(v);
    table[static_cast<std::size_t>(v)] = outside_range(ch) ? Coded{1, {ch, 0}} : Coded{2, {kEscape, ch}};
  }
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {
      {kBackslashSlot, '\\'}, {kSlashSlot, '/'},        {kFullStopSlot, '.'},
      {kSpaceSlot, ' '},      {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority) table[alphabet[static_cast<std::size_t>(slot)]] = Coded{1, {plain, 0}};
  return table;
}

// A character outside the working alphabet is found nowhere in it, and the
// position one past its end decodes to '~'.
std::array<unsigned char, 256> plain_table(const Alphabet& alphabet) {
  std::array<unsigned char, 256> table;
  table.fill(base_char(kAlphabetSize));
  for (int p = kAlphabetSize - 1; p >= 0; --p) table[alphabet[static_cast<std::size_t>(p)]] = base_char(p);
  return table;
}

void put_coded(ByteSink& out, const Coded& coded) {
  for (int i = 0; i < coded.size; ++i) out.put(coded.bytes[i]);
}

// Both bytes of a code are stored whatever its size; the second is
// overwritten by the next code when the size is 1.
inline unsigned char* store_coded(unsigned char* to, const Coded& coded) {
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

void encode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key) {
  const auto table = encoding_table(alphabet, key);
  for (std::size_t n; (n = in.next_block()) != 0;) {
    const unsigned char* from = in.data();
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      put_coded(out, table[*from]);
      in.consume(1);
      continue;
    }
    // Every byte gives at most two.
    const std::size_t chunk = std::min(n, out.room() / 2);
    for (const unsigned char* const end = from + chunk; from != end; ++from) to = store_coded(to, table[*from]);
    out.commit(to);
    in.consume(chunk);
  }
}

void decode(ByteSource& in, ByteSink& out, const Alphabet& alphabet, const PassKey& key, LoopForm form) {
  const auto escapes = escape_table(alphabet, key);
  const auto plain = plain_table(alphabet);
  // What a byte gives, by whether it follows an escape: after one, its
  // escape code; otherwise nothing for the escape character itself (its
  // pair is written with the next byte) and the plain character for any
  // other byte.
  std::array<Coded, 512> by_byte;
  for (std::size_t c = 0; c < 256; ++c) {
    by_byte[c] = c == kEscape ? Coded{0, {0, 0}} : Coded{1, {plain[c], 0}};
    by_byte[256 + c] = escapes[c];
  }
  bool escaped = false;  // the next byte follows an escape character
  for (std::size_t n; (n = in.next_block()) != 0;) {
    const unsigned char* from = in.data();
    unsigned char* to = out.reserve(2);
    if (!to) {  // a sink too small for a whole code
      const Coded& coded = by_byte[(escaped ? 256 : 0) + *from];
      escaped = !escaped && *from == kEscape;
      put_coded(out, coded);
      in.consume(1);
      continue;
    }
    // A byte gives at most two.
    const std::size_t chunk = std::min(n, out.room() / 2);
    const unsigned char* const end = from + chunk;
    for (; end - from >= 64; from += 64) {
      std::uint64_t followers = escape_followers(from, &escaped, form);
      for (int i = 0; i < 64; ++i, followers >>= 1)
        to = store_coded(to, by_byte[static_cast<std::size_t>(((followers & 1) << 8) | from[i])]);
    }
    for (; from != end; ++from) {
      to = store_coded(to, by_byte[(escaped ? 256 : 0) + *from]);
      escaped = !escaped && *from == kEscape;
    }
    out.commit(to);
    in.consume(chunk);
  }
  if (escaped) out.put(kEscape);  // a lone '!' at the very end stays itself
}

}  // namespace veltrix
