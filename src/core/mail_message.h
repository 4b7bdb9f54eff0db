// A scrambled text inside a whole mail message: in one of its MIME parts,
// encoded for the mail, or in a quoted block of a reply.
//
// The reader knows only what it needs for that. A message is header lines
// (folded ones too) up to the first empty line, then the body. A
// multipart body is split at its boundary, to any depth; every other body
// is a leaf part, decoded by its Content-Transfer-Encoding (quoted-printable
// and base64 decoded, anything else as it stands). Bytes stay bytes: no
// charset is converted.
//
// The places a text may stand, in order: the input itself, then the decoded
// body of each leaf part as the parts stand (a text/html part as a browser
// shows it, a forwarded message/rfc822 part read as a message of its own).
// In each, an opening marker line (found as the envelope finds it) comes
// before a loose one (the marker alone on its line with blanks, tabs or
// no-break spaces before or after it, or a no-break space for its blank),
// and that before a quoted block: a line that is a quoting prefix (one or
// more '>' or '|', each with at most one blank after it, or one or more
// tabs) and the marker, and the lines after it that begin with that prefix.
//
// Everything streams: a line piece at a time, in buffers of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_stream.h"

namespace veltrix {

// How a scrambled text stands in its place.
enum class Standing {
  kAfterMarker,       // after an opening marker line, found as the envelope finds it
  kAfterLooseMarker,  // after a line that is the marker with blanks or no-break spaces around or in it
  kQuoted,            // in a quoted block
};

// Where a scrambled text stands in a message.
struct FoundText {
  std::uint64_t part = 0;  // 0: the input itself; n: the decoded body of the n-th leaf part
  Standing standing = Standing::kAfterMarker;

  bool operator==(const FoundText&) const = default;
};

// Reads `message` to its end and says where its first scrambled text
// stands; nullopt when it holds none.
std::optional<FoundText> find_scrambled_text(ByteSource& message);

// Every place and way a scrambled text stands in `message`, in the order
// they are to be tried (the first is the one find_scrambled_text gives):
// place by place, and in each an opening marker line, a loose one, a
// quoted block. At most `most` of them.
std::vector<FoundText> find_scrambled_texts(ByteSource& message, std::size_t most);

// The text at `where` in `message`, read afresh: the part's decoded body as
// a text file reads it (carriage returns dropped, a Ctrl-Z ends it); for a
// quoted block, its lines from the opening marker line on with the prefix
// taken off; after a loose marker line, the marker line as the envelope
// writes it and the lines after it. The envelope finds the opening marker
// line in it.
class FoundTextSource final : public ByteSource {
 public:
  FoundTextSource(ByteSource& message, FoundText where);
  ~FoundTextSource() override;
  FoundTextSource(const FoundTextSource&) = delete;
  FoundTextSource& operator=(const FoundTextSource&) = delete;

 protected:
  bool refill() override;

 private:
  struct Reading;
  ByteSource& message_;
  std::unique_ptr<Reading> reading_;
  std::string block_;
};

}  // namespace veltrix
