/*
 * Expands a compressed sound sector into 16-bit samples. The input starts with a byte that is not
 * read, a shift byte and one starting sample per channel; one-byte codes follow, taking the
 * channels in turn. Each channel has its own predictor and step index, and every code works from
 * what the earlier codes of that channel left there.
 */
#include "mpq/adpcm.h"

#include "platform/bytes.h"

namespace mpq {

const std::int32_t kAdpcmStepTable[90] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767, 0,
};

const std::int32_t kAdpcmIndexTable[32] = {
    -1, 0, -1, 4, -1, 2, -1, 6, -1, 1, -1, 5, -1, 3, -1, 7, -1, 1, -1, 5, -1, 3, -1, 7, -1, 2, -1, 4, -1, 6, -1, 8,
};

namespace {

// Index of the last real step, 32767. Every change to a step index is clamped to 0..88, so the
// trailing table entry is not reached.
constexpr int kMaxStepIndex = 88;

// Stores the low byte first whatever the host's order: -2 becomes FE FF.
void putSample(std::uint8_t* out, std::int32_t sample) {
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
  out[0] = static_cast<std::uint8_t>(u);
  out[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

std::size_t AdpcmDecode(const std::uint8_t* in, std::size_t inLen, int channels, std::uint8_t* out,
                        std::size_t outLimit) {
  if (in == nullptr || out == nullptr || (channels != 1 && channels != 2) || inLen < 2) return 0;

  // A shift of 15 or more leaves nothing of any step (the largest is 32767); larger values
  // are clamped so that the shift stays defined.
  const unsigned shift = in[1] < 31 ? in[1] : 31;
  std::int32_t predictor[2] = {0, 0};
  int stepIndex[2] = {kAdpcmInitialStepIndex, kAdpcmInitialStepIndex};
  std::size_t pos = 2;
  std::size_t written = 0;

  for (int c = 0; c < channels; ++c) {
    // `written` grows by 2 only after this test, so it never passes `outLimit` and the unsigned
    // difference cannot wrap.
    if (inLen - pos < 2 || outLimit - written < 2) return written;
    predictor[c] = static_cast<std::int16_t>(platform::loadU16(in + pos));
    pos += 2;
    putSample(out + written, predictor[c]);
    written += 2;
  }

  // Starts on the last channel because the loop advances before it decodes: the first code then
  // belongs to channel 0.
  int channel = channels - 1;
  while (pos < inLen) {
    const unsigned code = in[pos++];
    channel = (channel + 1) % channels;
    int& index = stepIndex[channel];
    if (code & 0x80) {
      // Repeats the channel's previous sample and moves one step down.
      if (code == 0x80) {
        if (index != 0) --index;
        if (outLimit - written < 2) break;
        putSample(out + written, predictor[channel]);
        written += 2;
      } else if (code == 0x81 || code == 0x82) {
        index =
            code == 0x81 ? (index + 8 > kMaxStepIndex ? kMaxStepIndex : index + 8) : (index - 8 < 0 ? 0 : index - 8);
        // A control code spends no turn: the next code is for the same channel.
        channel = (channel + channels - 1) % channels;
      }
      continue;
    }

    const std::int32_t step = kAdpcmStepTable[index];
    // The low six bits add fractions of the step, and 0x40 makes the difference negative. At index
    // 44 the step is 494; with shift 4, code 0x41 gives 30 + 494 = 524, so a predictor of 0
    // becomes -524.
    std::int32_t diff = step >> shift;
    if (code & 0x01) diff += step;
    if (code & 0x02) diff += step >> 1;
    if (code & 0x04) diff += step >> 2;
    if (code & 0x08) diff += step >> 3;
    if (code & 0x10) diff += step >> 4;
    if (code & 0x20) diff += step >> 5;
    std::int32_t sample = (code & 0x40) ? predictor[channel] - diff : predictor[channel] + diff;
    if (sample > 32767) sample = 32767;
    if (sample < -32768) sample = -32768;
    // The clamped value is kept, so the next difference starts from the sample that was really
    // output.
    predictor[channel] = sample;
    if (outLimit - written < 2) break;
    putSample(out + written, sample);
    written += 2;
    // Adjusted after the sample is made: the new index counts from this channel's next code. Bits
    // 0x20 and 0x40 have no part in it.
    index += kAdpcmIndexTable[code & 0x1F];
    if (index < 0) index = 0;
    if (index > kMaxStepIndex) index = kMaxStepIndex;
  }
  return written;
}

}  // namespace mpq
