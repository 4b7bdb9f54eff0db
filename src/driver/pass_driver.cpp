#include "driver/pass_driver.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "check/ptrnchk.h"
#include "driver/command_line.h"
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

// What follows the last '/' of `path`: empty for "DOCS/" and "".
std::string file_name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path` names one of the run's own files in the current directory,
// however the directory is spelled.
bool names_work_file(const std::string& path) {
  if (!is_work_file_name(file_name_of(path))) return false;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  struct stat there, here;
  return ::stat(directory.c_str(), &there) == 0 && ::stat(".", &here) == 0 &&
         there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

// Names the run could not go through with, refused before any file is
// touched.
void refuse_unusable_names(Operation op, const Names& names) {
  if (names_work_file(names.read) || names_work_file(names.written))
    fail({}, "\nERROR - File name is reserved for work files.\n\n");
  // Unscrambling ".TXT" or "DOCS/" would do all the work and then have no
  // name to write; an invalid operation writes nothing.
  if (op != Operation::kInvalid && file_name_of(names.written).empty())
    fail({}, "\nERROR - Output file name is empty.\n\n");
}

// A directory holds no text: it is no input, just as a missing file, and
// leaves no work file behind either.
void copy_in(const std::string& input, const char* work_file) {
  struct stat info;
  if (::stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  copy_file(input, work_file);
}

void check_work_file() {
  TextFileReader fpin(kWorkFile);
  if (!fpin.is_open()) fail({DeletionSet::kWorkFiles}, "ERROR - Cannot open workfile.\n\n");
  ptrnchk(fpin);
  fpin.close();
}

// A pass's result becomes the next pass's input or, after the last pass,
// the user's file. The banner is redrawn after every copy.
void end_pass(short i, const char* result, const char* next_input, const std::string& output,
              const Screen& screen) {
  if (i < kPasses - 1) {
    move_work_file(result, next_input);
    t2(screen);
    return;
  }
  publish_file(result, output);
  t2(screen);
  delete_set(DeletionSet::kWorkFiles);
}

void scramble_pass(entry& key, const DecoyTable& sec, short i, const std::string& output,
                   const Screen& screen) {
  short flag = 0;
  AlphaScramble(key.pw);
  Encode(key.pw, kWorkFile, &flag);
  Assemble();
  Scramble(key.pw);
  Encrypt(key.pw, kWorkFile, sec, i, flag);
  end_pass(i, kWorkFileScr, kWorkFile, output, screen);
}

void unscramble_pass(entry& key, const DecoyTable& sec, short i, const std::string& output,
                     Screen& screen) {
  AlphaScramble(key.pw);
  Decrypt(kWorkFile, sec, i, screen);
  Unscramble(key.pw);
  Disassemble();
  Decode(key.pw, kWorkFile);
  end_pass(i, kWorkFile, kWorkFileScr, output, screen);
}

}  // namespace

int run(int argc, char** argv) {
  title();
  std::srand(static_cast<unsigned>(std::time(nullptr)) & 0xFFFFu);
  // A file-size limit must fail the write, not kill the run mid-file.
  std::signal(SIGXFSZ, SIG_IGN);

  check_command_line(argc, argv);
  entry passwd[kPasses];
  derive_pass_keys(argv[2], passwd);
  wipe(argv[2]);
  const Operation op = classify(argv[1]);
  const Names names = names_for(op, argv[3]);
  refuse_unusable_names(op, names);

  lock_current_directory();
  clean_up_on_signals();
  delete_set(DeletionSet::kWorkFiles);  // never take a stale one for the input
  copy_in(names.read, op == Operation::kUnscramble ? kWorkFileScr : kWorkFile);
  Screen screen;
  t2(screen);
  if (op != Operation::kInvalid)
    start_progress(op == Operation::kUnscramble ? kWorkFileScr : kWorkFile, op == Operation::kScramble);

  if (op == Operation::kScramble) check_work_file();
  DecoyTable sec;
  fill_decoy_table(sec);

  for (short i = 0; i < kPasses; ++i) {
    AlphaReset();
    progress_pass(i);
    switch (op) {
      case Operation::kScramble: scramble_pass(passwd[i], sec, i, names.written, screen); break;
      case Operation::kUnscramble: unscramble_pass(passwd[2 - i], sec, i, names.written, screen); break;
      case Operation::kInvalid:
        instruct();
        fail({}, "\nERROR - Invalid Command.\n\n");
    }
  }
  for (entry& key : passwd) wipe(key.pw);
  return 0;
}

}  // namespace veltrix
