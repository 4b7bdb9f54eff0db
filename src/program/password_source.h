// The password's word on the command line may name where the password is
// instead, so that it never stands in the argument list: "-" asks for it
// on the terminal, "env:NAME", "file:PATH" and "fd:N" read it from an
// environment variable, the first line of a file or an open descriptor.
// Each of these words fails the password checks itself, so a password
// that works is never taken for one of them.
#pragma once

#include <optional>
#include <string>

#include "program/failure.h"

namespace veltrix {

// Puts the password that `word` stands for in its place (a password itself
// stays as it is), for the same checks as a typed one. `confirm` asks for
// a typed password twice. A failure when the source cannot be read or the
// two typed do not match. Whatever held the secret on the way is wiped.
std::optional<RunFailure> take_password(std::string& word, bool confirm);

}  // namespace veltrix
