// Starts the program as a Windows child process: its output on pipes, its
// input from a pipe or a file. Only the handles meant for the child are
// handed down, so no other handle of the test leaks into it.
//
// There is no form on a console here: a test runner without a console of
// its own (CTest, under Wine too) cannot read back what a child drew on
// one, and Wine's pseudo-consoles give the child no console at all.
#include "support/run_program_windows.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace veltrix::testing {

namespace fs = std::filesystem;

namespace {

// Made absolute while the working directory is still the one the suite
// started in.
const fs::path kProgram = fs::absolute(VELTRIX_PROGRAM);

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};

// A pipe whose end `child_end` (0 for reading, 1 for writing) is
// inheritable and the other not.
void make_pipe(Handle& read_end, Handle& write_end, int child_end) {
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) throw std::runtime_error("CreatePipe");
  SetHandleInformation(child_end == 0 ? write_end.get() : read_end.get(), HANDLE_FLAG_INHERIT, 0);
}

HANDLE inheritable_copy_of(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Appends `arg` so that the C runtime's parsing of the command line, and
// CommandLineToArgvW's, give it back unchanged: quoted, with a quote and
// the backslashes before it, or before the closing quote, doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Starts `program` in `directory` with the given standard handles (null
// for none), which must be inheritable; returns the process.
HANDLE start(const fs::path& program, const fs::path& directory, const std::vector<std::string>& args, HANDLE input,
             HANDLE output, HANDLE errors) {
  std::vector<HANDLE> handed_down;
  for (HANDLE handle : {input, output, errors})
    if (handle != nullptr && std::find(handed_down.begin(), handed_down.end(), handle) == handed_down.end())
      handed_down.push_back(handle);
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  if (handed_down.empty() || !InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_down.data(),
                                 handed_down.size() * sizeof(HANDLE), nullptr, nullptr))
    throw std::runtime_error("the child's handle list");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = errors;
  startup.lpAttributeList = list;

  std::wstring command_line;
  append_quoted(command_line, program.wstring());
  for (const std::string& arg : args) append_quoted(command_line, widened(arg));
  PROCESS_INFORMATION child{};
  // Wine, busy with many starts at once, now and then fails one with an
  // internal error before the program runs at all; that start is tried
  // again, a few times. Any other error is the test's.
  constexpr int kStarts = 4;
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < kStarts && !started; ++attempt) {
    started = CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, directory.wstring().c_str(), &startup.StartupInfo,
                             &child);
    error = started ? 0 : GetLastError();
    if (!started && error != ERROR_INTERNAL_ERROR) break;
    if (!started) Sleep(200);
  }
  DeleteProcThreadAttributeList(list);
  if (!started) throw std::runtime_error("CreateProcessW: error " + std::to_string(error));
  CloseHandle(child.hThread);
  return child.hProcess;
}

void read_all(HANDLE from, std::string& into) {
  char block[65536];
  for (DWORD got = 0; ReadFile(from, block, sizeof block, &got, nullptr) && got > 0;) into.append(block, got);
}

int status_of(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process, &status);
  return static_cast<int>(status);
}

