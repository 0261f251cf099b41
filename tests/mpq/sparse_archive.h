// An archive past 2 GiB without 2 GiB of disk: a sparse file holding the header and one file's
// data at its start and the tables at `tablePosition` (up to the 4 GiB the format addresses).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpqtest {

// The file is stored enciphered as "data\a.txt". False when the file cannot be written.
bool writeSparseArchive(const std::string& path, std::uint64_t tablePosition,
                        const std::vector<std::uint8_t>& contents);

}  // namespace mpqtest
