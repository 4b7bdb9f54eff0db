// The mail reader. Input: eight password bytes, a layout byte, a loop-form
// byte (see fuzz_input.h), a shape byte, a width byte, then the bytes.
//
// Shape digit 0: the bytes are a message. Looking for a scrambled text in
// it must not crash, must give the same answer in any blocks, and what it
// finds must hold an opening marker line.
// Any other shape: the bytes are a letter. Scrambled, and sent inside a
// message the way a mail program sends it (quoted-printable or base64, in
// a multipart or not, quoted in a reply, as HTML, forwarded, copied out of
// a web page, turned into UTF-8, lines ending LF or CR LF, the second
// letter of a saved mailbox after one with marker lines of every kind), it
// must come back from the whole message as a text file reads it; anything
// else is reported as "Corruption!". Every candidate of a message reads
// from a marker line of its own, alike in any blocks.
#include <veltrix/veltrix.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/envelope.h"
#include "core/mail_message.h"
#include "core/memory_workspace.h"
#include "core/pass_keys.h"
#include "core/pipeline.h"
#include "core/text_mode.h"
#include "fuzz_input.h"
#include "text_convention.h"

using namespace veltrix;

namespace {

struct Search {
  std::optional<FoundText> found;
  std::string text;
  bool opens = false;  // the envelope finds an opening marker line in the text
};

Search search(std::string_view message, std::size_t block) {
  MemorySource raw(message, block);
  TextModeSource text(raw);
  Search result{find_scrambled_text(text), {}, false};
  if (!result.found) return result;
  MemorySource raw_again(message, block);
  TextModeSource again(raw_again);
  FoundTextSource found(again, *result.found);
  StringSink stripped;
  result.opens = strip_decoys(found, stripped, 0);
  for (int c = 0; (c = found.get()) != kEnd;) result.text += static_cast<char>(c);
  result.text = stripped.str() + result.text;
  return result;
}

std::vector<FoundText> candidates(std::string_view message, std::size_t block) {
  MemorySource raw(message, block);
  TextModeSource text(raw);
  return find_scrambled_texts(text, 64);
}

// What the text at `where` reads, and whether the envelope finds an
// opening marker line in it.
std::pair<std::string, bool> read_at(std::string_view message, const FoundText& where, std::size_t block) {
  MemorySource raw(message, block);
  TextModeSource text(raw);
  FoundTextSource found(text, where);
  std::string read;
  for (int c = 0; (c = found.get()) != kEnd;) read += static_cast<char>(c);
  MemorySource again(read);
  StringSink stripped;
  return {read, strip_decoys(again, stripped, 0)};
}

void check_message(std::string_view message, std::size_t block) {
  const Search whole = search(message, 0);
  if (whole.found) fuzz::expect(whole.opens, "a find without an opening marker line");
  const Search cut = search(message, block);
  fuzz::expect(cut.found == whole.found && cut.text == whole.text, "the find depends on the blocks");
  // Every candidate, not only the first, reads from a marker line of its
  // own, alike in any blocks.
  const std::vector<FoundText> all = candidates(message, 0);
  fuzz::expect(all == candidates(message, block), "the candidates depend on the blocks");
  fuzz::expect(all.empty() == !whole.found && (all.empty() || all.front() == *whole.found),
               "the first candidate is not the find");
  for (const FoundText& where : all) {
    const auto [text, opens] = read_at(message, where, 0);
    fuzz::expect(opens, "a candidate without an opening marker line");
    fuzz::expect(read_at(message, where, block).first == text, "a candidate's text depends on the blocks");
  }
}

const char kHex[] = "0123456789ABCDEF";

// As a mail program encodes text: lines at most `width` long with soft
// breaks, '=' and bytes outside printable ASCII as =XX, a blank before a
// line break too.
std::string quoted_printable(std::string_view text, std::size_t width, bool lower_hex) {
  std::string out;
  std::size_t column = 0;
  auto put = [&](const std::string& piece) {
    if (column + piece.size() > width) {
      out += "=\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += '\n';
      column = 0;
      continue;
    }
    const bool blank_at_end = (c == ' ' || c == '\t') && (i + 1 == text.size() || text[i + 1] == '\n');
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !blank_at_end)) {
      put(std::string(1, static_cast<char>(c)));
    } else {
      std::string code = {'=', kHex[c >> 4], kHex[c & 15]};
      if (lower_hex) code = {'=', static_cast<char>(std::tolower(code[1])), static_cast<char>(std::tolower(code[2]))};
      put(code);
    }
  }
  return out;
}

std::string base64(std::string_view bytes, std::size_t width) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    if ((column += 4) >= width) {
      out += '\n';
      column = 0;
    }
  }
  return out + "\n";
}

std::string without_cr(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string quoted(std::string_view text, std::string_view prefix) {
  std::string out = "Someone wrote:\n";
  bool line_start = true;
  for (const char c : text) {
    if (line_start) out += prefix;
    out += c;
    line_start = c == '\n';
  }
  return out;
}

// As a web page shows a text: '<', '>' and '&' escaped.
std::string escaped_for_html(std::string_view text, std::string_view line_end) {
  std::string out;
  for (const char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '\n') out += line_end;
    else out += c;
  }
  return out;
}

// As a copy out of a web page gives a text: every line indented, a blank
// at its end and an empty line after it, the marker's blank a no-break
// space.
std::string copied_from_a_page(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string line(text.substr(start, end - start));
    if (line == kMarker) line = "-=Quorvanel\xC2\xA0][=-";
    out += "  " + line + " \n\n";
  }
  return out;
}

