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
class HuffmanTree {
 public:
  struct Node {
    std::uint32_t weight = 0;
    std::uint16_t symbol = 0;
    Node* parent = nullptr;
    Node* child = nullptr;  // first child; null for a leaf
    Node* prev = nullptr;
    Node* next = nullptr;
  };
  static constexpr int kPoolSize = 515;

  // Builds the starting tree of a table type; false for a type above 8.
  bool build(unsigned type);
  Node* root() const { return back_; }
  Node* leaf(unsigned symbol) const { return symbol < 258 ? leaves_[symbol] : nullptr; }
  bool adaptive() const { return adaptive_; }
  // Raised whenever the shape of the tree changes; a cached code is valid only while it holds.
  std::uint32_t generation() const { return generation_; }

  // Adds a leaf for `byte` below the lightest leaf (symbol 257). False when the node pool is
  // used up or the lightest node is not a leaf; the tree is then unchanged.
  bool insert(std::uint8_t byte);
  // Adds 1 to the weight of `node` and of each of its ancestors, keeping the list sorted.
  void raise(Node* node);

 private:
  Node* take();
  void unlink(Node* n);
  void insertBefore(Node* n, Node* at);  // at = null appends at the back
  void pushFront(Node* n);

  Node pool_[kPoolSize];
  int used_ = 0;
  Node* front_ = nullptr;
  Node* back_ = nullptr;
  Node* leaves_[258] = {};
  std::uint32_t generation_ = 0;
  std::uint32_t maxWeight_ = 0;
  bool adaptive_ = false;
};

// Decodes one Huffman stream (its first byte is the table type) into `out`. Stops at the end
// symbol, when `outLimit` bytes are stored, or when the input is used up; never reads past
// `inLen`. Returns the bytes stored. Bad input gives shorter output, never an error.
std::size_t HuffmanDecode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLimit);

}  // namespace mpq
