#include "core/envelope.h"

#include <cstdint>

namespace veltrix {

namespace {

// The opening-marker search reads this much at a time, so a marker after a
// prefix of exactly 20, 40, ... characters is still found.
constexpr std::size_t kMarkerSearchPiece = 20;
// The closing-marker search goes in pieces of this much.
constexpr std::size_t kClosingSearchPiece = 62;

constexpr int first_row_of(int pass) { return 4 * pass; }

bool is_marker_piece(const unsigned char* piece, std::size_t size, bool break_optional) {
  const std::string_view got(reinterpret_cast<const char*>(piece), size);
  return got == kMarkerLine || (break_optional && got == kMarker);
}

// How many bytes from `position` on pass before the position of `row`. A
// row whose position lies behind the counter is never met, and no later
// row either (a pass's rows end where the positions fall): then, as past
// the table's end, everything passes.
std::uint64_t bytes_before_row(int row, std::uint64_t position) {
  constexpr std::uint64_t kEverything = ~std::uint64_t{0};
  if (row >= kDecoyRows) return kEverything;
  const auto at = static_cast<std::uint64_t>(kDecoyTable[static_cast<std::size_t>(row)].position);
  return at >= position ? at - position : kEverything;
}

// Copies the body bytes in the source's block that come before the next
// decoy (all of them past the last one) and counts them.
void copy_up_to_row(ByteSource& in, ByteSink& out, std::size_t available, int row, std::uint64_t& position) {
  const std::uint64_t before = bytes_before_row(row, position);
  const std::size_t take = before < available ? static_cast<std::size_t>(before) : available;
  out.write(in.data(), take);
  in.consume(take);
  position += take;
}

bool at_row(int row, std::uint64_t position) { return bytes_before_row(row, position) == 0; }

}  // namespace

unsigned char decoy_char(const Decoy& row, const PassKey& key, const Random& random) {
  const int d = row.digit < 0 ? (random() % 10 + 10) % 10 : key.digit(row.digit);
  return static_cast<unsigned char>((row.base - d) & 0x7F);
}

void wrap_in_envelope(ByteSource& in, ByteSink& out, const PassKey& key, int pass, const Random& random) {
  int row = first_row_of(pass);
  std::uint64_t position = 0;
  out.write(kMarkerLine);
  // A decoy goes in front of the body character at its row's position, so
  // only a row whose position a character reaches gets one.
  for (std::size_t n; (n = in.next_block()) != 0;) {
    if (!at_row(row, position)) {
      copy_up_to_row(in, out, n, row, position);
      continue;
    }
    out.put(decoy_char(kDecoyTable[static_cast<std::size_t>(row)], key, random));
    out.put(*in.data());
    in.consume(1);
    position += 2;
    ++row;
  }
  out.write(kMarkerLine);
}

void DecoyFit::see(const Decoy& row, unsigned char decoy) {
  if (row.digit < 0) return;
  if (decoy != decoy_char(row, key_, [] { return 0; })) fits_ = false;
}

bool strip_decoys(ByteSource& in, ByteSink& out, int pass, DecoyFit* fit) {
  unsigned char piece[kMarkerSearchPiece];
  for (;;) {
    const std::size_t size = read_line(in, piece, kMarkerSearchPiece);
    if (size == 0) return false;
    if (is_marker_piece(piece, size, false)) break;
  }
  int row = first_row_of(pass);
  std::uint64_t position = 0;
  for (std::size_t n; (n = in.next_block()) != 0;) {
    if (!at_row(row, position)) {
      copy_up_to_row(in, out, n, row, position);
      continue;
    }
    if (fit) fit->see(kDecoyTable[static_cast<std::size_t>(row)], *in.data());
    in.consume(1);  // the decoy: dropped
    ++position;
    ++row;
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

}  // namespace veltrix
