// Threads, the same on every system that has them: the standard library
// reaches the system's own.
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "program/platform.h"

namespace veltrix::platform {

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> work) {
  try {
    state_ = std::make_unique<State>(State{std::thread(std::move(work))});
  } catch (const std::system_error&) {
    state_.reset();
  }
}

Thread::~Thread() { join(); }

void Thread::join() {
  if (state_ && state_->thread.joinable()) state_->thread.join();
}

}  // namespace veltrix::platform
