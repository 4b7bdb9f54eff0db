/*
 * Turns an environment variable's word into a loop level.
 */
#include "program/vector_cap.h"

#include <optional>
#include <string>

#include "program/platform.h"

namespace veltrix {

LoopForm vector_cap_of_run() {
  const std::optional<std::string> name = platform::environment_variable("VELTRIX_VECTORS");
  const std::optional<LoopForm> cap = name ? vector_level_named(*name) : std::nullopt;
  // An unset variable and an unknown word both end here as nullopt.
  return cap.value_or(kFastestLoops);
}

}  // namespace veltrix
