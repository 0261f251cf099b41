/*
 * Builds a repeatable test sound as raw bytes: two tones whose pitches come from the seed, shaped
 * by a slow swell, roughened with noise and clamped to 16 bits before each sample is split low
 * byte first.
 */
#include "sample_data.h"

#include <cmath>
#include <numbers>

namespace codecsamples {

std::vector<std::uint8_t> toneSamples(std::size_t frames, unsigned channels, double amplitude, std::uint64_t seed) {
  Rng r(seed);
  const double f1 = 220.0 + r.below(400);
  const double f2 = 1100.0 + r.below(2000);
  std::vector<std::uint8_t> v;
  v.reserve(frames * channels * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / 22050.0 + 0.0007 * c;
      const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 1.5 * t);
      double s = amplitude * swell *
                 (0.7 * std::sin(2 * std::numbers::pi * f1 * t) + 0.3 * std::sin(2 * std::numbers::pi * f2 * t));
      s += static_cast<double>(static_cast<int>(r.below(65)) - 32);  // a little noise
      long q = std::lround(s);
      // At amplitude 32767 the noise could lift a peak to 32799, which without the clamp would
      // become -32737 as int16_t.
      if (q > 32767) q = 32767;
      if (q < -32768) q = -32768;
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(q));
      v.push_back(static_cast<std::uint8_t>(u));
      v.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  return v;
}

}  // namespace codecsamples
