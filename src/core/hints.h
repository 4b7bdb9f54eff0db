// The plain words that tell a person why a run refused a text, or what to
// make of a text that came out. Every front end shows these same words
// beneath the exact message: one or two lines, each ending in a line
// break, no blank line in front.
#pragma once

#include <string>
#include <string_view>

#include "core/pipeline.h"

namespace veltrix {

// Why the run stopped, for the refusals of the text (the check, the marker
// search); empty for every other failure.
std::string failure_hint(const Failure& failure);

// Beneath the caution of a missing closing marker line.
std::string_view cut_short_hint();

// After a run that went to the end although its decoys did not fit.
std::string_view wrong_password_hint();

// After a run whose text's lines were changed on the way.
std::string_view changed_on_the_way_hint();

// What an unscrambling that went on has to doubt.
struct RunDoubts {
  bool closing_marker_missing = false;
  bool decoys_misfit = false;
  bool lines_changed = false;
};

// All a run has to say in one: the caution's words, then the failure's, or
// on success the doubts about the text and the password.
std::string outcome_hint(const Failure& failure, const RunDoubts& doubts);

}  // namespace veltrix
