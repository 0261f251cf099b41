// mpq_sparse_fixture OUT TABLE_POSITION TEXT: writes the sparse archive of sparse_archive.h
// holding TEXT as "data\a.txt", for the checks of the Windows tools under Wine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sparse_archive.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mpq_sparse_fixture OUT TABLE_POSITION TEXT\n");
    return 2;
  }
  const std::string text = argv[3];
  const auto position = std::strtoull(argv[2], nullptr, 0);
  if (!mpqtest::writeSparseArchive(argv[1], position, std::vector<std::uint8_t>(text.begin(), text.end()))) {
    std::fprintf(stderr, "error: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
