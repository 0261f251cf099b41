#include "encoders/huffman_encoder.h"

#include <memory>

#include "encoders/bit_writer.h"
#include "mpq/huffman.h"

namespace encoders {
namespace {

// Writes the code of a node: the path from the root, bit 0 for a first child, 1 for a second.
void putCode(BitWriter& w, const mpq::HuffmanTree& tree, int node, std::vector<std::uint8_t>& path) {
  path.clear();
  for (; tree.parent(node) != mpq::HuffmanTree::kNone; node = tree.parent(node))
    path.push_back(tree.isFirstChild(node) ? 0 : 1);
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
