// The library's interface: the pipeline in memory.
#include <veltrix/veltrix.h>

#include "core/hints.h"
#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"

namespace veltrix {

namespace {

Error password_error(std::string_view password) {
  switch (check_password(password)) {
    case PasswordProblem::kNone: break;
    case PasswordProblem::kWrongLength: return Error::kPasswordLength;
    case PasswordProblem::kNotNumeric: return Error::kPasswordNotNumeric;
  }
  return Error::kNone;
}

// In memory nothing fails to open, read or write; what is left are the
// refusals of the text.
Error refusal_of(const Failure& failure) {
  switch (failure.fault) {
    case Fault::kTooSmall: return Error::kTooSmall;
    case Fault::kNotEncodable: return Error::kNotEncodable;
    case Fault::kMarkerMissing: return Error::kMarkerMissing;
    default: return Error::kNone;
  }
}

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
  if (Error error = password_error(password); error != Error::kNone) return {error, {}, {}};
  const PassKeys keys(password);
  MemoryWorkspace workspace(plain);
  if (Failure failure = scramble(workspace, keys, random); failure.failed())
    return {refusal_of(failure), {}, failure_hint(failure)};
  return {Error::kNone, workspace.last_output(), {}};
}

Unscrambled unscramble(std::string_view scrambled, std::string_view password) {
  if (Error error = password_error(password); error != Error::kNone) return {error, {}, false, {}};
  const PassKeys keys(password);
  MemoryWorkspace workspace(scrambled);
  const Failure failure = unscramble(workspace, keys);
  const bool caution = workspace.closing_marker_was_missing();
  std::string hint = outcome_hint(failure, caution, workspace.decoys_did_not_fit());
  if (failure.failed()) return {refusal_of(failure), {}, caution, std::move(hint)};
  return {Error::kNone, workspace.last_output(), caution, std::move(hint)};
}

}  // namespace veltrix
