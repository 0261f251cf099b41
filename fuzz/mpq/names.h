// The names the archive fuzzers look up: the seed archives hold files under them, and mutated
// hash entries can point any of them at any block.
#pragma once

namespace mpqfuzz {
inline const char* const kNames[] = {"a", "b", "data\\c.txt", "data\\sound.wav", "sectors", "(listfile)"};
}
