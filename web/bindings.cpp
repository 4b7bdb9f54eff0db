// The page's way into the library: plain C functions over byte buffers,
// called from the page's JavaScript. Whatever the page shows comes from
// here: the scrambled or plain text, the program's refusal messages and
// its caution.
#include <emscripten/em_js.h>
#include <emscripten/em_macros.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "veltrix/veltrix.h"

// A number for each decoy that is random by design, from the browser's
// cryptographic generator; the library uses its remainder modulo 10.
EM_JS(int, draw_random_number, (), {
  const number = new Int32Array(1);
  crypto.getRandomValues(number);
  return number[0];
});

namespace {

std::string_view bytes(const char* data, std::size_t size) { return {data, size}; }

const char* kind_of(veltrix::Error error) {
  switch (error) {
    case veltrix::Error::kNone: return "";
    case veltrix::Error::kPasswordLength: return "password length";
    case veltrix::Error::kPasswordNotNumeric: return "password not numeric";
    case veltrix::Error::kTooSmall: return "too small";
    case veltrix::Error::kNotEncodable: return "not encodable";
    case veltrix::Error::kMarkerMissing: return "marker missing";
  }
  return "other";
}

}  // namespace

// What one call gave: the text, or the refusal that stands in its place,
// the caution that goes with a text whose closing marker line was missing,
// and the plain words for a person that go with either. The messages are
// the program's, line breaks included.
struct VeltrixOutcome {
  std::string text;
  std::string refusal;
  std::string caution;
  std::string hint;
  const char* refusal_kind;
};

extern "C" {

EMSCRIPTEN_KEEPALIVE VeltrixOutcome* veltrix_scramble_bytes(const char* plain, std::size_t plain_size,
                                                            const char* password, std::size_t password_size) {
  veltrix::Scrambled s =
      veltrix::scramble(bytes(plain, plain_size), bytes(password, password_size), draw_random_number);
  return new VeltrixOutcome{
      std::move(s.text), std::string(veltrix::message(s.error)), {}, std::move(s.hint), kind_of(s.error)};
}

EMSCRIPTEN_KEEPALIVE VeltrixOutcome* veltrix_unscramble_bytes(const char* scrambled, std::size_t scrambled_size,
                                                              const char* password, std::size_t password_size) {
  veltrix::Unscrambled u = veltrix::unscramble(bytes(scrambled, scrambled_size), bytes(password, password_size));
  std::string caution(u.closing_marker_missing ? veltrix::closing_marker_caution() : "");
  return new VeltrixOutcome{std::move(u.text), std::string(veltrix::message(u.error)), std::move(caution),
                            std::move(u.hint), kind_of(u.error)};
}

EMSCRIPTEN_KEEPALIVE const char* veltrix_outcome_text(const VeltrixOutcome* outcome) { return outcome->text.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t veltrix_outcome_text_size(const VeltrixOutcome* outcome) {
  return outcome->text.size();
}

// Empty when the text was not refused.
EMSCRIPTEN_KEEPALIVE const char* veltrix_outcome_refusal(const VeltrixOutcome* outcome) {
  return outcome->refusal.c_str();
}

// Which refusal it was, by a name the page's words are chosen by; empty
// when the text was not refused.
EMSCRIPTEN_KEEPALIVE const char* veltrix_outcome_refusal_kind(const VeltrixOutcome* outcome) {
  return outcome->refusal_kind;
}

// Empty unless the closing marker line was missing.
EMSCRIPTEN_KEEPALIVE const char* veltrix_outcome_caution(const VeltrixOutcome* outcome) {
  return outcome->caution.c_str();
}

// The plain words for a person, shown above the message; empty when there
// are none.
EMSCRIPTEN_KEEPALIVE const char* veltrix_outcome_hint(const VeltrixOutcome* outcome) { return outcome->hint.c_str(); }

EMSCRIPTEN_KEEPALIVE void veltrix_outcome_free(VeltrixOutcome* outcome) { delete outcome; }

}  // extern "C"
