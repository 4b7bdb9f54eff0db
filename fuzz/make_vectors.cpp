// Writes the format vectors, or the fuzzers' seeds made from them.
//
//   veltrix_make_vectors VECTOR_DIR            (re)writes every vector
//   veltrix_make_vectors --seeds VECTOR_DIR SEED_DIR
//                                              seeds for each fuzz target
//
// Each vector is scrambled by the pipeline the program runs, in memory,
// with the decoys' random digits drawn from a fixed engine and recorded.
// The few that the program would refuse to write are scrambled with the
// suitability check passed over. Vectors pin the file format: rewrite them
// only on purpose.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/envelope.h"
#include "support/vector_file.h"
#include "text_convention.h"

namespace fs = std::filesystem;
using namespace veltrix;

namespace {

const std::vector<std::string> kKeyOrder = {"password", "outcome", "digits", "stream", "rescramble", "note"};

[[noreturn]] void die(const std::string& why) {
  std::cerr << "veltrix_make_vectors: " << why << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

// What one plain character adds to the substituted stream.
std::size_t stream_cost(unsigned char c) { return in_alphabet(c) ? 1 : 2; }

std::size_t stream_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += stream_cost(c);
  return n;
}

// Prose lines ending in LF whose first-pass stream is exactly `stream`
// characters long, the last line break included.
std::string prose_for_stream(std::size_t stream, unsigned seed) {
  static const char* const words[] = {
      "the",   "letter", "arrives", "Tuesday", "with",  "seven",   "boxes",   "of",     "old",    "maps",
      "keep",  "them",   "dry",     "and",     "count", "twice",   "before",  "noon",   "River",  "road",
      "north", "gate",   "closed",  "at",      "dusk",  "bring",   "lamp",    "oil",    "(not",   "wax)",
      "send",  "word",   "by",      "carrier", "if",    "delayed", "-",       "J.",     "Harlow", "42",
      "units", "#7",     "ready;",  "quarter", "past",  "nine",    "o'clock", "signal", "twice",  "yes?"};
  std::mt19937 rng(seed);
  std::string text;
  std::size_t cost = 0, column = 0;
  const std::size_t budget = stream - 2;  // the final line break
  for (;;) {
    std::string word = words[rng() % std::size(words)];
    std::string piece = column == 0 ? word : (column + word.size() > 58 ? "\n" + word : " " + word);
    if (cost + stream_length(piece) > budget) break;
    text += piece;
    cost += stream_length(piece);
    column = piece[0] == '\n' ? word.size() : column + piece.size();
  }
  for (const char* fill = "xyzqwvk"; cost < budget; ++cost) text += fill[cost % 7];
  return text + "\n";
}

// The random digits a vector's decoys draw: a fixed engine per vector,
// each draw recorded.
struct RecordingRandom {
  explicit RecordingRandom(unsigned seed) : engine(seed) {}
  std::mt19937 engine;
  std::string recorded;  // the digits drawn, in order, a space apart
  int next() {
    const int d = static_cast<int>(engine() % 10);
    if (!recorded.empty()) recorded += ' ';
    recorded += std::to_string(d);
    return d;
  }
};

struct Recipe {
  std::string name, password;
  std::string text;  // the plain text, line breaks as LF
  enum Kind { kSame, kUnchecked, kInside, kClosingCut, kLineFeedsOnly } kind = kSame;
  std::string note;
};

std::vector<Recipe> recipes() {
  std::vector<Recipe> s;
  auto at = [](std::size_t stream) { return prose_for_stream(stream, static_cast<unsigned>(stream)); };
  s.push_back({"stream-52", "24681357", at(52), Recipe::kUnchecked,
               "first-pass stream of exactly one first line; too short to pass the check"});
  s.push_back({"stream-53", "24681357", at(53), Recipe::kUnchecked,
               "one character past the first line; too short to pass the check"});
  s.push_back({"stream-112", "31415926", at(112), Recipe::kSame, "first-pass stream ends exactly on the second line"});
  s.push_back({"stream-113", "31415926", at(113), Recipe::kSame, "one character past the second line"});
  s.push_back(
      {"stream-1852", "27182818", at(1852), Recipe::kSame, "first-pass stream ends exactly on line 31 (52 + 60 * 30)"});
  s.push_back({"stream-1853", "27182818", at(1853), Recipe::kSame, "one character past line 31"});
  s.push_back({"equal-digits-9", "19934997",
               prose_for_stream(200, 7) + "\tTabbed\tcolumns\there\n\t\n" + prose_for_stream(90, 8), Recipe::kSame,
               "pass keys 1993, 3004 and 4997: digits 1 and 2 equal in every pass, 9 in two"});
  s.push_back({"all-zeros", "00000000", prose_for_stream(180, 9) + "A/B\\C. D\tE\n", Recipe::kSame,
               "pass keys 0000: the alphabet in base order, transposition steps of 0 and 1"});
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\r' && b != 0x1A) bytes += static_cast<char>(b);
  s.push_back({"nul-and-ff", "50607080",
               prose_for_stream(120, 10) + std::string(1, '\0') + "starts with NUL\n" + bytes + "\n\xff\xff\n" +
                   std::string(2, '\0') + "\n\xff",
               Recipe::kSame, "NUL, 0xFF and every other byte but CR and Ctrl-Z; ends in 0xFF"});
  s.push_back({"text-around", "86420975", prose_for_stream(240, 11), Recipe::kInside,
               "mail text before and after; a quoted marker line before the real one"});
  s.push_back({"no-closing-marker", "13572468", prose_for_stream(260, 12), Recipe::kClosingCut,
               "the closing marker line cut off; every body line still there"});
  s.push_back({"line-feeds-only", "97531864", prose_for_stream(230, 13), Recipe::kLineFeedsOnly,
               "every CR removed in transit"});
  return s;
}

std::string without_cr(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    if (c != '\r') out += c;
  return out;
}

void make_vectors(const fs::path& dir) {
  fs::create_directories(dir);
  for (const Recipe& recipe : recipes()) {
    unsigned seed = 2166136261u;  // FNV-1a of the name: the same digits on every machine
    for (unsigned char c : recipe.name) seed = (seed ^ c) * 16777619u;
    const std::string plain = fuzz::as_written(recipe.text);  // the user's file, CR LF
    RecordingRandom random(seed);
    const bool checked = recipe.kind != Recipe::kUnchecked;
    const vectors::Scrambled made = vectors::scramble_in_memory(
        plain, recipe.password, [&random] { return random.next(); }, checked);
    if (made.failure.failed()) die(recipe.name + ": the check refuses it");
    if (!checked && !vectors::scramble_in_memory(plain, recipe.password, [] { return 0; }).failure.failed())
      die(recipe.name + ": the check accepts it");
    const std::string& scrambled = made.file;

    vectors::Vector v;
    v.header["password"] = recipe.password;
    v.header["note"] = recipe.note;
    v.header["digits"] = random.recorded;
    v.header["stream"] = std::to_string(made.stream);
    v.header["outcome"] = "plain";
    const std::string marker_line = fuzz::as_written(kMarkerLine);
    switch (recipe.kind) {
      case Recipe::kSame:
        v.header["rescramble"] = "same";
        v.file = scrambled;
        break;
      case Recipe::kUnchecked:
        v.header["rescramble"] = "unchecked";
        v.file = scrambled;
        break;
      case Recipe::kInside:
        v.header["rescramble"] = "inside";
        v.file = fuzz::as_written(
                     "From: harlow@example.org\nSubject: the maps\n\nAs agreed, below.\n"
                     "> -=Quorvanel ][=-\n> (the old copy, ignore)\n\n") +
                 scrambled + fuzz::as_written("\n-- \nJ. Harlow\n-=Quorvanel ][=- was the last line.\n");
        break;
      case Recipe::kClosingCut:
        v.header["rescramble"] = "without closing marker";
        v.header["outcome"] = "caution";
        v.file = scrambled.substr(0, scrambled.size() - marker_line.size());
        break;
      case Recipe::kLineFeedsOnly:
        v.header["rescramble"] = "with CR";
        v.file = without_cr(scrambled);
        break;
    }
    write_file(dir / (recipe.name + ".vec"), vectors::format(v, kKeyOrder));
    write_file(dir / (recipe.name + ".plain"), plain);
    std::cout << recipe.name << ": stream " << v["stream"] << ", " << v.file.size() << " bytes\n";
  }
}

// Input layouts are those of the targets: parameter bytes, then the data.
void make_seeds(const fs::path& vector_dir, const fs::path& seed_dir) {
  for (const char* target : {"unscramble", "round_trip", "stages"}) fs::create_directories(seed_dir / target);
  for (const std::string& name : vectors::names_in(vector_dir)) {
    const fs::path vector_path = vector_dir / (name + ".vec");
    auto v = vectors::parse(read_file(vector_path));
    if (!v) die("malformed vector " + vector_path.string());
    const fs::path plain_path = vector_dir / (name + ".plain");
    const std::string& password = (*v)["password"];
    // Whole blocks and one small layout, each at every vector level.
    for (const std::string layout : {"0", "7"}) {
      for (const std::string form : {"0", "1", "2", "3"}) {
        const std::string parameters = password + layout + form;
        write_file(seed_dir / "unscramble" / (name + "-" + layout + form), parameters + v->file);
        write_file(seed_dir / "round_trip" / (name + "-" + layout + form), parameters + read_file(plain_path));
      }
    }
    // Every inverse stage and text conversion on the file, with the pass
    // and the key that read it first, the loop forms in turn.
    for (int stage = 0; stage < 7; ++stage)
      write_file(seed_dir / "stages" / (name + "-" + std::to_string(stage)),
                 std::to_string(stage) + "2" + password.substr(4) + "4" + std::to_string(stage % 4) + v->file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) make_vectors(argv[1]);
  else if (argc == 4 && std::string(argv[1]) == "--seeds") make_seeds(argv[2], argv[3]);
  else die("usage: veltrix_make_vectors VECTOR_DIR | --seeds VECTOR_DIR SEED_DIR");
  return 0;
}
