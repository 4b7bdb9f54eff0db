// What the Windows tests share: the letter, runs in both directions, and
// the file attributes and access lists they look at.
#pragma once

#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program_windows.h"

namespace veltrix::testing::windows {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

inline const std::string kReserved = "\nERROR - File name is reserved for work files.\n\n";
inline const std::string kNoWorkFile = "ERROR - Cannot open workfile.\n\n";
inline const std::string kNoInput = "\n\nERROR - Cannot open input file.\n\n";

inline const std::string& letter() {
  static const std::string text = prose(3000);
  return text;
}

inline std::string cannot_write(const std::string& name) { return "\n\nERROR - Cannot write file - " + name + "\n\n"; }

inline Outcome scramble(const fs::path& dir, const std::string& name) {
  return run_veltrix(dir, {"-s", kPassword, name});
}
inline Outcome unscramble(const fs::path& dir, const std::string& name) {
  return run_veltrix(dir, {"-u", kPassword, name});
}

// The letter scrambled by the program, once.
inline const std::string& scrambled_letter() {
  static const std::string scrambled = [] {
    ScratchDir dir;
    write_file(dir / "LETTER.TXT", letter());
    scramble(dir.path(), "LETTER.TXT");
    return read_file(dir / "LETTER.SCR");
  }();
  return scrambled;
}

inline bool is_read_only(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

inline void set_read_only(const fs::path& path, bool read_only) {
  SetFileAttributesW(path.c_str(), read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

// The user the tests run as: a TOKEN_USER.
inline std::vector<unsigned char> token_user() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  std::vector<unsigned char> user(256);
  DWORD size = static_cast<DWORD>(user.size());
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return user;
}
inline PSID sid_of(const std::vector<unsigned char>& user) {
  return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// Whether the access list of `path` grants anything to anyone but the user
// and the system account (which Wine lists for every file).
inline bool others_have_access(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    throw std::runtime_error("cannot read the access list of " + path.string());
  const std::vector<unsigned char> token = token_user();
  const PSID user = sid_of(token);
  bool others = dacl == nullptr;
  for (DWORD k = 0; !others && k < dacl->AceCount; ++k) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, k, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = &ace->SidStart;
    others = !EqualSid(sid, user) && !IsWellKnownSid(sid, WinLocalSystemSid);
  }
  LocalFree(descriptor);
  return others;
}

// Makes `path` the user's alone, as a careful user would.
inline void make_users_alone(const fs::path& path) {
  const std::vector<unsigned char> token = token_user();
  const PSID user = sid_of(token);
  unsigned char acl_bytes[512];
  auto* acl = reinterpret_cast<PACL>(acl_bytes);
  SECURITY_DESCRIPTOR descriptor;
  // SetFileSecurityW: Wine ignores a protected list SetNamedSecurityInfoW gives it.
  if (!InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
      !SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor) || others_have_access(path))
    throw std::runtime_error("cannot make " + path.string() + " the user's alone");
}

// A file held open by another program, here the test: by default as a
// program that reads it and lets others read it but neither change nor
// remove it.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& path, DWORD share = FILE_SHARE_READ, DWORD access = GENERIC_READ)
      : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path.string() + " open");
  }
  ~HeldOpen() { CloseHandle(handle_); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace veltrix::testing::windows
