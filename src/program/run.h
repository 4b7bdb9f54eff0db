// One run of the program, from the command line to the published file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "program/failure.h"
#include "program/screen.h"

namespace veltrix {

// Runs the command line `words` (the program's own copy: the argument
// list's password is hidden by then); what stopped the run, if anything.
std::optional<RunFailure> run(const std::vector<std::string>& words, Screen& screen);

}  // namespace veltrix
