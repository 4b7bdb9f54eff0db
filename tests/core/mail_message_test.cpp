// A scrambled text inside a whole mail message: where it is found, what is
// read from there, and the messages made by real mail software through the
// pipeline in memory.
#include <gtest/gtest.h>

#include <initializer_list>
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
  MemorySource raw(message, block);
  TextModeSource text(raw);
  Read read{find_scrambled_text(text), {}};
  if (!read.found) return read;
  MemorySource raw_again(message, block);
  TextModeSource again(raw_again);
  FoundTextSource found(again, *read.found);
  for (int c = 0; (c = found.get()) != kEnd;) read.text += static_cast<char>(c);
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
    std::optional<FoundText> found;
    std::string text;
  } cases[] = {
      {"quoted-printable, hex in either case, a soft break, blanks at line ends",
       mime("Content-Transfer-Encoding: quoted-printable\n", "=2D=3dQuorvanel ][=3D-  \nab=\nc=41\t\nx=zz\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "abcA\nx=zz\n"},
      {"base64 in any letter case, its lines and stray bytes skipped",
       mime("content-transfer-encoding: BASE64\n", "LT1RdW9y*dmFuZWwg\nXVs9LQph\nYmM=\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "abc"},
      {"base64 cut short by padding, and going on",
       mime("Content-Transfer-Encoding: Base64\n", "LT1RdW9ydmFuZWwgXVs9LQo=YQ==\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a"},
      {"CR LF decoded from base64 read as a text file reads it",
       mime("Content-Transfer-Encoding: base64\n", "LT1RdW9ydmFuZWwgXVs9LQ0KYQ0K\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a\n"},
      {"a folded Content-Type, parts in order, the line break before a boundary its own",
       mime("Content-Type: multipart/mixed;\n\tboundary=b\n",
            "preamble\n--b\n\nfirst\n--b \nContent-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel ][=3D-\nx\n"
            "--b--\nepilogue\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker + "x"},
      {"nested multiparts, their boundaries apart",
       mime(multipart,
            "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\none\n--c\n"
            "Content-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQo=\n--c--\n--b--\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker},
      {"a quoted block, an empty quoted line in it, up to its closing line",
       "Tom wrote:\n> " + kMarker + "> ab\n>\n> cd\n> " + kMarker + "> after\n", FoundText{0, Standing::kQuoted},
       kMarker + "ab\n\ncd\n" + kMarker},
      {"a quoted block ends before a line without its prefix", "> > " + kMarker + "> > ab\n> >\n> cd\n> > ef\n",
       FoundText{0, Standing::kQuoted}, kMarker + "ab\n\n"},
      {"a quoted block of '>>' with no blanks", ">>" + kMarker + ">>ab\n>>" + kMarker, FoundText{0, Standing::kQuoted},
       kMarker + "ab\n" + kMarker},
      {"a quoted block in a decoded part",
       mime("Content-Transfer-Encoding: quoted-printable\n", ">> =2D=3DQuorvanel ][=3D-\n>> a=\nb\n"),
       FoundText{1, Standing::kQuoted}, kMarker + "ab\n"},
      {"in a part, a marker line comes before a quoted block",
       mime(multipart,
            "--b\nContent-Transfer-Encoding: quoted-printable\n\n> =2D=3DQuorvanel ][=3D-\n"
            "=2D=3DQuorvanel ][=3D-\nx\n--b--\n"),
       FoundText{1, Standing::kAfterMarker}, "> " + kMarker + kMarker + "x"},
      {"a quoted block of the input comes before a text in a part",
       mime(multipart, "--b\n\n> " + kMarker +
                           "> q\n--b\nContent-Transfer-Encoding: quoted-printable\n\n"
                           "=2D=3DQuorvanel ][=3D-\n--b--\n"),
       FoundText{0, Standing::kQuoted}, kMarker + "q\n"},
      {"a quoted block of '|' and of '>' and '|' mixed", "| " + kMarker + "| ab\n|\n| " + kMarker + "> | " + kMarker,
       FoundText{0, Standing::kQuoted}, kMarker + "ab\n\n" + kMarker},
      {"a marker quoted with tabs is a loose one too: the tabs go as the envelope reads a carried text",
       "x\n\t\t" + kMarker + "\t\tab\n\tcd\n", FoundText{0, Standing::kAfterLooseMarker}, kMarker + "\t\tab\n\tcd\n"},
      {"a loose marker line: blanks and no-break spaces around it, one for its blank",
       "Tom wrote:\n \t\xA0-=Quorvanel\xC2\xA0][=-\xC2\xA0 \nab\n", FoundText{0, Standing::kAfterLooseMarker},
       kMarker + "ab\n"},
      {"a loose marker line behind a UTF-8 no-break space and a Latin-1 one", "\xC2\xA0\xA0-=Quorvanel ][=-\nab\n",
       FoundText{0, Standing::kAfterLooseMarker}, kMarker + "ab\n"},
      {"a loose marker line comes after an exact one and before a quoted block",
       "> " + kMarker + " " + kMarker + "ab\n" + kMarker, FoundText{0, Standing::kAfterMarker},
       "> " + kMarker + " " + kMarker + "ab\n" + kMarker},
      {"a loose marker line before a quoted block", "> " + kMarker + "-=Quorvanel\xA0][=-\nab\n",
       FoundText{0, Standing::kAfterLooseMarker}, kMarker + "ab\n"},
      {"a forwarded message, its own encoding",
       mime(multipart,
            "--b\n\nsee below\n--b\nContent-Type: message/rfc822\n\nSubject: fwd\n"
            "Content-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--b--\nafter\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker + "a"},
      {"a forwarded message with parts of its own",
       mime("Content-Type: message/rfc822\n",
            "Content-Type: multipart/mixed; boundary=\"in\"\n\n--in\n\nhi\n--in\n"
            "Content-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel ][=3D-\nx\n--in--\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker + "x"},
      {"an HTML part as a browser shows it",
       mime("Content-Type: text/html; charset=utf-8\n",
            "<html><head><title>-=Quorvanel ][=-</title><style>p{}</style></head><body><PRE>-=Quorvanel ][=-\n"
            "&lt;a&gt;&amp;b&#33;&#xE9;&eacute;</pre></body></html>\n"),
       FoundText{1, Standing::kAfterMarker}, "\n" + kMarker + "<a>&b!\xC3\xA9&eacute;\n"},
      {"an HTML part of lines joined by tags, blanks run together",
       mime("Content-Type: text/html\n",
            "<div>-=Quorvanel  \n ][=-</div><div class=\"a>b\">abc</div>d&nbsp;&nbsp;f<br>g<!-- <br> -->h<br/>"),
       FoundText{1, Standing::kAfterMarker}, "\n-=Quorvanel ][=-\n\nabc\nd  f\ngh\n"},
      {"numeric references in the part's charset, or as they stand",
       mime("Content-Type: text/html; charset=\"windows-1252\"\n", "<p>-=Quorvanel ][=-<br>&#8364;&#233;&#x2603;</p>"),
       FoundText{1, Standing::kAfterMarker}, "\n" + kMarker + "\x80\xE9&#x2603;\n"},
      {"an RFC 2231 boundary in sections, one percent-encoded",
       mime("Content-Type: multipart/mixed; boundary=\"wrong\"; boundary*0=\"a b\"; boundary*1*=%63d\n",
            "--a bcd\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--a bcd--\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a"},
      {"an RFC 2231 boundary with charset and language",
       mime("Content-Type: multipart/mixed; boundary*=us-ascii'en'x%79z\n",
            "--xyz\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--xyz--\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a"},
      {"a boundary of 70 characters, a quoted-pair in it",
       mime("Content-Type: multipart/mixed; boundary=\"" + std::string(68, 'q') + "\\\"e\"\n",
            "--" + std::string(68, 'q') + "\"e\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--" +
                std::string(68, 'q') + "\"e--\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a"},
      {"a boundary of 71 characters makes the part a leaf",
       mime("Content-Type: multipart/mixed; boundary=" + std::string(71, 'q') + "\n",
            "--" + std::string(71, 'q') + "\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n"),
       std::nullopt, ""},
      {"a line that only begins with the boundary",
       mime(multipart, "--b\n\nx\n--bb\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--b--\n"),
       std::nullopt, ""},
      {"a second Content-Type does not count",
       mime("Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=b\n",
            "--b\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--b--\n"),
       std::nullopt, ""},
      {"a parameter without a value is passed over",
       mime("Content-Type: multipart/mixed; charset; boundary=b\n",
            "--b\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--b--\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "a"},
      {"base64 that holds '+' and '/'",
       mime("Content-Transfer-Encoding: base64\n", "LT1RdW9ydmFuZWwgXVs9LQo+Pj9++++//j8=\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + ">>?~\xFB\xEF\xBF\xFE?"},
      {"base64 in lines of 73, a quantum across a line break",
       mime("Content-Transfer-Encoding: base64\n",
            "LT1RdW9ydmFuZWwgXVs9LQpUaGUgc2VlZHMgYXJyaXZlZCB0b2RheSwgdGhhbmsgeW91LiBJI\n"
            "HNvd2VkIHRoZSBiZWFucyBhbG9uZyB0aGUgc291dGggZmVuY2UuCg==\n"),
       FoundText{1, Standing::kAfterMarker},
       kMarker + "The seeds arrived today, thank you. I sowed the beans along the south fence.\n"},
      {"a soft break with blanks after it, blanks at line ends",
       mime("Content-Transfer-Encoding: quoted-printable\n", "=2D=3DQuorvanel ][=3D-     \nab=  \ncd\t \nef\n"),
       FoundText{1, Standing::kAfterMarker}, kMarker + "abcd\nef\n"},
      {"three multiparts deep: mixed, alternative, related",
       mime(multipart,
            "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\nplain\n--c\n"
            "Content-Type: multipart/related; boundary=d\n\n--d\nContent-Transfer-Encoding: base64\n\n"
            "LT1RdW9ydmFuZWwgXVs9LQph\n--d--\n--c--\n--b--\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker + "a"},
      {"an inner multipart left open, closed by the outer boundary",
       mime(multipart,
            "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\none\n--b\n"
            "Content-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n--b--\n"),
       FoundText{2, Standing::kAfterMarker}, kMarker + "a"},
      {"a reply quoted five deep", "> > > > > " + kMarker + "> > > > > ab\n> > > > >\n> > > > > " + kMarker,
       FoundText{0, Standing::kQuoted}, kMarker + "ab\n\n" + kMarker},
      {"a NUL is a byte like any other, no end of the text",
       mime("Content-Transfer-Encoding: base64\n", "eAAKLT1RdW9ydmFuZWwgXVs9LQph\n"),
       FoundText{1, Standing::kAfterMarker}, std::string("x\0\n", 3) + kMarker + "a"},
      {"a NUL in a part read as a text file, its carriage returns dropped",
       mime("Content-Transfer-Encoding: base64\n", "eAANCi09UXVvcnZhbmVsIF1bPS0NCmE=\n"),
       FoundText{1, Standing::kAfterMarker}, std::string("x\0\n", 3) + kMarker + "a"},
      {"no text", mime("", "Hello\n"), std::nullopt, ""},
      {"HTML without a text", mime("Content-Type: text/html\n", "<p>-=Quorvanel ][=- is the marker</p>\n"),
       std::nullopt, ""},
      {"the marker in a comment or a script",
       // <!--\n-=Quorvanel ][=-\n--><script>\n-=Quorvanel ][=-\n</script><title>\n-=Quorvanel ][=-\n</title>\n
       mime("Content-Type: text/html\nContent-Transfer-Encoding: base64\n",
            "PCEtLQotPVF1b3J2YW5lbCBdWz0tCi0tPjxzY3JpcHQ+Ci09UXVvcnZhbmVsIF1bPS0KPC9zY3JpcHQ+"
            "PHRpdGxlPgotPVF1b3J2YW5lbCBdWz0tCjwvdGl0bGU+Cg==\n"),
       std::nullopt, ""},
      {"more than the marker on a line with blanks", " -=Quorvanel ][=- x\n", std::nullopt, ""},
      {"two blanks after a quoting mark", ">  " + kMarker + ">  ab\n", std::nullopt, ""},
      {"the marker with more on its line", "> " + kMarker.substr(0, 16) + " \n", std::nullopt, ""},
      {"marker text split by a soft break inside a longer line",
       mime("Content-Transfer-Encoding: quoted-printable\n", "words =\n=2D=3DQuorvanel ][=3D-=\n more\n"), std::nullopt,
       ""},
      {"multipart without a boundary",
       mime("Content-Type: multipart/mixed\n", "--\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQo=\n"),
       std::nullopt, ""},
      {"a part's headers cut off by its boundary",
       mime(multipart, "--b\nContent-Transfer-Encoding: base64\n--b\n\nplain\n"), std::nullopt, ""},
      {"a text after a Ctrl-Z", mime("Content-Transfer-Encoding: base64\n", "Gi09UXVvcnZhbmVsIF1bPS0K\n"), std::nullopt,
       ""},
      {"headers without an end", "Content-Transfer-Encoding: base64\nLT1RdW9ydmFuZWwgXVs9LQo=\n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : {0, 1, 3, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      const Read read = read_message(c.message, block);
      EXPECT_EQ(read.found, c.found);
      EXPECT_EQ(read.text, c.text);
    }
  }
}

// The texts a mail holds, in the order they are tried: place by place, in
// each an opening marker line, a loose one, a quoted block; the marker
// alone on its line is an exact one only.
TEST(MailMessage, EveryTextIsACandidateInOrder) {
  const auto candidates = [](const std::string& message) {
    MemorySource raw(message);
    TextModeSource text(raw);
    return find_scrambled_texts(text, 64);
  };
  const std::string message = mime("Content-Type: multipart/mixed; boundary=b\n",
                                   "--b\n\nfirst\n> " + kMarker +
                                       "> x\n--b\nContent-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n"
                                       "--b\n\n\xA0" +
                                       kMarker + "y\n--b--\n");
  // The input itself holds the loose line and the quoted block too.
  EXPECT_EQ(candidates(message), (std::vector<FoundText>{{0, Standing::kAfterLooseMarker},
                                                         {0, Standing::kQuoted},
                                                         {1, Standing::kQuoted},
                                                         {2, Standing::kAfterMarker},
                                                         {3, Standing::kAfterLooseMarker}}));
  EXPECT_EQ(candidates("  " + kMarker + "x\n> " + kMarker),
            (std::vector<FoundText>{{0, Standing::kAfterLooseMarker}, {0, Standing::kQuoted}}));
}

// What the text at `where` in `message` reads, in blocks of `block` bytes.
std::string read_at(const std::string& message, const FoundText& where, std::size_t block) {
  MemorySource raw(message, block);
  TextModeSource text(raw);
  FoundTextSource found(text, where);
  std::string got;
  for (int c = 0; (c = found.get()) != kEnd;) got += static_cast<char>(c);
  return got;
}

// Every marker line of a place is a candidate of its own, the closing ones
// too, in the order of their kinds and then as they stand; every letter of
// a saved mailbox is read as a message of its own, after the input itself.
// Each candidate reads from its own marker line on, in any blocks.
TEST(MailMessage, EveryMarkerLineAndEveryLetterIsACandidate) {
  using Texts = std::vector<std::string>;
  const std::string letter_one = kMarker + "plain\nFrom the garden\n" + kMarker;
  const std::string second_letter =
      "From b@example.org Sat Jan  2 10:00:00 2027\nContent-Transfer-Encoding: base64\n\n"
      "LT1RdW9ydmFuZWwgXVs9LQpzZWNvbmQKLT1RdW9ydmFuZWwgXVs9LQo=\n";
  const std::string mailbox =
      "From a@example.org Sat Jan  2 09:00:00 2027\nSubject: one\n\n" + letter_one + "\n" + second_letter;
  const std::string long_lines = std::string(30, ' ') + std::string(30, '\t') + std::string(10, '\xA0') + kMarker +
                                 "x\nabcdefghijklmnopqrst" + kMarker + "y\n";
  const std::string no_mailbox = "Subject: one\n\n" + letter_one + "\n" + second_letter;
  const struct {
    const char* what;
    std::string message;
    std::vector<FoundText> candidates;
    Texts texts;  // what each reads
  } cases[] = {
      {"marker lines of every kind in one place",
       kMarker + "one\n" + kMarker + "two\n " + kMarker + "> " + kMarker + "> q\n> " + kMarker,
       {{0, Standing::kAfterMarker, 0},
        {0, Standing::kAfterMarker, 1},
        {0, Standing::kAfterLooseMarker, 0},
        {0, Standing::kQuoted, 0},
        {0, Standing::kQuoted, 1}},
       Texts{kMarker + "one\n" + kMarker + "two\n " + kMarker + "> " + kMarker + "> q\n> " + kMarker,
             kMarker + "two\n " + kMarker + "> " + kMarker + "> q\n> " + kMarker,
             kMarker + "> " + kMarker + "> q\n> " + kMarker, kMarker + "q\n" + kMarker, kMarker}},
      {"a long indent before a loose one, twenty bytes before an exact one, each line across blocks",
       long_lines,
       {{0, Standing::kAfterMarker, 0}, {0, Standing::kAfterLooseMarker, 0}},
       Texts{long_lines, kMarker + "x\nabcdefghijklmnopqrst" + kMarker + "y\n"}},
      {"a mailbox of two letters, the second in base64",
       mailbox,
       {{0, Standing::kAfterMarker, 0},
        {0, Standing::kAfterMarker, 1},
        {1, Standing::kAfterMarker, 0},
        {1, Standing::kAfterMarker, 1},
        {2, Standing::kAfterMarker, 0},
        {2, Standing::kAfterMarker, 1}},
       // The first opening marker line of a place reads from the place's start.
       Texts{mailbox, kMarker + "\n" + second_letter, letter_one, kMarker, kMarker + "second\n" + kMarker, kMarker}},
      {"no mailbox: a line \"From \" after an empty line is a line of the body",
       no_mailbox,
       {{0, Standing::kAfterMarker, 0},
        {0, Standing::kAfterMarker, 1},
        {1, Standing::kAfterMarker, 0},
        {1, Standing::kAfterMarker, 1}},
       Texts{no_mailbox, kMarker + "\n" + second_letter, letter_one + "\n" + second_letter,
             kMarker + "\n" + second_letter}},
      {"a mailbox whose first letter is a multipart, the second quoted-printable",
       "From a\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nhello\n--b--\n\nFrom b\n"
       "Content-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel ][=3D-\nab=\ncd\n",
       {{2, Standing::kAfterMarker, 0}},
       Texts{kMarker + "abcd\n"}},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : {0, 1, 3, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      MemorySource raw(c.message, block);
      TextModeSource text(raw);
      const std::vector<FoundText> candidates = find_scrambled_texts(text, 64);
      ASSERT_EQ(candidates, c.candidates);
      EXPECT_EQ(read_message(c.message, block).found, candidates.front());
      for (std::size_t i = 0; i < candidates.size(); ++i)
        EXPECT_EQ(read_at(c.message, candidates[i], block), c.texts[i]) << i;
    }
  }
  // No more than asked for, the first ones.
  MemorySource raw(mailbox);
  TextModeSource text(raw);
  EXPECT_EQ(find_scrambled_texts(text, 3),
            (std::vector<FoundText>{
                {0, Standing::kAfterMarker, 0}, {0, Standing::kAfterMarker, 1}, {1, Standing::kAfterMarker, 0}}));
}

// Quoted-printable and base64 decode alike whatever the blocks: escapes,
// soft breaks with blanks after the '=', blanks at a line's end dropped and
// inside a line kept, a long run of blanks, an escape cut off by the end.
TEST(MailMessage, BodiesDecodeAlikeInAnyBlocks) {
  const std::string qp = "Content-Transfer-Encoding: quoted-printable\n\n=2D=3DQuorvanel ][=3D-\n";
  const std::string blanks(300, ' ');
  const struct {
    const char* what;
    std::string message;
    std::string text;  // after the marker line
  } cases[] = {
      {"blanks inside and at the end of lines", qp + "a b\na \t \nc \td\n", "a b\na\nc \td\n"},
      {"soft breaks, one with blanks after its '='", qp + "ab=\ncd = \t\nef\n", "abcd ef\n"},
      {"escapes in either case, and ones that are none", qp + "=3d=3D=4G=\xFF=\n=", "===4G=\xFF"},
      {"an escape cut off by the end", qp + "x=4", "x=4"},
      {"a run of blanks longer than is held back", qp + blanks + "x\n" + blanks + "\n",
       blanks + "x\n" + blanks.substr(0, 256) + "\n"},
      {"base64 with breaks, blanks and bytes that are no digits in it",
       "Content-Transfer-Encoding: base64\n\nLT1RdW9y\ndmFu ZWwg*XVs9LQph\nYmNk\n", "abcd"},
  };
  for (const auto& c : cases) {
    for (const std::size_t block : {0, 1, 2, 3, 17, 64}) {
      SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block));
      const Read read = read_message(c.message, block);
      EXPECT_EQ(read.found, (FoundText{1, Standing::kAfterMarker}));
      EXPECT_EQ(read.text, kMarker + c.text);
    }
  }
}

// Forwarded messages are opened to the depth that multiparts are: the text
// of a message forwarded 64 times over is found, one forwarded 65 times
// stands in a leaf part read as it is, its base64 undecoded.
TEST(MailMessage, ForwardedMessagesAreOpenedToTheDepthLimit) {
  const auto forwarded = [](int times) {
    std::string message = "Content-Transfer-Encoding: base64\n\nLT1RdW9ydmFuZWwgXVs9LQph\n";
    for (int i = 0; i < times; ++i) message.insert(0, "Content-Type: message/rfc822\n\n");
    return "From: a@example.org\n" + message;
  };
  EXPECT_EQ(read_message(forwarded(64)).found, (FoundText{1, Standing::kAfterMarker}));
  EXPECT_EQ(read_message(forwarded(64)).text, kMarker + "a");
  EXPECT_EQ(read_message(forwarded(65)).found, std::nullopt);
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

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

// The lines of `text` from its opening marker line up to its closing one,
// each changed by `change(line, index)` (index 0: the opening marker line).
template <typename Change>
std::string carried(const std::string& text, Change&& change) {
  std::string out;
  std::size_t start = 0, index = 0;
  for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++index)
    out += change(text.substr(start, end - start), index, end + 1 == text.size());
  return out;
}

// What mail programs and web pages do to a text on its way leaves the
// letter as it was: a blank before every line (RFC 3676 stuffing puts one
// before each line that begins with '>'), blanks and tabs at line ends,
// an empty line after every line, the closing marker's blank a no-break
// space. Lines are read as a text file reads them, so line ends of CR LF
// read alike.
TEST(MailMessage, WhatTheWayAddsToTheLinesIsLeftOut) {
  const std::string letter = "Dear Ines,\nthe seeds came >today<, thank you; I sowed the beans.\nYours, Tom\n";
  const Scrambled scrambled = veltrix::scramble(letter, mail::kPassword, [] { return 7; });
  ASSERT_TRUE(scrambled.ok());
  std::string text;  // its line breaks LF
  for (const char c : scrambled.text)
    if (c != '\r') text += c;
  using Change = std::string (*)(const std::string&, std::size_t, bool);
  const struct {
    const char* what;
    Change change;
  } cases[] = {
      {"a blank before each line after the opening marker line",
       [](const std::string& line, std::size_t i, bool) {
         return joined({i > 0 ? " " : "", line, "\n"});
       }},
      {"a blank before each line that begins with '>', as flowed text stuffs it",
       [](const std::string& line, std::size_t, bool) {
         return joined({line[0] == '>' ? " " : "", line, "\n"});
       }},
      {"blanks and tabs at both ends of the body lines",
       [](const std::string& line, std::size_t i, bool last) {
         return i == 0 || last ? joined({line, "\n"}) : joined({"\t  ", line, " \t \n"});
       }},
      {"an empty line, or one of blanks, after every line",
       [](const std::string& line, std::size_t i, bool) {
         return joined({line, i % 2 ? "\n\n" : "\n \t\n"});
       }},
      {"the closing marker line indented, with a no-break space, CR LF line ends",
       [](const std::string& line, std::size_t i, bool last) {
         if (!last) return joined({line, "\r\n"});
         return joined({i > 0 ? "  -=Quorvanel\xA0][=-\r\n" : line});
       }},
      {"the closing marker with a no-break space as UTF-8 writes it",
       [](const std::string& line, std::size_t, bool last) {
         return last ? joined({"-=Quorvanel\xC2\xA0][=-\n"}) : joined({line, "\n"});
       }},
  };
  const PassKeys keys(mail::kPassword);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string changed = "Tom wrote:\n" + carried(text, c.change) + "-- \nTom\n";
    ASSERT_NE(changed.find(' ', text.find('\n') + 1), std::string::npos);
    const Unscrambled library = veltrix::unscramble(changed, mail::kPassword);
    EXPECT_EQ(library.error, Error::kNone);
    EXPECT_FALSE(library.closing_marker_missing);
    EXPECT_EQ(library.text, mail::as_unscrambled(letter));
    for (const BlockLayout blocks : {BlockLayout{0, 0}, BlockLayout{1, 1}, BlockLayout{7, 5}}) {
      MemoryWorkspace workspace(changed, blocks);
      EXPECT_FALSE(unscramble(workspace, keys).failed());
      EXPECT_FALSE(workspace.closing_marker_was_missing());
      EXPECT_EQ(workspace.last_output(), mail::as_unscrambled(letter));
    }
  }
}

// Only blanks and tabs are what the way adds: a vertical tab, a form feed
// or a no-break space at a line's end is a byte of the body, and an inner
// envelope is read exactly as it was written.
TEST(MailMessage, OnlyBlanksAndTabsAreTakenForTheWays) {
  const std::string letter = joined({"Dear Ines, the seeds came today; these are the bytes they hold:\n",
                                     std::string(30, '\x0B'), "words\x0C\xA0 and\xA0\x0C\x0B more words ",
                                     std::string(40, '\x0C'), "\n", std::string(30, '\xA0'), "\n"});
  const Scrambled scrambled = veltrix::scramble(letter, mail::kPassword, [] { return 3; });
  ASSERT_TRUE(scrambled.ok());
  const Unscrambled back = veltrix::unscramble(scrambled.text, mail::kPassword);
  EXPECT_EQ(back.error, Error::kNone);
  EXPECT_EQ(back.text, mail::as_unscrambled(letter));
  // A blank that the way put inside a body line is no blank at a line's end:
  // the letter comes back changed, as it was carried.
  const std::size_t body_line = scrambled.text.find('\n') + 1;
  const std::string inside = joined({std::string_view(scrambled.text).substr(0, body_line + 10), " ",
                                     std::string_view(scrambled.text).substr(body_line + 10)});
  EXPECT_NE(veltrix::unscramble(inside, mail::kPassword).text, mail::as_unscrambled(letter));
}

// `text` with each byte from 0x80 up turned into the UTF-8 character a
// mail program makes of it: the ISO 8859-1 one, or for `windows_1252` the
// one Windows-1252 has at 0x80 to 0x9F where it has one.
std::string as_utf8(const std::string& text, bool windows_1252) {
  const std::pair<unsigned char, const char*> cp1252[] = {
      {0x80, "\xE2\x82\xAC"}, {0x8A, "\xC5\xA0"},     {0x92, "\xE2\x80\x99"}, {0x93, "\xE2\x80\x9C"},
      {0x94, "\xE2\x80\x9D"}, {0x96, "\xE2\x80\x93"}, {0x9F, "\xC5\xB8"},     {0x83, "\xC6\x92"}};
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const char* special = nullptr;
    for (const auto& [byte, utf8] : cp1252)
      if (windows_1252 && byte == c) special = utf8;
    if (special) {
      out += special;
    } else if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A mail that holds more than one scrambled text gives the one this
// password opens, wherever it stands; where none opens, the first one's
// outcome stands, as for a mail holding only it. Trying shows nothing.
TEST(MailMessage, TheTextThePasswordOpensIsTaken) {
  const std::string letter = "Dear Ines,\nthe seeds came today, thank you; I sowed the beans by the fence.\nTom\n";
  const std::string other = "Dear Tom,\nthe apple tree flowered this morning; the peas are up as well.\nInes\n";
  const Scrambled mine = veltrix::scramble(letter, mail::kPassword, [] { return 1; });
  const Scrambled theirs = veltrix::scramble(other, "27182818", [] { return 2; });
  ASSERT_TRUE(mine.ok() && theirs.ok());
  const auto base64 = [](const std::string& bytes) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
      out += kDigits[(v >> 18) & 63];
      out += kDigits[(v >> 12) & 63];
      out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
      if (i % 57 == 54) out += '\n';
    }
    return out;
  };
  // Both in base64, so that neither stands in the message as it is.
  const auto two_parts = [&](const std::string& first, const std::string& second) {
    return mime("Content-Type: multipart/alternative; boundary=\"b\"\n",
                joined({"--b\nContent-Transfer-Encoding: base64\n\n", base64(first),
                        "\n--b\nContent-Transfer-Encoding: base64\n\n", base64(second), "\n--b--\n"}));
  };
  const PassKeys keys(mail::kPassword);
  const std::string message = two_parts(theirs.text, mine.text);
  const Unscrambled library = veltrix::unscramble(message, mail::kPassword);
  EXPECT_EQ(library.error, Error::kNone);
  EXPECT_EQ(library.text, mail::as_unscrambled(letter));
  EXPECT_EQ(library.hint, "");
  for (const BlockLayout blocks : {BlockLayout{0, 0}, BlockLayout{7, 5}}) {
    MemoryWorkspace workspace(message, blocks);
    EXPECT_FALSE(unscramble(workspace, keys).failed());
    EXPECT_FALSE(workspace.decoys_did_not_fit());
    EXPECT_EQ(workspace.last_output(), mail::as_unscrambled(letter));
  }
  // A text under a password that differs from this one in its first pass
  // key only: every pass finds its marker lines, and only the decoys of
  // the last tell it is not this password's.
  const Scrambled near = veltrix::scramble(other, "71415926", [] { return 3; });
  ASSERT_TRUE(near.ok());
  const std::string near_first = two_parts(near.text, mine.text);
  ASSERT_EQ(veltrix::unscramble(two_parts(near.text, "none"), mail::kPassword).error, Error::kNone);
  EXPECT_EQ(veltrix::unscramble(near_first, mail::kPassword).text, mail::as_unscrambled(letter));
  // Long texts are tried by their start, which shows it all the same.
  std::string long_letter, long_other;
  for (int i = 0; i < 3000; ++i) {
    long_letter += letter;
    long_other += other;
  }
  const Scrambled long_mine = veltrix::scramble(long_letter, mail::kPassword, [] { return 4; });
  const Scrambled long_near = veltrix::scramble(long_other, "71415926", [] { return 6; });
  ASSERT_TRUE(long_mine.ok() && long_near.ok());
  ASSERT_GT(long_near.text.size(), 256u * 1024);
  EXPECT_EQ(veltrix::unscramble(two_parts(long_near.text, long_mine.text), mail::kPassword).text,
            mail::as_unscrambled(long_letter));
  // Under a password neither opens: as the first alone.
  const Unscrambled neither = veltrix::unscramble(message, "11223344");
  const Unscrambled first_alone = veltrix::unscramble(two_parts(theirs.text, "none"), "11223344");
  EXPECT_EQ(neither.error, first_alone.error);
  EXPECT_EQ(neither.text, first_alone.text);
  EXPECT_EQ(neither.hint, first_alone.hint);
}

// A mail program that turned a letter's bytes from 0x80 up into UTF-8
// leaves it readable: the first long line that holds such a character
// shows the text was turned, and it is read a character to a byte. A
// text with a character that stands for no byte is read as it stands.
TEST(MailMessage, ALetterTurnedIntoUtf8IsReadAsItsBytes) {
  const std::string letter =
      "Ch\xE8re In\xE8s, les graines sont arriv\xE9"
      "es hier: merci! Les f\xE8ves poussent d\xE9j\xE0.\n"
      "\x93Le pommier de G\xFCnther a fleuri\x94 \x96 \x80 5, \x8A\x9F\x83\x92 \x81\x8D\x8F\x90\x9D \xA0\xAD\xFF.\n";
  const Scrambled scrambled = veltrix::scramble(letter, mail::kPassword, [] { return 5; });
  ASSERT_TRUE(scrambled.ok());
  ASSERT_EQ(veltrix::unscramble(scrambled.text, mail::kPassword).text, mail::as_unscrambled(letter));
  const PassKeys keys(mail::kPassword);
  for (const bool windows_1252 : {false, true}) {
    SCOPED_TRACE(windows_1252 ? "as Windows-1252" : "as ISO 8859-1");
    const std::string turned = "Tom wrote:\n" + as_utf8(scrambled.text, windows_1252);
    ASSERT_NE(turned.size(), scrambled.text.size() + 11);
    const Unscrambled library = veltrix::unscramble(turned, mail::kPassword);
    EXPECT_EQ(library.error, Error::kNone);
    EXPECT_FALSE(library.closing_marker_missing);
    EXPECT_EQ(library.text, mail::as_unscrambled(letter));
    for (const BlockLayout blocks : {BlockLayout{0, 0}, BlockLayout{1, 1}, BlockLayout{7, 5}}) {
      MemoryWorkspace workspace(turned, blocks);
      EXPECT_FALSE(unscramble(workspace, keys).failed());
      EXPECT_EQ(workspace.last_output(), mail::as_unscrambled(letter));
    }
  }
  // U+0100 in the first line that holds a character from 0x80 up: the text
  // is read as it stands, and does not give the letter.
  std::string foreign = as_utf8(scrambled.text, false);
  const std::size_t first_high = foreign.find_first_of("\xC2\xC3");
  ASSERT_NE(first_high, std::string::npos);
  foreign.replace(first_high, 2, "\xC4\x80");
  const Unscrambled as_it_stands = veltrix::unscramble(foreign, mail::kPassword);
  EXPECT_EQ(as_it_stands.error, Error::kMarkerMissing);
  EXPECT_EQ(as_it_stands.text, "");
}

}  // namespace
}  // namespace veltrix::testing
