#include "encoders/implode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "encoders/bit_writer.h"
#include "mpq/explode.h"

namespace encoders {
namespace {

constexpr unsigned kMinMatch = 2;
constexpr unsigned kMaxMatch = 518;
constexpr unsigned kMaxPairDistance = 256;  // a match of 2 bytes has 2 low distance bits
constexpr unsigned kMaxHashBits = 15;
constexpr unsigned kRing = 4096;          // the largest dictionary
constexpr unsigned kMaxChain = 96;        // candidates looked at per position
constexpr unsigned kNiceLength = 96;      // a match this long is taken without weighing others
constexpr std::size_t kBlock = 1u << 17;  // positions parsed together

// Bit costs and codes of the fixed tables.
struct Codes {
  bool ascii;
  unsigned dictBits;
  std::uint32_t maxDistance;
  std::uint8_t lengthSymbol[kMaxMatch + 1];  // match length -> length symbol (0 to 15)
  std::uint8_t lengthCost[kMaxMatch + 1];    // flag + length code + extra bits
  std::uint8_t literalCost[256];

  Codes(bool asciiMode, unsigned bits) : ascii(asciiMode), dictBits(bits), maxDistance(64u << bits) {
    for (unsigned len = kMinMatch; len <= kMaxMatch; ++len) {
      unsigned s = 15;
      while (mpq::kExplodeLengthBases[s] > len - 2) --s;
      lengthSymbol[len] = static_cast<std::uint8_t>(s);
      lengthCost[len] = static_cast<std::uint8_t>(1 + mpq::kExplodeLengthBits[s] + mpq::kExplodeExtraLengthBits[s]);
    }
    for (unsigned v = 0; v < 256; ++v)
      literalCost[v] = static_cast<std::uint8_t>(ascii ? 1 + mpq::kExplodeAsciiBits[v] : 9);
  }

  unsigned distanceCost(unsigned len, unsigned distance) const {
    const unsigned d = distance - 1;
    if (len == 2) return mpq::kExplodeDistanceBits[d >> 2] + 2;
    return mpq::kExplodeDistanceBits[d >> dictBits] + dictBits;
  }
  unsigned matchCost(unsigned len, unsigned distance) const { return lengthCost[len] + distanceCost(len, distance); }

  void literal(BitWriter& w, std::uint8_t v) const {
    if (ascii) {
      w.put(0, 1);
      w.put(mpq::kExplodeAsciiCodes[v], mpq::kExplodeAsciiBits[v]);
    } else {
      w.put(static_cast<std::uint32_t>(v) << 1, 9);
    }
  }
  void lengthCode(BitWriter& w, unsigned s, unsigned extra) const {
    w.put(1, 1);
    w.put(mpq::kExplodeLengthCodes[s], mpq::kExplodeLengthBits[s]);
    if (mpq::kExplodeExtraLengthBits[s] > 0) w.put(extra, mpq::kExplodeExtraLengthBits[s]);
  }
  void match(BitWriter& w, unsigned len, unsigned distance) const {
    const unsigned s = lengthSymbol[len];
    lengthCode(w, s, len - 2 - mpq::kExplodeLengthBases[s]);
    const unsigned d = distance - 1;
    const unsigned lowBits = len == 2 ? 2 : dictBits;
    const unsigned p = d >> lowBits;
    w.put(mpq::kExplodeDistanceCodes[p], mpq::kExplodeDistanceBits[p]);
    w.put(d & ((1u << lowBits) - 1), lowBits);
  }
  // Length symbol 15 with all extra bits set: one past the longest match.
  void end(BitWriter& w) const { lengthCode(w, 15, 0xFF); }
};

inline unsigned matchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    const std::uint64_t diff = x ^ y;
    if (diff != 0) {
      // The first differing byte in memory order: the lowest one on a little-endian host.
      if constexpr (std::endian::native == std::endian::little) {
        return n + (static_cast<unsigned>(std::countr_zero(diff)) >> 3);
      } else {
        return n + (static_cast<unsigned>(std::countl_zero(diff)) >> 3);
      }
    }
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

inline std::uint32_t hash3(const std::uint8_t* p, unsigned bits) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16);
  return (v * 2654435761u) >> (32 - bits);
}

inline std::uint32_t hash2(const std::uint8_t* p, unsigned bits) {
  const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
  return (v * 2246822519u) >> (32 - bits);
}

// Tables in proportion to the input: a sector needs a few kilobytes, not the largest size.
inline unsigned hashBitsFor(std::size_t n) {
  unsigned bits = 10;
  while (bits < kMaxHashBits && (std::size_t{1} << bits) < n) ++bits;
  return bits;
}

// Finds matches with hash chains and chooses among literals and matches by the exact bit cost
// of each choice: the codes are fixed, so the cheapest parse of a block is a shortest path.
class Parser {
 public:
  Parser(std::span<const std::uint8_t> data, const Codes& codes)
      : data_(data),
        codes_(codes),
        hashBits_(hashBitsFor(data.size())),
        head_(std::size_t{1} << hashBits_, -1),
        prev_(std::min<std::size_t>(kRing, data.size() + 1), -1),
        pairHead_(std::size_t{1} << hashBits_, -1) {}

