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
// Nodes are numbers (0 to 514, handed out in order) into small arrays, and the list is an array
// of node numbers by place, the back at place 0: the front grows at the end of the array, and
// exchanging two nodes swaps two places. A parent keeps the place of its first child rather
// than the child itself: an exchange puts the other node where the child was, and that node is
// the parent's child from then on, so the place never changes.
//
// Equal weights sit side by side, so a raise needs only where the run of its old weight begins:
// the tree keeps that place for every weight below kWeightSlots (a sector of 4096 bytes never
// lets the adaptive tree's weights get there; heavier weights fall back to a search).
class HuffmanTree {
 public:
  static constexpr int kPoolSize = 515;
  static constexpr std::uint32_t kWeightSlots = 8192;
  static constexpr int kNone = -1;

  // Builds the starting tree of a table type; false for a type above 8.
  bool build(unsigned type);
  int root() const { return count_ > 0 ? at_[0] : kNone; }
  int leaf(unsigned symbol) const { return symbol < 258 ? leaves_[symbol] : kNone; }
  int parent(int node) const { return parent_[node]; }
  bool isLeaf(int node) const { return childPlace_[node] == kNone; }
  // The child reached by `bit`; kNone when the list ends there.
  int child(int node, unsigned bit) const {
    const int place = childPlace_[node] - static_cast<int>(bit);
    return place >= 0 ? at_[place] : kNone;
  }
  // Whether `node` is reached from its parent by bit 0.
  bool isFirstChild(int node) const {
    const int p = parent_[node];
    return p != kNone && childPlace_[p] == place_[node];
  }
  unsigned symbol(int node) const { return symbol_[node]; }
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

  int take(std::uint16_t symbol, std::uint32_t weight);
  void pushFront(int node);
  // The lowest place of weight `w`, which the node at `place` has.
  int runStart(std::uint32_t w, int place) const;

  // By node.
  std::uint32_t weight_[kPoolSize];
  std::int16_t parent_[kPoolSize];
  std::int16_t childPlace_[kPoolSize];  // place of the first child; kNone for a leaf
  std::int16_t place_[kPoolSize];
  std::uint16_t symbol_[kPoolSize];
  // By place: the node there and its weight (the weights again, side by side, for the search
  // of a raise).
  std::int16_t at_[kPoolSize];
  std::int16_t childAt_[kPoolSize];  // child place of the node there: a walk is one load a step
  std::uint32_t weightAt_[kPoolSize];
  // By weight: the lowest place of that weight; meaningful only while a node has the weight.
  std::int16_t runStart_[kWeightSlots];
  int count_ = 0;
  std::int16_t leaves_[258];
  std::uint32_t generation_ = 0;
  bool adaptive_ = false;
};

// Decodes one Huffman stream (its first byte is the table type) into `out`. Stops at the end
// symbol, when `outLimit` bytes are stored, or when the input is used up; never reads past
// `inLen`. Returns the bytes stored. Bad input gives shorter output, never an error.
std::size_t HuffmanDecode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLimit);

}  // namespace mpq
