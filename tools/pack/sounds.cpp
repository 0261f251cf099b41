#include "sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pack {

namespace {

using Samples = std::vector<float>;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A plucked, bell-like partial: sine with an exponential decay and a soft attack.
void partial(Samples& s, float start, float freq, float amp, float decay, float attack = 0.004f) {
  const float rate = static_cast<float>(kSampleRate);
  for (std::size_t i = static_cast<std::size_t>(start * rate); i < s.size(); ++i) {
    float t = static_cast<float>(i) / rate - start;
    float env = std::exp(-t / decay) * std::min(1.f, t / attack);
    s[i] += amp * env * std::sin(2 * std::numbers::pi_v<float> * freq * t);
  }
}

// Deterministic noise in [-1, 1].
float noise(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / 8388607.5f - 1.f;
}

std::vector<std::int16_t> finish(Samples s, float peak) {
  float top = 1e-6f;
  for (float v : s) top = std::max(top, std::fabs(v));
  // Short fades at both ends so nothing clicks on its own.
  const std::size_t fade = kSampleRate / 500;
  for (std::size_t i = 0; i < fade && i < s.size(); ++i) {
    float k = static_cast<float>(i) / static_cast<float>(fade);
    s[i] *= k;
    s[s.size() - 1 - i] *= k;
  }
  std::vector<std::int16_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(s[i] / top * peak, -1.f, 1.f) * 32767));
  return out;
}

}  // namespace

std::vector<std::uint8_t> waveFile(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  put32(out, 36 + dataBytes);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, rate);
  put32(out, rate * 2);  // bytes per second
  put16(out, 2);         // block align
  put16(out, 16);        // bits per sample
  for (char c : {'d', 'a', 't', 'a'}) out.push_back(static_cast<std::uint8_t>(c));
  put32(out, dataBytes);
  for (std::int16_t v : samples) put16(out, static_cast<std::uint16_t>(v));
  return out;
}

std::vector<std::uint8_t> clickSound() {
  // A wooden knock: a low damped body, a brief filtered noise transient on top.
  Samples s(kSampleRate * 9 / 100, 0.f);
  partial(s, 0.f, 180.f, 0.8f, 0.018f, 0.0015f);
  partial(s, 0.f, 410.f, 0.35f, 0.010f, 0.0010f);
  partial(s, 0.f, 1250.f, 0.12f, 0.004f, 0.0005f);
  std::uint32_t state = 7;
  float low = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    float t = static_cast<float>(i) / kSampleRate;
    low += 0.25f * (noise(state) - low);
    s[i] += 0.5f * low * std::exp(-t / 0.006f);
  }
  return waveFile(finish(std::move(s), 0.55f), kSampleRate);
}

std::vector<std::uint8_t> hoverSound() {
  // A faint, high tick with a quick decay.
  Samples s(kSampleRate * 5 / 100, 0.f);
  partial(s, 0.f, 2350.f, 0.6f, 0.006f, 0.0008f);
  partial(s, 0.f, 3520.f, 0.25f, 0.004f, 0.0006f);
  partial(s, 0.f, 880.f, 0.3f, 0.010f, 0.0010f);
  return waveFile(finish(std::move(s), 0.28f), kSampleRate);
}

std::vector<std::uint8_t> startSound() {
  // A low open fifth in D minor under a rising three-note chime, with a slow tail.
  Samples s(kSampleRate * 17 / 10, 0.f);
  const float d2 = 73.42f;
  partial(s, 0.00f, d2, 0.55f, 0.70f, 0.03f);
  partial(s, 0.00f, d2 * 1.5f, 0.35f, 0.60f, 0.03f);
  partial(s, 0.00f, d2 * 2.f, 0.25f, 0.55f, 0.03f);
  const float notes[3] = {293.66f, 349.23f, 440.00f};  // D4, F4, A4
  for (int n = 0; n < 3; ++n) {
    float start = 0.06f + 0.11f * static_cast<float>(n);
    partial(s, start, notes[n], 0.42f, 0.55f, 0.006f);
    partial(s, start, notes[n] * 2.76f, 0.10f, 0.18f, 0.004f);  // the bell's inharmonic partial
    partial(s, start, notes[n] * 5.40f, 0.04f, 0.08f, 0.003f);
  }
  partial(s, 0.40f, 587.33f, 0.22f, 0.70f, 0.01f);  // D5 rings on
  return waveFile(finish(std::move(s), 0.70f), kSampleRate);
}

}  // namespace pack
