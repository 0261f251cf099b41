// Huffman-decodes arbitrary bytes and round-trips them through the encoder of a type chosen by
// their length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoders/huffman_encoder.h"
#include "mpq/huffman.h"

// Decoding arbitrary bytes must not claim more output than the buffer holds. The round trip then
// encodes with type size % 9, so 20 bytes use type 2.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[size + 1]);
  if (size > 0) std::memcpy(in.get(), data, size);
  std::vector<std::uint8_t> out(4096);
  if (mpq::HuffmanDecode(in.get(), size, out.data(), out.size()) > out.size()) std::abort();

  const std::vector<std::uint8_t> packed = encoders::huffmanEncode({data, size}, static_cast<unsigned>(size % 9));
  // One spare byte lets a decoder that runs on show up as n == size + 1.
  std::vector<std::uint8_t> back(size + 1);
  const std::size_t n = mpq::HuffmanDecode(packed.data(), packed.size(), back.data(), size + 1);
  if (n != size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}
