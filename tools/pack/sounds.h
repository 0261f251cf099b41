// The interface sounds, synthesized: 16-bit mono PCM WAV files.
#pragma once

#include <cstdint>
#include <vector>

namespace pack {

inline constexpr std::uint32_t kSampleRate = 22050;

std::vector<std::uint8_t> clickSound();  // a soft click: a short, low, damped knock
std::vector<std::uint8_t> hoverSound();  // a subtle tick
std::vector<std::uint8_t> startSound();  // a short chime over a low chord

// A WAV file (RIFF, "fmt " PCM, "data") of 16-bit mono samples.
std::vector<std::uint8_t> waveFile(const std::vector<std::int16_t>& samples, std::uint32_t rate);

}  // namespace pack
