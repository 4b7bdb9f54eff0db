// A scrambled text inside a whole mail message: where it is found, what is
// read from there, and the messages made by real mail software through the
// pipeline in memory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <veltrix/veltrix.h>

#include "core/mail_message.h"
#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/text_mode.h"
#include "support/mail_fixtures.h"

namespace veltrix::testing {
namespace {

// When nothing is found, `found` is empty and `text` stays empty too, so a case without a text can
// be compared field by field like the others.
struct Read {
  std::optional<FoundText> found;
  std::string text;  // what FoundTextSource gives for it
};

// Reads `message` as the pipeline does, as a text file in blocks of
// `block` bytes (0: all at once).
Read read_message(const std::string& message, std::size_t block = 0) {
  // The message is read twice. The search has already consumed this first pair of sources, so the
  // second reading gets a fresh pair over the same bytes, and the FoundText is all that passes
  // from one to the other. Both go through TextModeSource with the same block size, so a place
  // found in the first reading means the same in the second.
  MemorySource raw(message, block);
  TextModeSource text(raw);
  Read read{find_scrambled_text(text), {}};
  // Without this return the empty optional would be dereferenced below.
  if (!read.found) return read;
  MemorySource raw_again(message, block);
  TextModeSource again(raw_again);
  FoundTextSource found(again, *read.found);
  // The value stays an int until it has been compared with kEnd; it is narrowed to a char only
  // once it is known to be a byte.
  for (int c; (c = found.get()) != kEnd;) read.text += static_cast<char>(c);
  return read;
}

// The marker is 16 characters and a bare line break, as text mode gives it; `substr(0, 16)` in a
// case below takes it without the break. The encoded cases spell the same line out by hand, so a
// change here must be made there as well.
const std::string kMarker = "-=Quorvanel ][=-\n";

// Each line in `headers` must bring its own line break, because the one added after it makes the
// blank line that ends the headers. With empty `headers` that blank line directly follows
// MIME-Version.
std::string mime(const std::string& headers, const std::string& body) {
  return "From: a@example.org\nMIME-Version: 1.0\n" + headers + "\n" + body;
}

// Where a text is found and what is read from there, for the rules of
// the parts, their encodings and quoted blocks.
TEST(MailMessage, FindsTheFirstTextAndReadsItDecoded) {
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"b\"\n";
  const struct {
    const char* what;
    std::string message;
    // The number is 0 for a text in the input as it stands, otherwise the part's place counted
    // from 1; the flag is true for a quoted block. Multiparts take no number themselves: in the
    // nested case the part "one" is 1 and the base64 part after it is 2.
    std::optional<FoundText> found;
    // For a quoted block this starts at the marker, with the prefix taken off each line. For an
    // unquoted text it starts where the part does, so a quoted marker standing before the real one
    // is still in it.
    std::string text;
  } cases[] = {
      {"quoted-printable, hex in either case, a soft break, blanks at line ends",
       mime("Content-Transfer-Encoding: quoted-printable\n", "=2D=3dQuorvanel ][=3D-  \nab=\nc=41\t\nx=zz\n"),
       FoundText{1, false}, kMarker + "abcA\nx=zz\n"},
      {"base64 in any letter case, its lines and stray bytes skipped",
       mime("content-transfer-encoding: BASE64\n", "LT1RdW9y*dmFuZWwg\nXVs9LQph\nYmM=\n"), FoundText{1, false},
       kMarker + "abc"},
      {"base64 cut short by padding, and going on",
       mime("Content-Transfer-Encoding: Base64\n", "LT1RdW9ydmFuZWwgXVs9LQo=YQ==\n"), FoundText{1, false},
       kMarker + "a"},
      {"CR LF decoded from base64 read as a text file reads it",
       mime("Content-Transfer-Encoding: base64\n", "LT1RdW9ydmFuZWwgXVs9LQ0KYQ0K\n"), FoundText{1, false},
       kMarker + "a\n"},
      {"a folded Content-Type, parts in order, the line break before a boundary its own",
       mime("Content-Type: multipart/mixed;\n\tboundary=b\n",
            "preamble\n--b\n\nfirst\n--b \nContent-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel ][=3D-\nx\n"
            "--b--\nepilogue\n"),
       FoundText{2, false}, kMarker + "x"},
      {"nested multiparts, their boundaries apart",
       mime(multipart, "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\none\n--c\n"
                       "Content-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQo=\n--c--\n--b--\n"),
       FoundText{2, false}, kMarker},
      {"a quoted block, an empty quoted line in it, up to its closing line",
       "Tom wrote:\n> " + kMarker + "> ab\n>\n> cd\n> " + kMarker + "> after\n", FoundText{0, true},
       kMarker + "ab\n\ncd\n" + kMarker},
      {"a quoted block ends before a line without its prefix",
       "> > " + kMarker + "> > ab\n> >\n> cd\n> > ef\n", FoundText{0, true}, kMarker + "ab\n\n"},
      {"a quoted block of '>>' with no blanks", ">>" + kMarker + ">>ab\n>>" + kMarker, FoundText{0, true},
       kMarker + "ab\n" + kMarker},
      {"a quoted block in a decoded part",
       mime("Content-Transfer-Encoding: quoted-printable\n", ">> =2D=3DQuorvanel ][=3D-\n>> a=\nb\n"),
       FoundText{1, true}, kMarker + "ab\n"},
      {"in a part, a marker line comes before a quoted block",
       mime(multipart, "--b\nContent-Transfer-Encoding: quoted-printable\n\n> =2D=3DQuorvanel ][=3D-\n"
                       "=2D=3DQuorvanel ][=3D-\nx\n--b--\n"),
       FoundText{1, false}, "> " + kMarker + kMarker + "x"},
      {"a quoted block of the input comes before a text in a part",
       mime(multipart, "--b\n\n> " + kMarker + "> q\n--b\nContent-Transfer-Encoding: quoted-printable\n\n"
                       "=2D=3DQuorvanel ][=3D-\n--b--\n"),
       FoundText{0, true}, kMarker + "q\n"},
      {"no text", mime("", "Hello\n"), std::nullopt, ""},
      {"two blanks after a quoting mark", ">  " + kMarker + ">  ab\n", std::nullopt, ""},
      {"the marker with more on its line", "> " + kMarker.substr(0, 16) + " \n", std::nullopt, ""},
      {"marker text split by a soft break inside a longer line",
       mime("Content-Transfer-Encoding: quoted-printable\n", "words =\n=2D=3DQuorvanel ][=3D-=\n more\n"),
       std::nullopt, ""},
      {"multipart without a boundary",
       mime("Content-Type: multipart/mixed\n", "--\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQo=\n"),
       std::nullopt, ""},
      {"a part's headers cut off by its boundary",
       mime(multipart, "--b\nContent-Transfer-Encoding: base64\n--b\n\nplain\n"), std::nullopt, ""},
      {"a text after a Ctrl-Z", mime("Content-Transfer-Encoding: base64\n", "Gi09UXVvcnZhbmVsIF1bPS0K\n"),
       std::nullopt, ""},
      {"headers without an end", "Content-Transfer-Encoding: base64\nLT1RdW9ydmFuZWwgXVs9LQo=\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Blocks of 1 and 3 bytes cut through escapes, boundaries and markers, so a result that
    // depended on where a block ends would differ from that of 0, the whole message at once.
    for (const std::size_t block : {0, 1, 3, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      const Read read = read_message(c.message, block);
      // An empty optional equals only another empty one, so this also fails when a text is found
      // where none should be.
      EXPECT_EQ(read.found, c.found);
      EXPECT_EQ(read.text, c.text);
    }
  }
}

// Every message made by mail software gives its letter through the
// pipeline in memory, in any blocks, and through the library; the others
// are refused with the marker message, having written nothing.
TEST(MailMessage, MessagesOfMailSoftwareUnscrambleInMemory) {
  const PassKeys keys(mail::kPassword);
  for (const mail::Fixture& fixture : mail::fixtures()) {
    SCOPED_TRACE(fixture.name);
    for (const BlockLayout blocks : {BlockLayout{0, 0}, BlockLayout{1, 1}, BlockLayout{7, 5}}) {
      // A new workspace for each layout keeps the output and the closing marker flag of one run
      // out of the next.
      MemoryWorkspace workspace(fixture.message, blocks);
      const Failure failure = unscramble(workspace, keys);
      // A fixture without a letter is one that must be refused.
      if (fixture.letter) {
        EXPECT_FALSE(failure.failed());
        // A missing closing marker does not make the run fail, so the check above would not notice
        // a letter cut short.
        EXPECT_FALSE(workspace.closing_marker_was_missing());
        EXPECT_EQ(workspace.last_output(), mail::as_unscrambled(*fixture.letter));
      } else {
        // The kind of fault, the reason, the step and the pass are all pinned, so a failure for
        // another reason or at a later stage does not count as the expected refusal.
        EXPECT_EQ(failure.fault, Fault::kRefused);
        EXPECT_EQ(failure.refusal, Error::kMarkerMissing);
        EXPECT_EQ(failure.step, Step::kStripDecoys);
        EXPECT_EQ(failure.pass, 0);
        EXPECT_EQ(workspace.last_output(), "");
      }
    }
    // The library takes the message whole and the password as text, with no block layout, so one
    // call for each fixture is enough. It is held to the same letter as the pipeline, and to an
    // empty text on refusal.
    const Unscrambled library = veltrix::unscramble(fixture.message, mail::kPassword);
    EXPECT_EQ(library.error, fixture.letter ? Error::kNone : Error::kMarkerMissing);
    EXPECT_EQ(library.text, fixture.letter ? mail::as_unscrambled(*fixture.letter) : "");
  }
}

}  // namespace
}  // namespace veltrix::testing
