#include "core/hints.h"

namespace veltrix {

namespace {

bool is_digit(int character) { return character >= '0' && character <= '9'; }

std::string single_kind(int character) {
  if (character == ' ') return "blanks";
  if (is_digit(character)) return std::string("the digit ") + static_cast<char>(character);
  return std::string("'") + static_cast<char>(character) + "'";
}

// What to change, for the kind of character that was too frequent: blanks
// come from a centred heading, digits from figures, a sign such as '-' or
// '=' from a rule drawn with it; a letter has no such cause.
std::string advice_for(int character) {
  const std::string start = "Start with a line of ordinary words";
  if (character == ' ') return start + ", or move a centred heading to the margin.\n";
  if (is_digit(character)) return start + ", or move the figures further down.\n";
  const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
  if (letter) return start + ".\n";
  return start + ", or shorten the row of " + single_kind(character) + " at the top.\n";
}

// Each line stays within 80 columns, whatever the counts.
std::string too_frequent(const SuitabilityCheck& check) {
  const std::string found = std::to_string(check.occurrences) + " of the first " + std::to_string(check.counted);
  const std::string limit = std::to_string(refusing_occurrences(check.counted)) + " (a third)";
  if (check.too_frequent == kOtherCharacters)
    return found + " are line breaks, tabs, accents or other special characters;\n" + limit +
           " of that kind are too many. Start with a line of ordinary words.\n";
  return found + " characters are " + single_kind(check.too_frequent) + "; " + limit + " are too many.\n" +
         advice_for(check.too_frequent);
}

std::string too_small(const SuitabilityCheck& check) {
  return "The text has " + std::to_string(check.counted) + " characters; it needs at least " +
         std::to_string(kMinimumCharacters) + ".\n";
}

// Pass 0 looks for the outer envelope; a later pass that finds no marker
// had the outer one open and found no inner one in what came out of it.
std::string marker_missing(int pass) {
  if (pass == 0) return "No scrambled text found in this file (nor in the mail's parts or quotes).\n";
  return "The scrambled text was found, but this password does not open it\n"
         "(or the text was changed on the way).\n";
}

}  // namespace

std::string failure_hint(const Failure& failure) {
  // A fault other than a refusal gives an empty string, so outcome_hint can append the result
  // without a check.
  if (failure.fault != Fault::kRefused) return {};
  switch (failure.refusal) {
    case Error::kTooSmall: return too_small(failure.check);
    case Error::kNotEncodable: return too_frequent(failure.check);
    case Error::kMarkerMissing: return marker_missing(failure.pass);
    default: return {};
  }
}

std::string_view cut_short_hint() {
  return "The end of the scrambled text is missing, so the letter may be cut short.\n";
}

std::string_view wrong_password_hint() {
  return "The password is probably wrong: the scrambled text does not fit it,\n"
         "so what came out may be garbage.\n";
}

std::string_view changed_on_the_way_hint() {
  return "The scrambled text was changed on the way: some of its lines are not as\n"
         "they were written, so parts of the letter may be garbled.\n";
}

std::string outcome_hint(const Failure& failure, const RunDoubts& doubts) {
  std::string hint(doubts.closing_marker_missing ? cut_short_hint() : "");
  if (failure.failed()) return hint + failure_hint(failure);
  if (doubts.lines_changed) hint += changed_on_the_way_hint();
  if (doubts.decoys_misfit) hint += wrong_password_hint();
  return hint;
}

}  // namespace veltrix
