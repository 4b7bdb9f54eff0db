// Prints a digest of what every stream function and the text-file layer
// make of a fixed set of inputs under a fixed set of pass keys, with a fixed
// random source. Performance work must leave this output unchanged: save it
// before a change, compare it after.
//
//   veltrix_stage_digest SCRATCH_DIR > digest.txt
//
// SCRATCH_DIR receives the files of the text-file checks.

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "stages/alphabet.h"
#include "stages/assembly.h"
#include "stages/envelope.h"
#include "stages/substitution.h"
#include "stages/textfile.h"
#include "stages/transposition.h"

using namespace veltrix;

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

std::string prose(std::size_t size) {
  static const char* words[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it",
                                "he", "was", "for", "on", "are", "as", "with", "his", "they", "I"};
  std::mt19937 gen(7);
  std::string s;
  std::size_t column = 0;
  while (s.size() < size) {
    std::string w = words[gen() % 20];
    if (gen() % 7 == 0) w += ".";
    if (gen() % 11 == 0) w += "\t/\\";
    if (column + w.size() > 70) {
      s += '\n';
      column = 0;
    } else if (column > 0) {
      s += ' ';
      ++column;
    }
    s += w;
    column += w.size();
  }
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
  std::string marked = "junk before\n" + std::string(20, 'p') + std::string(kMarkerLine) +
                       prose(50000) + "\n" + std::string(kMarkerLine) + "after";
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

void report(const std::string& what, const std::string& input, const std::string& key,
            const std::string& out, int extra = 0) {
  std::printf("%-22s %-12s %-5s %10zu %016llx %d\n", what.c_str(), input.c_str(), key.c_str(),
              out.size(), static_cast<unsigned long long>(fnv(out)), extra);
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


int mismatches = 0;

// Runs `f` over `bytes` in one block and again in small pieces on both
// sides; the two must agree.
template <typename F>
std::string run(const std::string& bytes, F f) {
  MemorySource in(bytes);
  StringSink out;
  f(in, out);
  std::string whole = out.str();
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    ChunkedSource pieces(bytes, seed);
    StringSink small(seed == 1 ? 1 : 7);
    f(pieces, small);
    if (small.str() != whole) {
      std::printf("MISMATCH between whole and chunked run (seed %u)\n", seed);
      ++mismatches;
    }
  }
  return whole;
}

std::string read_text_file(const std::string& name, bool* failed) {
  TextFileReader in(name);
  std::string s;
  for (int c; (c = in.get()) != kEnd;) s += static_cast<char>(c);
  *failed = in.failed();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCRATCH_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const char* keys[] = {"1234", "0000", "9999", "5778", "3113", "8642", "7007"};
  std::mt19937 decoy_gen;
  RandomSource random = [&decoy_gen] { return static_cast<int>(decoy_gen() & 0x7FFFFFFF); };
  // The table of the file format, and two that break its rules (positions
  // out of order, repeated, negative, past the first line), so that any
  // table is treated alike.
  DecoyTable tables[3];
  fill_decoy_table(tables[0]);
  std::mt19937 table_gen(99);
  for (int t = 1; t < 3; ++t)
    for (Decoy& row : tables[t]) {
      row.position = static_cast<std::int16_t>(static_cast<int>(table_gen() % 140) - (t == 2 ? 10 : 0));
      row.base = static_cast<std::int16_t>(0x2A + table_gen() % 80);
      row.digit = static_cast<std::int16_t>(static_cast<int>(table_gen() % 5) - 1);
    }

  for (const Input& input : inputs()) {
    const std::string& b = input.bytes;
    report("assemble", input.name, "-", run(b, assemble_stream));
    report("disassemble", input.name, "-", run(b, disassemble_stream));
    for (int sail = 0; sail <= 8; sail += 2) {
      std::string k = std::to_string(sail);
      report("scramble", input.name, k,
             run(b, [&](ByteSource& i, ByteSink& o) { scramble_stream(i, o, sail); }));
      report("unscramble", input.name, k,
             run(b, [&](ByteSource& i, ByteSink& o) { unscramble_stream(i, o, sail); }));
    }
    for (const char* key : keys) {
      char code[5];
      std::memcpy(code, key, 5);
      bool raised = raise_digit2(code);
      Alphabet alpha;
      AlphaReset(alpha);
      AlphaScramble(alpha, key);
      std::string enc =
          run(b, [&](ByteSource& i, ByteSink& o) { encode_stream(i, o, alpha, code); });
      report("encode", input.name, key, enc);
      report("decode_of_encode", input.name, key,
             run(enc, [&](ByteSource& i, ByteSink& o) { decode_stream(i, o, alpha, code); }));
      report("decode", input.name, key,
             run(b, [&](ByteSource& i, ByteSink& o) { decode_stream(i, o, alpha, code); }));
      for (int t = 0; t < 3; ++t)
        for (int lnum = 0; lnum < 3; ++lnum) {
          report("encrypt" + std::to_string(t), input.name, key + std::to_string(lnum),
                 run(b, [&](ByteSource& i, ByteSink& o) {
                   decoy_gen.seed(static_cast<unsigned>(lnum + 11));
                   encrypt_stream(i, o, code, tables[t], lnum, raised ? 1 : 0, random);
                 }));
        }
    }
    for (int t = 0; t < 3; ++t)
      for (int lnum = 0; lnum < 3; ++lnum) {
        bool found = false;
        std::string stripped =
            run(b, [&](ByteSource& i, ByteSink& o) { found = strip_decoys(i, o, tables[t], lnum); });
        report("strip_decoys" + std::to_string(t), input.name, std::to_string(lnum), stripped, found);
      }
    bool closed = false;
    std::string cut = run(b, [&](ByteSource& i, ByteSink& o) { closed = cut_at_closing_marker(i, o); });
    report("cut_closing", input.name, "-", cut, closed);

    // The text-file layer: written (LF to CR LF) and read back (CR dropped,
    // Ctrl-Z ends), and a raw file read in text mode.
    const std::string name = dir + "/digest_" + input.name;
    {
      TextFileWriter w(name);
      MemorySource in(b);
      for (int c; (c = in.get()) != kEnd;) w.put(static_cast<unsigned char>(c));
      w.close();
    }
    std::FILE* f = std::fopen(name.c_str(), "rb");
    std::string written;
    for (int c; (c = std::fgetc(f)) != EOF;) written += static_cast<char>(c);
    std::fclose(f);
    report("text_write", input.name, "-", written);
    bool failed = false;
    report("text_read_back", input.name, "-", read_text_file(name, &failed), failed);
    f = std::fopen(name.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    report("text_read_raw", input.name, "-", read_text_file(name, &failed), failed);
    {
      TextFileReader in(name);
      std::string pieces;
      unsigned char piece[62];
      for (std::size_t n; (n = read_line(in, piece, 62)) != 0;) pieces += std::to_string(n) + ",";
      report("read_line_62", input.name, "-", pieces);
    }
    std::remove(name.c_str());
  }
  return mismatches == 0 ? 0 : 1;
}
