// The program's three passes in memory, for the fuzz targets and the format
// vectors: the same stage functions the program runs over its work files,
// on a local working alphabet.
//
// Between two stages the program writes a file in text mode and the next
// stage reads it back in text mode; as_read() and as_written() stand for
// those two halves, so a text takes the very path it takes on disk.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "check/ptrnchk.h"
#include "driver/command_line.h"
#include "stages/alphabet.h"
#include "stages/assembly.h"
#include "stages/envelope.h"
#include "stages/substitution.h"
#include "stages/textfile.h"
#include "stages/transposition.h"

namespace veltrix::memory {

inline constexpr int kPasses = 3;

// What a stage reads of a file that holds `bytes`: carriage returns
// dropped, a Ctrl-Z ends it. (Whole runs are copied at a time: the fuzz
// build instruments every comparison, and a byte loop would dominate.)
inline std::string as_read(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t cr = std::min(bytes.find('\r', at), bytes.size());
    text.append(bytes.substr(at, cr - at));
    at = cr + 1;
  }
  return text;
}

// What a file holds after a stage wrote `bytes` to it.
inline std::string as_written(std::string_view bytes) {
  std::string file;
  file.reserve(bytes.size() + bytes.size() / 16);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      file.append(bytes.substr(at));
      break;
    }
    file.append(bytes.substr(at, lf - at)).append("\r\n");
    at = lf + 1;
  }
  return file;
}

// How a stage meets its input and output: the source's blocks and the
// sink's buffer, in bytes; 0 for the whole input in one block and the
// ordinary string sink. The program's files come in blocks of up to 64 KiB,
// so only a long file meets a boundary there; small blocks bring every
// boundary case (an escape, a line piece, a CR LF cut in two) to any text.
struct Blocks {
  std::size_t source = 0, sink = 0;
};
inline constexpr Blocks kBlockings[] = {{0, 0},  {1, 1},   {2, 3},    {3, 2},   {7, 5},
                                        {63, 64}, {64, 63}, {65, 130}, {127, 1}, {4096, 4097}};
inline constexpr std::size_t kBlockingCount = sizeof kBlockings / sizeof kBlockings[0];

template <class Stage>
std::string apply_stage(std::string_view input, Blocks blocks, Stage&& stage) {
  MemorySource in(input, blocks.source);
  StringSink out(blocks.sink == 0 ? kStringSinkBuffer : blocks.sink);
  stage(in, out);
  return out.str();
}

// One stage from a file's content to the content of the file it writes.
template <class Stage>
std::string through(std::string_view file, Blocks blocks, Stage&& stage) {
  return as_written(apply_stage(as_read(file), blocks, stage));
}

// Eight ASCII digits.
inline bool is_password(std::string_view password) {
  if (password.size() != 8) return false;
  for (char c : password)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Scrambled {
  Suitability verdict = Suitability::kAccepted;
  std::string file;  // the scrambled file's bytes, empty when refused
  // Length of the substituted stream of each scrambling pass.
  std::array<std::size_t, kPasses> streams{};
};

// `plain` is the content of the user's file; `password` holds eight digits.
// `check` false skips the suitability check, to make files the program
// would refuse to write but reads all the same.
inline Scrambled scramble(std::string_view plain, std::string_view password,
                          const RandomSource& random, bool check = true, Blocks blocks = {}) {
  Scrambled result;
  std::string file(plain);
  if (check) {
    std::string text = as_read(file);
    MemorySource checked(text);
    result.verdict = check_distribution(checked);
    if (result.verdict != Suitability::kAccepted) return result;
  }

  entry passwd[kPasses];
  derive_pass_keys(std::string(password).c_str(), passwd);
  DecoyTable sec;
  fill_decoy_table(sec);
  Alphabet alpha;
  for (short i = 0; i < kPasses; ++i) {
    char* code = passwd[i].pw;
    AlphaReset(alpha);
    AlphaScramble(alpha, code);
    const short flag = raise_digit2(code) ? 1 : 0;
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { encode_stream(in, out, alpha, code); });
    result.streams[static_cast<std::size_t>(i)] = as_read(file).size();
    file = through(file, blocks, assemble_stream);
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { scramble_stream(in, out, sail_of(code)); });
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) {
      encrypt_stream(in, out, code, sec, i, flag, random);
    });
  }
  for (entry& key : passwd) wipe(key.pw);
  result.file = std::move(file);
  return result;
}

struct Unscrambled {
  bool found = false;   // every pass found its opening marker line
  bool closed = true;   // every pass found its closing marker line
  std::string file;     // the plain file's bytes, when found
  // Length of the substituted stream each pass decoded, indexed by the
  // scrambling pass it undoes.
  std::array<std::size_t, kPasses> streams{};
};

inline Unscrambled unscramble(std::string_view scrambled, std::string_view password, Blocks blocks = {}) {
  Unscrambled result;
  std::string file(scrambled);
  entry passwd[kPasses];
  derive_pass_keys(std::string(password).c_str(), passwd);
  DecoyTable sec;
  fill_decoy_table(sec);
  Alphabet alpha;
  for (short i = 0; i < kPasses; ++i) {
    char* code = passwd[2 - i].pw;
    AlphaReset(alpha);
    AlphaScramble(alpha, code);
    bool found = false, closed = false;
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { found = strip_decoys(in, out, sec, i); });
    if (!found) return result;
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { closed = cut_at_closing_marker(in, out); });
    if (!closed) result.closed = false;
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { unscramble_stream(in, out, sail_of(code)); });
    file = through(file, blocks, disassemble_stream);
    result.streams[static_cast<std::size_t>(2 - i)] = as_read(file).size();
    raise_digit2(code);
    file = through(file, blocks, [&](ByteSource& in, ByteSink& out) { decode_stream(in, out, alpha, code); });
  }
  for (entry& key : passwd) wipe(key.pw);
  result.found = true;
  result.file = std::move(file);
  return result;
}

}  // namespace veltrix::memory
