#include <string>
#include <vector>

#include "core/pass_keys.h"
#include "program/command_line.h"
#include "program/platform.h"
#include "program/run.h"
#include "program/screen.h"

namespace {

// A run over files shows everything on standard output. A filter keeps
// standard output for the text: its screens go to standard error when that
// is a terminal (and nowhere otherwise), its messages there always.
veltrix::Screen screen_for(bool filter) {
  using namespace veltrix::platform;
  const Stream stream = filter ? Stream::kError : Stream::kOutput;
  const bool terminal = is_terminal(stream);
  auto to = [](Stream s) { return [s](std::string_view text) { show(s, text); }; };
  veltrix::Screen::Writer screens = to(stream);
  if (filter && !terminal) screens = [](std::string_view) {};
  return veltrix::Screen(terminal, screens, to(stream), [stream] { clear_screen(stream); });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrix;
  // Before anything can fail: a crash or a want of memory here must leave
  // no core dump holding the password.
  platform::protect_process();
  take_failure_path_when_memory_runs_out();
  // The program keeps its own copy of the password word; the argument
  // list's goes before anything else happens.
  std::vector<std::string> words = platform::command_line_words(argc, argv);
  platform::hide_command_line_word(argc, argv, kPasswordWord);
  set_memory_aside_for_failure();
  platform::prepare_process();
  Screen screen = screen_for(is_filter(words));
  show_failures_on(screen);
  const std::optional<RunFailure> failure = run(words, screen);
  for (std::string& word : words) wipe_secret(word.data(), word.size());
  if (failure) end_run(*failure, screen);
  return 0;
}
