// A random sequence of adds, removes and streamed writes on a small archive, steered by the
// input, checked against a model of the files by reopening the archive after every step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "mpq/tmpq.h"
#include "mpqbuild.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps one archive open for writing and applies up to 12 steps to it, each decoded from the input
// by Input::take. A map from upper-cased names to contents predicts the status of each operation
// and is updated only when the archive should have changed. After each step a second, read-only
// TMPQ opens the same path and every pool name is compared with the map. Two pool names differ
// only in case and must act as one file.
const char* const kPool[] = {"a", "B", "data\\c.txt", "data\\C.TXT", "d", "e\\f", "g", "h"};

struct Input {
  const std::uint8_t* p;
  std::size_t left;
  // Uses up to two bytes, high byte first: 0x12 0x34 with bound 8 gives 4660 % 8 = 4. Exhausted
  // input yields 0, so a step that has begun can always finish.
  std::uint32_t take(std::uint32_t bound) {  // 0 .. bound-1
    std::uint32_t v = 0;
    for (int i = 0; i < 2 && left; ++i, --left) v = (v << 8) | *p++;
    return bound ? v % bound : 0;
  }
};

// Model keys are upper-cased because the archive is expected to ignore case; a raw name as key
// would split one file into two.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

void give(mpq::TMPQ& a, const Bytes& b) {
  // At least one byte is requested because malloc(0) may return null. The block is not freed here
  // after it is handed over.
  auto* bytes = static_cast<std::uint8_t*>(std::malloc(b.size() ? b.size() : 1));
  if (!b.empty()) std::memcpy(bytes, b.data(), b.size());
  a.GiveFileData(bytes, static_cast<std::uint32_t>(b.size()));
}

// The contents depend only on length and seed, so the same call gives the same bytes for the
// archive and the model, as with "base".
Bytes bytesOf(std::uint32_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) >> (i % 3));
  return b;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/fuzz_writer." + std::to_string(getpid()) + ".mpq";
  Input in{data, size};
  mpqbuild::ArchiveBuilder b({8, in.take(2) ? 3u : 0u, false});
  b.add("base", bytesOf(100, 1), mpqbuild::Storage::encryptedAdjusted);
  Bytes image;
  if (!b.build(image)) return 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(image.data(), 1, image.size(), f);
  std::fclose(f);

  std::map<std::string, Bytes> model{{"BASE", bytesOf(100, 1)}};
  mpq::TMPQ* a = new mpq::TMPQ(path.c_str(), nullptr, 1);
  check(a->status == 0);
  for (int step = 0; step < 12 && in.left; ++step) {
    std::string name = kPool[in.take(8)];
    bool present = model.count(upper(name)) != 0;
    bool full = model.size() == 8;
    switch (in.take(3)) {
      case 0: {
        Bytes d = bytesOf(in.take(9000), step);
        give(*a, d);
        a->AddFile(name.c_str(), static_cast<std::uint8_t>(in.take(2)));
        // The order of the tests matters: empty data is refused before the name is looked at, and
        // a name already present is reported before a full table.
        check(a->status == (d.empty() ? mpq::kBadArgument : present ? mpq::kNotFound : full ? mpq::kBadArgument : 0));
        if (a->status == 0) model[upper(name)] = d;
        break;
      }
      case 1: {
        Bytes d = bytesOf(in.take(12000), step);
        std::uint32_t w = a->CreateWriteStream(name.c_str(), static_cast<std::uint32_t>(d.size()),
                                               static_cast<std::uint8_t>(in.take(2)));
        check(a->status == (present ? mpq::kNotFound : full ? mpq::kBadArgument : 0));
        if (!w) break;
        std::size_t at = 0;
        while (at < d.size() && in.left) {
          // Pieces of 1 to 6000 bytes are clipped to what is left, so the stream never gets more
          // than its announced size. A stream of size 0 skips the loop and counts as complete.
          std::size_t n = 1 + in.take(6000);
          if (n > d.size() - at) n = d.size() - at;
          give(*a, Bytes(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n)));
          check(a->WriteStream(w) == n && a->status == 0);
          at += n;
        }
        a->CloseStream(w);
        if (at == d.size()) {
          model[upper(name)] = d;
        } else {  // an unfinished stream leaves its name behind; take it away again
          a->RemoveFile(name.c_str());
          check(a->status == 0);
        }
        break;
      }
      default:
        a->RemoveFile(name.c_str());
        check(a->status == (present ? 0 : mpq::kNotFound));
        model.erase(upper(name));
        break;
    }
    // The writer is still open here, so the step must already be on disk, tables included, for
    // this reader to see it.
    mpq::TMPQ* r = new mpq::TMPQ(path.c_str(), nullptr, 0);
    if (model.empty()) {
      check(r->status == mpq::kTableFailed);
    } else {
      check(r->status == 0 && r->CountFiles() == model.size());
      for (const char* n : kPool) {
        auto it = model.find(upper(n));
        r->ReadFile(n, nullptr);
        if (it == model.end()) {
          check(r->status == mpq::kNotFound);
        } else {
          check(r->status == 0 && r->fileLength == it->second.size() &&
                (it->second.empty() || std::memcmp(r->fileData, it->second.data(), it->second.size()) == 0));
        }
      }
    }
    delete r;
  }
  delete a;
  return 0;
}
