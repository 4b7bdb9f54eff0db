// A scrambled text inside a whole mail message: in one of its MIME parts,
// encoded for the mail, in a quoted block of a reply, or in any letter of a
// saved mailbox.
//
// The reader knows only what it needs for that. A message is header lines
// (folded ones too) up to the first empty line, then the body. A
// multipart body is split at its boundary, to any depth; every other body
// is a leaf part, decoded by its Content-Transfer-Encoding (quoted-printable
// and base64 decoded, anything else as it stands). Bytes stay bytes: no
// charset is converted. An input whose first line begins "From " is a saved
// mailbox: a row of letters, each beginning at a line "From " that follows
// an empty line, and each read as a message of its own.
//
// The places a text may stand, in order: the input itself, then the decoded
// body of each leaf part as the parts stand, letter by letter (a text/html
// part as a browser shows it, a forwarded message/rfc822 part read as a
// message of its own). In each, every opening marker line (found as the
// envelope finds it) comes before every loose one (the marker alone on its
// line with blanks, tabs or no-break spaces before or after it, or a
// no-break space for its blank), and those before every quoted block: a
// line that is a quoting prefix (one or more '>' or '|', each with at most
// one blank after it, or one or more tabs) and the marker, and the lines
// after it that begin with that prefix.
//
// Everything streams, in buffers of fixed size: the lines between those
// that matter go through a block at a time.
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
  // 0: the input itself; n: the decoded body of the n-th leaf part of the
  // input, counted from 1 in the order the parts stand, on through every
  // letter of a mailbox. The same input always numbers its parts alike.
  std::uint64_t part = 0;
  Standing standing = Standing::kAfterMarker;
  // Which of the place's marker lines of that standing the text follows: 0
  // for the first. Every such line counts, also one that closes a text
  // before it: the text after a closing line does not open, and costs a
  // trial only.
  std::uint64_t nth = 0;

  bool operator==(const FoundText&) const = default;
};

// Says where the first scrambled text of `message` stands, reading it as
// far as that needs; nullopt when it holds none.
std::optional<FoundText> find_scrambled_text(ByteSource& message);

// Every place and way a scrambled text stands in `message`, in the order
// they are to be tried (the first is the one find_scrambled_text gives):
// place by place, and in each every opening marker line, then every loose
// one, then every quoted block, each kind in the order they stand. At most
// `most` of them.
std::vector<FoundText> find_scrambled_texts(ByteSource& message, std::size_t most);

// The text at `where` in `message`, read afresh: the part's decoded body as
// a text file reads it (carriage returns dropped, a Ctrl-Z ends it), from
// its start for the first opening marker line; after any other marker
// line, the marker line as the envelope writes it and the lines after it;
// for a quoted block, those lines up to the block's end with the prefix
// taken off. The envelope finds the opening marker line in it.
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
