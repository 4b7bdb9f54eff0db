// Preloaded into the program by the progress tests: the monotonic clock
// moves on a second at every reading, so whatever the program waits for
// the clock to allow is always due, however fast the machine.
#include <dlfcn.h>
#include <time.h>

namespace {

long readings = 0;

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  static auto real = reinterpret_cast<int (*)(clockid_t, struct timespec*)>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int got = real(clock, time);
  if (got == 0 && clock == CLOCK_MONOTONIC) time->tv_sec += ++readings;
  return got;
}
