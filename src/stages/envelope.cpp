#include "stages/envelope.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "driver/workfiles.h"

namespace veltrix {

namespace {

// The rows of pass i start at 4 i; positions rise within a pass and fall
// at its end, so a pass never meets the next pass's rows. Every position
// lies inside the first body line. Part of the file format.
constexpr Decoy kDecoys[kDecoyRows] = {
    {3, 'k', 2},  {11, 'T', -1}, {24, 'q', 0},  {40, 'M', 3},   // pass 0
    {5, 'Z', 1},  {17, 'w', -1}, {29, 'e', 3},  {46, 'R', 0},   // pass 1
    {2, 'x', -1}, {9, 'H', 1},   {15, 'p', 2},  {22, 'D', -1},  // pass 2
    {30, 'u', 3}, {37, 'K', 0},  {43, 'g', -1}, {50, 'S', 2},
};

// Opening-marker search reads this much at a time, so a marker after a
// prefix of exactly 20, 40, ... characters is still found.
constexpr std::size_t kMarkerSearchPiece = 20;
// The closing-marker search and the body copy go in pieces of this much.
constexpr std::size_t kClosingSearchPiece = 62;

RandomSource& random_source() {
  static RandomSource source = [] { return std::rand(); };
  return source;
}

bool is_marker_piece(const unsigned char* piece, std::size_t size, bool break_optional) {
  std::string_view got(reinterpret_cast<const char*>(piece), size);
  return got == kMarkerLine || (break_optional && got == kMarker);
}

// How many bytes from `position` on pass before the position of `row`
// (none past the table). A row whose position lies behind the counter is
// never met, and no later row either: then everything passes.
std::uint64_t bytes_before_row(const DecoyTable& sec, int row, std::uint64_t position) {
  constexpr std::uint64_t kEverything = ~std::uint64_t{0};
  if (row >= kDecoyRows || sec[row].position < 0) return kEverything;
  auto at = static_cast<std::uint64_t>(sec[row].position);
  return at >= position ? at - position : kEverything;
}

}  // namespace

void fill_decoy_table(DecoyTable& sec) {
  for (int row = 0; row < kDecoyRows; ++row) sec[row] = kDecoys[row];
}

void set_random_source(RandomSource random) { random_source() = std::move(random); }

unsigned char decoy_char(const Decoy& row, const char* code, short flag, const RandomSource& random) {
  int d;
  if (row.digit < 0) d = random() % 10;
  // Encode raised digit 2 in this pass: take the digit as it was derived.
  else if (row.digit == 2 && flag > 0) d = code[2] - 49;
  else d = code[row.digit] - 48;
  return static_cast<unsigned char>((static_cast<unsigned char>(row.base) - d) & 0x7F);
}

void encrypt_stream(ByteSource& in, ByteSink& out, const char* code, const DecoyTable& sec,
                    int lnum, short flag, const RandomSource& random) {
  int row = 4 * lnum;
  std::uint64_t position = 0;
  out.write(kMarkerLine);
  // A decoy goes in front of the body character at its row's position, so
  // only a row whose position a character reaches gets one.
  for (std::size_t n; (n = in.next_block()) != 0;) {
    std::uint64_t before = bytes_before_row(sec, row, position);
    if (before == 0) {
      out.put(decoy_char(sec[row], code, flag, random));
      ++position;
      ++row;
      out.put(*in.data());
      in.consume(1);
      ++position;
      continue;
    }
    std::size_t take = before < n ? static_cast<std::size_t>(before) : n;
    out.write(in.data(), take);
    in.consume(take);
    position += take;
  }
  out.write(kMarkerLine);
}

bool strip_decoys(ByteSource& in, ByteSink& out, const DecoyTable& sec, int lnum) {
  unsigned char piece[kMarkerSearchPiece];
  for (;;) {
    std::size_t size = read_line(in, piece, kMarkerSearchPiece);
    if (size == 0) return false;
    if (is_marker_piece(piece, size, false)) break;
  }
  int row = 8 - 4 * lnum;
  std::uint64_t position = 0;
  for (std::size_t n; (n = in.next_block()) != 0;) {
    std::uint64_t before = bytes_before_row(sec, row, position);
    if (before == 0) {  // the decoy: dropped
      in.consume(1);
      ++position;
      ++row;
      continue;
    }
    std::size_t take = before < n ? static_cast<std::size_t>(before) : n;
    out.write(in.data(), take);
    in.consume(take);
    position += take;
  }
  return true;
}

bool cut_at_closing_marker(ByteSource& in, ByteSink& out) {
  unsigned char carry[kClosingSearchPiece];
  bool closed = false;
  for_each_piece(in, kClosingSearchPiece, carry, [&](const unsigned char* piece, std::size_t size) {
    if (is_marker_piece(piece, size, true)) {
      closed = true;
      return false;
    }
    // Only the last piece of the input can be short without a line break.
    if (piece[size - 1] != '\n' && size < kClosingSearchPiece) return false;
    out.write(piece, size);
    return true;
  });
  return closed;
}

void Encrypt(const char* code, const char* file, const DecoyTable& sec, short lnum, short flag) {
  run_stage({.in = "ps3.scr",
             .out = std::string(file) + kScrExtension,
             .no_input = "\n\nERROR - Cannot open Encryption file - " + std::string(file) + "\n\n",
             .no_output = "\n\nERROR - Cannot open output file.\n\n",
             .cleanup = DeletionSet::kScrambleTemporaries},
            [&](ByteSource& in, ByteSink& out) {
              encrypt_stream(in, out, code, sec, lnum, flag, random_source());
            });
}

void Decrypt(const char* file, const DecoyTable& sec, short lnum) {
  const std::string in_name = std::string(file) + kScrExtension, mid_name = "psx.usr",
                    out_name = "ps0.usr";
  {
    TextFileReader in(in_name);
    if (!in.is_open()) fail({}, "\n\nERROR - Cannot open input file.\n\n");
    TextFileWriter mid(mid_name);
    if (!mid.is_open())
      fail({DeletionSet::kUnscrambleTemporaries}, "\n\nERROR - Cannot open Decryption file.\n\n");
    bool found = strip_decoys(in, mid, sec, lnum);
    if (!found && !in.failed()) {
      in.close();
      mid.close();
      fail({DeletionSet::kWorkFiles, DeletionSet::kUnscrambleTemporaries},
           "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n");
    }
    finish_stage(in, in_name, mid, mid_name);
  }
  TextFileReader mid(mid_name);
  if (!mid.is_open()) fail({}, "\n\nERROR - Cannot open input file.\n\n");
  TextFileWriter out(out_name);
  if (!out.is_open()) fail({}, "\n\nERROR - Cannot open output file.\n\n");
  bool closed = cut_at_closing_marker(mid, out);
  if (!closed && !mid.failed()) {
    std::fputs("\n\nCAUTION: End-of-file mark NOT found.\n\n", stdout);
    std::fflush(stdout);
  }
  finish_stage(mid, mid_name, out, out_name);
  delete_file(mid_name);
}

}  // namespace veltrix
