#include "encoders/huffman_encoder.h"

#include <memory>

#include "mpq/huffman.h"

namespace encoders {
namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t value, unsigned count) {
    acc_ |= static_cast<std::uint64_t>(value) << n_;
    n_ += count;
    while (n_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  void flush() {
    if (n_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_));
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  unsigned n_ = 0;
};

// Writes the code of a node: the path from the root, bit 0 for a first child, 1 for a second.
void putCode(BitWriter& w, const mpq::HuffmanTree& tree, int node, std::vector<std::uint8_t>& path) {
  path.clear();
  for (; tree.parent(node) != mpq::HuffmanTree::kNone; node = tree.parent(node)) path.push_back(tree.isFirstChild(node) ? 0 : 1);
  for (auto it = path.rbegin(); it != path.rend(); ++it) w.put(*it, 1);
}

}  // namespace

std::vector<std::uint8_t> huffmanEncode(std::span<const std::uint8_t> data, unsigned type) {
  std::vector<std::uint8_t> out;
  auto tree = std::make_unique<mpq::HuffmanTree>();
  if (!tree->build(type)) return out;
  out.reserve(data.size() + 8);
  BitWriter w(out);
  w.put(type, 8);
  std::vector<std::uint8_t> path;
  for (const std::uint8_t b : data) {
    if (tree->leaf(b) == mpq::HuffmanTree::kNone) {
      // The byte is not in the tree yet: announce it and add it the way the decoder will.
      putCode(w, *tree, tree->leaf(mpq::kHuffmanNewByteSymbol), path);
      w.put(b, 8);
      tree->insert(b);
      if (!tree->adaptive()) tree->raise(tree->leaf(b));
    } else {
      putCode(w, *tree, tree->leaf(b), path);
    }
    if (tree->adaptive()) tree->raise(tree->leaf(b));
  }
  putCode(w, *tree, tree->leaf(mpq::kHuffmanEndSymbol), path);
  w.flush();
  return out;
}

}  // namespace encoders
