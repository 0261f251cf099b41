// The installer's own record of its package: the package builder finds the mark when it appends
// the package and writes where the package lies and its digest behind it. The program reads the
// record from memory, where the system loaded it from the same file: so the check needs no
// search through the program's bytes, and the record cannot be lost with the end of a download
// cut short.
#include "state/setup.h"

namespace state {

namespace {

// Volatile: the compiler must read what the file holds, not the zeros written here. The mark
// stands in this one place of the program, so the builder finds exactly one record.
volatile std::uint8_t gSealRecord[mpq::kSealMarkSize + mpq::kSealSize] = {
    layout::kSealMark[0],  layout::kSealMark[1],  layout::kSealMark[2],  layout::kSealMark[3],
    layout::kSealMark[4],  layout::kSealMark[5],  layout::kSealMark[6],  layout::kSealMark[7],
    layout::kSealMark[8],  layout::kSealMark[9],  layout::kSealMark[10], layout::kSealMark[11],
    layout::kSealMark[12], layout::kSealMark[13], layout::kSealMark[14], layout::kSealMark[15]};
static_assert(sizeof layout::kSealMark == 16);

}  // namespace

mpq::Seal programSeal() {
  std::uint8_t record[mpq::kSealSize];
  for (std::size_t i = 0; i < mpq::kSealSize; ++i) record[i] = gSealRecord[mpq::kSealMarkSize + i];
  return mpq::readSeal(record);
}

}  // namespace state
