// The run of the program: checks, copy in, three passes, copy out.
#pragma once

namespace veltrix {

// Returns the exit status of a completed run; every failure ends the
// process where it happens.
int run(int argc, char** argv);

}  // namespace veltrix
