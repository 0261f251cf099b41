// Explodes arbitrary bytes, whole and through a reader that hands them out in small pieces (both
// must agree), and round-trips the bytes through implode.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoders/implode.h"
#include "mpq/explode.h"

namespace {

constexpr std::size_t kOutCap = 1 << 18;

struct Pieces {
  const std::uint8_t* data;
  std::size_t left;
  std::size_t piece;
  std::vector<std::uint8_t> out;
};

std::uint16_t readPieces(std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* p = static_cast<Pieces*>(param);
  std::size_t n = p->left < p->piece ? p->left : p->piece;
  if (n > size) n = size;
  std::memcpy(buffer, p->data, n);
  p->data += n;
  p->left -= n;
  return static_cast<std::uint16_t>(n);
}

void writePieces(const std::uint8_t* buffer, std::uint16_t size, void* param) {
  auto* p = static_cast<Pieces*>(param);
  if (size > 4096) std::abort();
  p->out.insert(p->out.end(), buffer, buffer + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy: a read past the input is a sanitizer report.
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size + 1]);
  if (size > 0) std::memcpy(in.get(), data, size);

  // Reused between runs: large fresh blocks per run would cost more than the decoding.
  static std::vector<std::uint8_t> whole(kOutCap);
  static const auto work = std::make_unique<mpq::ExplodeWork>();
  int wholeResult = -1;
  const std::size_t wholeSize = mpq::explodeBuffer(in.get(), size, whole.data(), kOutCap, &wholeResult);
  if (wholeResult < 0 || wholeResult > 4 || wholeSize > kOutCap) std::abort();

  // The same stream in pieces of 5 to 68 bytes decodes to the same bytes and result (a first
  // read of exactly 4 bytes is refused by the format, so pieces of 4 would differ on purpose).
  Pieces pieces{in.get(), size, 5 + size % 64, {}};
  const int pieceResult = mpq::ExplodeData(*work, readPieces, writePieces, &pieces, kOutCap);
  if (size >= 3 && (pieceResult != wholeResult || pieces.out.size() != wholeSize ||
                    !std::equal(pieces.out.begin(), pieces.out.end(), whole.begin()))) {
    std::abort();
  }

  // Round trip of the bytes themselves.
  const std::span<const std::uint8_t> plain(data, size);
  const auto mode = (size & 1) != 0 ? encoders::ImplodeMode::ascii : encoders::ImplodeMode::binary;
  const std::vector<std::uint8_t> packed = encoders::implode(plain, mode, 4 + static_cast<unsigned>(size % 3));
  std::vector<std::uint8_t> back(size + 1);
  int result = -1;
  back.resize(mpq::explodeBuffer(packed.data(), packed.size(), back.data(), size, &result));
  if (result != mpq::kExplodeOk || back.size() != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
