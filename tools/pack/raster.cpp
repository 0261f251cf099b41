/*
 * Computes repeatable noise, shapes coverage masks and reduces float paintings to 8-bit palette
 * pictures. The noise functions rest on one integer hash of cell coordinates and a seed, so they
 * keep no state between calls. Both reductions end in diffuse, which picks entries through
 * nearest: quantizeOwn first derives a palette by median cut, quantizeTo takes the caller's.
 * Colours are 0..1 on a Canvas but 0..255 during the reduction.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>

#include "skin/palette.h"

namespace pack {

float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The edges must differ, since their distance is the divisor; with e0 above e1 the curve falls.
// smoothstep(0, 4, 1) has t = 0.25 and gives 0.0625 * 2.5 = 0.156.
float smoothstep(float e0, float e1, float x) {
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

namespace {

std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed) {
  std::uint32_t h =
      seed * 0x9E3779B1u ^ static_cast<std::uint32_t>(x) * 0x85EBCA77u ^ static_cast<std::uint32_t>(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float unit(std::uint32_t h) { return static_cast<float>(h & 0xFFFFFF) / 16777215.f; }

}  // namespace

float valueNoise(float x, float y, std::uint32_t seed) {
  // floor and not a plain cast, which would round towards zero: x = -0.3 belongs to cell -1 with
  // tx = 0.7.
  float fx = std::floor(x), fy = std::floor(y);
  auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
  float tx = x - fx, ty = y - fy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  float a = unit(hash3(ix, iy, seed)), b = unit(hash3(ix + 1, iy, seed));
  float c = unit(hash3(ix, iy + 1, seed)), d = unit(hash3(ix + 1, iy + 1, seed));
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Dividing by the summed weights keeps the result in 0..1 for octave counts from 1 up: three
// octaves weigh 0.5, 0.25 and 0.125, together 0.875.
float fbm(float x, float y, int octaves, std::uint32_t seed) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    sum += amp * valueNoise(x, y, seed + static_cast<std::uint32_t>(i) * 101u);
    norm += amp;
    x = x * 2.03f + 17.1f;
    y = y * 2.01f - 9.7f;
    amp *= 0.5f;
  }
  return sum / norm;
}

void cellNoise(float x, float y, std::uint32_t seed, float& f1, float& f2) {
  auto ix = static_cast<std::int32_t>(std::floor(x)), iy = static_cast<std::int32_t>(std::floor(y));
  // Above any distance the nine cells can give (below 3), so the loop sets both results.
  f1 = f2 = 10.f;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      std::uint32_t h = hash3(ix + dx, iy + dy, seed);
      float px = static_cast<float>(ix + dx) + unit(h);
      float py = static_cast<float>(iy + dy) + unit(h >> 7 ^ h * 31u);
      float d = std::hypot(px - x, py - y);
      if (d < f1) {
        f2 = f1;
        f1 = d;
      } else if (d < f2) {
        f2 = d;
      }
    }
}

// Each pass runs rows from a into b, then columns from b back into a. Pixels outside count as 0
// while the divisor stays 2r + 1, so coverage fades near the border.
Mask blur(const Mask& m, int r) {
  Mask a = m, b = m;
  if (r <= 0) return a;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < a.height; ++y) {
      float sum = 0;
      for (int x = -r; x <= r; ++x) sum += a.get(x, y);
      for (int x = 0; x < a.width; ++x) {
        b.at(x, y) = sum / static_cast<float>(2 * r + 1);
        // The window slides: the pixel entering on the right is added and the one leaving on the
        // left taken off, so the cost per pixel does not grow with r.
        sum += a.get(x + r + 1, y) - a.get(x - r, y);
      }
    }
    for (int x = 0; x < a.width; ++x) {
      float sum = 0;
      for (int y = -r; y <= r; ++y) sum += b.get(x, y);
      for (int y = 0; y < a.height; ++y) {
        a.at(x, y) = sum / static_cast<float>(2 * r + 1);
        sum += b.get(x, y + r + 1) - b.get(x, y - r);
      }
    }
  }
  return a;
}

Mask dilate(const Mask& m, int r) {
  Mask out(m.width, m.height);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      float best = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          // The extra r widens the circle a little: for r = 2 the limit is 6, so (2, 1) with 5
          // counts and (2, 2) with 8 does not.
          if (dx * dx + dy * dy > r * r + r) continue;
          best = std::max(best, m.get(x + dx, y + dy));
        }
      out.at(x, y) = best;
    }
  return out;
}

float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  float vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
  float len2 = vx * vx + vy * vy;
  float t = len2 > 0 ? std::clamp((wx * vx + wy * vy) / len2, 0.f, 1.f) : 0.f;
  return std::hypot(wx - t * vx, wy - t * vy);
}

namespace {

struct Box {
  std::vector<std::array<float, 3>> colours;
};

// Nearest palette entry among first..last; colours compared with weights near the eye's.
int nearest(const std::vector<std::array<float, 3>>& pal, int first, const std::array<float, 3>& c) {
  int best = first;
  float bestD = 1e30f;
  for (int k = first; k < static_cast<int>(pal.size()); ++k) {
    float dr = pal[k][0] - c[0], dg = pal[k][1] - c[1], db = pal[k][2] - c[2];
    float d = 0.30f * dr * dr + 0.59f * dg * dg + 0.11f * db * db;
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  return best;
}

dc6write::Picture diffuse(const Canvas& c, const std::vector<std::array<float, 3>>& pal, int first, float dither) {
  dc6write::Picture out{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                        std::vector<std::uint8_t>(static_cast<std::size_t>(c.width) * c.height)};
  // Two rows of carried error, used in turn by the parity of y. Each has a spare cell at both
  // ends, so x - 1 and x + 1 stay in bounds at the picture's edges.
  std::vector<std::array<float, 3>> err(static_cast<std::size_t>(c.width + 2) * 2);
  auto row = [&](int parity) { return err.data() + static_cast<std::size_t>(parity) * (c.width + 2) + 1; };
  std::vector<int> cache(1 << 15, -1);
  for (int y = 0; y < c.height; ++y) {
    auto* cur = row(y & 1);
    auto* next = row((y + 1) & 1);
    // This row still holds the errors of an earlier line and must be emptied before new ones are
    // added.
    for (int x = -1; x <= c.width; ++x) next[x] = {0, 0, 0};
    for (int x = 0; x < c.width; ++x) {
      const Rgb& p = c.at(x, y);
      std::array<float, 3> want = {clamp01(p.r) * 255 + cur[x][0] * dither, clamp01(p.g) * 255 + cur[x][1] * dither,
                                   clamp01(p.b) * 255 + cur[x][2] * dither};
      // Clamping keeps the cache key below 1 << 15 and stops carried error from piling up beyond
      // the range.
      for (float& v : want) v = std::clamp(v, 0.f, 255.f);
      int key = (static_cast<int>(want[0]) >> 3) << 10 | (static_cast<int>(want[1]) >> 3) << 5 |
                (static_cast<int>(want[2]) >> 3);
      int k = cache[static_cast<std::size_t>(key)];
      // The cache serves only without dithering. It keeps 5 bits per channel, so the first colour
      // met in a bucket decides for all of it: 200 and 207 both fall in step 25.
      if (k < 0 || dither > 0) {
        k = nearest(pal, first, want);
        if (dither <= 0) cache[static_cast<std::size_t>(key)] = k;
      }
      out.pixels[static_cast<std::size_t>(y) * c.width + x] = static_cast<std::uint8_t>(k);
      std::array<float, 3> e = {want[0] - pal[k][0], want[1] - pal[k][1], want[2] - pal[k][2]};
      for (int i = 0; i < 3; ++i) {
        // The shares add up to 16/16: an error of 16 puts 7 to the right and 3, 5 and 1 below.
        // They are stored in full; dither scales them when they are read.
        cur[x + 1][i] += e[i] * 7 / 16;
        next[x - 1][i] += e[i] * 3 / 16;
        next[x][i] += e[i] * 5 / 16;
        next[x + 1][i] += e[i] * 1 / 16;
      }
    }
  }
  return out;
}

std::vector<std::array<float, 3>> asFloat(const std::vector<std::uint8_t>& palette) {
  std::vector<std::array<float, 3>> pal(256);
  for (int k = 0; k < 256; ++k)
    pal[k] = {static_cast<float>(palette[3 * k]), static_cast<float>(palette[3 * k + 1]),
              static_cast<float>(palette[3 * k + 2])};
  return pal;
}

}  // namespace

dc6write::Picture quantizeOwn(const Canvas& c, int colours, std::vector<std::uint8_t>& palette, float dither) {
  // Median cut over a sample of the picture's colours.
  std::vector<std::array<float, 3>> samples;
  samples.reserve(c.px.size());
  for (const Rgb& p : c.px) samples.push_back({clamp01(p.r) * 255, clamp01(p.g) * 255, clamp01(p.b) * 255});
  std::vector<Box> boxes(1);
  boxes[0].colours = std::move(samples);
  while (static_cast<int>(boxes.size()) < colours) {
    // Split the box with the widest weighted spread.
    int pick = -1, axisPick = 0;
    float bestSpread = 0;
    for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
      if (boxes[i].colours.size() < 2) continue;
      for (int axis = 0; axis < 3; ++axis) {
        float lo = 1e9f, hi = -1e9f;
        for (auto& col : boxes[i].colours) {
          lo = std::min(lo, col[axis]);
          hi = std::max(hi, col[axis]);
        }
        // The root of the count lets a crowded box win over a wider, sparse one: 4 colours spread
        // over 100 score 200, 100 colours spread over 30 score 300.
        float spread = (hi - lo) * std::sqrt(static_cast<float>(boxes[i].colours.size()));
        if (spread > bestSpread) {
          bestSpread = spread;
          pick = i;
          axisPick = axis;
        }
      }
    }
    // No box has two different colours left, so the palette ends up with fewer than `colours`
    // entries.
    if (pick < 0) break;
    auto& cols = boxes[pick].colours;
    // A picked box holds at least two colours, so both halves keep at least one.
    auto mid = cols.begin() + static_cast<std::ptrdiff_t>(cols.size() / 2);
    std::nth_element(cols.begin(), mid, cols.end(),
                     [axisPick](const auto& a, const auto& b) { return a[axisPick] < b[axisPick]; });
    Box other;
    other.colours.assign(mid, cols.end());
    cols.erase(mid, cols.end());
    // Last, because push_back may move the boxes and leave the reference cols dangling.
    boxes.push_back(std::move(other));
  }
  palette.assign(768, 0);
  std::vector<std::array<float, 3>> means;
  for (auto& b : boxes) {
    std::array<double, 3> sum = {0, 0, 0};
    for (auto& col : b.colours)
      for (int i = 0; i < 3; ++i) sum[i] += col[i];
    double n = static_cast<double>(std::max<std::size_t>(1, b.colours.size()));
    means.push_back({static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)});
  }
  // Dark to light, so that the palette file reads as ramps.
  std::sort(means.begin(), means.end(), [](const auto& a, const auto& b) {
    return 0.3f * a[0] + 0.59f * a[1] + 0.11f * a[2] < 0.3f * b[0] + 0.59f * b[1] + 0.11f * b[2];
  });
  // Means start at index 1, which leaves entry 0 black; 255 of them fit.
  for (std::size_t k = 0; k < means.size() && k + 1 < 256; ++k)
    for (int i = 0; i < 3; ++i) palette[3 * (k + 1) + i] = static_cast<std::uint8_t>(std::lround(means[k][i]));
  // Unused entries repeat the last colour so that no index shows a stray black.
  for (std::size_t k = means.size() + 1; k < 256; ++k)
    for (int i = 0; i < 3; ++i) palette[3 * k + i] = palette[3 * means.size() + i];
  auto pal = asFloat(palette);
  // Only the filled entries are searched, not the repeats after them.
  pal.resize(means.size() + 1);
  return diffuse(c, pal, 1, dither);
}

dc6write::Picture quantizeTo(const Canvas& c, const std::vector<std::uint8_t>& palette, int first, float dither) {
  return diffuse(c, asFloat(palette), first, dither);
}

std::vector<std::uint8_t> builtinPaletteRgb() {
  std::vector<std::uint8_t> out(768);
  for (int k = 0; k < 256; ++k) {
    // The built-in table holds blue first, so red and blue change places.
    out[3 * k] = skin::kBuiltinPalette[3 * k + 2];
    out[3 * k + 1] = skin::kBuiltinPalette[3 * k + 1];
    out[3 * k + 2] = skin::kBuiltinPalette[3 * k];
  }
  return out;
}

Canvas toCanvas(const dc6write::Picture& p, const std::vector<std::uint8_t>& palette) {
  Canvas c(static_cast<int>(p.width), static_cast<int>(p.height));
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    int k = p.pixels[i];
    c.px[i] = rgb8(palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]);
  }
  return c;
}

}  // namespace pack
