// The platform layer on Windows. File names travel through the program as
// UTF-8 and meet the system only here, through its wide-character calls.
//
// What POSIX does with a mode, a signal or a descriptor, Windows does with
// an access list, a console event or a handle:
// - the run's files are created new with an access list for the user alone
//   (the system account, which reads every file anyway, aside);
// - a file's "mode" is its read-only attribute (owner write) and whether
//   anyone but the user may read it (group and others read): an output
//   others may read gets the access its directory gives every new file;
// - Ctrl-C, Ctrl-Break, a closed console window and a shutdown remove the
//   run's files and end the process as Windows ends an interrupted one;
// - the directory lock is the file "scwork.lck" in it, opened with no
//   sharing and deleted when closed.
#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <random>
#include <vector>

#include "program/platform.h"
#include "program/platform_parts.h"

namespace veltrix::platform {

namespace {

// One read or write asks for at most this much, as a DWORD holds it.
constexpr std::size_t kLargestTransfer = 1 << 30;
constexpr wchar_t kTemporaryPrefix[] = L".Veltrix-";
constexpr std::wstring_view kSeparators = L"\\/:";

// STATUS_CONTROL_C_EXIT: how Windows ends a program that Ctrl-C stops.
constexpr DWORD kInterruptedStatus = 0xC000013A;

// The mode bits that stand for what Windows has.
constexpr unsigned kOwnerRead = 0400;
constexpr unsigned kOwnerWrite = 0200;
constexpr unsigned kOthersRead = 0044;
constexpr unsigned kGroupAndOthers = 0077;

// What the clean-up on an interruption needs besides the run's files: the
// handles of the run's files it has open, which it closes first, so
// that the names go at once (a file still open somewhere keeps its name on
// older systems and under Wine, and its directory with it). The console's
// handler runs on a thread of its own; all of this, and the run's files,
// change only under the lock (CleanUpHeldOff), which the handler takes and
// never gives back: a step and the note of it happen for the handler as
// one, and no step starts, and no file closes, once it runs. A prompt's
// console input is given its mode back by the handler too.
struct CleanUpState {
  SRWLOCK lock = SRWLOCK_INIT;
  HANDLE prompting_console = INVALID_HANDLE_VALUE;
  DWORD console_mode_before = 0;
  std::vector<HANDLE> open;
  HANDLE directory_lock = INVALID_HANDLE_VALUE;
};
CleanUpState clean_up;

// --- Names ---

constexpr char32_t kFirstHigh = 0xD800, kFirstLow = 0xDC00, kPastLow = 0xE000;

bool is_high(char32_t unit) { return unit >= kFirstHigh && unit < kFirstLow; }
bool is_low(char32_t unit) { return unit >= kFirstLow && unit < kPastLow; }

void append_utf8(std::string& out, char32_t c) {
  auto byte = [&out](char32_t b) { out += static_cast<char>(b); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | c >> 6);
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | c >> 12);
    byte(0x80 | (c >> 6 & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | c >> 18);
    byte(0x80 | (c >> 12 & 0x3F));
    byte(0x80 | (c >> 6 & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

// UTF-16 as UTF-8. A name may hold a surrogate without its pair; it is
// written as a character of its own, so every name comes back as it was.
std::string narrow(std::wstring_view wide) {
  std::string out;
  for (std::size_t k = 0; k < wide.size(); ++k) {
    char32_t c = static_cast<char16_t>(wide[k]);
    if (is_high(c) && k + 1 < wide.size() && is_low(static_cast<char16_t>(wide[k + 1]))) {
      c = 0x10000 + ((c - kFirstHigh) << 10) + (static_cast<char16_t>(wide[k + 1]) - kFirstLow);
      ++k;
    }
    append_utf8(out, c);
  }
  return out;
}

// UTF-8 as UTF-16, lone surrogates included. Bytes that no wide name gives
// (cut short, a longer form than the value needs, past the last character)
// stand for the replacement character.
std::wstring widen(std::string_view bytes) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  std::wstring out;
  for (std::size_t k = 0; k < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[k]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF8 ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool whole = length > 0 && k + length <= bytes.size();
    for (std::size_t i = 1; whole && i < length; ++i) {
      const auto next = static_cast<unsigned char>(bytes[k + i]);
      whole = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!whole || c < kLeast[length] || c > 0x10FFFF) {
      out += L'\xFFFD';
      ++k;
      continue;
    }
    if (c < 0x10000) {
      out += static_cast<wchar_t>(c);
    } else {
      out += static_cast<wchar_t>(kFirstHigh + ((c - 0x10000) >> 10));
      out += static_cast<wchar_t>(kFirstLow + ((c - 0x10000) & 0x3FF));
    }
    k += length;
  }
  return out;
}

// Everything of `path` up to its last separator, the separator included;
// empty for a name of the current directory.
std::wstring directory_part(const std::wstring& path) {
  const std::size_t end = path.find_last_of(kSeparators);
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end + 1);
}

std::wstring full_path(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

// The long form of an existing path that used a short ("SCWORK~1")
// name; the path itself otherwise.
std::wstring long_path(const std::wstring& path) {
  const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring long_form(size, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), long_form.data(), size);
  if (length == 0 || length >= size) return path;
  long_form.resize(length);
  return long_form;
}

// Whether `path` names a device ("CON", "nul.txt", "COM1.SCR",
// "\\.\pipe\x") rather than a file on a disk.
bool names_device(const std::wstring& path) { return full_path(path).starts_with(L"\\\\.\\"); }

// --- Handles ---

// File keeps a handle as the integer it keeps a descriptor as on POSIX;
// casting it back is the only way to the HANDLE it was made from.
HANDLE handle_of(const File& file) {
  return reinterpret_cast<HANDLE>(file.handle());  // NOLINT(performance-no-int-to-ptr)
}

File opened(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE || handle == nullptr ? File() : File(reinterpret_cast<std::intptr_t>(handle));
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

HANDLE standard_handle(Stream stream) {
  return GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Not valid for a stream that was closed when the process started.
File second_handle_of(DWORD stream) {
  HANDLE copy = nullptr;
  HANDLE handle = GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return {};
  return opened(copy);
}

bool write_all_to(HANDLE handle, const void* data, std::size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(size, kLargestTransfer)), &put, nullptr) || put == 0)
      return false;
    bytes += put;
    size -= put;
  }
  return true;
}

// --- Access lists ---

// The user this process runs as, as its token gives it.
class TokenUser {
 public:
  TokenUser() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    bytes_.resize(size);
    if (size == 0 || !GetTokenInformation(token, ::TokenUser, bytes_.data(), size, &size)) bytes_.clear();
    CloseHandle(token);
  }
  bool known() const { return !bytes_.empty(); }
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(bytes_.data())->User.Sid; }

 private:
  std::vector<unsigned char> bytes_;
};

