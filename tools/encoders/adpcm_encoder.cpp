#include "encoders/adpcm_encoder.h"

#include <cstdlib>

#include "mpq/adpcm.h"

namespace encoders {
namespace {

constexpr int kMaxStepIndex = 88;

std::int32_t clampSample(std::int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// What the decoder makes of a sample code (0x00 to 0x7F) from a predictor.
std::int32_t reconstruct(std::int32_t predictor, int stepIndex, unsigned shift, unsigned code) {
  const std::int32_t step = mpq::kAdpcmStepTable[stepIndex];
  std::int32_t diff = step >> shift;
  for (unsigned bit = 0; bit < 6; ++bit) {
    if (code & (1u << bit)) diff += step >> bit;
  }
  return clampSample((code & 0x40) ? predictor - diff : predictor + diff);
}

int nextIndex(int index, unsigned code) {
  index += mpq::kAdpcmIndexTable[code & 0x1F];
  return index < 0 ? 0 : (index > kMaxStepIndex ? kMaxStepIndex : index);
}

}  // namespace

std::vector<std::uint8_t> adpcmEncode(std::span<const std::uint8_t> samples, unsigned channels, unsigned level) {
  std::vector<std::uint8_t> out;
  if ((channels != 1 && channels != 2) || level < 1 || level > 6 || samples.size() % 2 != 0) return out;
  const std::size_t count = samples.size() / 2;
  auto sampleAt = [&samples](std::size_t k) {
    return static_cast<std::int32_t>(static_cast<std::int16_t>(samples[2 * k] | (samples[2 * k + 1] << 8)));
  };

  out.reserve(4 + count);
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(level));
  std::int32_t predictor[2] = {0, 0};
  int stepIndex[2] = {mpq::kAdpcmInitialStepIndex, mpq::kAdpcmInitialStepIndex};
  for (unsigned c = 0; c < channels && c < count; ++c) {
    predictor[c] = sampleAt(c);
    out.push_back(samples[2 * c]);
    out.push_back(samples[2 * c + 1]);
  }

  // Every magnitude the level allows, both signs, and 0x80 (repeat the predictor) are tried;
  // the code that lands nearest wins. Two control codes, which spend no turn, move the step
  // index by 8 first: 0x81 when even the largest code falls short by more than a step (a
  // sudden edge), 0x82 when the smallest move overshoots four times over (quiet after loud).
  const unsigned magnitudes = 1u << level;
  for (std::size_t k = channels; k < count; ++k) {
    const unsigned c = static_cast<unsigned>(k % channels);
    const std::int32_t target = sampleAt(k);
    for (;;) {
      unsigned bestCode = 0x80;
      std::int32_t bestValue = predictor[c];
      std::int32_t bestError = std::abs(target - bestValue);
      for (unsigned m = 0; m < magnitudes; ++m) {
        for (unsigned sign : {0u, 0x40u}) {
          const std::int32_t v = reconstruct(predictor[c], stepIndex[c], level, m | sign);
          const std::int32_t e = std::abs(target - v);
          if (e < bestError) {
            bestError = e;
            bestCode = m | sign;
            bestValue = v;
          }
        }
      }
      const std::int32_t step = mpq::kAdpcmStepTable[stepIndex[c]];
      if (bestError > step && stepIndex[c] < kMaxStepIndex) {
        out.push_back(0x81);
        stepIndex[c] = stepIndex[c] + 8 > kMaxStepIndex ? kMaxStepIndex : stepIndex[c] + 8;
        continue;
      }
      if (stepIndex[c] >= 8 && (step >> level) > 4 * std::abs(target - predictor[c]) + 16) {
        out.push_back(0x82);
        stepIndex[c] -= 8;
        continue;
      }
      out.push_back(static_cast<std::uint8_t>(bestCode));
      predictor[c] = bestValue;
      if (bestCode == 0x80) {
        if (stepIndex[c] != 0) --stepIndex[c];
      } else {
        stepIndex[c] = nextIndex(stepIndex[c], bestCode);
      }
      break;
    }
  }
  return out;
}

}  // namespace encoders
