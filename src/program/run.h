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
// A password word that names where the password is gets the password in
// its place.
std::optional<RunFailure> run(std::vector<std::string>& words, Screen& screen);

}  // namespace veltrix