  void run(BitWriter& w) {
    for (std::size_t start = 0; start < data_.size(); start += kBlock) {
      parseBlock(start, std::min(data_.size(), start + kBlock), w);
    }
  }

 private:
  void insert(std::size_t i) {
    const std::uint8_t* p = data_.data() + i;
    if (i + 2 <= data_.size()) pairHead_[hash2(p, hashBits_)] = static_cast<std::int32_t>(i);
    if (i + 3 <= data_.size()) {
      const std::uint32_t h = hash3(p, hashBits_);
      prev_[i % prev_.size()] = head_[h];
      head_[h] = static_cast<std::int32_t>(i);
    }
  }

  void parseBlock(std::size_t start, std::size_t end, BitWriter& w) {
    const std::size_t n = end - start;
    constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
    cost_.assign(n + 1, kInf);
    fromLen_.assign(n + 1, 0);
    fromDist_.assign(n + 1, 0);
    cost_[0] = 0;
    const std::uint8_t* base = data_.data();
    std::size_t skipTo = 0;

    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = start + k;
      const std::uint32_t here = cost_[k];
      if (i < skipTo || here == kInf) {
        insert(i);
        continue;
      }
      relax(k + 1, here + codes_.literalCost[base[i]], 1, 0);

      const auto room = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, end - i));
      if (room >= 2) {
        // The nearest earlier position with the same pair hash; it is a match if its bytes agree.
        const std::int32_t c = pairHead_[hash2(base + i, hashBits_)];
        if (c >= 0 && i - static_cast<std::size_t>(c) <= kMaxPairDistance && base[c] == base[i] &&
            base[c + 1] == base[i + 1]) {
          const auto d = static_cast<unsigned>(i - static_cast<std::size_t>(c));
          relax(k + 2, here + codes_.matchCost(2, d), 2, d);
        }
      }

      unsigned best = 2;
      if (room >= 3) {
        std::int32_t c = head_[hash3(base + i, hashBits_)];
        for (unsigned steps = 0; c >= 0 && steps < kMaxChain; ++steps) {
          const auto d = static_cast<std::uint32_t>(i - static_cast<std::size_t>(c));
          if (d > codes_.maxDistance) break;
          if (best >= room) break;
          const std::uint8_t* cand = base + c;
          if (cand[best] == base[i + best]) {
            const unsigned len = matchLength(cand, base + i, room);
            if (len > best) {
              if (len >= kNiceLength) {
                relax(k + len, here + codes_.matchCost(len, d), len, d);
                skipTo = i + len;
                best = len;
                break;
              }
              for (unsigned l = best + 1; l <= len; ++l) relax(k + l, here + codes_.matchCost(l, d), l, d);
              best = len;
              if (len == room) break;
            }
          }
          c = prev_[static_cast<std::size_t>(c) % prev_.size()];
        }
      }
      insert(i);
    }

    // Walk the cheapest path back from the block's end and write it forwards.
    path_.clear();
    for (std::size_t k = n; k > 0;) {
      path_.push_back(k);
      k -= fromLen_[k];
    }
    std::size_t k = 0;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const std::size_t to = *it;
      const unsigned len = fromLen_[to];
      if (len == 1)
        codes_.literal(w, base[start + k]);
      else
        codes_.match(w, len, fromDist_[to]);
      k = to;
    }
  }

  void relax(std::size_t to, std::uint32_t cost, unsigned len, unsigned distance) {
    if (cost < cost_[to]) {
      cost_[to] = cost;
      fromLen_[to] = static_cast<std::uint16_t>(len);
      fromDist_[to] = static_cast<std::uint16_t>(distance);
    }
  }

  std::span<const std::uint8_t> data_;
  const Codes& codes_;
  unsigned hashBits_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
  std::vector<std::int32_t> pairHead_;
  std::vector<std::uint32_t> cost_;
  std::vector<std::uint16_t> fromLen_;
  std::vector<std::uint16_t> fromDist_;
  std::vector<std::size_t> path_;
};

}  // namespace

std::vector<std::uint8_t> implode(std::span<const std::uint8_t> data, ImplodeMode mode, unsigned dictBits) {
  std::vector<std::uint8_t> out;
  if (dictBits < 4 || dictBits > 6) return out;
  const bool ascii = mode == ImplodeMode::ascii;
  out.reserve(data.size() / 2 + 16);
  out.push_back(ascii ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(dictBits));

  const Codes codes(ascii, dictBits);
  BitWriter w(out);
  Parser(data, codes).run(w);
  codes.end(w);
  w.flush();
  // A stream of exactly 4 bytes (the empty one) is refused by the format's decoders; one spare
  // byte behind the end code is never read.
  if (out.size() == 4) out.push_back(0);
  return out;
}

}  // namespace encoders