// A security descriptor that makes the user the owner and grants access
// to the user alone, nothing inherited from the directory.
class OwnerOnly {
 public:
  OwnerOnly() {
    if (!user_.known()) return;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user_.sid());
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    ready_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user_.sid()) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
             SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
             SetSecurityDescriptorOwner(&descriptor_, user_.sid(), FALSE);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() = default;

  // Null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  TokenUser user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

// Whether the access list of `object` grants nothing to anyone but the
// user and the system account; false where it cannot be read, has none
// (which grants everyone everything) or holds an entry it cannot judge.
bool grants_only_the_user(HANDLE object) {
  const TokenUser user;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!user.known() || GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool only_the_user = dacl != nullptr;
  for (DWORD k = 0; only_the_user && k < dacl->AceCount; ++k) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, k, reinterpret_cast<void**>(&header))) {
      only_the_user = false;
    } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      const PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
      only_the_user = EqualSid(sid, user.sid()) || IsWellKnownSid(sid, WinLocalSystemSid);
    } else {
      only_the_user = header->AceType == ACCESS_DENIED_ACE_TYPE;
    }
  }
  LocalFree(descriptor);
  return only_the_user;
}

bool owned_by_the_user(HANDLE object) {
  const TokenUser user;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!user.known() || GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                       nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool own = owner != nullptr && EqualSid(owner, user.sid());
  LocalFree(descriptor);
  return own;
}

