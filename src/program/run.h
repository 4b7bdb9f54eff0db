// One run of the program, from the command line to the published file.
#pragma once

#include <optional>

#include "program/failure.h"
#include "program/screen.h"

namespace veltrix {

// Runs the command line; what stopped the run, if anything. `password` is
// the program's own copy of the password word (the argument list's copy is
// hidden by then).
std::optional<RunFailure> run(int argc, char** argv, const std::string& password, Screen& screen);

}  // namespace veltrix
