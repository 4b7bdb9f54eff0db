#include "core/mail_message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// The boundary of a multipart Content-Type value; empty for any other type
// and for a multipart without a usable boundary.
std::string boundary_of(std::string_view value) {
  std::size_t at = value.find(';');
  const std::string_view type = trimmed(value.substr(0, at));
  constexpr std::string_view kMultipart = "multipart/";
  if (type.size() <= kMultipart.size() || !equal_ignoring_case(type.substr(0, kMultipart.size()), kMultipart))
    return {};
  // Parameters: name=value or name="quoted value", after semicolons.
  while (at < value.size()) {
    ++at;
    std::size_t name_end = at;
    while (name_end < value.size() && value[name_end] != '=' && value[name_end] != ';') ++name_end;
    const std::string_view name = trimmed(value.substr(at, name_end - at));
    at = name_end;
    if (at == value.size() || value[at] == ';') continue;
    ++at;
    while (at < value.size() && is_blank(static_cast<unsigned char>(value[at]))) ++at;
    std::string parameter;
    if (at < value.size() && value[at] == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\' && at + 1 < value.size()) ++at;
        parameter += value[at];
      }
      at = value.find(';', at);
    } else {
      const std::size_t end = value.find(';', at);
      parameter = std::string(trimmed(value.substr(at, end - at)));
      at = end;
    }
    if (equal_ignoring_case(name, "boundary"))
      return parameter.size() <= kLongestBoundary ? parameter : std::string();
  }
  return {};
}

// ---- Decoding a leaf part's body

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes a body as its encoding says, a byte at a time. What does not
// decode is kept as it stands (quoted-printable) or skipped (base64), as
// RFC 2045 advises.
class BodyDecoder {
 public:
  explicit BodyDecoder(Encoding encoding = Encoding::kAsItStands) : encoding_(encoding) {}

  void start(Encoding encoding) { *this = BodyDecoder{encoding}; }

  void feed(const unsigned char* data, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
      switch (encoding_) {
        case Encoding::kAsItStands: out += static_cast<char>(data[i]); break;
        case Encoding::kQuotedPrintable: quoted_printable(data[i], out); break;
        case Encoding::kBase64: base64(data[i], out); break;
      }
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
      if (c == '=')
        qp_ = Qp::kEquals;
      else
        out += static_cast<char>(c);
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
    const int value = base64_value(c);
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
    if (at_line_start && (at_line_start_ || size < kMessagePiece) && delimiter(as_text(piece, size), listener))
      return;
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
    if (!boundary.empty() && boundaries_.size() < kDeepestNesting) {
      boundaries_.push_back(std::move(boundary));
      place_ = Place::kSkipping;
      return;
    }
    ++part_;
    decoder_.start(encoding_named(transfer_encoding_));
    held_break_ = false;
    place_ = Place::kLeafBody;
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
    if (!decoded_.empty()) listener.bytes(part_, decoded_);
  }

  void end_leaf(PartListener& listener) {
    if (!decoded_.empty()) listener.bytes(part_, decoded_);
    listener.ended(part_);
    held_break_ = false;
    place_ = Place::kSkipping;
  }

  Place place_ = Place::kHeaders;
  bool at_line_start_ = true;
  std::vector<std::string> boundaries_;  // of the multiparts the walk is inside, outermost first
  std::string content_type_, transfer_encoding_;
  bool seen_type_ = false, seen_encoding_ = false;
  std::string* current_header_ = nullptr;
  std::uint64_t part_ = 0;  // the leaf part last begun
  BodyDecoder decoder_;
  bool held_break_ = false;
  std::string decoded_;
};

// ---- Looking for a text in one place

// The bytes of a place as a text file reads them: carriage returns
// dropped, nothing after a Ctrl-Z.
template <class Take>
void as_text_file_reads(std::string_view bytes, bool& ended, Take&& take) {
  for (const char ch : bytes) {
    if (ended) return;
    const auto c = static_cast<unsigned char>(ch);
    if (c == kCtrlZ)
      ended = true;
    else if (c != '\r')
      take(c);
  }
}

// The length of the quoting prefix of `line` (its line break dropped) when
// the line is that prefix and the marker; 0 otherwise.
std::size_t quoted_marker_prefix(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == '>') {
    ++at;
    if (at < line.size() && is_blank(static_cast<unsigned char>(line[at]))) ++at;
  }
  return at > 0 && line.substr(at) == kMarker ? at : 0;
}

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
  void take(std::string_view bytes) {
    as_text_file_reads(bytes, ended_, [this](unsigned char c) {
      marker_piece(c);
      if (!quoted_ && quoted_watch_.take(c)) quoted_ = true;
    });
  }
  // The place ended: its last line may have had no line break.
  void end() {
    if (finished_) return;
    finished_ = true;
    if (!quoted_ && quoted_watch_.end_line()) quoted_ = true;
  }
  bool marker() const { return marker_; }
  bool quoted() const { return quoted_; }

 private:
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
  unsigned char piece_[kMarkerSearchPiece]{};
  std::size_t piece_size_ = 0;
  bool marker_ = false;
  bool quoted_ = false;
  QuotedMarkerWatch quoted_watch_;
};

std::optional<FoundText> found_in(const PlaceSearch& search, std::uint64_t part) {
  if (search.marker()) return FoundText{part, false};
  if (search.quoted()) return FoundText{part, true};
  return std::nullopt;
}

// Searches the leaf parts as they come, the first find kept.
class PartsSearch final : public PartListener {
 public:
  void bytes(std::uint64_t part, std::string_view decoded) override {
    if (!found_ && part == part_) search_.take(decoded);
  }
  void ended(std::uint64_t part) override {
    if (found_ || part != part_) return;
    search_.end();
    found_ = found_in(search_, part);
    search_ = PlaceSearch{};
    ++part_;
  }
  const std::optional<FoundText>& found() const { return found_; }

 private:
  std::uint64_t part_ = 1;
  PlaceSearch search_;
  std::optional<FoundText> found_;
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
    else
      may_be_marker_ = false;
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
    as_text_file_reads(bytes, text_ended, [this](unsigned char c) {
      if (done) return;
      if (!where.quoted)
        (*out) += static_cast<char>(c);
      else if (!block.take(c, *out))
        done = true;
    });
    if (text_ended) end();
  }
  void end() {
    if (!done && where.quoted) block.end(*out);
    done = true;
  }

  FoundText where;
  MessageWalker walker;
  QuotedBlock block;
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
      if (r.where.part == 0)
        r.end();
      else
        r.walker.finish(r);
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
