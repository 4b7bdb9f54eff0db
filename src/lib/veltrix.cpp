#include "veltrix/veltrix.h"

#include <cstddef>

#include "check/ptrnchk.h"
#include "driver/command_line.h"
#include "stages/alphabet.h"
#include "stages/assembly.h"
#include "stages/envelope.h"
#include "stages/substitution.h"
#include "stages/textfile.h"
#include "stages/transposition.h"

namespace veltrix {

namespace {

constexpr int kPasses = 3;
constexpr std::size_t kPasswordLength = 8;

Error check_password(std::string_view password) {
  if (password.size() != kPasswordLength) return Error::kPasswordLength;
  for (char c : password)
    if (c < '0' || c > '9') return Error::kPasswordNotNumeric;
  return Error::kNone;
}

// What the next stage reads after a stage wrote `bytes` to a text file:
// the writer's CR LF and every other carriage return are dropped on
// reading, and a Ctrl-Z ends the file. The stages never make either byte
// out of text that was read this way, but the run passes every stage's
// output through a file, so this does too.
std::string as_read_from_file(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\r') text += c;
  return text;
}

// What the program leaves in its output file: written in text mode.
std::string as_written_to_file(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// One stage over memory: its output as it was written, before any reading.
template <class Body>
std::string pass_through(std::string_view input, Body&& body) {
  MemorySource in(input);
  StringSink out;
  body(in, out);
  return out.str();
}

// Pass keys live only as long as one call.
struct PassKeys {
  entry passwd[kPasses];
  explicit PassKeys(std::string_view password) { derive_pass_keys(password.data(), passwd); }
  ~PassKeys() {
    for (entry& key : passwd) wipe(key.pw);
  }
  PassKeys(const PassKeys&) = delete;
  PassKeys& operator=(const PassKeys&) = delete;
};

}  // namespace

std::string_view message(Error error) {
  switch (error) {
    case Error::kNone: return "";
    case Error::kPasswordLength: return "\nERROR - Password MUST be 8 digits!\n\n";
    case Error::kPasswordNotNumeric: return "\nERROR - Password MUST be numeric!\n\n";
    case Error::kTooSmall: return "ERROR - File is too small to encode.\n\n";
    case Error::kNotEncodable: return "ERROR - Cannot effectively encode this file.\n\n";
    case Error::kMarkerMissing: return "\n\nERROR - Cannot find '-=Quorvanel ][=-' marker.\n\n";
  }
  return "";
}

std::string_view closing_marker_caution() { return "\n\nCAUTION: End-of-file mark NOT found.\n\n"; }

Scrambled scramble(std::string_view plain, std::string_view password, const Random& random) {
  if (Error error = check_password(password); error != Error::kNone) return {error, {}};

  std::string text = as_read_from_file(plain);
  MemorySource checked(text);
  switch (check_distribution(checked)) {
    case Suitability::kAccepted: break;
    case Suitability::kTooSmall: return {Error::kTooSmall, {}};
    case Suitability::kNotEncodable: return {Error::kNotEncodable, {}};
  }

  PassKeys keys(password);
  DecoyTable sec;
  fill_decoy_table(sec);
  // A negative number would give a decoy outside the visible characters.
  const RandomSource digits = [&random] {
    int r = random() % 10;
    return r < 0 ? r + 10 : r;
  };

  Alphabet alpha;
  for (int i = 0; i < kPasses; ++i) {
    char* code = keys.passwd[i].pw;
    AlphaReset(alpha);
    AlphaScramble(alpha, code);
    const short flag = raise_digit2(code) ? 1 : 0;
    const int sail = sail_of(code);
    text = as_read_from_file(pass_through(text, [&](ByteSource& in, ByteSink& out) {
      encode_stream(in, out, alpha, code);
    }));
    text = as_read_from_file(pass_through(text, assemble_stream));
    text = as_read_from_file(pass_through(text, [&](ByteSource& in, ByteSink& out) {
      scramble_stream(in, out, sail);
    }));
    std::string enveloped = pass_through(text, [&](ByteSource& in, ByteSink& out) {
      encrypt_stream(in, out, code, sec, i, flag, digits);
    });
    text = i < kPasses - 1 ? as_read_from_file(enveloped) : as_written_to_file(enveloped);
  }
  return {Error::kNone, std::move(text)};
}

Unscrambled unscramble(std::string_view scrambled, std::string_view password) {
  if (Error error = check_password(password); error != Error::kNone) return {error, {}, false};

  PassKeys keys(password);
  DecoyTable sec;
  fill_decoy_table(sec);
  bool closing_marker_missing = false;
  std::string text = as_read_from_file(scrambled);

  Alphabet alpha;
  for (int i = 0; i < kPasses; ++i) {
    char* code = keys.passwd[2 - i].pw;
    AlphaReset(alpha);
    AlphaScramble(alpha, code);

    bool found = false;
    text = as_read_from_file(pass_through(text, [&](ByteSource& in, ByteSink& out) {
      found = strip_decoys(in, out, sec, i);
    }));
    if (!found) return {Error::kMarkerMissing, {}, closing_marker_missing};
    bool closed = false;
    text = as_read_from_file(pass_through(text, [&](ByteSource& in, ByteSink& out) {
      closed = cut_at_closing_marker(in, out);
    }));
    if (!closed) closing_marker_missing = true;

    const int sail = sail_of(code);
    text = as_read_from_file(pass_through(text, [&](ByteSource& in, ByteSink& out) {
      unscramble_stream(in, out, sail);
    }));
    text = as_read_from_file(pass_through(text, disassemble_stream));
    raise_digit2(code);
    std::string decoded = pass_through(text, [&](ByteSource& in, ByteSink& out) {
      decode_stream(in, out, alpha, code);
    });
    text = i < kPasses - 1 ? as_read_from_file(decoded) : as_written_to_file(decoded);
  }
  return {Error::kNone, std::move(text), closing_marker_missing};
}

}  // namespace veltrix
