#include "driver/pass_driver.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "check/ptrnchk.h"
#include "driver/command_line.h"
#include "driver/platform.h"
#include "driver/workfiles.h"
#include "screen/progress.h"
#include "screen/screen.h"
#include "stages/alphabet.h"
#include "stages/assembly.h"
#include "stages/envelope.h"
#include "stages/substitution.h"
#include "stages/transposition.h"

namespace veltrix {

namespace {

constexpr int kPasses = 3;

// The user's files of this run.
struct Names {
  std::string read;     // copied into the work file
  std::string written;  // where the result goes
};

Names names_for(Operation op, std::string name) {
  switch (op) {
    case Operation::kScramble: {
      std::string read = name;
      cut_name(name);
      return {read, name + kScrExtension};
    }
    case Operation::kUnscramble:
      cut_name(name);
      return {name + kScrExtension, name};
    case Operation::kInvalid: break;
  }
  return {name, ""};
}

// Whether `path` names one of the run's own files in the current directory,
// however the directory is spelled.
bool names_work_file(const std::string& path) {
  if (path.empty()) return false;
  std::size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!is_work_file_name(file)) return false;
  if (slash == std::string::npos) return true;
  return platform::is_current_directory(slash == 0 ? "/" : path.substr(0, slash));
}

void refuse_reserved(const Names& names) {
  if (names_work_file(names.read) || names_work_file(names.written))
    fail({}, "\nERROR - File name is reserved for work files.\n\n");
}

void check_work_file() {
  TextFileReader fpin(kWorkFile);
  if (!fpin.is_open()) fail({DeletionSet::kWorkFiles}, "ERROR - Cannot open workfile.\n\n");
  ptrnchk(fpin);
  fpin.close();
}

// Where the result of the last pass goes, with the permission bits of the
// file that was copied in.
struct Output {
  std::string name;
  unsigned input_mode;
};

// A pass's result becomes the next pass's input or, after the last pass,
// the user's file. The banner is redrawn after every copy.
void end_pass(short i, const char* result, const char* next_input, const Output& output) {
  if (i < kPasses - 1) {
    move_work_file(result, next_input);
    t2();
    return;
  }
  publish_file(result, output.name, output.input_mode);
  t2();
  delete_set(DeletionSet::kWorkFiles);
}

void scramble_pass(entry& key, const DecoyTable& sec, short i, const Output& output) {
  short flag = 0;
  AlphaScramble(key.pw);
  Encode(key.pw, kWorkFile, &flag);
  Assemble();
  Scramble(key.pw);
  Encrypt(key.pw, kWorkFile, sec, i, flag);
  end_pass(i, kWorkFileScr, kWorkFile, output);
}

void unscramble_pass(entry& key, const DecoyTable& sec, short i, const Output& output) {
  AlphaScramble(key.pw);
  Decrypt(kWorkFile, sec, i);
  Unscramble(key.pw);
  Disassemble();
  Decode(key.pw, kWorkFile);
  end_pass(i, kWorkFile, kWorkFileScr, output);
}

}  // namespace

int run(int argc, char** argv) {
  platform::harden_process();
  // Gone from the argument list before the first byte goes to the screen,
  // which may keep the run waiting for as long as it likes.
  std::string password = argc > 2 ? argv[2] : "";
  if (argc > 2) platform::hide_argument(argv[2]);
  title();
  std::srand(static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu);

  check_command_line(argc, password);
  entry passwd[kPasses];
  derive_pass_keys(password.c_str(), passwd);
  wipe(password.data());
  const Operation op = classify(argv[1]);
  const Names names = names_for(op, argv[3]);
  refuse_reserved(names);

  lock_current_directory();
  remove_stale_work_files();
  const std::optional<unsigned> input_mode =
      copy_in(names.read, op == Operation::kUnscramble ? kWorkFileScr : kWorkFile);
  t2();
  if (op != Operation::kInvalid)
    start_progress(op == Operation::kUnscramble ? kWorkFileScr : kWorkFile, op == Operation::kScramble);

  if (op == Operation::kScramble) check_work_file();
  DecoyTable sec;
  fill_decoy_table(sec);
  // Without an input the first stage fails before anything is written.
  const Output output{names.written, input_mode.value_or(0)};

  for (short i = 0; i < kPasses; ++i) {
    AlphaReset();
    progress_pass(i);
    switch (op) {
      case Operation::kScramble: scramble_pass(passwd[i], sec, i, output); break;
      case Operation::kUnscramble: unscramble_pass(passwd[2 - i], sec, i, output); break;
      case Operation::kInvalid:
        instruct();
        fail({}, "\nERROR - Invalid Command.\n\n");
    }
  }
  for (entry& key : passwd) wipe(key.pw);
  return 0;
}

}  // namespace veltrix
