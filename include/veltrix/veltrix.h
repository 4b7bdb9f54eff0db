// Veltrix in memory: scrambles a text under an eight-digit password and
// unscrambles it again, with the same result, byte for byte, as the
// Veltrix program gives for a file of that content.
//
// This is a text scrambler, not encryption: it hides a text from a casual
// reader, not from anyone who tries. Use gpg or age for confidentiality.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltrix {

// Why a text was refused. Each error but kNone is one of the program's
// messages; message() gives its exact text.
enum class Error {
  kNone,
  kPasswordLength,      // the password is not exactly eight characters
  kPasswordNotNumeric,  // a password character is not an ASCII digit
  kTooSmall,            // fewer than 56 characters of text to scramble
  kNotEncodable,        // one character (or group) makes up a third or more
  kMarkerMissing,       // no "-=Quorvanel ][=-" line to start unscrambling at
};

// The message the program prints for `error`, line breaks included; empty
// for kNone.
std::string_view message(Error error);

// The caution the program prints when a scrambled text has no closing
// marker line; unscrambling goes on regardless.
std::string_view closing_marker_caution();

// Draws a number for each decoy character that is random by design; only
// its remainder modulo 10 is used, so any int will do. The program draws
// from std::rand seeded from the clock.
using Random = std::function<int()>;

struct Scrambled {
  Error error = Error::kNone;
  std::string text;  // the scrambled file, every line ending in CR LF
  // Plain words for a person on why the text was refused, to show beneath
  // message(error): one or two lines, each ending in a line break. Empty
  // when there is nothing to say.
  std::string hint = {};

  bool ok() const { return error == Error::kNone; }
};

struct Unscrambled {
  Error error = Error::kNone;
  std::string text;  // the plain text, every line break as CR LF
  // A pass found no closing marker line: the program would print the
  // caution and go on. The text is then what could be read.
  bool closing_marker_missing = false;
  // Plain words for a person, as for Scrambled: why the text was refused,
  // that the letter may be cut short (with the caution), or, when the text
  // came out but does not fit the password, that the password is probably
  // wrong. Empty when there is nothing to say.
  std::string hint = {};

  bool ok() const { return error == Error::kNone; }
};

// The levels of the processor's vector instructions that the hot loops
// have forms for, from the floor up; every form gives the same bytes.
// kAvx512 is AVX-512 with byte permutes (BW, VBMI and VBMI2).
enum class VectorLevel { kPortable, kSse2, kAvx2, kAvx512 };

// The level a call runs at when capped at `cap`: the cap where this
// processor and system support it, else the best below it. Without a cap,
// the best there is, found once from the processor. Every call below takes
// such a cap as its last argument (uncapped unless given); no cap is kept
// between calls, so calls with different caps may run side by side.
VectorLevel vector_level(VectorLevel cap = VectorLevel::kAvx512);

// "portable", "sse2", "avx2" or "avx512", the names VELTRIX_VECTORS takes.
std::string_view vector_level_name(VectorLevel level);
// The level of one of those names; nothing for any other word.
std::optional<VectorLevel> vector_level_named(std::string_view name);

// Reads `plain` as the program reads a text file (carriage returns dropped,
// a Ctrl-Z ends it) and scrambles it in three passes under `password`.
// Needs memory for `plain`, the result and a small constant.
Scrambled scramble(std::string_view plain, std::string_view password, const Random& random,
                   VectorLevel cap = VectorLevel::kAvx512);

// Finds the scrambled text in `scrambled` (what stands around its marker
// lines is ignored; in a whole mail message it is looked for in the MIME
// parts, decoded, and in quoted replies too) and gives back the plain text.
// Needs memory for `scrambled`, twice, and a small constant.
Unscrambled unscramble(std::string_view scrambled, std::string_view password, VectorLevel cap = VectorLevel::kAvx512);

// --- In pieces ---
//
// The same in pieces of any size, with the same result byte for byte:
// feed() the input piece by piece, then finish(). Output comes as it is
// ready, through the `Output` given, and only once the run can no longer
// fail (finish() may still report the caution). Each object holds a small
// constant amount of memory whatever the size of the text, with one
// exception: an Unscrambler keeps what it was fed until it knows that the
// text after the opening marker line opens under its password (the first
// 256 KiB of the text's body decide), so a long text before the marker, no
// marker at all, or a text that does not open, grows it by what it was fed:
// a later text of the input is then tried in its place.

// Takes one piece of output; the piece stays valid only during the call.
using Output = std::function<void(std::string_view piece)>;

// How a run in pieces ended.
struct Outcome {
  Error error = Error::kNone;
  bool closing_marker_missing = false;  // unscrambling: as in Unscrambled
  std::string hint = {};                // as in Scrambled and Unscrambled

  bool ok() const { return error == Error::kNone; }
};

class Scrambler {
 public:
  Scrambler(std::string_view password, Random random, Output output, VectorLevel cap = VectorLevel::kAvx512);
  ~Scrambler();
  Scrambler(Scrambler&&) noexcept;
  Scrambler& operator=(Scrambler&&) noexcept;
  Scrambler(const Scrambler&) = delete;
  Scrambler& operator=(const Scrambler&) = delete;

  // The next piece of the plain text. False once the password or the text
  // is refused: what follows is ignored and finish() tells why.
  bool feed(std::string_view piece);
  // The text has ended: the rest of the output, then the outcome. Once.
  Outcome finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Unscrambler {
 public:
  Unscrambler(std::string_view password, Output output, VectorLevel cap = VectorLevel::kAvx512);
  ~Unscrambler();
  Unscrambler(Unscrambler&&) noexcept;
  Unscrambler& operator=(Unscrambler&&) noexcept;
  Unscrambler(const Unscrambler&) = delete;
  Unscrambler& operator=(const Unscrambler&) = delete;

  // The next piece of the scrambled text. False once the password is
  // refused.
  bool feed(std::string_view piece);
  // The text has ended: the rest of the output, then the outcome. Once.
  Outcome finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// --- Whole texts, the result in pieces ---
//
// As scramble() and unscramble(), with the same result byte for byte, but
// handed to `output` in pieces as the passes write it, as in pieces above,
// in place of a string that holds it whole: these need memory for the input
// and a constant (the buffers between the passes, under 6 MiB, and while an
// unscrambled text's start is judged, what it has given so far, a few MiB
// at most). A long text runs its passes in threads, as the calls above do,
// and `output` is then called from one of the library's own: in order,
// never two calls at once, all of them before the call returns; it must
// not throw.
Outcome scramble_to(std::string_view plain, std::string_view password, const Random& random, const Output& output,
                    VectorLevel cap = VectorLevel::kAvx512);
Outcome unscramble_to(std::string_view scrambled, std::string_view password, const Output& output,
                      VectorLevel cap = VectorLevel::kAvx512);

}  // namespace veltrix
