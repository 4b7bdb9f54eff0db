// The random digits behind a scrambled file, found without the clock that
// seeded them: the last pass's three stand in the file itself, and of the
// first two passes' one each only the pair that makes the pipeline in
// memory write the file byte for byte will do.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/envelope.h"
#include "support/vector_file.h"

namespace veltrix::testing {

// The digits, in the order drawn, with which the pipeline scrambles `plain`
// under `password` into exactly `file`; nothing when no digits do, or when
// the pipeline draws another number of them.
inline std::optional<std::vector<int>> digits_carried_by(const std::string& file, const std::string& plain,
                                                         const std::string& password) {
  // The last scrambling pass's envelope is the file itself; its first body
  // line, after the marker line, holds every decoy of that pass.
  const std::size_t body = std::string("-=Quorvanel ][=-\r\n").size();
  std::vector<int> last_pass;
  for (int row = 2 * 4; row < kDecoyRows; ++row) {
    const Decoy& decoy = kDecoyTable[static_cast<std::size_t>(row)];
    if (decoy.digit >= 0) continue;
    const std::size_t at = body + static_cast<std::size_t>(decoy.position);
    if (at >= file.size()) return std::nullopt;
    const int digit = decoy.base - static_cast<unsigned char>(file[at]);
    if (digit < 0 || digit > 9) return std::nullopt;
    last_pass.push_back(digit);
  }
  for (int first = 0; first <= 9; ++first) {
    for (int second = 0; second <= 9; ++second) {
      std::vector<int> digits = {first, second};
      digits.insert(digits.end(), last_pass.begin(), last_pass.end());
      std::size_t drawn = 0;
      const Random replay = [&] { return drawn < digits.size() ? digits[drawn++] : static_cast<int>(++drawn); };
      const vectors::Scrambled pipeline = vectors::scramble_in_memory(plain, password, replay);
      if (pipeline.failure.failed() || drawn != digits.size()) return std::nullopt;
      if (pipeline.file == file) return digits;
    }
  }
  return std::nullopt;
}

}  // namespace veltrix::testing