Handle null_device(DWORD access) {
  return Handle(
      CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

[[noreturn]] void no_console() { throw std::runtime_error("Windows gives a test no console that it can read back"); }

}  // namespace

std::wstring widened(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string command_line_refusal(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (!arg.empty() &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, arg.data(), static_cast<int>(arg.size()), nullptr, 0) <= 0)
      return "a word that is no UTF-8 text cannot reach a Windows program";
  return "";
}

Outcome run_veltrix(const fs::path& directory, const std::vector<std::string>& args) {
  Handle read_end, write_end;
  make_pipe(read_end, write_end, 1);
  const Handle input = null_device(GENERIC_READ);
  const Handle errors(inheritable_copy_of(GetStdHandle(STD_ERROR_HANDLE)));
  const Handle process(start(kProgram, directory, args, input.get(), write_end.get(), errors.get()));
  // The pipe ends when the child's end is its last writer.
  write_end.reset();
  Outcome outcome;
  read_all(read_end.get(), outcome.output);
  outcome.status = status_of(process.get());
  find_after_banner(outcome);
  return outcome;
}

Outcome run_veltrix_on_terminal(const fs::path&, const std::vector<std::string>&) { no_console(); }

StreamsOutcome run_veltrix_with_streams(const fs::path& directory, const std::vector<std::string>& args,
                                        const std::string& input, bool error_on_terminal) {
  if (error_on_terminal) no_console();
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  make_pipe(in_read, in_write, 0);
  make_pipe(out_read, out_write, 1);
  make_pipe(err_read, err_write, 1);
  const Handle process(start(kProgram, directory, args, in_read.get(), out_write.get(), err_write.get()));
  in_read.reset();
  out_write.reset();
  err_write.reset();
  StreamsOutcome outcome;
  // The input goes in, and the errors come out, on threads of their own,
  // so a run that writes while it reads never waits for the test.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < input.size();) {
      DWORD put = 0;
      if (!WriteFile(in_write.get(), input.data() + at, static_cast<DWORD>(input.size() - at), &put, nullptr)) break;
      at += put;
    }
    in_write.reset();
  });
  std::thread errors([&] { read_all(err_read.get(), outcome.errors); });
  read_all(out_read.get(), outcome.output);
  feeder.join();
  errors.join();
  outcome.status = status_of(process.get());
  return outcome;
}

FilesOutcome run_veltrix_between_files(const fs::path& directory, const std::vector<std::string>& args,
                                       const fs::path& input, const fs::path& errors, StandardOutput output) {
  if (const std::string why = standard_output_refusal(output); !why.empty()) throw std::runtime_error(why);
  const Handle in(CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr));
  const Handle err(
      CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0, nullptr));
  if (in.get() == INVALID_HANDLE_VALUE || err.get() == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open the run's files");
  Handle out(output == StandardOutput::kNullDevice ? null_device(GENERIC_WRITE).release() : nullptr), unread;
  if (output == StandardOutput::kPipeNobodyReads) {
    make_pipe(unread, out, 1);
    unread.reset();
  }
  const Handle process(start(kProgram, directory, args, in.get(), out.get(), err.get()));
  FilesOutcome outcome;
  outcome.status = status_of(process.get());
  LARGE_INTEGER at;
  if (SetFilePointerEx(in.get(), LARGE_INTEGER{}, &at, FILE_CURRENT) && at.QuadPart > 0)
    outcome.input_read = static_cast<std::uint64_t>(at.QuadPart);
  return outcome;
}

std::string standard_output_refusal(StandardOutput output) {
  if (output == StandardOutput::kFullDisk) return "Windows has no device on which every write fails for want of room";
  return "";
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
  // Through the runtime, so that getenv sees it too.
  _wputenv_s(widened(name).c_str(), value ? widened(*value).c_str() : L"");
}

Started::Started(const fs::path& directory, const std::vector<std::string>& args, const fs::path& program) {
  Handle in_read, in_write, out_read, out_write;
  make_pipe(in_read, in_write, 0);
  make_pipe(out_read, out_write, 1);
  const Handle errors(inheritable_copy_of(GetStdHandle(STD_ERROR_HANDLE)));
  process_ = start(fs::absolute(program), directory, args, in_read.get(), out_write.get(), errors.get());
  input_ = in_write.release();
  output_ = out_read.release();
}

Started::~Started() {
  close_input();
  if (!ended()) TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
  CloseHandle(process_);
  if (output_ != nullptr) CloseHandle(output_);
}

bool Started::read_until(const std::string& text) {
  char block[4096];
  while (read_.find(text) == std::string::npos) {
    DWORD got = 0;
    if (!ReadFile(output_, block, sizeof block, &got, nullptr) || got == 0) return false;
    read_.append(block, got);
  }
  return true;
}

void Started::close_input() {
  if (input_ != nullptr) CloseHandle(input_);
  input_ = nullptr;
}

Outcome Started::wait() {
  Outcome outcome;
  read_all(output_, read_);
  outcome.output = read_;
  outcome.status = status_of(process_);
  find_after_banner(outcome);
  return outcome;
}

}  // namespace veltrix::testing