// Each byte from 0x80 up as the UTF-8 character ISO 8859-1 has for it.
std::string as_utf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Whether the first body line that holds a byte from 0x80 up is a whole
// 60-byte line: only then does the UTF-8 form show that it was turned.
bool first_high_line_is_whole(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    for (const char c : line)
      if (static_cast<unsigned char>(c) >= 0x80) return line.size() == 60;
  }
  return false;
}

// The scrambled file inside a message of shape `shape` (1..9); `width`
// picks among more.
std::string message_with(const std::string& scrambled, int shape, std::size_t width) {
  const std::string head = "From: a@example.org\nSubject: a letter\nMIME-Version: 1.0\n";
  const std::string text = without_cr(scrambled);
  static const char* const kPrefixes[] = {"> ", ">", ">> ", "> > ", ">>", "| ", "|", "> | ", "\t", "\t\t"};
  switch ((shape + 5 * ((width >> 1) & 1)) % 10) {
    case 5:
      return head + "Content-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n" +
             quoted_printable("<html><head><title>a</title></head><body><pre>" + escaped_for_html(text, "\n") +
                                  "</pre><div>" + escaped_for_html(text, "<br>") + "</div></body></html>\n",
                              width, shape > 5);
    case 6:
      return head +
             "Content-Type: multipart/mixed; boundary*0=\"b\"; boundary*1*=%31\n\n--b1\n\nForwarded.\n--b1\n"
             "Content-Type: message/rfc822\n\nFrom: b@example.org\nContent-Transfer-Encoding: base64\n\n" +
             base64(scrambled, 4 * (width / 4 + 1)) + "--b1--\n";
    case 7: return head + "\n" + quoted(text, kPrefixes[5 + width % 5]);
    case 8: return head + "Content-Type: text/plain; charset=utf-8\n\n" + copied_from_a_page(text);
    case 9:
      if (first_high_line_is_whole(text))
        return head + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" +
               quoted_printable(as_utf8(text), width, shape > 5);
      return head + "\n" + text;
  }
  switch (shape % 5) {
    case 0:
      return head + "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: Quoted-Printable\n\n" +
             quoted_printable("Here it is:\n" + text + "-- \nA.\n", width, shape > 5);
    case 1:
      return head +
             "Content-Type: multipart/mixed;\n boundary=\"=_b\"\n\npreamble\n--=_b\n\nSee the attachment.\n"
             "--=_b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
             base64(scrambled, 4 * (width / 4 + 1)) + "--=_b--\n";
    case 2:
      return head +
             "Content-Type: multipart/alternative; boundary=outer\n\n--outer\n"
             "Content-Type: multipart/related; boundary=\"inner\"\n\n--inner\n"
             "Content-Type: text/html\n\n<p>hi</p>\n--inner\nContent-Transfer-Encoding: 8bit\n\n" +
             text + "--inner--\n--outer--\nepilogue\n";
    case 3: return head + "\n" + quoted(text, kPrefixes[width % 5]);
    default:
      return head + "Content-Transfer-Encoding: quoted-printable\n\n" +
             quoted_printable(quoted(text, kPrefixes[width % 5]), width, shape > 5);
  }
}

// The message as the second letter of a saved mailbox, after a letter
// that holds marker lines of every kind but no text, and a line "From "
// that begins no letter.
std::string in_a_mailbox(const std::string& message) {
  return "From a@example.org Sat Jan  2 09:00:00 2027\nSubject: before\n\nDear Ines,\n  -=Quorvanel ][=-  \n"
         "not a text\n> -=Quorvanel ][=-\n> nor this\n\t-=Quorvanel ][=-\nFrom the garden, with love.\n\n"
         "From b@example.org Sat Jan  2 10:00:00 2027\n" +
         message + "\n";
}

std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  const std::string password = fuzz::digits_of(data, 8);
  const BlockLayout layout = fuzz::layout_of(data[8]);
  const LoopForm form = fuzz::loop_form_of(data[9]);
  const int shape = fuzz::digit_of(data[10]);
  const std::size_t width = 8 + data[11] % 70;
  const std::string_view bytes = fuzz::bytes_of(data + 12, size - 12);
  const PassKeys keys(password);

  if (shape == 0) {
    check_message(bytes, layout.source == 0 ? 1 : layout.source);
    MemoryWorkspace workspace(bytes, layout, form);
    const Failure failure = unscramble(workspace, keys, form);
    if (failure.failed())
      fuzz::expect(failure.refusal == Error::kMarkerMissing, "a message refused for another reason than the marker");
    return 0;
  }

  std::minstd_rand engine(static_cast<unsigned>(size));
  const Scrambled scrambled = veltrix::scramble(bytes, password, [&engine] { return static_cast<int>(engine() % 10); });
  if (!scrambled.ok()) return 0;
  std::string message = message_with(scrambled.text, shape, width);
  if (data[11] & 0x40) message = in_a_mailbox(message);
  if (data[11] & 0x80) message = with_crlf(message);
  check_message(message, layout.source == 0 ? 1 : layout.source);

  // In pieces as large as the layout's blocks, the library finds it too.
  std::string in_pieces;
  Unscrambler unscrambler(password, [&](std::string_view piece) { in_pieces.append(piece); });
  const std::size_t piece = layout.source == 0 ? message.size() : layout.source;
  for (std::size_t at = 0; at < message.size(); at += piece)
    unscrambler.feed(std::string_view(message).substr(at, piece));
  fuzz::expect(unscrambler.finish().ok() && in_pieces == fuzz::as_written(fuzz::as_read(bytes)),
               "the text in the message is lost in pieces");

  MemoryWorkspace workspace(message, layout, form);
  const Failure failure = unscramble(workspace, keys, form);
  fuzz::expect(!failure.failed() && !workspace.closing_marker_was_missing() &&
                   workspace.last_output() == fuzz::as_written(fuzz::as_read(bytes)),
               "Corruption!");
  return 0;
}