// The access list of `name` becomes the one its directory gives a new file.
bool inherit_access(const std::wstring& name) {
  ACL empty;
  return InitializeAcl(&empty, sizeof empty, ACL_REVISION) &&
         SetNamedSecurityInfoW(const_cast<wchar_t*>(name.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               &empty, nullptr) == ERROR_SUCCESS;
}

unsigned mode_from(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return kOwnerRead | kOwnerWrite;
  unsigned mode = kOwnerRead;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) mode |= kOwnerWrite;
  if (!grants_only_the_user(file)) mode |= kOthersRead;
  return mode;
}

// Sets the attributes of an open file, keeping its times.
bool set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// --- The run's files ---

// An open handle of a run file, for the clean-up to close; under the lock.
File opened_run_file(HANDLE handle) {
  File file = opened(handle);
  if (file.valid()) clean_up.open.push_back(handle);
  return file;
}

// A regular file on a disk, of the user's own: no device, no directory and
// no link of any kind.
bool is_own_regular_file(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         owned_by_the_user(file);
}

// Opens `name` itself (never a link's target) if it is a regular file of
// the user's own. Others may read it meanwhile, and remove it, so the
// clean-up on an interruption can; nobody may write it.
HANDLE open_own_regular_file(const std::wstring& name, DWORD access) {
  HANDLE file = CreateFileW(name.c_str(), access | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file != INVALID_HANDLE_VALUE && !is_own_regular_file(file)) {
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Creates `name` new (never in place of anything, never through a link),
// owner-only, with every access a run needs. Kept out of the content
// index, which would copy the text where the access list does not reach.
HANDLE create_owner_only(const std::wstring& name, Creation& creation) {
  OwnerOnly owner_only;
  creation = Creation::kNotCreated;
  if (owner_only.attributes() == nullptr) return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, owner_only.attributes(), CREATE_NEW,
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  // A file system without access lists (FAT) takes the list and keeps none.
  if (!grants_only_the_user(file)) {
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file);
    creation = Creation::kNotOwnerOnly;
    return INVALID_HANDLE_VALUE;
  }
  creation = Creation::kCreated;
  return file;
}

// Deletes the open file `handle` despite its read-only attribute, which
// stays as it was for any other name of the file (a hard link): in one
// step where the system can, otherwise by clearing the attribute for the
// moment of marking the file for deletion.
bool delete_read_only(HANDLE handle) {
  // FileDispositionInfoEx (Windows 10 1809 on), which these headers lack.
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  FILE_DISPOSITION_INFO_EX ignoring{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                    FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  if (SetFileInformationByHandle(handle, kDispositionEx, &ignoring, sizeof ignoring)) return true;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return false;
  const DWORD attributes = basic.FileAttributes;
  FILE_DISPOSITION_INFO remove{TRUE};
  const bool marked = set_attributes(handle, attributes & ~FILE_ATTRIBUTE_READONLY) &&
                      SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
  set_attributes(handle, attributes);
  return marked;
}

void remove_wide_name(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A link to a directory goes, the directory stays.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) RemoveDirectoryW(name.c_str());
    return;
  }
  if (DeleteFileW(name.c_str()) || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  const Handle file(CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.valid()) delete_read_only(file.get());
}

// The name of a directory as the system knows it: its volume and its
// number on the volume, the same for every spelling of it.
std::optional<std::wstring> identity_of(const std::wstring& directory) {
  const Handle handle(CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return std::nullopt;
  wchar_t text[80];
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle.get(), FileIdInfo, &id, sizeof id)) {
    unsigned long long halves[2];
    static_assert(sizeof halves == sizeof id.FileId);
    std::memcpy(halves, &id.FileId, sizeof halves);
    std::swprintf(text, std::size(text), L"%016llx-%016llx%016llx", id.VolumeSerialNumber, halves[1], halves[0]);
    return text;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return std::nullopt;
  std::swprintf(text, std::size(text), L"%08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow);
  return text;
}

// Windows renames over a read-only file only under Wine: refused on both.
bool replace_file(const std::wstring& from, const std::wstring& to) {
  const DWORD attributes = GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// --- The process ---

// Windows runs this on a thread of its own while the run goes on. It
// waits until no step of the run is half done, removes the run's files
// and ends the process at once, without the runtime's exit handlers.
// A logoff ends no run: only a service sees one, and not its own.
BOOL WINAPI end_by_interruption(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  AcquireSRWLockExclusive(&clean_up.lock);  // for good
  if (clean_up.prompting_console != INVALID_HANDLE_VALUE)
    SetConsoleMode(clean_up.prompting_console, clean_up.console_mode_before);
  for (HANDLE handle : clean_up.open) CloseHandle(handle);
  if (clean_up.directory_lock != INVALID_HANDLE_VALUE) CloseHandle(clean_up.directory_lock);
  for (const std::wstring& name : run_files.names) DeleteFileW(name.c_str());
  for (const std::wstring& name : run_files.made_up) DeleteFileW(name.c_str());
  TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
  return TRUE;
}

LONG WINAPI end_at_once(EXCEPTION_POINTERS* exception) {
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// No error dialog and no crash report with a dump of the process's memory,
// which holds the pass keys and the text: a crash or an abort ends the
// process at once.
void no_crash_dumps() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(end_at_once);
  std::signal(SIGABRT, [](int) { TerminateProcess(GetCurrentProcess(), 3); });
}

// The process's own access list: the user's other processes may wait for
// it, ask how it ended and end it, but neither read nor write its memory.
// OWNER RIGHTS takes away the owner's silent right to change the list.
void keep_memory_from_other_processes() {
  const TokenUser user;
  BYTE owner_rights[SECURITY_MAX_SID_SIZE];
  DWORD owner_rights_size = sizeof owner_rights;
  if (!user.known() || !CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, owner_rights, &owner_rights_size)) return;
  constexpr DWORD kAllowed = SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION;
  const auto acl_size = static_cast<DWORD>(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user.sid()) +
                                           GetLengthSid(owner_rights));
  std::vector<unsigned char> acl_bytes(acl_size);
  auto* acl = reinterpret_cast<PACL>(acl_bytes.data());
  if (InitializeAcl(acl, acl_size, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, kAllowed, user.sid()) &&
      AddAccessAllowedAce(acl, ACL_REVISION, kAllowed, owner_rights))
    SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
}

// Every copy of `secret` in `text` overwritten.
template <typename Char>
void overwrite(Char* text, std::size_t length, std::basic_string_view<Char> secret) {
  if (text == nullptr || secret.empty()) return;
  const std::basic_string_view<Char> all(text, length);
  for (std::size_t at = all.find(secret); at != all.npos; at = all.find(secret, at + secret.size()))
    for (std::size_t k = 0; k < secret.size(); ++k) static_cast<volatile Char*>(text)[at + k] = Char('x');
}

// The command line in the process parameters, where other processes read
// it (a process viewer, a debugger); null where it cannot be found.
UNICODE_STRING* command_line_of_process_parameters() {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic;
  ULONG size = 0;
  if (query == nullptr || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, &size) != 0 ||
      basic.PebBaseAddress == nullptr || basic.PebBaseAddress->ProcessParameters == nullptr)
    return nullptr;
  return &basic.PebBaseAddress->ProcessParameters->CommandLine;
}

