#include "core/mail_message.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "core/envelope.h"
#include "core/text_mode.h"

namespace veltrix {

namespace {

// The message is read in line pieces this long. A header line, a boundary
// line and a quoted marker line all fit in one; a longer line is read on
// in further pieces.
constexpr std::size_t kMessagePiece = 1024;
// RFC 2046 allows boundaries of 1 to 70 characters.
constexpr std::size_t kLongestBoundary = 70;
// Multiparts nested deeper than this are read as one leaf part, as they
// stand; mail programs nest a few levels at most.
constexpr std::size_t kDeepestNesting = 64;
// Of a header's value, only this much is kept: the type and its boundary
// come first in every mail program's headers.
constexpr std::size_t kLongestHeaderValue = 4096;
// Blanks held back in quoted-printable text until the line shows whether
// they end it; a longer run is kept as it stands.
constexpr std::size_t kLongestHeldBlanks = 256;
// A quoting prefix of more characters than this is not taken for one.
constexpr std::size_t kLongestQuotingPrefix = 128;
// The opening marker search goes in pieces of this much, as in the envelope.
constexpr std::size_t kMarkerSearchPiece = 20;

constexpr unsigned char kLineBreak = '\n';

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (is_blank(static_cast<unsigned char>(s.front())) || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(static_cast<unsigned char>(s.back())) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// ---- Content-Type and Content-Transfer-Encoding

enum class Encoding { kAsItStands, kQuotedPrintable, kBase64 };

Encoding encoding_named(std::string_view value) {
  const std::string_view name = trimmed(value);
  if (equal_ignoring_case(name, "quoted-printable")) return Encoding::kQuotedPrintable;
  if (equal_ignoring_case(name, "base64")) return Encoding::kBase64;
  return Encoding::kAsItStands;  // 7bit, 8bit, binary, and whatever else
}

// The type of a Content-Type value, before its parameters: "text/html".
std::string_view type_of(std::string_view value) { return trimmed(value.substr(0, value.find(';'))); }

bool type_is(std::string_view value, std::string_view type) { return equal_ignoring_case(type_of(value), type); }

int hex_value(unsigned char c);

// One parameter as it stands: name=value or name="quoted value"; an RFC
// 2231 name carries its section ("name*0") and whether it is
// percent-encoded ("name*" or "name*0*").
struct Parameter {
  std::string_view name;
  int section = -1;  // -1: no section number
  bool encoded = false;
  std::string value;
};

// Calls take(parameter) for every parameter of a header value, after its
// first semicolon. A name without a value is skipped.
template <typename Take>
void for_each_parameter(std::string_view value, Take&& take) {
  std::size_t at = value.find(';');
  while (at < value.size()) {
    ++at;
    std::size_t name_end = at;
    while (name_end < value.size() && value[name_end] != '=' && value[name_end] != ';') ++name_end;
    std::string_view name = trimmed(value.substr(at, name_end - at));
    at = name_end;
    if (at == value.size() || value[at] == ';') continue;
    ++at;
    while (at < value.size() && is_blank(static_cast<unsigned char>(value[at]))) ++at;
    Parameter parameter;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;  // a quoted-pair
        parameter.value += value[at];
      }
      at = value.find(';', at);
    } else {
      const std::size_t end = value.find(';', at);
      parameter.value = std::string(trimmed(value.substr(at, end - at)));
      at = end;
    }
    if (!name.empty() && name.back() == '*') {
      parameter.encoded = true;
      name.remove_suffix(1);
    }
    if (const std::size_t star = name.find('*'); star != std::string_view::npos) {
      int section = 0;
      bool number = star + 1 < name.size();
      for (std::size_t i = star + 1; i < name.size() && number; ++i) {
        number = name[i] >= '0' && name[i] <= '9' && section < 10000;
        section = section * 10 + (name[i] - '0');
      }
      if (!number) continue;
      parameter.section = section;
      name = name.substr(0, star);
    }
    parameter.name = name;
    take(std::move(parameter));
  }
}

// An RFC 2231 value: "%xx" decoded; the first section's charset'language'
// prefix dropped.
std::string decoded_2231(std::string_view value, bool first) {
  if (first) {
    const std::size_t quote = value.find('\'');
    const std::size_t second = quote == std::string_view::npos ? quote : value.find('\'', quote + 1);
    if (second != std::string_view::npos) value.remove_prefix(second + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '%' && i + 2 < value.size() && hex_value(static_cast<unsigned char>(value[i + 1])) >= 0 &&
        hex_value(static_cast<unsigned char>(value[i + 2])) >= 0) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(value[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(value[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The value of parameter `wanted` of a header value, as RFC 2231 reads it:
// its sections in the order of their numbers up to the first one missing,
// encoded ones decoded; that form before a plain one. nullopt without one.
std::optional<std::string> parameter_of(std::string_view value, std::string_view wanted) {
  std::optional<std::string> plain, whole;
  constexpr int kSections = 64;  // more sections than any mail program writes
  std::vector<std::optional<std::string>> sections;
  for_each_parameter(value, [&](Parameter parameter) {
    if (!equal_ignoring_case(parameter.name, wanted)) return;
    if (parameter.section < 0) {
      if (parameter.encoded && !whole) whole = decoded_2231(parameter.value, true);
      if (!parameter.encoded && !plain) plain = std::move(parameter.value);
      return;
    }
    if (parameter.section >= kSections) return;
    const auto at = static_cast<std::size_t>(parameter.section);
    if (sections.size() <= at) sections.resize(at + 1);
    if (sections[at]) return;
    sections[at] = parameter.encoded ? decoded_2231(parameter.value, at == 0) : std::move(parameter.value);
  });
  if (!sections.empty() && sections[0]) {
    std::string joined;
    for (const auto& section : sections) {
      if (!section) break;
      joined += *section;
    }
    return joined;
  }
  if (whole) return whole;
  return plain;
}

// The boundary of a multipart Content-Type value; empty for any other type
// and for a multipart without a usable boundary: a part with a boundary
// longer than RFC 2046 allows is read as a leaf.
std::string boundary_of(std::string_view value) {
  const std::string_view type = type_of(value);
  constexpr std::string_view kMultipart = "multipart/";
  if (type.size() <= kMultipart.size() || !equal_ignoring_case(type.substr(0, kMultipart.size()), kMultipart))
    return {};
  std::optional<std::string> boundary = parameter_of(value, "boundary");
  if (!boundary || boundary->size() > kLongestBoundary) return {};
  return std::move(*boundary);
}

// ---- Decoding a leaf part's body

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes quoted-printable text carries as they are: all but '=', the
// blanks (which may end a line) and the line break.
constexpr std::array<bool, 256> kQpLiteral = [] {
  std::array<bool, 256> literal{};
  for (std::size_t c = 0; c < 256; ++c) literal[c] = c != '=' && c != ' ' && c != '\t' && c != '\n';
  return literal;
}();

// The value of each base64 digit, -1 for every other byte.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kDigits.size(); ++i)
    values[static_cast<unsigned char>(kDigits[i])] = static_cast<signed char>(i);
  return values;
}();

// Decodes a body as its encoding says, a byte at a time. What does not
// decode is kept as it stands (quoted-printable) or skipped (base64), as
// RFC 2045 advises.
class BodyDecoder {
 public:
  explicit BodyDecoder(Encoding encoding = Encoding::kAsItStands) : encoding_(encoding) {}

  void start(Encoding encoding) { *this = BodyDecoder{encoding}; }

  void feed(const unsigned char* data, std::size_t size, std::string& out) {
    switch (encoding_) {
      case Encoding::kAsItStands: out.append(reinterpret_cast<const char*>(data), size); return;
      case Encoding::kQuotedPrintable:
        for (std::size_t i = 0; i < size;) {
          // Between escapes and blanks, the bytes stand for themselves: a
          // run of them goes at once.
          if (qp_ == Qp::kText && blanks_.empty()) {
            std::size_t end = i;
            while (end < size && kQpLiteral[data[end]]) ++end;
            out.append(reinterpret_cast<const char*>(data + i), end - i);
            i = end;
            if (i == size) return;
          }
          quoted_printable(data[i++], out);
        }
        return;
      case Encoding::kBase64:
        for (std::size_t i = 0; i < size; ++i) base64(data[i], out);
        return;
    }
  }

  void finish(std::string& out) {
    if (encoding_ == Encoding::kQuotedPrintable && qp_ == Qp::kEqualsHex) {
      out += '=';
      out += static_cast<char>(first_hex_);
    }
    if (encoding_ == Encoding::kBase64) flush_quantum(out);
    *this = BodyDecoder{encoding_};
  }

 private:
  // After '=': a hex pair, or a soft line break ('=' and blanks at a
  // line's end).
  enum class Qp { kText, kEquals, kEqualsHex, kSoftBreak };

  void quoted_printable(unsigned char c, std::string& out) {
    switch (qp_) {
      case Qp::kText: break;
      case Qp::kEquals:
        if (hex_value(c) >= 0) {
          first_hex_ = c;
          qp_ = Qp::kEqualsHex;
          return;
        }
        if (c == kLineBreak) {
          qp_ = Qp::kText;
          return;
        }
        if (is_blank(c)) {
          qp_ = Qp::kSoftBreak;
          hold_blank(c, out);
          return;
        }
        out += '=';
        qp_ = Qp::kText;
        break;
      case Qp::kEqualsHex:
        qp_ = Qp::kText;
        if (const int low = hex_value(c); low >= 0) {
          out += static_cast<char>(hex_value(first_hex_) * 16 + low);
          return;
        }
        out += '=';
        out += static_cast<char>(first_hex_);
        break;
      case Qp::kSoftBreak:
        if (is_blank(c)) {
          hold_blank(c, out);
          return;
        }
        if (c == kLineBreak) {
          blanks_.clear();
          qp_ = Qp::kText;
          return;
        }
        out += '=';
        out += blanks_;
        blanks_.clear();
        qp_ = Qp::kText;
        break;
    }
    // Blanks at the end of a line were added on the way (RFC 2045 6.7).
    if (is_blank(c)) {
      hold_blank(c, out);
    } else if (c == kLineBreak) {
      blanks_.clear();
      out += static_cast<char>(c);
    } else {
      out += blanks_;
      blanks_.clear();
      if (c == '=') qp_ = Qp::kEquals;
      else out += static_cast<char>(c);
    }
  }

  void hold_blank(unsigned char c, std::string& out) {
    if (blanks_.size() == kLongestHeldBlanks) {
      if (qp_ == Qp::kSoftBreak) {
        out += '=';
        qp_ = Qp::kText;
      }
      out += blanks_;
      blanks_.clear();
    }
    blanks_ += static_cast<char>(c);
  }

  void base64(unsigned char c, std::string& out) {
    if (c == '=') {
      flush_quantum(out);
      return;
    }
    const int value = kBase64Values[c];
    if (value < 0) return;
    bits_ = (bits_ << 6) | static_cast<unsigned>(value);
    if (++sextets_ == 4) {
      out += static_cast<char>((bits_ >> 16) & 0xFF);
      out += static_cast<char>((bits_ >> 8) & 0xFF);
      out += static_cast<char>(bits_ & 0xFF);
      bits_ = 0;
      sextets_ = 0;
    }
  }

  // A quantum cut short by padding or by the end: the whole bytes it holds.
  void flush_quantum(std::string& out) {
    if (sextets_ >= 2) out += static_cast<char>((bits_ >> (6 * sextets_ - 8)) & 0xFF);
    if (sextets_ == 3) out += static_cast<char>((bits_ >> 2) & 0xFF);
    bits_ = 0;
    sextets_ = 0;
  }

  Encoding encoding_;
  Qp qp_ = Qp::kText;
  unsigned char first_hex_ = 0;
  std::string blanks_;
  unsigned bits_ = 0;
  int sextets_ = 0;
};

// ---- A text/html part as a browser shows it

// How a numeric character reference is written: in the part's charset.
enum class Charset { kUtf8, kLatin1, kWindows1252, kOther };

Charset charset_named(std::string_view name) {
  name = trimmed(name);
  if (name.empty() || equal_ignoring_case(name, "utf-8") || equal_ignoring_case(name, "utf8")) return Charset::kUtf8;
  for (std::string_view latin : {"iso-8859-1", "iso8859-1", "latin1", "us-ascii", "ascii"})
    if (equal_ignoring_case(name, latin)) return Charset::kLatin1;
  if (equal_ignoring_case(name, "windows-1252") || equal_ignoring_case(name, "cp1252")) return Charset::kWindows1252;
  return Charset::kOther;
}

// The characters Windows-1252 puts at 0x80 to 0x9F, 0 where it has none.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Character `c` in `charset`; false where the charset has no byte for it.
bool append_in_charset(char32_t c, Charset charset, std::string& out) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x80) {
    out += static_cast<char>(c);
    return true;
  }
  switch (charset) {
    case Charset::kUtf8:
      if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
      } else {
        if (c < 0x10000) {
          out += static_cast<char>(0xE0 | (c >> 12));
        } else {
          out += static_cast<char>(0xF0 | (c >> 18));
          out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      }
      out += static_cast<char>(0x80 | (c & 0x3F));
      return true;
    case Charset::kWindows1252:
      for (std::size_t i = 0; i < std::size(kWindows1252High); ++i) {
        if (kWindows1252High[i] == c) {
          out += static_cast<char>(0x80 + i);
          return true;
        }
      }
      if (c >= 0x80 && c < 0xA0) return false;
      [[fallthrough]];
    case Charset::kLatin1:
      if (c > 0xFF) return false;
      out += static_cast<char>(c);
      return true;
    case Charset::kOther: return false;
  }
  return false;
}

// The text of an HTML part, a byte at a time: the tags that end a line in
// a browser end one here; every other tag, every comment and the content
// of head, style, script and title are left out; outside pre every run of
// blanks is one blank; character references are decoded.
class HtmlText {
 public:
  explicit HtmlText(Charset charset = Charset::kUtf8) : charset_(charset) {}
  void start(Charset charset) { *this = HtmlText{charset}; }

  void feed(std::string_view bytes, std::string& out) {
    for (const char ch : bytes) take(static_cast<unsigned char>(ch), out);
  }
  void finish(std::string& out) {
    if (state_ == State::kReference) {
      text("&", out);
      text(reference_, out);
    }
    *this = HtmlText{charset_};
  }

 private:
  enum class State { kText, kTag, kTagQuoted, kComment, kReference };
  // A tag's name is never longer; what follows it in the tag is skipped.
  static constexpr std::size_t kLongestName = 16;
  // A character reference longer than this stands as it is.
  static constexpr std::size_t kLongestReference = 32;

  static bool is_html_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

  void take(unsigned char c, std::string& out) {
    switch (state_) {
      case State::kText: text_byte(c, out); return;
      case State::kTag: tag(c, out); return;
      case State::kTagQuoted:
        if (c == quote_) state_ = State::kTag;
        return;
      case State::kComment:
        // "-->" ends it: the two dashes before are counted.
        if (c == '>' && dashes_ >= 2) state_ = State::kText;
        dashes_ = c == '-' ? dashes_ + 1 : 0;
        return;
      case State::kReference: reference(c, out); return;
    }
  }

  void text_byte(unsigned char c, std::string& out) {
    if (c == '<') {
      state_ = State::kTag;
      name_.clear();
      tag_length_ = 0;
    } else if (c == '&') {
      state_ = State::kReference;
      reference_.clear();
    } else {
      character(c, out);
    }
  }

  void tag(unsigned char c, std::string& out) {
    ++tag_length_;
    if (tag_length_ == 3 && name_ == "!-" && c == '-') {
      state_ = State::kComment;
      dashes_ = 0;
      return;
    }
    if (c == '>') {
      state_ = State::kText;
      end_tag(out);
      return;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      state_ = State::kTagQuoted;
      naming_done_ = true;
      return;
    }
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           (tag_length_ == 1 && (c == '/' || c == '!')) || (tag_length_ == 2 && c == '-');
    if (tag_length_ == 1) naming_done_ = false;
    if (!name_char) naming_done_ = true;
    if (!naming_done_ && name_.size() < kLongestName) name_ += static_cast<char>(lower(c));
  }

  void end_tag(std::string& out) {
    std::string_view name = name_;
    const bool closing = !name.empty() && name.front() == '/';
    if (closing) name.remove_prefix(1);
    static constexpr std::string_view kLineTags[] = {"br", "p",  "div", "pre", "tr", "li", "blockquote",
                                                     "h1", "h2", "h3",  "h4",  "h5", "h6"};
    static constexpr std::string_view kHiddenTags[] = {"head", "style", "script", "title"};
    for (const std::string_view hidden : kHiddenTags) {
      if (name != hidden) continue;
      if (closing && hidden_ > 0) --hidden_;
      if (!closing) ++hidden_;
    }
    if (name == "pre") in_pre_ = !closing;
    for (const std::string_view line_tag : kLineTags) {
      if (name != line_tag) continue;
      blank_pending_ = false;
      if (hidden_ == 0) out += '\n';
      at_line_start_ = true;
      return;
    }
  }

  void reference(unsigned char c, std::string& out) {
    const bool reference_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c == '#' && reference_.empty());
    if (c == ';') {
      state_ = State::kText;
      if (!decode_reference(out)) {
        text("&", out);
        text(reference_, out);
        text(";", out);
      }
      return;
    }
    if (reference_char && reference_.size() < kLongestReference) {
      reference_ += static_cast<char>(c);
      return;
    }
    state_ = State::kText;
    text("&", out);
    text(reference_, out);
    text_byte(c, out);
  }

  bool decode_reference(std::string& out) {
    const std::string_view name = reference_;
    static constexpr std::pair<std::string_view, char> kNamed[] = {{"lt", '<'},   {"gt", '>'},    {"amp", '&'},
                                                                   {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    for (const auto& [named, c] : kNamed) {
      if (name != named) continue;
      const char one[] = {c};
      text(std::string_view(one, 1), out, c == ' ');
      return true;
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    char32_t code = 0;
    for (const char d : digits) {
      const int v = hex ? hex_value(static_cast<unsigned char>(d)) : (d >= '0' && d <= '9' ? d - '0' : -1);
      if (v < 0) return false;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(v);
    }
    std::string character;
    if (!append_in_charset(code, charset_, character)) return false;
    text(character, out);
    return true;
  }

  // Text that stands in the page: `kept_blank` a blank that is no run of
  // blanks (a no-break space).
  void text(std::string_view bytes, std::string& out, bool kept_blank = false) {
    for (const char ch : bytes) {
      if (kept_blank) {
        if (hidden_ == 0) emit(static_cast<unsigned char>(ch), out);
      } else {
        character(static_cast<unsigned char>(ch), out);
      }
    }
  }

  void character(unsigned char c, std::string& out) {
    if (hidden_ > 0) return;
    if (in_pre_) {
      out += static_cast<char>(c);
      at_line_start_ = c == '\n';
      return;
    }
    if (is_html_blank(c)) {
      blank_pending_ = true;
      return;
    }
    emit(c, out);
  }

  void emit(unsigned char c, std::string& out) {
    if (blank_pending_ && !at_line_start_) out += ' ';
    blank_pending_ = false;
    at_line_start_ = false;
    out += static_cast<char>(c);
  }

  Charset charset_;
  State state_ = State::kText;
  std::string name_;
  std::size_t tag_length_ = 0;
  bool naming_done_ = false;
  unsigned char quote_ = 0;
  int dashes_ = 0;
  std::string reference_;
  int hidden_ = 0;  // how many head, style, script or title elements the text is in
  bool in_pre_ = false;
  bool blank_pending_ = false;
  bool at_line_start_ = true;
};

// ---- Walking the parts

// Told the decoded bytes of each leaf part, numbered from 1, and where it
// ends.
class PartListener {
 public:
  virtual void bytes(std::uint64_t part, std::string_view decoded) = 0;
  virtual void ended(std::uint64_t part) = 0;

 protected:
  ~PartListener() = default;
};

// The message read a line piece at a time.
class MessageWalker {
 public:
  // One piece as read_line gives it with kMessagePiece.
  void take(const unsigned char* piece, std::size_t size, PartListener& listener) {
    const bool at_line_start = at_line_start_;
    at_line_start_ = piece[size - 1] == kLineBreak;
    // A whole short line: a boundary line can only be one.
    if (at_line_start && (at_line_start_ || size < kMessagePiece) && delimiter(as_text(piece, size), listener)) return;
    switch (place_) {
      case Place::kHeaders: header_piece(as_text(piece, size), at_line_start); break;
      case Place::kLeafBody: body_piece(piece, size, listener); break;
      case Place::kSkipping: break;
    }
  }

  void finish(PartListener& listener) {
    if (place_ != Place::kLeafBody) return;
    decoded_.clear();
    if (held_break_) decoder_.feed(&kLineBreak, 1, decoded_);
    decoder_.finish(decoded_);
    end_leaf(listener);
  }

 private:
  enum class Place { kHeaders, kLeafBody, kSkipping };  // skipping: a multipart's preamble or epilogue

  // A line "--boundary" or "--boundary--" (blanks may follow) of one of the
  // multiparts the walk is inside. The line break before it belongs to it.
  bool delimiter(std::string_view line, PartListener& listener) {
    if (boundaries_.empty() || line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
    for (std::size_t level = boundaries_.size(); level-- > 0;) {
      const std::string& boundary = boundaries_[level];
      if (boundary.empty()) continue;  // a message inside a part has none of its own
      if (line.substr(2, boundary.size()) != boundary) continue;
      std::string_view rest = line.substr(2 + boundary.size());
      const bool closing = rest.substr(0, 2) == "--";
      if (closing) rest.remove_prefix(2);
      if (!trimmed(rest).empty()) continue;
      if (place_ == Place::kLeafBody) {
        decoded_.clear();
        decoder_.finish(decoded_);
        end_leaf(listener);
      }
      // Ends the messages inside the part it closes too.
      boundaries_.resize(level + 1);
      if (closing) {
        boundaries_.pop_back();
        place_ = Place::kSkipping;
      } else {
        start_headers();
      }
      return true;
    }
    return false;
  }

  void start_headers() {
    place_ = Place::kHeaders;
    content_type_.clear();
    transfer_encoding_.clear();
    seen_type_ = seen_encoding_ = false;
    current_header_ = nullptr;
  }

  void header_piece(std::string_view piece, bool at_line_start) {
    if (at_line_start && piece == "\n") {
      end_headers();
      return;
    }
    if (at_line_start && !is_blank(static_cast<unsigned char>(piece.front()))) {
      current_header_ = nullptr;
      const std::size_t colon = piece.find(':');
      if (colon == std::string_view::npos) return;
      const std::string_view name = trimmed(piece.substr(0, colon));
      // The first of a header counts, as RFC 5322 readers take it.
      if (equal_ignoring_case(name, "content-type") && !seen_type_) {
        seen_type_ = true;
        current_header_ = &content_type_;
      } else if (equal_ignoring_case(name, "content-transfer-encoding") && !seen_encoding_) {
        seen_encoding_ = true;
        current_header_ = &transfer_encoding_;
      }
      piece.remove_prefix(colon + 1);
    }
    // A folded line, or the rest of a long one, goes on with the header.
    if (current_header_) {
      if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
      const std::size_t room = kLongestHeaderValue - std::min(kLongestHeaderValue, current_header_->size());
      current_header_->append(piece.substr(0, room));
    }
  }

  void end_headers() {
    std::string boundary = boundary_of(content_type_);
    const bool room = boundaries_.size() < kDeepestNesting;
    if (!boundary.empty() && room) {
      boundaries_.push_back(std::move(boundary));
      place_ = Place::kSkipping;
      return;
    }
    // A forwarded message: its own headers, encoding and parts follow.
    if (type_is(content_type_, "message/rfc822") && room) {
      boundaries_.emplace_back();
      start_headers();
      return;
    }
    ++part_;
    decoder_.start(encoding_named(transfer_encoding_));
    html_ = type_is(content_type_, "text/html");
    if (html_) html_text_.start(charset_named(parameter_of(content_type_, "charset").value_or("")));
    held_break_ = false;
    place_ = Place::kLeafBody;
  }

  // The decoded bytes of the leaf part so far, as they read.
  void deliver(PartListener& listener) {
    std::string_view bytes = decoded_;
    if (html_) {
      shown_.clear();
      html_text_.feed(decoded_, shown_);
      bytes = shown_;
    }
    if (!bytes.empty()) listener.bytes(part_, bytes);
  }

  void body_piece(const unsigned char* piece, std::size_t size, PartListener& listener) {
    decoded_.clear();
    if (held_break_) {
      decoder_.feed(&kLineBreak, 1, decoded_);
      held_break_ = false;
    }
    // Inside a multipart, a line break may be the first byte of a boundary
    // line: it waits for the next line.
    if (piece[size - 1] == kLineBreak && !boundaries_.empty()) {
      held_break_ = true;
      --size;
    }
    decoder_.feed(piece, size, decoded_);
    deliver(listener);
  }

  void end_leaf(PartListener& listener) {
    deliver(listener);
    if (html_) {
      shown_.clear();
      html_text_.finish(shown_);
      if (!shown_.empty()) listener.bytes(part_, shown_);
    }
    listener.ended(part_);
    held_break_ = false;
    place_ = Place::kSkipping;
  }

  Place place_ = Place::kHeaders;
  bool at_line_start_ = true;
  std::vector<std::string> boundaries_;  // of the multiparts the walk is inside, outermost first; empty: a message
  std::string content_type_, transfer_encoding_;
  bool seen_type_ = false, seen_encoding_ = false;
  std::string* current_header_ = nullptr;
  std::uint64_t part_ = 0;  // the leaf part last begun
  BodyDecoder decoder_;
  bool held_break_ = false;
  std::string decoded_;
  bool html_ = false;  // the leaf part is text/html
  HtmlText html_text_;
  std::string shown_;  // what the HTML part shows of the decoded bytes
};

// ---- Looking for a text in one place

// Whether a text file reads `bytes` otherwise than as they stand.
bool read_otherwise(std::string_view bytes) {
  return std::memchr(bytes.data(), '\r', bytes.size()) || std::memchr(bytes.data(), kCtrlZ, bytes.size());
}

// The bytes of a place as a text file reads them: carriage returns
// dropped, nothing after a Ctrl-Z.
template <class Take>
void as_text_file_reads(std::string_view bytes, bool& ended, Take&& take) {
  for (const char ch : bytes) {
    if (ended) return;
    const auto c = static_cast<unsigned char>(ch);
    if (c == kCtrlZ) ended = true;
    else if (c != '\r') take(c);
  }
}

// The length of the quoting prefix of `line` (its line break dropped) when
// the line is that prefix and the marker; 0 otherwise.
std::size_t quoted_marker_prefix(std::string_view line) {
  std::size_t at = 0;
  if (!line.empty() && line[0] == '\t') {
    while (at < line.size() && line[at] == '\t') ++at;
  } else {
    while (at < line.size() && (line[at] == '>' || line[at] == '|')) {
      ++at;
      if (at < line.size() && is_blank(static_cast<unsigned char>(line[at]))) ++at;
    }
  }
  return at > 0 && line.substr(at) == kMarker ? at : 0;
}

constexpr unsigned char kNoBreakSpace = 0xA0;  // in Latin-1 and Windows-1252; C2 A0 in UTF-8
constexpr unsigned char kUtf8Lead = 0xC2;

// Whether `line` (its line break dropped) is a loose marker line: the
// marker, or it with a no-break space for its blank, with blanks, tabs or
// no-break spaces before or after it.
bool is_loose_marker_line(std::string_view line) {
  const auto spacing = [](std::string_view s, std::size_t at) -> std::size_t {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == ' ' || c == '\t' || c == kNoBreakSpace) return 1;
    return c == kUtf8Lead && at + 1 < s.size() && static_cast<unsigned char>(s[at + 1]) == kNoBreakSpace ? 2 : 0;
  };
  for (std::size_t n = 0; !line.empty() && (n = spacing(line, 0)) > 0;) line.remove_prefix(n);
  while (!line.empty()) {
    const auto last = static_cast<unsigned char>(line.back());
    if (last != ' ' && last != '\t' && last != kNoBreakSpace) break;
    line.remove_suffix(1);
    if (last == kNoBreakSpace && !line.empty() && static_cast<unsigned char>(line.back()) == kUtf8Lead)
      line.remove_suffix(1);
  }
  return line == kMarker || line == kMarkerWithNoBreakSpace || line == kMarkerWithUtf8NoBreakSpace;
}

// Watches lines for the first loose marker line. Blanks before a line's
// text are not kept, so a line of any length is judged.
class LooseMarkerWatch {
 public:
  // True once the line that ends with `c` was a loose marker line.
  bool take(unsigned char c) {
    if (c != kLineBreak) {
      if (line_.empty() && (c == ' ' || c == '\t' || c == kNoBreakSpace)) {
        indented_ = true;
        return false;
      }
      if (line_.size() < kLongestLooseLine) line_ += static_cast<char>(c);
      else too_long_ = true;
      return false;
    }
    return end_line();
  }
  // The input ended: its last line has no line break.
  bool end_line() {
    // The marker alone on its line is an exact one, which comes first.
    const bool loose = !too_long_ && (indented_ || line_ != kMarker) && is_loose_marker_line(line_);
    line_.clear();
    too_long_ = indented_ = false;
    return loose;
  }

 private:
  // The marker and the blanks after it; a line with more after its first
  // text holds more than the marker.
  static constexpr std::size_t kLongestLooseLine = 64;
  std::string line_;  // from its first byte that is no blank
  bool too_long_ = false;
  bool indented_ = false;  // blanks stood before it
};

// Watches lines for the first quoted marker line.
class QuotedMarkerWatch {
 public:
  // True once the line that ends with `c` was a quoted marker line.
  bool take(unsigned char c) {
    if (c != kLineBreak) {
      if (line_.size() < kLongestQuotingPrefix + kMarker.size()) line_ += static_cast<char>(c);
      else too_long_ = true;
      return false;
    }
    return end_line();
  }
  // The input ended: its last line has no line break.
  bool end_line() {
    prefix_ = too_long_ ? 0 : quoted_marker_prefix(line_);
    if (prefix_ > 0) prefix_text_ = line_.substr(0, prefix_);
    line_.clear();
    too_long_ = false;
    return prefix_ > 0;
  }
  const std::string& prefix() const { return prefix_text_; }

 private:
  std::string line_;
  bool too_long_ = false;
  std::size_t prefix_ = 0;
  std::string prefix_text_;
};

// Looks for both kinds of text in one place, a byte at a time.
class PlaceSearch {
 public:
  // Line by line: a whole line without the marker's name in it is no
  // marker line of any kind, and leaves every watch as it found it, at the
  // start of a line; it is passed over. The rest goes a byte at a time.
  void take(std::string_view bytes) {
    if (ended_) return;
    if (read_otherwise(bytes)) {
      byte_by_byte(bytes);
      return;
    }
    std::size_t at = 0;
    if (in_line_) {
      const std::size_t brk = bytes.find(kLineBreak);
      at = brk == std::string_view::npos ? bytes.size() : brk + 1;
      byte_by_byte(bytes.substr(0, at));
    }
    while (at < bytes.size()) {
      const std::size_t brk = bytes.find(kLineBreak, at);
      if (brk == std::string_view::npos) {
        byte_by_byte(bytes.substr(at));
        return;
      }
      const std::string_view line = bytes.substr(at, brk + 1 - at);
      if (line.find(kMarkerName) != std::string_view::npos) byte_by_byte(line);
      at = brk + 1;
    }
  }
  // The place ended: its last line may have had no line break.
  void end() {
    if (finished_) return;
    finished_ = true;
    if (!loose_ && loose_watch_.end_line()) loose_ = true;
    if (!quoted_ && quoted_watch_.end_line()) quoted_ = true;
  }
  bool marker() const { return marker_; }
  bool loose() const { return loose_; }
  bool quoted() const { return quoted_; }

 private:
  static constexpr std::string_view kMarkerName = "Quorvanel";

  void byte_by_byte(std::string_view bytes) {
    as_text_file_reads(bytes, ended_, [this](unsigned char c) {
      marker_piece(c);
      if (!loose_ && loose_watch_.take(c)) loose_ = true;
      if (!quoted_ && quoted_watch_.take(c)) quoted_ = true;
    });
    if (!bytes.empty()) in_line_ = bytes.back() != kLineBreak;
  }

  // The pieces the envelope's search reads: up to a line break, at most
  // kMarkerSearchPiece bytes.
  void marker_piece(unsigned char c) {
    piece_[piece_size_++] = c;
    if (c != kLineBreak && piece_size_ < kMarkerSearchPiece) return;
    if (as_text(piece_, piece_size_) == kMarkerLine) marker_ = true;
    piece_size_ = 0;
  }

  bool ended_ = false;  // at a Ctrl-Z
  bool finished_ = false;
  bool in_line_ = false;  // the bytes so far end inside a line
  unsigned char piece_[kMarkerSearchPiece]{};
  std::size_t piece_size_ = 0;
  bool marker_ = false;
  bool loose_ = false;
  LooseMarkerWatch loose_watch_;
  bool quoted_ = false;
  QuotedMarkerWatch quoted_watch_;
};

std::optional<FoundText> found_in(const PlaceSearch& search, std::uint64_t part) {
  if (search.marker()) return FoundText{part, Standing::kAfterMarker};
  if (search.loose()) return FoundText{part, Standing::kAfterLooseMarker};
  if (search.quoted()) return FoundText{part, Standing::kQuoted};
  return std::nullopt;
}

// Searches the leaf parts as they come, the first find kept.
// Every way a text stands in a place, in the order they are tried; no more
// than `most` in all.
void add_found_in(const PlaceSearch& search, std::uint64_t part, std::vector<FoundText>& all, std::size_t most) {
  const std::pair<bool, Standing> kinds[] = {{search.marker(), Standing::kAfterMarker},
                                             {search.loose(), Standing::kAfterLooseMarker},
                                             {search.quoted(), Standing::kQuoted}};
  for (const auto& [there, standing] : kinds)
    if (there && all.size() < most) all.push_back(FoundText{part, standing});
}

// Searches the leaf parts as they come: the first find kept, or with
// `all`, every find up to `most`.
class PartsSearch final : public PartListener {
 public:
  PartsSearch() = default;
  PartsSearch(std::vector<FoundText>* all, std::size_t most) : all_(all), most_(most) {}
  void bytes(std::uint64_t part, std::string_view decoded) override {
    if (!done() && part == part_) search_.take(decoded);
  }
  void ended(std::uint64_t part) override {
    if (done() || part != part_) return;
    search_.end();
    if (all_) add_found_in(search_, part, *all_, most_);
    else found_ = found_in(search_, part);
    search_ = PlaceSearch{};
    ++part_;
  }
  const std::optional<FoundText>& found() const { return found_; }
  bool done() const { return all_ ? all_->size() >= most_ : found_.has_value(); }

 private:
  std::uint64_t part_ = 1;
  PlaceSearch search_;
  std::optional<FoundText> found_;
  std::vector<FoundText>* all_ = nullptr;
  std::size_t most_ = 0;
};

// The lines of a quoted block with the prefix taken off, from its opening
// marker line to its closing one or to the last line that begins with the
// prefix.
class QuotedBlock {
 public:
  // False once the block has ended.
  bool take(unsigned char c, std::string& out) {
    if (prefix_.empty()) {
      if (opening_.take(c)) open(out);
      return true;
    }
    if (!past_prefix_) {
      if (matched_ < prefix_.size() && c == static_cast<unsigned char>(prefix_[matched_])) {
        if (++matched_ == prefix_.size()) {
          past_prefix_ = true;
          marker_matched_ = 0;
          may_be_marker_ = true;
        }
        return true;
      }
      // An empty quoted line: the prefix without its last blank.
      if (c == kLineBreak && matched_ + 1 == prefix_.size() && is_blank(static_cast<unsigned char>(prefix_.back()))) {
        out += '\n';
        matched_ = 0;
        return true;
      }
      return false;
    }
    out += static_cast<char>(c);
    if (c == kLineBreak) {
      const bool closing = may_be_marker_ && marker_matched_ == kMarker.size();
      past_prefix_ = false;
      matched_ = 0;
      return !closing;
    }
    if (may_be_marker_ && marker_matched_ < kMarker.size() && c == static_cast<unsigned char>(kMarker[marker_matched_]))
      ++marker_matched_;
    else may_be_marker_ = false;
    return true;
  }
  // The input ended; its last line may have been the opening marker line.
  void end(std::string& out) {
    if (prefix_.empty() && opening_.end_line()) open(out);
  }

 private:
  void open(std::string& out) {
    prefix_ = opening_.prefix();
    out += kMarkerLine;
  }

  QuotedMarkerWatch opening_;
  std::string prefix_;
  std::size_t matched_ = 0;
  bool past_prefix_ = false;
  std::size_t marker_matched_ = 0;
  bool may_be_marker_ = false;
};

}  // namespace

std::optional<FoundText> find_scrambled_text(ByteSource& message) {
  PlaceSearch whole;
  PartsSearch parts;
  MessageWalker walker;
  unsigned char carry[kMessagePiece];
  for_each_piece(message, kMessagePiece, carry, [&](const unsigned char* piece, std::size_t size) {
    whole.take(as_text(piece, size));
    if (!parts.found()) walker.take(piece, size, parts);
    return !whole.marker();
  });
  whole.end();
  if (!parts.found()) walker.finish(parts);
  if (auto found = found_in(whole, 0)) return found;
  return parts.found();
}

std::vector<FoundText> find_scrambled_texts(ByteSource& message, std::size_t most) {
  std::vector<FoundText> in_parts;
  PlaceSearch whole;
  PartsSearch parts(&in_parts, most);
  MessageWalker walker;
  unsigned char carry[kMessagePiece];
  for_each_piece(message, kMessagePiece, carry, [&](const unsigned char* piece, std::size_t size) {
    whole.take(as_text(piece, size));
    if (!parts.done()) walker.take(piece, size, parts);
    return true;
  });
  whole.end();
  if (!parts.done()) walker.finish(parts);
  std::vector<FoundText> all;
  add_found_in(whole, 0, all, most);
  for (const FoundText& found : in_parts)
    if (all.size() < most) all.push_back(found);
  return all;
}

// A fresh read of the message that keeps the bytes of one place.
struct FoundTextSource::Reading final : PartListener {
  explicit Reading(FoundText place) : where(place) {}

  void bytes(std::uint64_t part, std::string_view decoded) override {
    if (part == where.part) keep(decoded);
  }
  void ended(std::uint64_t part) override {
    if (part == where.part) end();
  }

  void keep(std::string_view bytes) {
    if (done) return;
    // After an opening marker line the place is kept as it stands, where
    // no byte of it is one a text file reads otherwise.
    if (where.standing == Standing::kAfterMarker && !text_ended && !read_otherwise(bytes)) {
      out->append(bytes);
      return;
    }
    as_text_file_reads(bytes, text_ended, [this](unsigned char c) {
      if (done) return;
      switch (where.standing) {
        case Standing::kAfterMarker: (*out) += static_cast<char>(c); break;
        case Standing::kAfterLooseMarker:
          if (past_loose) {
            (*out) += static_cast<char>(c);
          } else if (loose.take(c)) {
            past_loose = true;
            (*out) += kMarkerLine;
          }
          break;
        case Standing::kQuoted:
          if (!block.take(c, *out)) done = true;
          break;
      }
    });
    if (text_ended) end();
  }
  void end() {
    if (!done && where.standing == Standing::kQuoted) block.end(*out);
    if (!done && where.standing == Standing::kAfterLooseMarker && !past_loose && loose.end_line())
      (*out) += kMarkerLine;
    done = true;
  }

  FoundText where;
  MessageWalker walker;
  QuotedBlock block;
  LooseMarkerWatch loose;
  bool past_loose = false;
  bool text_ended = false;
  bool done = false;
  std::string* out = nullptr;
  unsigned char piece[kMessagePiece]{};
};

FoundTextSource::FoundTextSource(ByteSource& message, FoundText where)
    : message_(message), reading_(std::make_unique<Reading>(where)) {
  reading_->out = &block_;
}

FoundTextSource::~FoundTextSource() = default;

bool FoundTextSource::refill() {
  Reading& r = *reading_;
  block_.clear();
  while (block_.empty() && !r.done) {
    const std::size_t size = read_line(message_, r.piece, kMessagePiece);
    if (size == 0) {
      if (r.where.part == 0) r.end();
      else r.walker.finish(r);
      r.done = true;
    } else if (r.where.part == 0) {
      r.keep(as_text(r.piece, size));
    } else {
      r.walker.take(r.piece, size, r);
    }
  }
  if (block_.empty()) return false;
  pos_ = reinterpret_cast<const unsigned char*>(block_.data());
  end_ = pos_ + block_.size();
  return true;
}

}  // namespace veltrix
