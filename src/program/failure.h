// How a run ends when it cannot go on: the one place that deletes what the
// failing step names, prints its message and ends the process.
#pragma once

#include <optional>
#include <string>

#include "core/pipeline.h"
#include "program/command_line.h"
#include "program/platform.h"
#include "program/run_files.h"
#include "program/screen.h"

namespace veltrix {

struct RunFailure {
  std::string message;
  bool usage_first = false;  // the usage text goes before the message
  unsigned deletes = kNoDeletion;
  std::string hint = {};  // plain words beneath the message, for a terminal
};

// A read or write that failed: every file of the run's direction goes.
RunFailure read_failure(const std::string& name);
RunFailure write_failure(const std::string& name);

// A transfer from the file `read_name` to the file `written_name`: nothing
// when it was done, else the read or write failure naming the file that
// failed.
std::optional<RunFailure> transfer_failure(platform::Transfer transfer, const std::string& read_name,
                                           const std::string& written_name);

// An operation word that is none of the four: after the usage text, and
// nothing deleted (a run over files has copied its input in by then).
RunFailure invalid_command_failure();

// The failure of the pipeline's `failure` in `operation`, as the run's
// chain of files describes it.
RunFailure failure_of(Operation operation, const Failure& failure);

// A run whose input `read_name` was not there: beneath the message, the
// name it looked for (when unscrambling, the .SCR name of the one given).
RunFailure with_missing_input_named(RunFailure failure, Operation operation, const std::string& read_name);

// Deletes what `failure` names and every file of the run that no deletion
// set names (the publish temporary, the lock's file),
// prints the message and ends the process with status 1.
[[noreturn]] void end_run(const RunFailure& failure, const Screen& screen);

// From now on a run that cannot have the memory it asks for ends as end_run
// ends a run, with every run file deleted and its message where the screen
// given to show_failures_on() shows messages (standard error until then),
// from whichever thread ran out, the others still running. Asks for no
// memory itself.
void take_failure_path_when_memory_runs_out();
// Sets memory aside for that path, which it gives back when memory runs
// out; a start without even that ends there.
void set_memory_aside_for_failure();
// `screen` must outlive the run.
void show_failures_on(const Screen& screen);

}  // namespace veltrix
