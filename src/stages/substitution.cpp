#include "stages/substitution.h"

#include <array>

#include "driver/workfiles.h"

namespace veltrix {

namespace {

constexpr bool outside_range(unsigned char c) {
  auto v = static_cast<signed char>(c);
  return v < 0x22 || v > 0x7D;
}

struct Slots {
  int tab, line_break;
};

Slots slots_of(const char* code) {
  return {static_cast<unsigned char>(code[2]), static_cast<unsigned char>(code[1])};
}

// What one plain byte becomes: one or two bytes.
struct Coded {
  unsigned char size;
  unsigned char bytes[2];
};

std::array<Coded, 256> encoding_table(const Alphabet& alpha, const char* code) {
  Slots slots = slots_of(code);
  auto escaped = [&](int slot) { return Coded{2, {kEscape, static_cast<unsigned char>(alpha[slot])}}; };
  std::array<Coded, 256> table{};
  for (int c = 0; c < 256; ++c) {
    auto ch = static_cast<unsigned char>(c);
    if (outside_range(ch)) {
      if (ch == '\t') table[c] = escaped(slots.tab);
      else if (ch == '\n') table[c] = escaped(slots.line_break);
      else if (ch == ' ') table[c] = escaped(kSpaceSlot);
      else table[c] = Coded{2, {kEscape, ch}};
    } else if (ch == '.') {
      table[c] = escaped(kFullStopSlot);
    } else if (ch == '/') {
      table[c] = escaped(kSlashSlot);
    } else if (ch == '\\') {
      table[c] = escaped(kBackslashSlot);
    } else {
      table[c] = Coded{1, {static_cast<unsigned char>(alpha[base_position(ch)]), 0}};
    }
  }
  return table;
}

// What follows an escape: the six slot codes give their plain characters,
// a byte outside the alphabet range stands for itself, and any other
// alphabet character is kept with its '!'.
std::array<Coded, 256> escape_table(const Alphabet& alpha, const char* code) {
  Slots slots = slots_of(code);
  std::array<Coded, 256> table{};
  for (int v = 0; v < 256; ++v) {
    auto ch = static_cast<unsigned char>(v);
    table[v] = outside_range(ch) ? Coded{1, {ch, 0}} : Coded{2, {kEscape, ch}};
  }
  // Lowest priority first, so the earlier rules win where codes coincide.
  const std::pair<int, unsigned char> by_priority[] = {
      {kBackslashSlot, '\\'}, {kSlashSlot, '/'},        {kFullStopSlot, '.'},
      {kSpaceSlot, ' '},      {slots.line_break, '\n'}, {slots.tab, '\t'}};
  for (auto [slot, plain] : by_priority)
    table[static_cast<unsigned char>(alpha[slot])] = Coded{1, {plain, 0}};
  return table;
}

// A character outside the working alphabet is found nowhere in it, and the
// position one past its end decodes to '~'.
std::array<unsigned char, 256> plain_table(const Alphabet& alpha) {
  std::array<unsigned char, 256> table;
  table.fill(static_cast<unsigned char>(base_char(kAlphabetSize)));
  for (int p = kAlphabetSize - 1; p >= 0; --p)
    table[static_cast<unsigned char>(alpha[p])] = static_cast<unsigned char>(base_char(p));
  return table;
}

void put_coded(ByteSink& out, const Coded& coded) {
  out.put(coded.bytes[0]);
  if (coded.size == 2) out.put(coded.bytes[1]);
}

}  // namespace

bool raise_digit2(char* code) {
  if (code[1] != code[2]) return false;
  code[2] = static_cast<char>(code[2] + 1);
  return true;
}

void encode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code) {
  const auto table = encoding_table(alpha, code);
  for (int c; (c = in.get()) != kEnd;) put_coded(out, table[c]);
}

void decode_stream(ByteSource& in, ByteSink& out, const Alphabet& alpha, const char* code) {
  const auto escapes = escape_table(alpha, code);
  const auto plain = plain_table(alpha);
  for (int c; (c = in.get()) != kEnd;) {
    if (c != kEscape) {
      out.put(plain[c]);
      continue;
    }
    int v = in.get();
    if (v == kEnd) {
      out.put(kEscape);  // a lone '!' at the very end stays itself
      break;
    }
    put_coded(out, escapes[v]);
  }
}

void Encode(char* code, const char* file, short* flag) {
  if (raise_digit2(code)) *flag = 1;
  run_stage({.in = file,
             .out = "ps1.scr",
             .no_input = "\n\nERROR - Cannot open input file.\n\n",
             .no_output = "\n\nERROR - Cannot open encoding file.\n\n",
             .cleanup = std::nullopt,
             .delete_input = false},  // the work file stays for the driver
            [code](ByteSource& in, ByteSink& out) { encode_stream(in, out, list, code); });
}

void Decode(char* code, const char* file) {
  raise_digit2(code);
  run_stage({.in = "ps2.usr",
             .out = file,
             .no_input = "\n\nERROR - Cannot open input file.\n\n",
             .no_output = "\n\nERROR - Cannot open output file.\n\n",
             .cleanup = DeletionSet::kUnscrambleTemporaries},
            [code](ByteSource& in, ByteSink& out) { decode_stream(in, out, list, code); });
}

}  // namespace veltrix
