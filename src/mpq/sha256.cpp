/*
 * Computes SHA-256 digests of data that may arrive in pieces of any size. Construction sets the
 * starting state and picks one block function, portable C++ or the processor's SHA instructions,
 * which the object then keeps. Each update passes whole 64-byte blocks to that function and holds
 * the remainder in a buffer; finish pads through update itself and writes out the state words.
 * Both block functions take and leave the state as eight words, a to h, so they are
 * interchangeable.
 */
#include "mpq/sha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Only hardwareBlocks carries a target attribute, so the rest of the file is built for the
// ordinary processor and the choice is made at run time.
#define BREVANTA_SHA_INSTRUCTIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define BREVANTA_SHA_INSTRUCTIONS 0
#endif

namespace mpq {

namespace {

// hardwareBlocks loads these four at a time, so their order and count serve both block functions.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void portableBlocks(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  for (; count != 0; --count, p += 64) {
    std::uint32_t w[64];
    // Words are big-endian whatever the host's order: bytes 61 62 63 80 (hex) become 0x61626380.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(p[4 * i]) << 24 | static_cast<std::uint32_t>(p[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // For example, w[16] = w[0] + s0 of w[1] + w[9] + s1 of w[14]. Sums wrap at 32 bits, as the
      // algorithm requires.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
                  h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The shift runs from h up to a so that each variable takes its neighbour's value before
      // that one is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The rounds' result is added to the state the block began with, which chains each block to
    // those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if BREVANTA_SHA_INSTRUCTIONS
// The processor's SHA extensions: two rounds per instruction, the message schedule in four
// words at a time. The state is kept as the instructions want it (ABEF and CDGH).
__attribute__((target("sha,sse4.1,ssse3"))) void hardwareBlocks(std::uint32_t* state, const std::uint8_t* p,
                                                                std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);         // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // HGFE
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                        // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                             // CDGH
  for (; count != 0; --count, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[4];
    for (int j = 0; j < 4; ++j)
      w[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), byteSwap);
#pragma GCC unroll 16
    // Each pass does four rounds. w is a ring of the last sixteen schedule words: from j = 4 on,
    // w[j & 3] holds the oldest four and is replaced.
    for (int j = 0; j < 16; ++j) {
      if (j >= 4) {
        // Words 4j..4j+3 from the four before them: W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]).
        __m128i x = _mm_sha256msg1_epu32(w[j & 3], w[(j + 1) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[(j + 3) & 3], w[(j + 2) & 3], 4));
        w[j & 3] = _mm_sha256msg2_epu32(x, w[(j + 3) & 3]);
      }
      __m128i m = _mm_add_epi32(w[j & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * j)));
      // The instruction uses the low two words of m and returns the new ABEF; the old ABEF serves
      // as the new CDGH. The two variables thus swap roles here and swap back in the second call,
      // after the shuffle has brought down m's high two words.
      state1 = _mm_sha256rnds2_epu32(state1, state0, m);
      m = _mm_shuffle_epi32(m, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, m);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

// False also when a CPUID leaf is not supported. The SSSE3 and SSE4.1 bits are taken before the
// second query because it overwrites c.
bool processorHasSha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && ((b >> 29) & 1);
}
#endif

using BlockFunction = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

// A request for hardware falls back to portableBlocks when the processor lacks the instructions.
// The processor is queried once, on first use.
BlockFunction chosenBlocks(Sha256::Engine engine) {
#if BREVANTA_SHA_INSTRUCTIONS
  static const bool hardware = processorHasSha();
  if (engine != Sha256::Engine::portable && hardware) return hardwareBlocks;
#else
  (void)engine;
#endif
  return portableBlocks;
}

}  // namespace

bool Sha256::hardwareAvailable() {
#if BREVANTA_SHA_INSTRUCTIONS
  static const bool hardware = processorHasSha();
  return hardware;
#else
  return false;
#endif
}

Sha256::Sha256(Engine engine)
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      buffer_{},
      blocks_(chosenBlocks(engine)) {}

// Between calls fewer than 64 bytes stay buffered. With 10 buffered, 150 more bytes first fill the
// block with 54, then 64 are hashed straight from the caller's memory and 32 are kept.
void Sha256::update(const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += length;
  if (buffered_ != 0) {
    const std::size_t n = std::min(length, buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, p, n);
    buffered_ += n;
    p += n;
    length -= n;
    if (buffered_ < buffer_.size()) return;
    blocks_(h_.data(), buffer_.data(), 1);
    buffered_ = 0;
  }
  if (length >= 64) {
    blocks_(h_.data(), p, length / 64);
    p += length / 64 * 64;
    length %= 64;
  }
  if (length != 0) std::memcpy(buffer_.data(), p, length);
  buffered_ = length;
}

// Ends the stream: the padding goes into the state, which is not reset, so an object yields one
// message's digest.
Digest Sha256::finish() {
  // Taken before padding, since update adds the padding bytes to total_ too.
  const std::uint64_t bits = total_ * 8;
  const std::uint8_t one = 0x80;
  update(&one, 1);
  const std::uint8_t zero[64] = {};
  // Fills up to byte 56 of a block, leaving 8 for the length. A 55-byte message needs no zeros; a
  // 56-byte one has 57 buffered and takes 63, spilling into a second block.
  update(zero, (buffered_ <= 56 ? 56 : 120) - buffered_);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update(length, 8);
  Digest out;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * b));
  return out;
}

Digest sha256(const void* data, std::size_t length) {
  Sha256 s;
  s.update(data, length);
  return s.finish();
}

std::string toHex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace mpq