// TMPDIR where it names a directory, else the system's temporary
// directory; empty when there is none.
std::wstring wide_temporary_directory() {
  std::wstring base(MAX_PATH + 1, L'\0');
  DWORD length = GetEnvironmentVariableW(L"TMPDIR", base.data(), static_cast<DWORD>(base.size()));
  const DWORD attributes = length > 0 && length < base.size() ? GetFileAttributesW(base.c_str()) : 0;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    length = GetTempPathW(static_cast<DWORD>(base.size()), base.data());
  if (length == 0 || length >= base.size()) return L"";
  base.resize(length);
  return base;
}

std::vector<std::wstring> wide_command_line_words() {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return {};
  std::vector<std::wstring> out(words, words + count);
  LocalFree(words);
  return out;
}

}  // namespace

std::ptrdiff_t File::read(void* data, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(handle_of(*this), data, static_cast<DWORD>(std::min(size, kLargestTransfer)), &got, nullptr)) return got;
  // A pipe whose writer has gone is at its end.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

bool File::write_all(const void* data, std::size_t size) { return write_all_to(handle_of(*this), data, size); }

std::uint64_t File::size() const {
  LARGE_INTEGER size;
  return GetFileSizeEx(handle_of(*this), &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

std::uint64_t File::offset() const {
  LARGE_INTEGER at;
  return SetFilePointerEx(handle_of(*this), LARGE_INTEGER{}, &at, FILE_CURRENT) && at.QuadPart > 0
             ? static_cast<std::uint64_t>(at.QuadPart)
             : 0;
}

bool File::rewind() { return SetFilePointerEx(handle_of(*this), LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0; }

// Under the lock, so that no handle closes while the clean-up closes them.
bool File::close() {
  if (!valid()) return true;
  HANDLE handle = handle_of(*this);
  handle_ = kNone;
  const CleanUpHeldOff held;
  std::erase(clean_up.open, handle);
  return CloseHandle(handle) != 0;
}

// The process heap keeps freed blocks for reuse as it is.
void keep_freed_blocks_for_reuse() {}

void protect_process() {
  no_crash_dumps();
  keep_memory_from_other_processes();
}

void prepare_process() { SetConsoleCtrlHandler(end_by_interruption, TRUE); }

std::vector<std::string> command_line_words(int argc, char** argv) {
  std::vector<std::string> words;
  for (const std::wstring& word : wide_command_line_words()) words.push_back(narrow(word));
  if (words.empty()) words.assign(argv, argv + argc);
  return words;
}

// Other processes read the command line from the process parameters; the
// system and the runtime keep copies of it, and the runtime its words.
// Every copy of the word there is overwritten, wherever it stands.
void hide_command_line_word(int argc, char** argv, int index) {
  const std::vector<std::wstring> words = wide_command_line_words();
  if (index < static_cast<int>(words.size())) {
    const std::wstring_view secret = words[static_cast<std::size_t>(index)];
    if (UNICODE_STRING* line = command_line_of_process_parameters())
      overwrite(line->Buffer, line->Length / sizeof(wchar_t), secret);
    wchar_t* copy = GetCommandLineW();
    overwrite(copy, std::wcslen(copy), secret);
  }
  if (index >= argc) return;
  char* narrow_line = GetCommandLineA();
  overwrite(narrow_line, std::strlen(narrow_line), std::string_view(argv[index]));
  for (volatile char* p = argv[index]; *p != '\0'; ++p) *p = 'x';
}

// A drive's letter and its colon end a directory's name as a separator
// does: "C:LETTER.TXT" is LETTER.TXT in the current directory of drive C.
std::string_view directory_separators() { return "\\/:"; }

unsigned clock_seed() { return static_cast<unsigned>(std::time(nullptr)); }

// A console only: the runtime's isatty() takes every character device,
// the null device too, for a terminal.
bool is_terminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(standard_handle(stream), &mode) != 0;
}

bool input_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::string_view end_of_input_keys() { return "Ctrl-Z and Enter"; }

// The console's own input and screen, whatever the standard streams are.
std::optional<std::string> read_hidden_line(std::string_view prompt) {
  constexpr std::size_t kLongestKept = 1024;
  const Handle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  const Handle screen(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  DWORD before = 0;
  if (!input.valid() || !GetConsoleMode(input.get(), &before)) return std::nullopt;
  {
    const CleanUpHeldOff held;
    clean_up.prompting_console = input.get();
    clean_up.console_mode_before = before;
    SetConsoleMode(input.get(), (before & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  }
  const std::wstring wide_prompt = widen(prompt);
  DWORD put = 0;
  if (screen.valid())
    WriteConsoleW(screen.get(), wide_prompt.data(), static_cast<DWORD>(wide_prompt.size()), &put, nullptr);
  std::wstring typed;
  typed.reserve(kLongestKept);
  bool failed = false;
  for (;;) {
    wchar_t c = L'\0';
    DWORD got = 0;
    // The console closed before the line ended gives no password either.
    if (!ReadConsoleW(input.get(), &c, 1, &got, nullptr) || got == 0) failed = true;
    if (failed || got == 0 || c == L'\n') break;
    if (c != L'\r' && typed.size() < kLongestKept) typed.push_back(c);
  }
  {
    const CleanUpHeldOff held;
    SetConsoleMode(input.get(), before);
    clean_up.prompting_console = INVALID_HANDLE_VALUE;
  }
  if (screen.valid()) WriteConsoleW(screen.get(), L"\r\n", 2, &put, nullptr);
  std::optional<std::string> line;
  if (!failed) line = narrow(typed);
  SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  return line;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = widen(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(std::min<DWORD>(length, size));
  std::string narrowed = narrow(value);
  SecureZeroMemory(value.data(), value.size() * sizeof(wchar_t));
  return narrowed;
}

// Windows hands a program its handles, not numbered descriptors.
File inherited_descriptor(int) { return {}; }

bool is_terminal(const File& file) {
  DWORD mode = 0;
  return file.valid() && GetConsoleMode(handle_of(file), &mode) != 0;
}

// A file's owner and who may write it are its access list's business on
// Windows, and no device is opened: any file the user may read.
PasswordFile open_password_file(const std::string& path) { return {open_input(path)}; }

// Into a pipe or a file the bytes as they are, no carriage return added;
// on a console as the characters they stand for (a name in a message
// beyond ASCII too, whatever the console's code page), a line feed as a
// new line.
void show(Stream stream, std::string_view text) {
  HANDLE handle = standard_handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) {
    write_all_to(handle, text.data(), text.size());
    return;
  }
  const std::wstring characters = widen(text);
  for (std::size_t at = 0; at < characters.size();) {
    DWORD put = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(characters.size() - at, 8192));
    if (!WriteConsoleW(handle, characters.data() + at, piece, &put, nullptr) || put == 0) return;
    at += put;
  }
}

// Through the console's functions first: every console has them, while a
// console may take virtual-terminal mode and still show the escape
// sequence as text (Wine's does).
void clear_screen(Stream stream) {
  HANDLE console = standard_handle(stream);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(console, &screen)) {
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    DWORD written = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, COORD{0, 0}, &written);
    FillConsoleOutputAttribute(console, screen.wAttributes, cells, COORD{0, 0}, &written);
    SetConsoleCursorPosition(console, COORD{0, 0});
    return;
  }
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) && ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
                                         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)))
    show(stream, "\x1b[2J\x1b[H");
}

