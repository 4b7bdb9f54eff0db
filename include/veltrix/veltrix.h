// Veltrix in memory: scrambles a text under an eight-digit password and
// unscrambles it again, with the same result, byte for byte, as the
// Veltrix program gives for a file of that content.
//
// This is a text scrambler, not encryption: it hides a text from a casual
// reader, not from anyone who tries. Use gpg or age for confidentiality.
#pragma once

#include <functional>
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

// Reads `plain` as the program reads a text file (carriage returns dropped,
// a Ctrl-Z ends it) and scrambles it in three passes under `password`.
Scrambled scramble(std::string_view plain, std::string_view password, const Random& random);

// Finds the scrambled text in `scrambled` (what stands around its marker
// lines is ignored; in a whole mail message it is looked for in the MIME
// parts, decoded, and in quoted replies too) and gives back the plain text.
Unscrambled unscramble(std::string_view scrambled, std::string_view password);

}  // namespace veltrix
