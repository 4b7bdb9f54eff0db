/*
 * Gives the tests scratch directories, whole-file reads and writes in binary mode, and the helpers
 * that the system-specific runners share. A ScratchDir claims its directory when constructed and
 * clears it away when destroyed. A runner collects a run's complete output first and then calls
 * find_after_banner, which searches backwards for the edition notice.
 */
#include "support/run_program.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "program/screen.h"

namespace veltrix::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("veltrix-test-" + std::to_string(seed()));
    // False means the name is already taken, so an existing directory is not adopted and another
    // number is drawn.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken away write permission, which would keep the entries from being deleted.
  // Errors go to `ignored` because a throw here would end the process.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ScratchDir::entries() const { return entries_of(path_); }

void find_after_banner(Outcome& outcome) {
  const std::string banner_end = std::string(kEditionNotice) + "\n\n";
  const std::size_t at = outcome.output.rfind(banner_end);
  outcome.after_banner = at == std::string::npos ? outcome.output : outcome.output.substr(at + banner_end.size());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void wait_for_next_second() {
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace veltrix::testing
