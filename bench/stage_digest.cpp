// Prints a digest of what every stage and the text-file convention make of
// a fixed set of inputs under a fixed set of pass keys, with a fixed random
// source. Performance work must leave this output unchanged: save it before
// a change, compare it after.
//
//   veltrix_stage_digest > digest.txt
//
// Every stage also runs on its input whole and in small blocks, into
// buffers from tiny to a few KiB, at every vector level this machine has
// where it takes a loop form; a run that differs from the whole one is
// reported, and the digest then ends with status 1.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/byte_loops.h"
#include "core/envelope.h"
#include "core/line_assembly.h"
#include "core/line_transposition.h"
#include "core/substitution.h"
#include "core/text_mode.h"
#include "support/prose.h"

using namespace veltrix;
using veltrix::testing::prose;

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

// Reproducible bytes drawn from `alphabet`.
std::string random_text(std::uint32_t seed, std::size_t size, const std::string& alphabet) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = alphabet[gen() % alphabet.size()];
  return s;
}

std::string all_bytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Lines of every length from 0 to 200, so pieces of 62 and the lines that
// are cut into pieces are all met.
std::string ragged_lines(std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s;
  for (int round = 0; round < 3; ++round)
    for (int length = 0; length <= 200; ++length) {
      for (int i = 0; i < length; ++i) s += static_cast<char>('A' + gen() % 26);
      s += '\n';
    }
  s += "no line break at the end";
  return s;
}

std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"empty", ""});
  v.push_back({"one", "x"});
  v.push_back({"bang", "!"});
  v.push_back({"short", "Hello, world. This is a test/of \\ things!\n"});
  v.push_back({"prose", prose(300000)});
  v.push_back({"bytes", all_bytes(1, 200000)});
  v.push_back({"bangs", random_text(2, 100000, "!!!!!!!!a\n ~")});
  v.push_back({"breaks", random_text(3, 100000, "\n\n\nab!")});
  v.push_back({"ragged", ragged_lines(4)});
  v.push_back({"cr_z", random_text(5, 100000, "\r\r\nabc\x1A")});
  std::string marked = "junk before\n" + std::string(20, 'p') + std::string(kMarkerLine) + prose(50000) + "\n" +
                       std::string(kMarkerLine) + "after";
  v.push_back({"marked", marked});
  v.push_back({"marked_open", "x\n" + std::string(kMarkerLine) + ragged_lines(6)});
  std::string big_piece = std::string(kMarkerLine) + std::string(130, 'q');
  v.push_back({"marked_tail", big_piece});
  v.push_back({"closing_only", std::string(kMarkerLine) + "abc\n" + std::string(kMarker)});
  return v;
}

