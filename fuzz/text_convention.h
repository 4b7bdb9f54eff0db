// The text-file convention written out plainly, for the fuzz targets and
// the vector writer to hold the stages against. (Whole runs are copied at
// a time: the fuzz build instruments every comparison, and a byte loop
// would dominate.)
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace veltrix::fuzz {

// What reading a text file that holds `bytes` gives: carriage returns
// dropped, a Ctrl-Z ends it.
inline std::string as_read(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t cr = std::min(bytes.find('\r', at), bytes.size());
    text.append(bytes.substr(at, cr - at));
    at = cr + 1;
  }
  return text;
}

// What a text file holds after `bytes` were written to it: every line
// break as CR LF.
inline std::string as_written(std::string_view bytes) {
  std::string file;
  file.reserve(bytes.size() + bytes.size() / 16);
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      file.append(bytes.substr(at));
      break;
    }
    file.append(bytes.substr(at, lf - at)).append("\r\n");
    at = lf + 1;
  }
  return file;
}

}  // namespace veltrix::fuzz