// Windows cannot lock a directory without stopping the renames in it, so
// a file in it stands for the lock: opened with no sharing, no other
// process (of any user, on a server's share too) can open it while it is
// held, and it goes when its handle closes, also when the process dies.
// While its name waits to go, opening it is refused as well: busy too.
DirectoryLock lock_current_directory(std::optional<std::chrono::milliseconds> patience) {
  const std::wstring name = system_text(kDirectoryLockFile);
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const CleanUpHeldOff held;
      clean_up.directory_lock = file;
      return DirectoryLock::kHeld;
    }
    const DWORD error = GetLastError();
    const bool busy = error == ERROR_SHARING_VIOLATION ||
                      (error == ERROR_ACCESS_DENIED && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES);
    if (!busy) return DirectoryLock::kImpossible;
    if (patience && GetTickCount64() - started >= static_cast<ULONGLONG>(patience->count()))
      return DirectoryLock::kBusy;
    Sleep(10);
  }
}

// Windows shows no holder of an open file.
std::string directory_lock_holder() { return ""; }

bool holds_directory_lock() {
  const CleanUpHeldOff held;
  return clean_up.directory_lock != INVALID_HANDLE_VALUE;
}

void unlock_current_directory() {
  const CleanUpHeldOff held;
  if (clean_up.directory_lock == INVALID_HANDLE_VALUE) return;
  CloseHandle(clean_up.directory_lock);
  clean_up.directory_lock = INVALID_HANDLE_VALUE;
}

