// A format vector: a few "key: value" header lines, a blank line, then the
// bytes of a scrambled file exactly as they stand on disk. Its plain text
// lies beside it under the same name with ".plain" in place of ".vec".
//
// Keys:
//   password    the eight digits it was scrambled under
//   outcome     "plain" (unscrambles quietly) or "caution" (the closing
//               marker line is missing; the plain text comes out all the same)
//   digits      the random digits the decoys drew, in the order drawn
//   stream      length of the substituted stream of the first scrambling pass
//   rescramble  what scrambling the plain text with those digits gives:
//                 same                    this file, byte for byte
//                 inside                  the scrambled text that stands in
//                                         this file among other text
//                 without closing marker  this file and its closing marker line
//                 with CR                 this file, with CR before every LF
//                 unchecked               this file, once the suitability
//                                         check is skipped (it refuses the text)
//   note        what the vector is about
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace veltrix::vectors {

struct Vector {
  std::map<std::string, std::string> header;
  std::string file;  // the scrambled file's bytes

  const std::string& operator[](const std::string& key) const {
    static const std::string none;
    auto it = header.find(key);
    return it == header.end() ? none : it->second;
  }

  std::vector<int> digits() const {
    std::vector<int> out;
    std::istringstream in((*this)["digits"]);
    for (int d; in >> d;) out.push_back(d);
    return out;
  }
};

// Nothing when the header is malformed.
inline std::optional<Vector> parse(std::string_view bytes) {
  Vector v;
  for (;;) {
    std::size_t eol = bytes.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(0, eol);
    bytes.remove_prefix(eol + 1);
    if (line.empty()) break;
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    v.header.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  v.file = std::string(bytes);
  return v;
}

inline std::string format(const Vector& v, const std::vector<std::string>& key_order) {
  std::string out;
  for (const std::string& key : key_order) out += key + ": " + v[key] + "\n";
  out += "\n";
  out += v.file;
  return out;
}

}  // namespace veltrix::vectors
