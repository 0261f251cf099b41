// The Huffman codec of MPQ sectors (compression type low nibble 0x1): a tree built from one of
// nine weight tables, optionally adaptive (type 0), with an end symbol and a "new byte" symbol.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpq {

inline constexpr int kHuffmanTypes = 9;
inline constexpr std::uint16_t kHuffmanEndSymbol = 256;
inline constexpr std::uint16_t kHuffmanNewByteSymbol = 257;

// Starting weight of each byte value for each table type (0 = not in the starting tree).
extern const std::uint8_t kHuffmanWeights[kHuffmanTypes][256];

// The tree of one Huffman stream. The decoder and the toolkit's encoder both follow it, so a
// stream written by one is read by the other symbol for symbol.
//
// All nodes sit in one list in ascending weight order (front = lightest, back = root). A node's
// first child is reached by bit 0; its second child is the node that follows the first child
// in the list, reached by bit 1.
//
// A node is known by its place in that list, the back (the root) at place 0: the front grows at
// the end of the arrays. Raising a weight may exchange two nodes with their subtrees; the two
// places then trade what they hold (weight, children or symbol), while the parent of each place
// stays the same, since each node takes over the other's slot under its parent. Only the
// children of the two places learn their parent's new place.
//
// Equal weights sit side by side, so the partner of an exchange is the first of the run of equal
// weights that ends at the raised node; runs are short (a few places), so it is searched for.
class HuffmanTree {
 public:
  static constexpr int kPoolSize = 515;
  static constexpr int kNone = -1;
  // A place past the pool that is the root's parent and its own: a raise may go on past the root
  // through it at no cost to the tree. The place before it weighs nothing and it weighs more than
  // any node, so it never trades places.
  static constexpr int kSpare = kPoolSize + 1;
  static constexpr std::uint32_t kSpareWeight = 0x80000000u;

  // Builds the starting tree of a table type; false for a type above 8.
  bool build(unsigned type);
  int root() const { return count_ > 0 ? 0 : kNone; }
  int leaf(unsigned symbol) const { return symbol < 258 ? up_[kLeafSlots + symbol] : kNone; }
  int parent(int node) const { return node == 0 ? kNone : up_[node]; }
  bool isLeaf(int node) const { return link_[node] <= 0; }
  // The child reached by `bit`; kNone for a leaf.
  int child(int node, unsigned bit) const { return isLeaf(node) ? kNone : link_[node] - static_cast<int>(bit); }
  // Whether `node` is reached from its parent by bit 0.
  bool isFirstChild(int node) const { return node != 0 && link_[up_[node]] == node; }
  unsigned symbol(int node) const { return isLeaf(node) ? static_cast<unsigned>(-link_[node] - 1) : 0; }
  bool adaptive() const { return adaptive_; }
  // Raised whenever the shape of the tree changes; a cached code is valid only while it holds.
  std::uint32_t generation() const { return generation_; }

  // Adds a leaf for `byte` below the lightest leaf (symbol 257). False when the node pool is
  // used up or the lightest node is not a leaf; the tree is then unchanged.
  bool insert(std::uint8_t byte);
  // Adds 1 to the weight of `node` and of each of its ancestors, keeping the list sorted.
  void raise(int node);

 private:
  friend struct HuffmanDecoder;

  // The weight at a place; the places just before the root read as heavier than any node, so
  // that they never look like a partner to exchange with.
  std::uint32_t& weight(int place) { return weights_[place + kHeavier]; }
  std::uint32_t weight(int place) const { return weights_[place + kHeavier]; }
  void place(int at, std::int32_t link, std::uint32_t weight, int parent);
  // The node now at `at`, whose link is `link`, tells its children or its symbol where it is.
  void adopt(int at, std::int32_t link);
  // The nodes at places a and b trade places, with their subtrees.
  void exchange(int a, int b);
  // Raises the node at `place` whose weight is `old`, which is the weight of the place before
  // it as well: the node first trades places with the first of its run. Returns its new place.
  int raiseWithExchange(int place, std::uint32_t old);
  // Raises the node at `place` whose weight `old` no place before it shares.
  void raiseInPlace(int place, std::uint32_t old) { weight(place) = old + 1; }
  // Raises every node on a path given root first, `path[0]` the root and `path[depth]` the node.
  void raisePath(const std::int16_t* path, int depth);

  // By place. A link is the place of the first child (2 or more: a child always sits after its
  // parent) or, for a leaf, -1 - its symbol.
  std::int32_t link_[kPoolSize];
  // The parent of each place, then the place of each symbol's leaf: one array, so that a node
  // that moves tells its children or its symbol where it went with the same two stores.
  static constexpr int kLeafSlots = kSpare + 1;
  std::int16_t up_[kLeafSlots + 258];
  static constexpr int kHeavier = 4;  // places before the root, each heavier than any node
  std::uint32_t weights_[kHeavier + kSpare + 1];
  int count_ = 0;
  std::uint32_t generation_ = 0;
  bool adaptive_ = false;
};

// The most bytes one stream yields (a sector holds 4096): far below where a weight would overflow.
inline constexpr std::size_t kHuffmanMostOutput = std::size_t{1} << 28;

// Decodes one Huffman stream (its first byte is the table type) into `out`. Stops at the end
// symbol, when `outLimit` bytes (at most kHuffmanMostOutput) are stored, or when the input is
// used up; never reads past `inLen`. Returns the bytes stored. Bad input gives shorter output,
// never an error.
std::size_t HuffmanDecode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLimit);

}  // namespace mpq