NewFile create_run_file(const std::string& name) {
  const std::wstring wide = widen(name);
  remove_wide_name(wide);
  const CleanUpHeldOff held;
  Creation creation = Creation::kNotCreated;
  HANDLE file = create_owner_only(wide, creation);
  if (creation != Creation::kCreated) return {{}, creation};
  note(wide);
  return {opened_run_file(file), Creation::kCreated};
}

File open_run_file(const std::string& name) {
  // Held off, so that a file the clean-up has just removed is never taken
  // for a missing one.
  const CleanUpHeldOff held;
  return opened_run_file(open_own_regular_file(widen(name), GENERIC_READ));
}

// A device (CON, NUL, a serial port) holds no text and is never opened: a
// run that read CON would wait for the keyboard.
File open_input(const std::string& name) {
  const std::wstring wide = widen(name);
  if (names_device(wide)) return {};
  File file = opened(CreateFileW(wide.c_str(), GENERIC_READ | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (file.valid() &&
      (GetFileType(handle_of(file)) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_of(file), &info) ||
       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
    return {};
  return file;
}

unsigned mode_of(const File& file) { return mode_from(handle_of(file)); }

std::optional<unsigned> mode_of_own_regular_file(const std::string& name) {
  const Handle file(open_own_regular_file(widen(name), FILE_READ_ATTRIBUTES));
  if (!file.valid()) return std::nullopt;
  return mode_from(file.get());
}

bool names_file_in_current_directory(const std::string& path, std::string_view name) {
  const std::wstring full = long_path(full_path(widen(path)));
  const std::size_t end = full.find_last_of(L'\\');
  if (full.empty() || end == std::wstring::npos) return false;
  // "scwork::$DATA" and "scwork:x" are streams of the file scwork, which
  // the run would remove; "scwork. " is scwork itself.
  std::wstring file = full.substr(end + 1);
  file.resize(std::min(file.size(), file.find(L':')));
  while (!file.empty() && (file.back() == L'.' || file.back() == L' ')) file.pop_back();
  const std::wstring wide_name = widen(name);
  if (CompareStringOrdinal(file.data(), static_cast<int>(file.size()), wide_name.data(),
                           static_cast<int>(wide_name.size()), TRUE) != CSTR_EQUAL)
    return false;
  const std::optional<std::wstring> directory = identity_of(full.substr(0, end + 1));
  return directory && directory == identity_of(L".");
}

void remove_name(const std::string& name) { remove_wide_name(widen(name)); }

Transfer copy_contents(File& from, File& to) { return copy_in_blocks(from, to); }

File standard_input() { return second_handle_of(STD_INPUT_HANDLE); }

File standard_output() { return second_handle_of(STD_OUTPUT_HANDLE); }

// TMPDIR only where it names a directory: a POSIX shell may hand down one
// of its own paths ("/tmp"), which means nothing to Windows.
std::string temporary_directory() { return narrow(wide_temporary_directory()); }

// --- What the shared part of the platform layer asks of this system ---

void CleanUpHeldOff::hold_off_clean_up() { AcquireSRWLockExclusive(&clean_up.lock); }

void CleanUpHeldOff::let_clean_up_in() { ReleaseSRWLockExclusive(&clean_up.lock); }

std::size_t random_below(std::size_t bound) {
  std::random_device random;
  return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
}

SystemName system_name(const std::string& name) { return widen(name); }

bool remove_system_name(const SystemName& name) { return DeleteFileW(name.c_str()) != 0; }

bool rename_system_name(const SystemName& from, const SystemName& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

File open_work_for_publishing(const SystemName& work_file) {
  const CleanUpHeldOff held;
  return opened_run_file(open_own_regular_file(work_file, GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES));
}

// Nothing where the output is on another volume: the text is copied then.
std::optional<Transfer> move_into_place(const File& work, const SystemName& work_file, const SystemName& output) {
  if (!FlushFileBuffers(handle_of(work))) return Transfer::kWriteFailed;
  const CleanUpHeldOff held;
  if (replace_file(work_file, output)) {
    forget(work_file);
    return Transfer::kDone;
  }
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return Transfer::kWriteFailed;
  return std::nullopt;
}

// Always under a name of the platform's making, owner-only.
CopyBeside create_copy_beside(const SystemName& output) {
  CopyBeside copy;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !copy.file.valid(); ++attempt) {
    copy.temporary = directory_part(output) + kTemporaryPrefix + random_suffix();
    const CleanUpHeldOff held;
    Creation creation = Creation::kNotCreated;
    copy.file = opened_run_file(create_owner_only(copy.temporary, creation));
    if (copy.file.valid()) note_made_up(copy.temporary);
    else if (creation == Creation::kNotOwnerOnly || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!copy.file.valid()) return {};
  return copy;
}

// Every copy has its name from the start here.
bool name_nameless_copy(const File&, const SystemName&, SystemName&) { return false; }

File second_handle_of_copy(const File& copy) {
  const CleanUpHeldOff held;
  HANDLE second = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(copy), GetCurrentProcess(), &second, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return {};
  return opened_run_file(second);
}

bool replace_with_copy(const SystemName& temporary, const SystemName& output) {
  return replace_file(temporary, output);
}

bool sync_to_disk(const File& file) { return FlushFileBuffers(handle_of(file)) != 0; }

// The name and the file are on one volume, so the file's number on it
// tells. (Wine gives the volume's serial number for one handle and not for
// another.)
bool holds(const SystemName& name, const File& file) {
  const Handle at_name(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION named, opened_file;
  return at_name.valid() && GetFileInformationByHandle(at_name.get(), &named) &&
         GetFileInformationByHandle(handle_of(file), &opened_file) &&
         named.nFileIndexHigh == opened_file.nFileIndexHigh && named.nFileIndexLow == opened_file.nFileIndexLow;
}

// The read-only attribute is the mode's owner write bit. The access list
// stays the user's alone for a text only the user could read, and is
// otherwise the one the output's directory gives every new file.
bool open_to_readers(const File& published, const SystemName& output, unsigned mode) {
  return ((mode & kGroupAndOthers) == 0 || inherit_access(output)) &&
         set_attributes(handle_of(published), (mode & kOwnerWrite) != 0 ? 0 : FILE_ATTRIBUTE_READONLY);
}

// Shared with nobody and deleted by the system when its handle closes,
// which the end of the process does too.
File nameless_temporary_file() {
  std::wstring base = wide_temporary_directory();
  if (base.empty()) return File();
  if (base.find_last_of(kSeparators) != base.size() - 1) base += L'\\';
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::wstring path = full_path(base + L"veltrix-" + random_suffix());
    OwnerOnly owner_only;
    if (path.empty() || owner_only.attributes() == nullptr) return File();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, owner_only.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) return opened_run_file(file);
    if (GetLastError() != ERROR_FILE_EXISTS) return File();
  }
  return File();
}

}  // namespace veltrix::platform