std::uint64_t fnv(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void report(const std::string& what, const std::string& input, const std::string& key, const std::string& out,
            int extra = 0) {
  std::printf("%-22s %-12s %-5s %10zu %016llx %d\n", what.c_str(), input.c_str(), key.c_str(), out.size(),
              static_cast<unsigned long long>(fnv(out)), extra);
}

// Hands out its bytes in blocks of changing, often tiny, sizes, so that
// every place where a stage meets the end of a block is crossed.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(const std::string& bytes, std::uint32_t seed) : bytes_(bytes), gen_(seed) {}

 protected:
  bool refill() override {
    if (next_ == bytes_.size()) return false;
    static constexpr std::size_t sizes[] = {0, 1, 2, 3, 7, 16, 17, 52, 60, 61, 62, 63, 100, 4096};
    std::size_t n = std::min(sizes[gen_() % std::size(sizes)], bytes_.size() - next_);
    pos_ = reinterpret_cast<const unsigned char*>(bytes_.data()) + next_;
    end_ = pos_ + n;
    next_ += n;
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t next_ = 0;
  std::mt19937 gen_;
};

// Runs `f(source, sink, form)` over `bytes` in one block with the portable
// loops, and again at every level this machine has: whole, and in pieces into buffers
// from 1 byte, which leave room for no code at all, to a few KiB, where the
// loops take whole runs of 64 bytes; all must agree. Counts the runs that
// do not.
class Runs {
 public:
  template <typename F>
  std::string operator()(const std::string& bytes, F f) {
    MemorySource in(bytes);
    StringSink out;
    f(in, out, LoopForm::kPortable);
    std::string whole = out.str();
    struct Pieces {
      std::uint32_t seed;  // 0: the input in one block
      std::size_t buffer;
    };
    static constexpr Pieces kPieces[] = {{1, 1}, {2, 7}, {3, 130}, {4, kStringSinkBuffer}, {0, kStringSinkBuffer}};
    for (LoopForm form : kLoopFormsInOrder) {
      if (vector_level(form) != form) continue;  // this machine lacks it: said once, at the start
      for (const Pieces& pieces : kPieces) {
        MemorySource one_block(bytes);
        ChunkedSource chunked(bytes, pieces.seed);
        StringSink sink(pieces.buffer);
        f(pieces.seed == 0 ? static_cast<ByteSource&>(one_block) : chunked, sink, form);
        if (sink.str() != whole) {
          std::printf("MISMATCH between whole and chunked run (seed %u, buffer %zu, %s loops)\n", pieces.seed,
                      pieces.buffer, std::string(vector_level_name(form)).c_str());
          ++mismatches_;
        }
      }
    }
    return whole;
  }
  int mismatches() const { return mismatches_; }

 private:
  int mismatches_ = 0;
};

// Bytes written as a text file holds them, and text read from a file's
// bytes.
void write_as_text(ByteSource& in, ByteSink& out, LoopForm form) {
  TextModeSink text(out, kBlockSize, form);
  for (std::size_t n = 0; (n = in.next_block()) != 0; in.consume(n)) text.write(in.data(), n);
  text.flush();
}

void read_as_text(ByteSource& in, ByteSink& out, LoopForm form) {
  TextModeSource text(in, form);
  for (std::size_t n = 0; (n = text.next_block()) != 0; text.consume(n)) out.write(text.data(), n);
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: veltrix_stage_digest > digest.txt\n");
    return 2;
  }
  // Which forms were compared, on standard error: the digest itself is the
  // same on every machine.
  for (LoopForm form : kLoopFormsInOrder)
    std::fprintf(stderr, "level %s: %s\n", std::string(vector_level_name(form)).c_str(),
                 vector_level(form) == form ? "compared" : "not run, this machine lacks it");
  const char* keys[] = {"1234", "0000", "9999", "5778", "3113", "8642", "7007"};
  Runs run;
  std::mt19937 decoy_gen;
  const Random random = [&decoy_gen] { return static_cast<int>(decoy_gen() & 0x7FFFFFFF); };

  for (const Input& input : inputs()) {
    const std::string& b = input.bytes;
    report("break_into_lines", input.name, "-",
           run(b, [](ByteSource& i, ByteSink& o, LoopForm) { break_into_lines(i, o); }));
    report("join_lines", input.name, "-",
           run(b, [](ByteSource& i, ByteSink& o, LoopForm form) { join_lines(i, o, form); }));
    for (int width = 0; width <= 8; width += 2) {
      const std::string w = std::to_string(width);
      report("transpose_lines", input.name, w,
             run(b, [&](ByteSource& i, ByteSink& o, LoopForm form) { transpose_lines(i, o, width, form); }));
      report("restore_lines", input.name, w,
             run(b, [&](ByteSource& i, ByteSink& o, LoopForm form) { restore_lines(i, o, width, form); }));
    }
    for (const char* digits : keys) {
      const PassKey key{{digits[0], digits[1], digits[2], digits[3]}};
      const Alphabet alphabet = working_alphabet(key);
      const std::string enc =
          run(b, [&](ByteSource& i, ByteSink& o, LoopForm form) { encode(i, o, alphabet, key, form); });
      report("encode", input.name, digits, enc);
      auto decoder = [&](ByteSource& i, ByteSink& o, LoopForm form) { decode(i, o, alphabet, key, form); };
      report("decode_of_encode", input.name, digits, run(enc, decoder));
      report("decode", input.name, digits, run(b, decoder));
      for (int pass = 0; pass < 3; ++pass) {
        report("wrap_in_envelope", input.name, digits + std::to_string(pass),
               run(b, [&](ByteSource& i, ByteSink& o, LoopForm) {
                 decoy_gen.seed(static_cast<unsigned>(pass + 11));
                 wrap_in_envelope(i, o, key, pass, random);
               }));
      }
    }
    for (int pass = 0; pass < 3; ++pass) {
      bool found = false;
      const std::string stripped =
          run(b, [&](ByteSource& i, ByteSink& o, LoopForm) { found = strip_decoys(i, o, pass); });
      report("strip_decoys", input.name, std::to_string(pass), stripped, found);
    }
    bool closed = false;
    const std::string cut = run(b, [&](ByteSource& i, ByteSink& o, LoopForm) { closed = cut_at_closing_marker(i, o); });
    report("cut_closing", input.name, "-", cut, closed);

    // The text-file convention: written (LF to CR LF) and read back (CR
    // dropped, Ctrl-Z ends), the raw bytes read as text, and the line
    // pieces of that text.
    const std::string written = run(b, write_as_text);
    report("text_write", input.name, "-", written);
    report("text_read_back", input.name, "-", run(written, read_as_text), 0);
    report("text_read_raw", input.name, "-", run(b, read_as_text), 0);
    report("read_line_62", input.name, "-", run(b, [](ByteSource& i, ByteSink& o, LoopForm form) {
             TextModeSource text(i, form);
             unsigned char piece[62];
             for (std::size_t n = 0; (n = read_line(text, piece, 62)) != 0;) o.write(std::to_string(n) + ",");
           }));
  }
  return run.mismatches() == 0 ? 0 : 1;
}
