// Holds the lock of the directory it is started in until its standard
// input ends, as another run would: the tests of the lock start it.
#include <windows.h>

#include <cstdio>

#include "program/platform.h"

int main() {
  using veltrix::platform::DirectoryLock;
  if (veltrix::platform::lock_current_directory(std::chrono::milliseconds(0)) != DirectoryLock::kHeld) return 2;
  std::puts("locked");
  std::fflush(stdout);
  char block[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), block, sizeof block, &got, nullptr) && got > 0) {
  }
  return 0;
}
