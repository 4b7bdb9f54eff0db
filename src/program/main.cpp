#include <string>

#include "core/pass_keys.h"
#include "program/platform.h"
#include "program/run.h"
#include "program/screen.h"

int main(int argc, char** argv) {
  using namespace veltrix;
  platform::prepare_process();
  // The program's own copy of the password word; the argument list's goes
  // before anything reaches the screen.
  std::string password = argc > 2 ? argv[2] : "";
  if (argc > 2) platform::hide_argument(argv[2]);
  Screen screen(platform::output_is_terminal(), platform::write_output, platform::clear_screen);
  const std::optional<RunFailure> failure = run(argc, argv, password, screen);
  wipe_secret(password.data(), password.size());
  if (failure) end_run(*failure, screen);
  return 0;
}
