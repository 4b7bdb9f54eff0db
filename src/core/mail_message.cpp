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

// Bytes a step writes straight into: room is made once a feed, never
// filled first.
class Scratch {
 public:
  // Room for `n` more bytes after what is held; grew_to() takes the end of
  // what was written there.
  unsigned char* room(std::size_t n) {
    if (n > capacity_ - size_) {
      const std::size_t capacity = std::max(2 * capacity_, size_ + n);
      std::unique_ptr<unsigned char[]> bigger(new unsigned char[capacity]);
      if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
      bytes_ = std::move(bigger);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  void grew_to(const unsigned char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  void append(const unsigned char* data, std::size_t size) {
    if (size == 0) return;
    unsigned char* at = room(size);
    std::memcpy(at, data, size);
    grew_to(at + size);
  }
  void clear() { size_ = 0; }
  std::string_view view() const { return size_ == 0 ? std::string_view() : as_text(bytes_.get(), size_); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// What each byte is to quoted-printable text: most stand for themselves.
enum class QpClass : unsigned char { kLiteral, kEquals, kBlank, kBreak };

constexpr std::array<QpClass, 256> kQpClasses = [] {
  std::array<QpClass, 256> classes{};
  classes.fill(QpClass::kLiteral);
  classes['='] = QpClass::kEquals;
  classes[' '] = QpClass::kBlank;
  classes['\t'] = QpClass::kBlank;
  classes['\n'] = QpClass::kBreak;
  return classes;
}();

// The value of each hex digit, either case; -1 for every other byte.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<signed char>(10 + i);
    values['A' + i] = static_cast<signed char>(10 + i);
  }
  return values;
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

// Decodes a body as its encoding says, in runs where it can. What does not
// decode is kept as it stands (quoted-printable) or skipped (base64), as
// RFC 2045 advises.
class BodyDecoder {
 public:
  explicit BodyDecoder(Encoding encoding = Encoding::kAsItStands) : encoding_(encoding) {}

  void start(Encoding encoding) { *this = BodyDecoder{encoding}; }
  bool as_it_stands() const { return encoding_ == Encoding::kAsItStands; }

  void feed(const unsigned char* data, std::size_t size, Scratch& out) {
    switch (encoding_) {
      case Encoding::kAsItStands: out.append(data, size); return;
      case Encoding::kQuotedPrintable: {
        // Every byte gives at most one, and what was held back comes out
        // once.
        unsigned char* o = out.room(size + held_blanks_ + 2);
        out.grew_to(quoted_printable(data, size, o));
        return;
      }
      case Encoding::kBase64: {
        unsigned char* o = out.room(size + 3);
        out.grew_to(base64(data, size, o));
        return;
      }
    }
  }

  void finish(Scratch& out) {
    unsigned char* o = out.room(2);
    if (encoding_ == Encoding::kQuotedPrintable && qp_ == Qp::kEqualsHex) {
      *o++ = '=';
      *o++ = first_hex_;
    }
    if (encoding_ == Encoding::kBase64) o = flush_quantum(o);
    out.grew_to(o);
    *this = BodyDecoder{encoding_};
  }

 private:
  // After '=': a hex pair, or a soft line break ('=' and blanks at a
  // line's end).
  enum class Qp { kText, kEquals, kEqualsHex, kSoftBreak };

  unsigned char* quoted_printable(const unsigned char* data, std::size_t size, unsigned char* o) {
    const unsigned char* p = data;
    const unsigned char* const end = data + size;
    Specials specials{end};
    while (p != end) {
      if (qp_ == Qp::kText && held_blanks_ == 0) {
        p = plain_runs(p, end, specials, o);
        if (p == end) break;
      }
      o = quoted_printable(*p++, o);
    }
    return o;
  }

  // Where the next '=' and the next blank or tab stand, found by memchr
  // while they stand far apart: a scrambled text holds no blank, and its
  // '=' are few, so its lines go through as one copy. Where blanks come
  // close together, as in words, the runs below take over for the rest of
  // the block.
  struct Specials {
    const unsigned char* end = nullptr;
    const unsigned char* equals = nullptr;
    const unsigned char* blank = nullptr;
    bool far_apart = true;

    // How far the bytes from `p` stand for themselves at least; 0 once the
    // blanks have come close.
    std::size_t plain_from(const unsigned char* p) {
      if (!far_apart) return 0;
      if (equals < p) equals = next(p, '=');
      if (blank < p) {
        blank = std::min(next(p, ' '), next(p, '\t'));
        if (blank - p < kCloseBlanks) far_apart = false;
      }
      return static_cast<std::size_t>(std::min(equals, blank) - p);
    }
    const unsigned char* next(const unsigned char* p, unsigned char c) const {
      const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
      return hit ? static_cast<const unsigned char*>(hit) : end;
    }
    static constexpr std::ptrdiff_t kCloseBlanks = 64;
  };

  // Whether one of the eight bytes of `word` is '=', a blank or a tab: the
  // high bit of each byte that is set in the result.
  static std::uint64_t specials_in(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto zeros = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    return zeros(word ^ (kOnes * '=')) | zeros(word ^ (kOnes * ' ')) | zeros(word ^ (kOnes * '\t'));
  }

  // With nothing held back, the common cases go at once: bytes that stand
  // for themselves (eight at a time where none is special), line breaks, a
  // blank inside a line, an escape, a soft line break. Stops at the first
  // byte that needs the states; writes through `o`, which it moves on.
  static const unsigned char* plain_runs(const unsigned char* p, const unsigned char* end, Specials& specials,
                                         unsigned char*& o_moved) {
    unsigned char* o = o_moved;
    while (p != end) {
      if (const std::size_t plain = specials.plain_from(p); plain > 0) {
        std::memcpy(o, p, plain);
        o += plain;
        p += plain;
        if (p == end) break;
      }
      while (end - p >= 16) {
        std::uint64_t first = 0, second = 0;
        std::memcpy(&first, p, 8);
        std::memcpy(&second, p + 8, 8);
        if ((specials_in(first) | specials_in(second)) != 0) break;
        std::memcpy(o, p, 16);
        o += 16;
        p += 16;
      }
      if (p == end) break;
      const unsigned char c = *p;
      const QpClass kind = kQpClasses[c];
      if (kind == QpClass::kLiteral || kind == QpClass::kBreak) {
        *o++ = c;
        ++p;
        continue;
      }
      if (end - p < 2) break;
      const unsigned char next = p[1];
      if (kind == QpClass::kBlank && kQpClasses[next] == QpClass::kLiteral) {
        *o++ = c;
        *o++ = next;
        p += 2;
      } else if (kind == QpClass::kEquals && next == kLineBreak) {
        p += 2;
      } else if (kind == QpClass::kEquals && end - p >= 3 && kHexValues[next] >= 0 && kHexValues[p[2]] >= 0) {
        *o++ = static_cast<unsigned char>(kHexValues[next] * 16 + kHexValues[p[2]]);
        p += 3;
      } else {
        break;
      }
    }
    o_moved = o;
    return p;
  }

  // One byte through the states, for what the runs above leave.
  unsigned char* quoted_printable(unsigned char c, unsigned char* o) {
    switch (qp_) {
      case Qp::kText: break;
      case Qp::kEquals:
        if (kHexValues[c] >= 0) {
          first_hex_ = c;
          qp_ = Qp::kEqualsHex;
          return o;
        }
        if (c == kLineBreak) {
          qp_ = Qp::kText;
          return o;
        }
        if (is_blank(c)) {
          qp_ = Qp::kSoftBreak;
          return hold_blank(c, o);
        }
        *o++ = '=';
        qp_ = Qp::kText;
        break;
      case Qp::kEqualsHex:
        qp_ = Qp::kText;
        if (const int low = kHexValues[c]; low >= 0) {
          *o++ = static_cast<unsigned char>(kHexValues[first_hex_] * 16 + low);
          return o;
        }
        *o++ = '=';
        *o++ = first_hex_;
        break;
      case Qp::kSoftBreak:
        if (is_blank(c)) return hold_blank(c, o);
        if (c == kLineBreak) {
          held_blanks_ = 0;
          qp_ = Qp::kText;
          return o;
        }
        *o++ = '=';
        o = release_blanks(o);
        qp_ = Qp::kText;
        break;
    }
    // Blanks at the end of a line were added on the way (RFC 2045 6.7).
    if (is_blank(c)) return hold_blank(c, o);
    if (c == kLineBreak) {
      held_blanks_ = 0;
      *o++ = c;
      return o;
    }
    o = release_blanks(o);
    if (c == '=') qp_ = Qp::kEquals;
    else *o++ = c;
    return o;
  }

  unsigned char* hold_blank(unsigned char c, unsigned char* o) {
    if (held_blanks_ == kLongestHeldBlanks) {
      if (qp_ == Qp::kSoftBreak) {
        *o++ = '=';
        qp_ = Qp::kText;
      }
      o = release_blanks(o);
    }
    blanks_[held_blanks_++] = c;
    return o;
  }

  unsigned char* release_blanks(unsigned char* o) {
    if (held_blanks_ > 0) std::memcpy(o, blanks_.data(), held_blanks_);
    o += held_blanks_;
    held_blanks_ = 0;
    return o;
  }

  unsigned char* base64(const unsigned char* data, std::size_t size, unsigned char* o) {
    std::size_t i = 0;
    while (i < size) {
      // Four digits at a quantum's start make three bytes at once.
      if (sextets_ == 0) {
        for (int a = 0, b = 0, c = 0, d = 0;
             i + 4 <= size && (a = kBase64Values[data[i]]) >= 0 && (b = kBase64Values[data[i + 1]]) >= 0 &&
             (c = kBase64Values[data[i + 2]]) >= 0 && (d = kBase64Values[data[i + 3]]) >= 0;
             i += 4) {
          const auto bits = static_cast<unsigned>(a << 18 | b << 12 | c << 6 | d);
          *o++ = static_cast<unsigned char>(bits >> 16);
          *o++ = static_cast<unsigned char>(bits >> 8);
          *o++ = static_cast<unsigned char>(bits);
        }
        if (i == size) break;
      }
      o = base64(data[i++], o);
    }
    return o;
  }

  unsigned char* base64(unsigned char c, unsigned char* o) {
    if (c == '=') return flush_quantum(o);
    const int value = kBase64Values[c];
    if (value < 0) return o;
    bits_ = (bits_ << 6) | static_cast<unsigned>(value);
    if (++sextets_ == 4) {
      *o++ = static_cast<unsigned char>((bits_ >> 16) & 0xFF);
      *o++ = static_cast<unsigned char>((bits_ >> 8) & 0xFF);
      *o++ = static_cast<unsigned char>(bits_ & 0xFF);
      bits_ = 0;
      sextets_ = 0;
    }
    return o;
  }

  // A quantum cut short by padding or by the end: the whole bytes it holds.
  unsigned char* flush_quantum(unsigned char* o) {
    if (sextets_ >= 2) *o++ = static_cast<unsigned char>((bits_ >> (6 * sextets_ - 8)) & 0xFF);
    if (sextets_ == 3) *o++ = static_cast<unsigned char>((bits_ >> 2) & 0xFF);
    bits_ = 0;
    sextets_ = 0;
    return o;
  }

  Encoding encoding_;
  Qp qp_ = Qp::kText;
  unsigned char first_hex_ = 0;
  std::array<unsigned char, kLongestHeldBlanks> blanks_{};
  std::size_t held_blanks_ = 0;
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

// The line that begins a letter of a saved mailbox.
constexpr std::string_view kLetterStart = "From ";

// The message read in blocks of any size. Header lines, and the lines that
// may be a boundary line or begin a letter, are read a line piece at a
// time, as read_line gives them with kMessagePiece; the lines between them
// go through at once.
//
// A saved mailbox (an input whose first line begins "From ") is a row of
// letters, each beginning at a line "From " that follows an empty line;
// each letter is read as a message of its own, and its leaf parts are
// numbered on from those of the letters before it.
class MessageWalker {
 public:
  void feed(const unsigned char* data, std::size_t size, PartListener& listener) {
    while (size > 0) {
      const std::size_t used =
          carried_ > 0 || place_ == Place::kHeaders ? piece(data, size, listener) : lines_between(data, size, listener);
      data += used;
      size -= used;
    }
  }

  void finish(PartListener& listener) {
    if (carried_ > 0) {
      take(carry_.data(), carried_, listener);
      carried_ = 0;
    }
    if (place_ != Place::kLeafBody) return;
    decoded_.clear();
    if (held_break_) decoder_.feed(&kLineBreak, 1, decoded_);
    decoder_.finish(decoded_);
    end_leaf(listener);
  }

 private:
  enum class Place { kHeaders, kLeafBody, kSkipping };  // skipping: a multipart's preamble or epilogue

  // One line piece of [data, data + size), gathered in the carry where it
  // spans blocks; how much of the data it took.
  std::size_t piece(const unsigned char* data, std::size_t size, PartListener& listener) {
    const std::size_t look = std::min(size, kMessagePiece - carried_);
    const void* brk = std::memchr(data, kLineBreak, look);
    const std::size_t used = brk ? static_cast<std::size_t>(static_cast<const unsigned char*>(brk) - data) + 1 : look;
    if (carried_ == 0 && (brk || used == kMessagePiece)) {
      take(data, used, listener);
      return used;
    }
    std::memcpy(carry_.data() + carried_, data, used);
    carried_ += used;
    if (brk || carried_ == kMessagePiece) {
      take(carry_.data(), carried_, listener);
      carried_ = 0;
    }
    return used;
  }

  // Whether a line that begins with `c`, at a line start, may be more than
  // a line of a body or of a preamble.
  bool may_matter(unsigned char c, bool after_empty_line) const {
    return (c == '-' && inside_multipart_) || (c == 'F' && mailbox_ && after_empty_line);
  }

  // The lines of a leaf body or of a preamble up to the next line that may
  // be a boundary line or begin a letter, at once; that line as a piece.
  std::size_t lines_between(const unsigned char* data, std::size_t size, PartListener& listener) {
    if (at_line_start_ && may_matter(data[0], after_empty_line_)) return piece(data, size, listener);
    std::size_t end = size;
    // The next line start whose first byte is `c` and that may matter.
    const auto next_line_start = [&](unsigned char c) {
      for (std::size_t from = 1; from < end;) {
        const void* hit = std::memchr(data + from, c, end - from);
        if (!hit) return;
        const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (data[at - 1] == kLineBreak &&
            may_matter(c, at >= 2 ? data[at - 2] == kLineBreak : at_line_start_ && data[0] == kLineBreak)) {
          end = at;
          return;
        }
        from = at + 1;
      }
    };
    if (inside_multipart_) next_line_start('-');
    if (mailbox_) next_line_start('F');
    if (place_ == Place::kLeafBody) body_piece(data, end, listener);
    note_lines(data, end);
    return end;
  }

  // Where the bytes just read leave the walk: at a line start or not, and
  // after an empty line or not.
  void note_lines(const unsigned char* data, std::size_t size) {
    const bool ends_line = data[size - 1] == kLineBreak;
    after_empty_line_ = ends_line && (size >= 2 ? data[size - 2] == kLineBreak : at_line_start_);
    at_line_start_ = ends_line;
  }

  // One piece as read_line gives it with kMessagePiece.
  void take(const unsigned char* data, std::size_t size, PartListener& listener) {
    const bool at_line_start = at_line_start_;
    const bool after_empty_line = after_empty_line_ || first_piece_;
    note_lines(data, size);
    const std::string_view piece = as_text(data, size);
    if (first_piece_) {
      first_piece_ = false;
      mailbox_ = piece.substr(0, kLetterStart.size()) == kLetterStart;
    }
    if (at_line_start && mailbox_ && after_empty_line && piece.substr(0, kLetterStart.size()) == kLetterStart) {
      start_letter(listener);
      return;
    }
    // A whole short line: a boundary line can only be one.
    if (at_line_start && (at_line_start_ || size < kMessagePiece) && delimiter(piece, listener)) return;
    switch (place_) {
      case Place::kHeaders: header_piece(piece, at_line_start); break;
      case Place::kLeafBody: body_piece(data, size, listener); break;
      case Place::kSkipping: break;
    }
  }

  // A letter ends whatever the one before it left open.
  void start_letter(PartListener& listener) {
    end_leaf_early(listener);
    boundaries_.clear();
    inside_multipart_ = false;
    start_headers();
  }

  // A leaf part that a boundary line or a letter ends: the line break
  // before that line belongs to it.
  void end_leaf_early(PartListener& listener) {
    if (place_ != Place::kLeafBody) return;
    decoded_.clear();
    decoder_.finish(decoded_);
    end_leaf(listener);
  }

  // A line "--boundary" or "--boundary--" (blanks may follow) of one of the
  // multiparts the walk is inside. The line break before it belongs to it.
  bool delimiter(std::string_view line, PartListener& listener) {
    if (!inside_multipart_ || line.size() < 3 || line[0] != '-' || line[1] != '-') return false;
    for (std::size_t level = boundaries_.size(); level-- > 0;) {
      const std::string& boundary = boundaries_[level];
      if (boundary.empty()) continue;  // a message inside a part has none of its own
      if (line.substr(2, boundary.size()) != boundary) continue;
      std::string_view rest = line.substr(2 + boundary.size());
      const bool closing = rest.substr(0, 2) == "--";
      if (closing) rest.remove_prefix(2);
      if (!trimmed(rest).empty()) continue;
      end_leaf_early(listener);
      // Ends the messages inside the part it closes too.
      boundaries_.resize(level + 1);
      if (closing) {
        boundaries_.pop_back();
        place_ = Place::kSkipping;
      } else {
        start_headers();
      }
      note_boundaries();
      return true;
    }
    return false;
  }

  void note_boundaries() {
    inside_multipart_ =
        std::any_of(boundaries_.begin(), boundaries_.end(), [](const std::string& b) { return !b.empty(); });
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
      inside_multipart_ = true;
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
  void deliver(PartListener& listener) { deliver(decoded_.view(), listener); }
  void deliver(std::string_view bytes, PartListener& listener) {
    if (html_) {
      shown_.clear();
      html_text_.feed(bytes, shown_);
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
    // A line break may be the first byte of a boundary line or of the
    // empty line before a letter: it waits for the next line.
    if (piece[size - 1] == kLineBreak && (!boundaries_.empty() || mailbox_)) {
      held_break_ = true;
      --size;
    }
    // A body that is not encoded is told as it stands, uncopied.
    if (decoder_.as_it_stands()) {
      deliver(listener);
      if (size > 0) deliver(as_text(piece, size), listener);
      return;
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
  bool after_empty_line_ = false;  // the line before the one at hand was empty
  bool first_piece_ = true;
  bool mailbox_ = false;  // the input begins with a line "From "
  std::array<unsigned char, kMessagePiece> carry_{};
  std::size_t carried_ = 0;              // a piece begun in the block before
  std::vector<std::string> boundaries_;  // of the multiparts the walk is inside, outermost first; empty: a message
  bool inside_multipart_ = false;        // one of them has a boundary
  std::string content_type_, transfer_encoding_;
  bool seen_type_ = false, seen_encoding_ = false;
  std::string* current_header_ = nullptr;
  std::uint64_t part_ = 0;  // the leaf part last begun
  BodyDecoder decoder_;
  bool held_break_ = false;
  Scratch decoded_;
  bool html_ = false;  // the leaf part is text/html
  HtmlText html_text_;
  std::string shown_;  // what the HTML part shows of the decoded bytes
};

// ---- Looking for a text in one place

// The bytes of a place as a text file reads them: carriage returns
// dropped, nothing after a Ctrl-Z (which sets `ended`). Where they hold
// neither, they are the bytes as they stand; otherwise a copy in `copy`.
std::string_view as_text_file_reads(std::string_view bytes, bool& ended, std::string& copy) {
  if (ended) return {};
  if (const void* ctrl_z = std::memchr(bytes.data(), kCtrlZ, bytes.size())) {
    bytes = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - bytes.data()));
    ended = true;
  }
  const void* cr = std::memchr(bytes.data(), '\r', bytes.size());
  if (!cr) return bytes;
  copy.clear();
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t next = bytes.find('\r', at);
    const std::size_t end = next == std::string_view::npos ? bytes.size() : next;
    copy.append(bytes.substr(at, end - at));
    at = end + 1;
  }
  return copy;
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

// A quoted marker line is no longer than this.
constexpr std::size_t kLongestQuotedMarkerLine = kLongestQuotingPrefix + kMarker.size();
// A loose marker line holds no more than this after the blanks it begins
// with: the marker and the blanks after it.
constexpr std::size_t kLongestLooseLine = 64;

bool is_indent(unsigned char c) { return c == ' ' || c == '\t' || c == kNoBreakSpace; }

// What of a line (its line break dropped) shows which kinds of marker line
// it is: its length, its start, what follows the blanks it begins with, and
// its end.
struct LineShape {
  std::uint64_t length = 0;
  std::uint64_t indent = 0;     // blanks, tabs and no-break spaces at its start
  std::string_view head;        // its first kLongestQuotedMarkerLine + 1 bytes
  std::string_view unindented;  // up to kLongestLooseLine + 1 bytes after the indent
  std::string_view tail;        // its last kMarker.size() bytes
};

LineShape shape_of(std::string_view line) {
  LineShape shape;
  shape.length = line.size();
  std::size_t indent = 0;
  while (indent < line.size() && is_indent(static_cast<unsigned char>(line[indent]))) ++indent;
  shape.indent = indent;
  shape.head = line.substr(0, kLongestQuotedMarkerLine + 1);
  shape.unindented = line.substr(indent, kLongestLooseLine + 1);
  shape.tail = line.substr(line.size() - std::min(line.size(), kMarker.size()));
  return shape;
}

// Which kinds of marker line a line is; a line may be more than one.
struct MarkerKinds {
  bool exact = false;               // the envelope takes it for an opening marker line
  bool loose = false;               // the marker with blanks or no-break spaces around or in it
  std::string_view quoting_prefix;  // of a quoted marker line; empty for any other line
  bool any() const { return exact || loose || !quoting_prefix.empty(); }
};

// `broken`: the line ended with a line break, not with its place.
MarkerKinds kinds_of(const LineShape& line, bool broken) {
  MarkerKinds kinds;
  // The envelope reads a line in pieces of kMarkerSearchPiece bytes, up to
  // its line break: the marker line is its last piece, the marker and the
  // line break.
  kinds.exact = broken && line.length % kMarkerSearchPiece == kMarker.size() && line.tail == kMarker;
  // The marker alone on its line is an exact one, which comes first.
  kinds.loose = line.length - line.indent <= kLongestLooseLine && (line.indent > 0 || line.unindented != kMarker) &&
                is_loose_marker_line(line.unindented);
  if (line.length <= kLongestQuotedMarkerLine)
    kinds.quoting_prefix = line.head.substr(0, quoted_marker_prefix(line.head));
  return kinds;
}

// A line that goes on from one block to the next: what shows its kinds.
class LineInPieces {
 public:
  bool empty() const { return length_ == 0; }
  void clear() { *this = LineInPieces{}; }

  // More of the line, without its line break.
  void add(std::string_view bytes) {
    length_ += bytes.size();
    keep_start(head_, bytes, kLongestQuotedMarkerLine + 1);
    std::string_view rest = bytes;
    if (indenting_) {
      std::size_t indent = 0;
      while (indent < rest.size() && is_indent(static_cast<unsigned char>(rest[indent]))) ++indent;
      indent_ += indent;
      rest.remove_prefix(indent);
      indenting_ = rest.empty();
    }
    if (!indenting_) keep_start(unindented_, rest, kLongestLooseLine + 1);
    if (bytes.size() >= kMarker.size()) {
      tail_.assign(bytes.substr(bytes.size() - kMarker.size()));
    } else {
      tail_.append(bytes);
      if (tail_.size() > kMarker.size()) tail_.erase(0, tail_.size() - kMarker.size());
    }
  }
  LineShape shape() const { return {length_, indent_, head_, unindented_, tail_}; }

 private:
  static void keep_start(std::string& kept, std::string_view bytes, std::size_t most) {
    if (kept.size() < most) kept.append(bytes.substr(0, most - kept.size()));
  }

  std::uint64_t length_ = 0;
  std::uint64_t indent_ = 0;
  bool indenting_ = true;  // no byte but an indent yet
  std::string head_, unindented_, tail_;
};

// The marker's name: every marker line of every kind holds it.
constexpr std::string_view kMarkerName = "Quorvanel";

// Where the marker's name first stands in bytes[from, to); `to` if nowhere.
std::size_t find_marker_name(std::string_view bytes, std::size_t from, std::size_t to) {
  while (to - from >= kMarkerName.size()) {
    const void* hit = std::memchr(bytes.data() + from, kMarkerName[0], to - from - kMarkerName.size() + 1);
    if (!hit) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
    if (bytes.compare(at + 1, kMarkerName.size() - 1, kMarkerName.substr(1)) == 0) return at;
    from = at + 1;
  }
  return to;
}

// Where the line that holds bytes[at] begins, not before `from`.
std::size_t line_start(std::string_view bytes, std::size_t from, std::size_t at) {
  while (at > from && bytes[at - 1] != '\n') --at;
  return at;
}

// The marker lines of a place, of every kind, as its bytes come (read as a
// text file reads them) in blocks of any size. A line without the marker's
// name is no marker line of any kind, so the whole lines of a block are
// passed over from one that holds the name to the next; only a line that
// goes on into the next block is kept, and of it only what shows its kinds.
class MarkerLines {
 public:
  // Calls found(kinds) for each marker line that ends in `bytes`, in order,
  // until it returns false. Returns how much of `bytes` it read: all of it,
  // or up to the end of the line where it stopped.
  template <class Found>
  std::size_t feed(std::string_view bytes, Found&& found) {
    std::size_t at = 0;
    if (!line_.empty()) {
      const std::size_t brk = bytes.find(kLineBreak);
      if (brk == std::string_view::npos) {
        line_.add(bytes);
        return bytes.size();
      }
      line_.add(bytes.substr(0, brk));
      at = brk + 1;
      // The kinds look into the line kept: it is let go once they are told.
      const MarkerKinds kinds = kinds_of(line_.shape(), true);
      const bool go_on = !kinds.any() || found(kinds);
      line_.clear();
      if (!go_on) return at;
    }
    // bytes[at, whole) are whole lines; the rest goes on in the next block.
    const std::size_t whole = line_start(bytes, at, bytes.size());
    for (std::size_t name = 0; (name = find_marker_name(bytes, at, whole)) != whole;) {
      const std::size_t start = line_start(bytes, at, name);
      const std::size_t brk = bytes.find(kLineBreak, name);
      at = brk + 1;
      const MarkerKinds kinds = kinds_of(shape_of(bytes.substr(start, brk - start)), true);
      if (kinds.any() && !found(kinds)) return at;
    }
    if (whole < bytes.size()) line_.add(bytes.substr(whole));
    return bytes.size();
  }

  // The place ended: its last line may have had no line break.
  template <class Found>
  void end(Found&& found) {
    if (line_.empty()) return;
    const MarkerKinds kinds = kinds_of(line_.shape(), false);
    if (kinds.any()) found(kinds);
    line_.clear();
  }

 private:
  LineInPieces line_;
};

// Counts the marker lines of each kind in one place.
class PlaceSearch {
 public:
  void take(std::string_view bytes) {
    bytes = as_text_file_reads(bytes, ended_, copy_);
    if (!bytes.empty()) lines_.feed(bytes, [this](const MarkerKinds& kinds) { return count(kinds); });
  }
  // The place ended.
  void end() {
    if (finished_) return;
    finished_ = true;
    lines_.end([this](const MarkerKinds& kinds) { return count(kinds); });
  }
  std::uint64_t exact() const { return exact_; }
  std::uint64_t loose() const { return loose_; }
  std::uint64_t quoted() const { return quoted_; }

 private:
  bool count(const MarkerKinds& kinds) {
    exact_ += kinds.exact ? 1 : 0;
    loose_ += kinds.loose ? 1 : 0;
    quoted_ += kinds.quoting_prefix.empty() ? 0 : 1;
    return true;
  }

  bool ended_ = false;  // at a Ctrl-Z
  bool finished_ = false;
  std::string copy_;
  MarkerLines lines_;
  std::uint64_t exact_ = 0, loose_ = 0, quoted_ = 0;
};

// Every way a text stands in a place, in the order they are tried; no more
// than `most` in all.
void add_found_in(const PlaceSearch& search, std::uint64_t part, std::vector<FoundText>& all, std::size_t most) {
  const std::pair<std::uint64_t, Standing> kinds[] = {{search.exact(), Standing::kAfterMarker},
                                                      {search.loose(), Standing::kAfterLooseMarker},
                                                      {search.quoted(), Standing::kQuoted}};
  for (const auto& [count, standing] : kinds)
    for (std::uint64_t nth = 0; nth < count && all.size() < most; ++nth) all.push_back(FoundText{part, standing, nth});
}

// Searches the leaf parts as they come, every find kept up to `most`.
class PartsSearch final : public PartListener {
 public:
  PartsSearch(std::vector<FoundText>& all, std::size_t most) : all_(all), most_(most) {}
  void bytes(std::uint64_t part, std::string_view decoded) override {
    if (!done() && part == part_) search_.take(decoded);
  }
  void ended(std::uint64_t part) override {
    if (done() || part != part_) return;
    search_.end();
    add_found_in(search_, part, all_, most_);
    search_ = PlaceSearch{};
    ++part_;
  }
  bool done() const { return all_.size() >= most_; }

 private:
  std::uint64_t part_ = 1;
  PlaceSearch search_;
  std::vector<FoundText>& all_;
  std::size_t most_;
};

// The lines of a quoted block with the prefix taken off, after its opening
// marker line up to its closing one or to the last line that begins with
// the prefix.
class QuotedBlock {
 public:
  void open(std::string_view prefix) { prefix_ = prefix; }
  // False once the block has ended.
  bool take(unsigned char c, std::string& out) {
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

 private:
  std::string prefix_;
  std::size_t matched_ = 0;
  bool past_prefix_ = false;
  std::size_t marker_matched_ = 0;
  bool may_be_marker_ = false;
};

}  // namespace

std::vector<FoundText> find_scrambled_texts(ByteSource& message, std::size_t most) {
  std::vector<FoundText> in_parts;
  PlaceSearch whole;
  PartsSearch parts(in_parts, most);
  MessageWalker walker;
  for (std::size_t size = 0; (size = message.next_block()) != 0;) {
    const unsigned char* data = message.data();
    message.consume(size);
    whole.take(as_text(data, size));
    if (!parts.done()) walker.feed(data, size, parts);
    // The input's own marker lines come first: once they are enough, no
    // later text is tried.
    if (whole.exact() >= most) break;
  }
  whole.end();
  if (!parts.done()) walker.finish(parts);
  std::vector<FoundText> all;
  add_found_in(whole, 0, all, most);
  for (const FoundText& found : in_parts)
    if (all.size() < most) all.push_back(found);
  return all;
}

std::optional<FoundText> find_scrambled_text(ByteSource& message) {
  const std::vector<FoundText> first = find_scrambled_texts(message, 1);
  if (first.empty()) return std::nullopt;
  return first.front();
}

// A fresh read of the message that keeps the bytes of one place, from the
// marker line its text follows.
struct FoundTextSource::Reading final : PartListener {
  explicit Reading(FoundText place) : where(place), there(place.standing == Standing::kAfterMarker && place.nth == 0) {}

  void bytes(std::uint64_t part, std::string_view decoded) override {
    if (part == where.part) keep(decoded);
  }
  void ended(std::uint64_t part) override {
    if (part == where.part) end();
  }

  void keep(std::string_view bytes) {
    if (done) return;
    bytes = as_text_file_reads(bytes, text_ended, copy);
    if (!there) bytes.remove_prefix(lines.feed(bytes, [this](const MarkerKinds& kinds) { return !arrived(kinds); }));
    if (there) give(bytes);
    if (text_ended) end();
  }
  void end() {
    if (!done && !there) lines.end([this](const MarkerKinds& kinds) { return !arrived(kinds); });
    done = true;
  }

  // Whether the line of `kinds` is the one the text follows; the text then
  // begins with the marker line as the envelope writes it.
  bool arrived(const MarkerKinds& kinds) {
    const bool of_its_kind = where.standing == Standing::kAfterMarker        ? kinds.exact
                             : where.standing == Standing::kAfterLooseMarker ? kinds.loose
                                                                             : !kinds.quoting_prefix.empty();
    if (!of_its_kind || seen++ < where.nth) return false;
    there = true;
    if (where.standing == Standing::kQuoted) block.open(kinds.quoting_prefix);
    (*out) += kMarkerLine;
    return true;
  }

  void give(std::string_view bytes) {
    if (where.standing != Standing::kQuoted) {
      out->append(bytes);
      return;
    }
    for (const char c : bytes) {
      if (!block.take(static_cast<unsigned char>(c), *out)) {
        done = true;
        return;
      }
    }
  }

  FoundText where;
  MessageWalker walker;
  MarkerLines lines;
  std::uint64_t seen = 0;  // marker lines of its kind read
  bool there;              // the marker line the text follows is read, or need not be
  QuotedBlock block;
  bool text_ended = false;
  bool done = false;
  std::string copy;
  std::string* out = nullptr;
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
    const std::size_t size = message_.next_block();
    if (size == 0) {
      if (r.where.part == 0) r.end();
      else r.walker.finish(r);
      r.done = true;
      break;
    }
    const unsigned char* data = message_.data();
    message_.consume(size);
    if (r.where.part == 0) r.keep(as_text(data, size));
    else r.walker.feed(data, size, r);
  }
  if (block_.empty()) return false;
  pos_ = reinterpret_cast<const unsigned char*>(block_.data());
  end_ = pos_ + block_.size();
  return true;
}

}  // namespace veltrix
