// The filter: "-" for the file. The text comes from standard input, read
// once, and goes through the passes in memory; the result is held until
// the run has succeeded and only then written to standard output. No file
// of the run has a name anyone could open.
#pragma once

#include <optional>

#include "core/pass_keys.h"
#include "program/command_line.h"
#include "program/failure.h"
#include "program/screen.h"

namespace veltrix {

std::optional<RunFailure> run_filter(Operation operation, const PassKeys& keys, Screen& screen);

}  // namespace veltrix
