/*
 * Paints the main window's background, the dialogs, the program icon, the check box and text
 * captions. Most pictures start on a float RGB canvas that small painters change in turn; many
 * read what is already there, so the order of calls is part of the result: stone first, then light
 * and recesses, sigil and lettering, and the metal frame near the end. The finished canvas is then
 * reduced to a palette of its own (main window), to the built-in palette (dialogs) or to RGBA
 * bytes (icon). Check box and caption skip the canvas and write palette indices directly. Seeds
 * are fixed numbers in the code.
 */
#include "art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "skin/dc6.h"
#include "sources.h"

namespace pack {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// One number for a pair of integers, the same wherever that pair and seed come up. stoneWall
// relies on this: every pixel of a block asks with the same row and column and so gets the same
// tone.
float hashUnit(int a, int b, std::uint32_t seed) {
  return valueNoise(static_cast<float>(a) + 0.5f, static_cast<float>(b) + 0.5f, seed);
}

struct Rect {
  int x0, y0, x1, y1;  // inclusive-exclusive
};

// A wall of dressed stone blocks: courses of blocks with staggered joints, worn edges,
// cracks, pits and a per-block tone.
void stoneWall(Canvas& c, std::uint32_t seed, Rgb base, Rgb mortar, float blockW, float blockH, float contrast) {
  // Each layer of noise takes its own offset from `seed`, so that the patterns do not line up with
  // one another. Two walls with the same seed, colours, block size and contrast share one pattern
  // from the upper left corner on.
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      float fx = static_cast<float>(x), fy = static_cast<float>(y);
      int row = static_cast<int>(std::floor(fy / blockH));
      // Odd courses move by half a block, and every course by a further amount of its own, so the
      // joints do not line up into a regular grid. The column is taken after the shift, which
      // keeps u within one block.
      float shift = (row % 2 ? 0.5f : 0.f) * blockW + hashUnit(row, 7, seed) * blockW * 0.3f;
      float bx = (fx + shift) / blockW;
      int col = static_cast<int>(std::floor(bx));
      float u = bx - static_cast<float>(col), v = fy / blockH - static_cast<float>(row);
      float wobble = (fbm(fx / 9.f, fy / 9.f, 3, seed + 5) - 0.5f) * 3.f;
      float left = u * blockW, right = (1 - u) * blockW, top = v * blockH, bottom = (1 - v) * blockH;
      // Distance in pixels to the nearest side of the block, bent by noise so that the joints run
      // unevenly. Mortar covers fully up to 0.8 and is gone from 2.6 on. The bevel below uses the
      // unbent distances.
      float edge = std::min(std::min(left, right), std::min(top, bottom)) + wobble;
      float joint = 1.f - smoothstep(0.8f, 2.6f, edge);
      float tone = 0.72f + 0.42f * hashUnit(row, col, seed + 11);
      float tex = fbm(fx / 22.f + static_cast<float>(col) * 3.1f, fy / 22.f, 5, seed + 17);
      float grain = valueNoise(fx / 2.2f, fy / 2.2f, seed + 23);
      float f1, f2;
      cellNoise(fx / 46.f, fy / 46.f, seed + 29, f1, f2);
      // A crack shows where f1 and f2 come within 0.035 of each other, and the slower second noise
      // lets it through only in patches, so most likely places stay whole where that noise is
      // under 0.55.
      float crack =
          (1.f - smoothstep(0.f, 0.035f, f2 - f1)) * smoothstep(0.55f, 0.75f, fbm(fx / 60.f, fy / 60.f, 2, seed + 31));
      float pit = smoothstep(0.72f, 0.86f, fbm(fx / 5.f, fy / 5.f, 2, seed + 37));
      float lit = 1.f;  // bevel: upper and left faces catch the light, lower and right fall away
      // Example: with blocks 46 high, y = 50 is in course 1 with top = 4, so lit grows by 0.22 *
      // (1 - 4/5) = 0.044. The terms add up, so a corner takes both of its sides.
      if (top < 5) lit += 0.22f * (1 - top / 5);
      if (left < 4) lit += 0.12f * (1 - left / 4);
      if (bottom < 5) lit -= 0.28f * (1 - bottom / 5);
      if (right < 4) lit -= 0.16f * (1 - right / 4);
      float k = tone * lit * (1.f + contrast * ((tex - 0.5f) * 1.3f + (grain - 0.5f) * 0.25f));
      k *= 1.f - 0.55f * crack - 0.25f * pit;
      // Cracks, pits and shadow together may push k below zero; the clamp keeps the colour from
      // turning negative.
      Rgb stone = base * std::max(0.f, k);
      c.at(x, y) = mix(stone, mortar * (0.7f + 0.6f * grain), joint);
    }
}

// A slab of smooth dark stone with faint veins, for calm areas that carry text.
void slab(Canvas& c, Rect r, std::uint32_t seed, Rgb base, float contrast) {
  // Replaces what was painted there instead of mixing with it. There is no bounds test here, so
  // the rectangle has to lie within the canvas; the same holds for recess and metalFrame.
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      float fx = static_cast<float>(x), fy = static_cast<float>(y);
      float tex = fbm(fx / 40.f, fy / 40.f, 5, seed);
      // The vein follows the line where the noise passes through 0.5: the distance from that value
      // is zero on the line, and the brightening fades out by 0.05.
      float vein = 1.f - smoothstep(0.f, 0.05f, std::fabs(fbm(fx / 70.f, fy / 55.f, 4, seed + 3) - 0.5f));
      float grain = valueNoise(fx / 1.7f, fy / 1.7f, seed + 9);
      float k = 1.f + contrast * ((tex - 0.5f) * 1.1f + vein * 0.35f + (grain - 0.5f) * 0.18f);
      c.at(x, y) = base * k;
    }
}

// A recess: darker, softened, with an inner shadow along its upper and left edges, a light
// lip along the lower and right ones, and a fine gilt line around it.
void recess(Canvas& c, Rect r, float darkness, Rgb line) {
  // Works on the pixels already there, so the stone has to be painted first, and a second recess
  // over the same place would darken it again.
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      float top = static_cast<float>(y - r.y0), left = static_cast<float>(x - r.x0);
      float bottom = static_cast<float>(r.y1 - 1 - y), right = static_cast<float>(r.x1 - 1 - x);
      Rgb p = c.at(x, y);
      float lum = (p.r + p.g + p.b) / 3;
      // Takes a part of the colour out before darkening, so the panel looks calmer than the wall.
      // A darkness of 1 leaves the brightness to the edge shading alone, as dialogBase does.
      p = mix(p, Rgb{lum, lum, lum} * 0.9f + p * 0.1f, 0.25f) * darkness;
      // In the upper left corner of a large recess both shadows are at their strongest: 1 - 0.55 -
      // 0.4 leaves 0.05 of the light. Five pixels further in, each has fallen to about 0.37 of its
      // strength.
      float shade = 1.f - 0.55f * std::exp(-top / 5.f) - 0.4f * std::exp(-left / 5.f);
      shade += 0.25f * std::exp(-bottom / 2.f) + 0.15f * std::exp(-right / 2.f);
      p = p * std::max(0.f, shade);
      float edge = std::min(std::min(top, bottom), std::min(left, right));
      // The line goes on after the shading; otherwise the inner shadow, deepest right at the edge,
      // would swallow it along the upper and left sides.
      if (edge < 1.f) p = mix(p, line, 0.65f);
      c.at(x, y) = p;
    }
}

// A bevelled metal band of width `band` inside the rectangle's edge: light on the upper and
// left sides, dark on the lower and right, with a groove along its middle and pitted wear.
void metalFrame(Canvas& c, Rect r, int band, Rgb metal, std::uint32_t seed) {
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      int top = y - r.y0, left = x - r.x0, bottom = r.y1 - 1 - y, right = r.x1 - 1 - x;
      // d counts pixels inwards from the nearest side, so the band has mitred corners without any
      // separate corner case.
      int d = std::min(std::min(top, bottom), std::min(left, right));
      if (d >= band) continue;
      float t = (static_cast<float>(d) + 0.5f) / static_cast<float>(band);
      float profile = 0.55f + 0.45f * std::sin(t * kPi);
      float side = 0;
      if (d == top || d == left) side = 0.35f * (1 - t);
      // Comes second on purpose of order: on the diagonals of the upper right and lower left
      // corners both tests hold, and the dark side wins.
      if (d == bottom || d == right) side = -0.45f * (1 - t);
      // With a band of 8 the pixels d = 3 and d = 4 give t = 0.4375 and 0.5625, both within 0.12
      // of the middle, so the groove is two pixels wide. A band of 6 also gets two.
      float groove = std::fabs(t - 0.5f) < 0.12f ? -0.35f : 0.f;
      float wear = (fbm(static_cast<float>(x) / 6.f, static_cast<float>(y) / 6.f, 3, seed) - 0.5f) * 0.5f;
      float k = std::max(0.f, profile + side + groove + wear);
      c.at(x, y) = metal * k;
    }
}

// A bevelled disc (a rivet, a gem's setting).
void stud(Canvas& c, float cx, float cy, float radius, Rgb colour, float gloss) {
  // The box reaches two pixels past the radius to take in the soft edge. Pixels off the canvas are
  // skipped, so a stud may hang over the border.
  for (int y = static_cast<int>(cy - radius - 2); y <= static_cast<int>(cy + radius + 2); ++y)
    for (int x = static_cast<int>(cx - radius - 2); x <= static_cast<int>(cx + radius + 2); ++x) {
      if (!c.inside(x, y)) continue;
      float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      float d = std::hypot(dx, dy);
      float a = 1.f - smoothstep(radius - 0.8f, radius + 0.4f, d);
      if (a <= 0) continue;
      float light = 0.55f + 0.6f * clamp01(-(dx + dy) / (radius * 1.6f) + 0.3f);
      // The bright spot sits 0.35 of a radius up and to the left of the centre. The 0.3 added to
      // the divisor keeps it wide enough to show on studs under two pixels in radius.
      float fields =
          gloss *
          std::exp(-((dx + radius * 0.35f) * (dx + radius * 0.35f) + (dy + radius * 0.35f) * (dy + radius * 0.35f)) /
                   (radius * radius * 0.08f + 0.3f));
      Rgb col = colour * light + Rgb{1, 1, 1} * fields;
      float rim = smoothstep(radius - 1.6f, radius - 0.4f, d);
      col = mix(col, colour * 0.25f, rim * 0.8f);
      c.blend(x, y, col, a);
    }
}

// A diamond of metal with a gem in it, the corner piece of the frames.
void cornerPiece(Canvas& c, float cx, float cy, float radius, Rgb metal, Rgb gem) {
  for (int y = static_cast<int>(cy - radius - 2); y <= static_cast<int>(cy + radius + 2); ++y)
    for (int x = static_cast<int>(cx - radius - 2); x <= static_cast<int>(cx + radius + 2); ++x) {
      if (!c.inside(x, y)) continue;
      float dx = static_cast<float>(x) - cx, dy = static_cast<float>(y) - cy;
      // Summing the two distances instead of taking the straight one makes the outline a diamond
      // whose tips lie `radius` from the centre.
      float d = std::fabs(dx) + std::fabs(dy);
      float a = 1.f - smoothstep(radius - 0.8f, radius + 0.5f, d);
      if (a <= 0) continue;
      // Four facets, lit from the upper left.
      float facet = (dx < 0 ? 0.15f : -0.15f) + (dy < 0 ? 0.2f : -0.25f);
      float ridge = smoothstep(radius * 0.55f, radius * 0.7f, d) * (1 - smoothstep(radius * 0.85f, radius, d));
      Rgb col = metal * (0.8f + facet + 0.35f * ridge);
      c.blend(x, y, col, a);
    }
  // The gem goes on last, over the finished facets.
  stud(c, cx, cy, radius * 0.38f, gem, 0.9f);
}

// A glow added around a mask (title letters, sigil lines).
void addGlow(Canvas& c, const Mask& m, int ox, int oy, Rgb colour, int radius, float strength) {
  // The glow is added to the picture, so values may pass 1 here. It ends where the blurred mask
  // ends, so a mask needs a margin around its letters for the glow to fade out.
  Mask g = blur(dilate(m, 1), radius);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      int px = ox + x, py = oy + y;
      if (!c.inside(px, py)) continue;
      c.at(px, py) = c.at(px, py) + colour * (g.get(x, y) * strength);
    }
}

// Engraved metal letters: outline, drop shadow, a vertical gradient and a bevel.
void paintTitle(Canvas& c, const Mask& m, int ox, int oy, int baseline, const std::vector<std::pair<float, Rgb>>& ramp,
                Rgb glow) {
  // Glow and shadow cover the whole mask before any letter is drawn; painted later, they would
  // tint and darken the letters themselves.
  addGlow(c, m, ox, oy, glow, 7, 1.1f);
  Mask shadow = blur(m, 2);
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      int px = ox + x + 3, py = oy + y + 4;
      if (c.inside(px, py)) c.at(px, py) = c.at(px, py) * (1.f - 0.75f * shadow.get(x, y));
    }
  Mask ring = dilate(m, 2);
  Mask soft = blur(m, 1);
  // Finds the rows the letters really fill, so that the gradient runs from their top to their
  // bottom and not over the mask's margins. If no pixel passes 0.5, bottom stays below top, and
  // the max(1, ...) further down keeps the division valid.
  int top = m.height, bottom = 0;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.get(x, y) > 0.5f) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  (void)baseline;
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) {
      int px = ox + x, py = oy + y;
      if (!c.inside(px, py)) continue;
      // What the widened mask has beyond the letter itself: the dark outline.
      float r = ring.get(x, y) - m.get(x, y);
      if (r > 0) c.blend(px, py, rgb8(8, 5, 3), r * 0.9f);
      float a = m.get(x, y);
      if (a <= 0) continue;
      float t = clamp01(static_cast<float>(y - top) / static_cast<float>(std::max(1, bottom - top)));
      // A bright band above the middle, as on polished metal.
      float tone = 0.92f - 0.5f * t + 0.25f * std::exp(-(t - 0.32f) * (t - 0.32f) / 0.01f);
      // On a letter's upper left edge the pixel before is emptier than the one after, so the
      // difference is negative and darkens; the lower right edge brightens. That makes the letters
      // look cut in.
      float bevel = (soft.get(x - 1, y - 1) - soft.get(x + 1, y + 1)) * 0.9f;
      Rgb col = Rgb{0, 0, 0};
      float s = clamp01(tone + bevel);
      // Takes the first segment whose end reaches s, or the last one. In the gold ramp s = 0.5
      // passes the stop at 0.45 and lands a fifth of the way to the one at 0.7. Stops must rise
      // strictly and number at least two: equal ones divide by zero, and a single one leaves the
      // letters black.
      for (std::size_t i = 1; i < ramp.size(); ++i)
        if (s <= ramp[i].first || i + 1 == ramp.size()) {
          float k = clamp01((s - ramp[i - 1].first) / (ramp[i].first - ramp[i - 1].first));
          col = mix(ramp[i - 1].second, ramp[i].second, k);
          break;
        }
      c.blend(px, py, col, a);
    }
}

// Darkens towards the corners. The distance is scaled by half the width and height and reaches
// about 1 in a corner, so strength 0.55 leaves 0.45 of the light there, while everything within
// 0.35 keeps its colour.
void vignette(Canvas& c, float strength) {
  const float cx = static_cast<float>(c.width) / 2, cy = static_cast<float>(c.height) / 2;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      float dx = (static_cast<float>(x) - cx) / cx, dy = (static_cast<float>(y) - cy) / cy;
      float d = std::sqrt(dx * dx + dy * dy) / 1.414f;
      c.at(x, y) = c.at(x, y) * (1.f - strength * smoothstep(0.35f, 1.f, d));
    }
}

// Multiplies instead of adding, so dark joints stay dark while lit stone takes on the colour. At
// `radius` about 0.37 of the effect is left, and nothing cuts it off beyond. The centre may lie
// off the canvas, as the main window's lower light does at y = 470 of 439.
void light(Canvas& c, float cx, float cy, float radius, Rgb colour) {
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy) / radius;
      float k = std::exp(-d * d);
      c.at(x, y) = c.at(x, y) * (Rgb{1, 1, 1} + colour * k);
    }
}

// The sigil on the right of the main window: rings of metal with engraved runes and a glowing
// figure inside: a pentagram for the classic game, a six-pointed star of ice for the expansion.
void sigil(Canvas& c, float cx, float cy, float radius, bool expansion) {
  const Rgb metal = expansion ? rgb8(150, 162, 176) : rgb8(170, 140, 100);
  const Rgb fire = expansion ? rgb8(70, 170, 255) : rgb8(255, 90, 20);
  const Rgb core = expansion ? rgb8(190, 240, 255) : rgb8(255, 210, 120);
  // The margin of 24 holds the shadow, which is 18 wide and shifted by up to 6. A wider or further
  // shifted shadow needs a larger margin or it is cut off straight.
  const int x0 = static_cast<int>(cx - radius - 24), x1 = static_cast<int>(cx + radius + 24);
  const int y0 = static_cast<int>(cy - radius - 24), y1 = static_cast<int>(cy + radius + 24);

  // The figure's lines.
  std::vector<std::array<float, 4>> lines;
  const float inner = radius - 24;
  if (!expansion) {
    // Joining every point to the second one after it draws the five-pointed star in one closed
    // line. With y growing downwards, the angle -pi/2 puts the first point at the top.
    for (int i = 0; i < 5; ++i) {
      float a0 = -kPi / 2 + 2 * kPi * static_cast<float>(i) / 5,
            a1 = -kPi / 2 + 2 * kPi * static_cast<float>((i + 2) % 5) / 5;
      lines.push_back(
          {cx + inner * std::cos(a0), cy + inner * std::sin(a0), cx + inner * std::cos(a1), cy + inner * std::sin(a1)});
    }
  } else {
    for (int t = 0; t < 2; ++t)
      for (int i = 0; i < 3; ++i) {
        // The second triangle is the first one turned by half a circle, which gives the six tips.
        float off = t ? kPi / 2 : -kPi / 2;
        float a0 = off + 2 * kPi * static_cast<float>(i) / 3, a1 = off + 2 * kPi * static_cast<float>(i + 1) / 3;
        lines.push_back({cx + inner * std::cos(a0), cy + inner * std::sin(a0), cx + inner * std::cos(a1),
                         cy + inner * std::sin(a1)});
      }
    for (int i = 0; i < 6; ++i) {  // the crystal's spokes
      // Angles 30, 90, 150 degrees and so on are those of the star's tips, so each spoke points at
      // one.
      float a = kPi / 6 + kPi * static_cast<float>(i) / 3;
      lines.push_back({cx + inner * 0.2f * std::cos(a), cy + inner * 0.2f * std::sin(a),
                       cx + inner * 0.55f * std::cos(a), cy + inner * 0.55f * std::sin(a)});
    }
  }

  // Each pixel is built up in p from the bottom layer to the top and stored once at the end, so a
  // later step sees what the earlier ones left.
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      if (!c.inside(x, y)) continue;
      float fx = static_cast<float>(x), fy = static_cast<float>(y);
      float dx = fx - cx, dy = fy - cy;
      float d = std::hypot(dx, dy);
      float ang = std::atan2(dy, dx);
      Rgb p = c.at(x, y);
      // A shadow falling under the disc, and the disc of darker stone.
      float under = 1.f - smoothstep(radius, radius + 18, std::hypot(dx - 4, dy - 6));
      // The shadow also falls on the disc's own area, so in its middle the stone keeps 0.45 of its
      // light here and 0.45 of that in the next step, about 0.2.
      p = p * (1.f - 0.55f * under);
      float disc = 1.f - smoothstep(radius - 1, radius + 0.5f, d);
      if (disc > 0) p = mix(p, p * 0.45f, disc);
      // Inner glow of the figure's heart.
      float heart = std::exp(-(d * d) / (inner * inner * 0.35f));
      p = p + fire * (0.22f * heart * disc);
      // Rings: the outer band, the rune band between two thin rings.
      auto band = [&](float r0, float r1, float gloss) {
        float a = smoothstep(r0 - 0.7f, r0 + 0.7f, d) * (1 - smoothstep(r1 - 0.7f, r1 + 0.7f, d));
        if (a <= 0) return;
        float t = (d - r0) / (r1 - r0);
        // A ring is rounded across its width by the sine and lit by direction: the fraction is
        // close to 1 towards the upper left and -1 towards the lower right, and gloss sets how
        // much that counts.
        float lit = 0.55f + 0.45f * std::sin(clamp01(t) * kPi) + gloss * (-(dx + dy) / (1.414f * d + 1e-3f)) * 0.35f;
        float wear = (fbm(fx / 5.f, fy / 5.f, 2, 91) - 0.5f) * 0.4f;
        p = mix(p, metal * std::max(0.f, lit + wear), a);
      };
      band(radius - 9, radius, 1.f);
      band(radius - 21, radius - 18, 0.6f);
      // Runes: short engraved strokes in the band, glowing faintly.
      float runeR = radius - 13.5f;
      int runes = 24;
      // Turns the angle into a position among 24 slots; u then runs from -0.5 to 0.5 across a
      // slot. At exactly pi the slot number becomes 24, which does no harm: u is -0.5 there, far
      // outside any stroke.
      float slot = (ang + kPi) / (2 * kPi) * static_cast<float>(runes);
      int k = static_cast<int>(std::floor(slot));
      float u = slot - static_cast<float>(k) - 0.5f;
      // Each rune: a stave with two or three branches, picked by the rune's number.
      float along = runeR - d;                                      // up = outwards
      // At radius 96, runeR is 82.5 and a slot about 21.6 pixels long, so u = 0.25 is 5.4 pixels
      // from the stave, already beyond the 4 that a rune may take up.
      float arc = u * 2 * kPi * runeR / static_cast<float>(runes);  // pixels along the ring
      float stroke = 0;
      if (std::fabs(along) < 4.5f && std::fabs(arc) < 4.f) {
        // Each row is a stroke from one point to another, first number along the ring, second
        // outwards, in pixels from the rune's centre. Ends have to stay inside the limits tested
        // above, or the strokes are clipped.
        static const float branches[8][4] = {{0, -3, 2.5f, -0.5f}, {0, 0, 2.5f, 2.5f}, {0, -3, -2.5f, -0.5f},
                                             {0, 0, -2.5f, 2.5f},  {0, 3, 2.5f, 0.5f}, {0, 1, -2.5f, -1.5f},
                                             {0, -1, 2.5f, 1.5f},  {-2, -3, 2, -3}};
        // The number serves as bits: three groups of three choose the branches, and 0x800 drops
        // the third. For example 0x8A5 chooses 5, then 4, and stops. Two groups may choose the
        // same branch, which then shows once. The seed is fixed, so both figures carry the same
        // runes.
        std::uint32_t pick =
            static_cast<std::uint32_t>(valueNoise(static_cast<float>(k) * 3.7f + 0.5f, 1.5f, 77) * 4096.f);
        float dist = segmentDistance(arc, along, 0, -3.5f, 0, 3.5f);
        for (int bIndex = 0; bIndex < 3; ++bIndex) {
          const float* br = branches[(pick >> (3 * bIndex)) & 7];
          if (bIndex == 2 && (pick & 0x800)) break;
          dist = std::min(dist, segmentDistance(arc, along, br[0], br[1], br[2], br[3]));
        }
        stroke = 1.f - smoothstep(0.45f, 1.1f, dist);
      }
      if (stroke > 0) p = mix(p, fire * 0.9f + core * 0.2f, stroke * 0.85f);
      // The figure.
      float near = 1e9f;
      for (const auto& l : lines) near = std::min(near, segmentDistance(fx, fy, l[0], l[1], l[2], l[3]));
      // Keeps the figure's glow off the rune band. The cut falls inside the thin inner ring, which
      // runs from radius - 21 to radius - 18, so it does not show as an edge on the stone.
      if (d < radius - 20) {
        float glow = std::exp(-near / 5.f) * 0.6f;
        float lineA = 1.f - smoothstep(0.9f, 2.1f, near);
        p = p + fire * glow;
        p = mix(p, core, lineA * 0.9f);
      }
      c.at(x, y) = p;
    }
  // Studs around the outer band.
  for (int i = 0; i < 8; ++i) {
    // Starting at an eighth of pi leaves the top, bottom and sides free. The studs sit on the
    // middle of the outer band, 4.5 in from the rim, and come after the loop so that it does not
    // paint over them.
    float a = kPi / 8 + 2 * kPi * static_cast<float>(i) / 8;
    stud(c, cx + (radius - 4.5f) * std::cos(a), cy + (radius - 4.5f) * std::sin(a), 2.6f, metal * 1.1f, 0.7f);
  }
}

// A thin gothic divider: a line with a lozenge in its middle, as if engraved.
void divider(Canvas& c, int x0, int x1, int y, Rgb colour) {
  const float mid = static_cast<float>(x0 + x1) / 2;
  for (int x = x0; x < x1; ++x) {
    // Fades over 40 pixels at each end. The second call gives its edges in falling order, so it
    // needs a smoothstep that takes them that way round.
    float fade = smoothstep(static_cast<float>(x0), static_cast<float>(x0) + 40, static_cast<float>(x)) *
                 smoothstep(static_cast<float>(x1), static_cast<float>(x1) - 40, static_cast<float>(x));
    c.blend(x, y, colour, 0.7f * fade);
    c.blend(x, y + 1, rgb8(0, 0, 0), 0.6f * fade);
  }
  // The lozenge reaches 8 pixels to each side and 5 up and down. Together with the dark row under
  // the line, this wants y at least 5 rows away from the canvas border.
  for (int y2 = y - 5; y2 <= y + 5; ++y2)
    for (int x = static_cast<int>(mid) - 8; x <= static_cast<int>(mid) + 8; ++x) {
      float d = std::fabs(static_cast<float>(x) - mid) / 8 + std::fabs(static_cast<float>(y2 - y)) / 5;
      float a = 1 - smoothstep(0.8f, 1.05f, d);
      c.blend(x, y2, colour * (static_cast<float>(y2) < static_cast<float>(y) ? 1.1f : 0.7f), a);
    }
}

// Dialog pictures have to use the shared built-in colours, unlike the main window, which brings
// its own palette.
dc6write::Picture toBuiltin(const Canvas& c) { return quantizeTo(c, builtinPaletteRgb(), 1, 0.55f); }

// The shared look of the dialogs: a calm slab inside a framed border with corner pieces.
Canvas dialogBase(int w, int h, std::uint32_t seed) {
  Canvas c(w, h);
  stoneWall(c, seed, rgb8(52, 46, 40), rgb8(14, 12, 10), 84, 42, 0.55f);
  const int frame = 8;
  // Slab and recess take the same rectangle, 12 pixels in, while the frame covers only 8, so a
  // strip of the wall 4 pixels wide stays visible between them.
  slab(c, {frame + 4, frame + 4, w - frame - 4, h - frame - 4}, seed + 1, rgb8(30, 27, 24), 0.45f);
  recess(c, {frame + 4, frame + 4, w - frame - 4, h - frame - 4}, 1.0f, rgb8(120, 92, 50));
  metalFrame(c, {0, 0, w, h}, frame, rgb8(120, 104, 84), seed + 2);
  const Rgb metal = rgb8(150, 124, 86), gem = rgb8(150, 20, 16);
  cornerPiece(c, 6, 6, 11, metal, gem);
  cornerPiece(c, static_cast<float>(w - 7), 6, 11, metal, gem);
  cornerPiece(c, 6, static_cast<float>(h - 7), 11, metal, gem);
  cornerPiece(c, static_cast<float>(w - 7), static_cast<float>(h - 7), 11, metal, gem);
  // For a width of 373 the studs stand at 40, 92 and so on to 300; the next, 352, would come too
  // near the corner piece.
  for (float x = 40; x < static_cast<float>(w) - 30; x += 52) {
    stud(c, x, 3.5f, 1.8f, metal, 0.6f);
    stud(c, x, static_cast<float>(h) - 4.5f, 1.8f, metal, 0.6f);
  }
  vignette(c, 0.35f);
  return c;
}

}  // namespace

// Returns false with `error` set when a line of text cannot be turned into a mask; `out` is
// written only at the very end and is untouched in that case.
bool mainBackground(bool expansion, const std::string& fontDir, PalettedPicture& out, std::string& error) {
  const int W = 600, H = 439;
  Canvas c(W, H);
  const Rgb stone = expansion ? rgb8(58, 64, 72) : rgb8(70, 58, 46);
  const Rgb mortar = expansion ? rgb8(10, 12, 16) : rgb8(14, 10, 8);
  stoneWall(c, expansion ? 404 : 303, stone, mortar, 104, 46, 0.6f);
  // Fire below (or cold light), torchlight on the sigil, darkness at the edges.
  light(c, 300, 470, 360, expansion ? rgb8(30, 70, 110) : rgb8(120, 40, 10));
  light(c, 481, 246, 150, expansion ? rgb8(40, 90, 140) : rgb8(140, 60, 20));
  vignette(c, 0.55f);

  const Rgb gilt = expansion ? rgb8(120, 150, 170) : rgb8(150, 110, 50);
  // Calm areas for the program's own lines: commands, state lines, credit and version.
  recess(c, {12, 146, 374, 412}, 0.42f, gilt);
  recess(c, {366, 10, 589, 71}, 0.40f, gilt);
  recess(c, {12, 414, 589, 434}, 0.40f, gilt);
  divider(c, 30, 356, 304, gilt);

  sigil(c, 481, 246, 96, expansion);

  // The title: the game's name, engraved, and what this program is.
  const std::vector<std::pair<float, Rgb>> goldRamp = {
      {0.f, rgb8(40, 20, 6)}, {0.45f, rgb8(140, 84, 24)}, {0.7f, rgb8(214, 160, 70)}, {1.f, rgb8(255, 238, 180)}};
  const std::vector<std::pair<float, Rgb>> steelRamp = {
      {0.f, rgb8(16, 24, 34)}, {0.45f, rgb8(80, 104, 130)}, {0.7f, rgb8(160, 186, 206)}, {1.f, rgb8(236, 248, 255)}};
  Mask title;
  int baseline = 0;
  if (!textMask(joinPath(fontDir, "DejaVuSerif-Bold.ttf"), 50, "DIABLO II", 3, title, baseline, error)) return false;
  // 193 is the middle of the left column: the command panel from 12 to 374 and both dividers are
  // centred on it too. The subtitle and its divider are placed from the title's height, so a
  // larger font moves them down towards the panel at 146.
  int tx = 193 - title.width / 2, ty = 22;
  paintTitle(c, title, tx, ty, baseline, expansion ? steelRamp : goldRamp,
             expansion ? rgb8(40, 110, 200) : rgb8(200, 40, 8));
  Mask sub;
  int subBase = 0;
  const char* subText = expansion ? "Lord of Destruction · čeština" : "česká lokalizace";
  if (!textMask(joinPath(fontDir, "DejaVuSerif.ttf"), 19, subText, 1, sub, subBase, error, 0.21f)) return false;
  // A black glow adds nothing, so the subtitle gets just the shadow, outline and metal.
  paintTitle(c, sub, 193 - sub.width / 2, ty + title.height + 6, subBase, expansion ? steelRamp : goldRamp,
             rgb8(0, 0, 0));
  divider(c, 60, 326, ty + title.height + sub.height + 14, gilt);

  // The frame of the window, with its corner pieces.
  const Rgb metal = expansion ? rgb8(130, 140, 152) : rgb8(150, 122, 84);
  const Rgb gem = expansion ? rgb8(40, 120, 210) : rgb8(170, 22, 14);
  metalFrame(c, {0, 0, W, H}, 6, metal * 0.85f, 55);
  // Pixel 592 is as far from the last column, 599, as 7 is from the first, so the four pieces sit
  // alike.
  for (auto [x, y] : {std::pair{7.f, 7.f}, {W - 8.f, 7.f}, {7.f, H - 8.f}, {W - 8.f, H - 8.f}})
    cornerPiece(c, x, y, 12, metal, gem);
  for (float x = 60; x < W - 40; x += 60) {
    stud(c, x, 3, 1.8f, metal, 0.6f);
    stud(c, x, H - 4, 1.8f, metal, 0.6f);
  }
  for (float y = 60; y < H - 40; y += 60) {
    stud(c, 3, y, 1.8f, metal, 0.6f);
    stud(c, W - 4, y, 1.8f, metal, 0.6f);
  }
  // Palette and picture come from the finished canvas together, so all painting has to be done
  // before this.
  out.picture = quantizeOwn(c, 255, out.palette, 0.6f);
  return true;
}

// Gives size * size pixels of four bytes, red, green, blue and alpha, row by row from the top,
// with colour not multiplied by alpha. It is always painted at 256 and then averaged down, so all
// sizes show the same picture.
std::vector<std::uint8_t> programIcon(int size) {
  // The tile at full size: the expansion's wall, the sigil's cold light, a bevelled edge.
  constexpr int N = 256;
  Canvas c(N, N);
  stoneWall(c, 404, rgb8(58, 64, 72), rgb8(10, 12, 16), 72, 34, 0.6f);
  light(c, 128, 128, 150, rgb8(40, 90, 140));
  vignette(c, 0.5f);
  sigil(c, 128, 128, 106, true);
  constexpr float corner = 30, edge = 3;
  std::vector<float> alpha(static_cast<std::size_t>(N) * N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      // Signed distance to the rounded square's border (negative inside).
      float px = std::fabs(static_cast<float>(x) + 0.5f - N / 2.f),
            py = std::fabs(static_cast<float>(y) + 0.5f - N / 2.f);
      // Half the side of the square left when margin and corner radius are taken off: 128 - 3 - 30
      // = 95. In the middle column, row 3 gives d = 29.5 - 30 = -0.5 and is opaque; row 2 gives
      // 0.5 and is clear.
      float h = N / 2.f - edge - corner;
      float qx = std::max(px - h, 0.f), qy = std::max(py - h, 0.f);
      float d = std::hypot(qx, qy) + std::min(std::max(px - h, py - h), 0.f) - corner;
      alpha[static_cast<std::size_t>(y) * N + x] = clamp01(0.5f - d);
      // The bevel: light on the upper left, shadow on the lower right.
      float rim = 1.f - smoothstep(-7.f, -1.f, d);
      if (rim < 1.f) {
        float side = (static_cast<float>(x) + static_cast<float>(y) < N) ? 1.35f : 0.55f;
        c.at(x, y) = mix(c.at(x, y) * side, c.at(x, y), rim);
      }
    }

  // Area average of premultiplied colour: each target pixel covers `scale` source pixels a side.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  const double scale = static_cast<double>(N) / size;
  // The source pixels that target pixel t covers along one axis, with the covered length of each.
  // For size 48 the scale is 5.333: t = 1 covers 5.333 to 10.667, that is pixels 5 to 10 with
  // weights 0.667, 1, 1, 1, 1, 0.667. The limit N - 1 guards against rounding at the far end.
  auto weights = [&](int t, int& first, int& last, std::vector<double>& w) {
    double a = t * scale, b = (t + 1) * scale;
    first = static_cast<int>(std::floor(a));
    last = std::min(N - 1, static_cast<int>(std::ceil(b)) - 1);
    w.clear();
    for (int s = first; s <= last; ++s) w.push_back(std::min<double>(b, s + 1) - std::max<double>(a, s));
  };
  std::vector<double> wx, wy;
  for (int ty = 0; ty < size; ++ty) {
    int y0 = 0, y1 = 0;
    weights(ty, y0, y1, wy);
    for (int tx = 0; tx < size; ++tx) {
      int x0 = 0, x1 = 0;
      weights(tx, x0, x1, wx);
      double r = 0, g = 0, b = 0, a = 0, total = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          double w = wx[static_cast<std::size_t>(x - x0)] * wy[static_cast<std::size_t>(y - y0)];
          double al = alpha[static_cast<std::size_t>(y) * N + x];
          const Rgb& p = c.at(x, y);
          // Glows may have pushed a channel past 1; clamping before the sum keeps one such pixel
          // from outweighing its neighbours.
          r += w * al * clamp01(p.r);
          g += w * al * clamp01(p.g);
          b += w * al * clamp01(p.b);
          a += w * al;
          total += w;
        }
      std::uint8_t* o = &out[(static_cast<std::size_t>(ty) * size + tx) * 4];
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
      // Dividing by the summed alpha, not by the area, undoes the weighting, so half-covered edge
      // pixels keep the tile's colour and do not darken.
      o[0] = a > 0 ? byte(r / a) : 0;
      o[1] = a > 0 ? byte(g / a) : 0;
      o[2] = a > 0 ? byte(b / a) : 0;
      o[3] = byte(a / total);
      // Alpha may round to 0 while a trace of colour remains; this gives all invisible pixels the
      // same four zero bytes.
      if (o[3] == 0) o[0] = o[1] = o[2] = 0;
    }
  }
  return out;
}

dc6write::Picture choiceDialogBackground(bool heading) {
  Canvas c = dialogBase(373, 373, 501);
  if (heading) {
    // The install dialog's heading plaque and a divider above the progress bar; the report,
    // which shares the sprite, has text lines in both places.
    recess(c, {88, 12, 285, 37}, 0.6f, rgb8(150, 110, 50));
    divider(c, 30, 343, 238, rgb8(150, 110, 50));
  }
  return toBuiltin(c);
}

dc6write::Picture questionDialogBackground() {
  Canvas c = dialogBase(264, 176, 611);
  // Plates behind the yes and no buttons.
  recess(c, {16, 126, 113, 168}, 0.65f, rgb8(150, 110, 50));
  recess(c, {152, 126, 249, 168}, 0.65f, rgb8(150, 110, 50));
  return toBuiltin(c);
}

// Two pictures, unticked first and ticked second, with palette indices as pixels. The ramp needs
// at least five entries, since the border reads ramp[4].
std::vector<dc6write::Picture> clickBoxImages() {
  const auto& ramp = smallFontRamp();
  const std::uint32_t n = 13;
  const std::uint8_t inside = 98, insideLow = 97;  // dark stone
  std::vector<dc6write::Picture> out;
  for (int checked = 0; checked < 2; ++checked) {
    dc6write::Picture p{n, n, std::vector<std::uint8_t>(n * n, inside)};
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        std::uint8_t& px = p.pixels[y * n + x];
        bool border = x == 0 || y == 0 || x == n - 1 || y == n - 1;
        bool innerShade = x == 1 || y == 1;
        if (border)
          px = (x == 0 || y == 0) ? ramp[2] : ramp[4];
        else if (innerShade)
          px = insideLow;
      }
    if (checked) {
      // A tick of two strokes, anti-aliased with the ramp.
      for (std::uint32_t y = 2; y < n - 2; ++y)
        for (std::uint32_t x = 2; x < n - 2; ++x) {
          float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
          float d = std::min(segmentDistance(fx, fy, 3.5f, 6.8f, 5.8f, 9.4f),
                             segmentDistance(fx, fy, 5.8f, 9.4f, 10.f, 3.4f));
          float a = 1.f - smoothstep(0.55f, 1.5f, d);
          if (a > 0.15f) {
            // Coverage picks the ramp entry: with eight colours, 0.5 gives 4 and, less one, index
            // 3. The lower limit of 1 matters for faint pixels, where a product of 0 less one
            // would wrap round to a huge index.
            auto level = static_cast<std::size_t>(
                std::clamp(static_cast<int>(a * static_cast<float>(ramp.size())), 1, static_cast<int>(ramp.size())) -
                1);
            p.pixels[y * n + x] = ramp[level];
          }
        }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Sets a text in one line from the font's glyphs. Empty text gives a picture of 0 by 0.
dc6write::Picture caption(const BuiltFont& font, const std::string& text) {
  std::uint32_t width = 0, height = 0;
  std::vector<int> glyphs;
  for (char ch : text) {
    // The cast keeps bytes above 127 from becoming negative indices. A byte mapped to 0 ends the
    // text there, and the rest is dropped, not skipped over.
    int g = skin::kCharacterMap[static_cast<unsigned char>(ch)];
    if (g == 0) break;
    glyphs.push_back(g);
    width += font.glyphs[static_cast<std::size_t>(g)].width;
    height = std::max(height, font.glyphs[static_cast<std::size_t>(g)].height);
  }
  dc6write::Picture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
  std::uint32_t x = 0;
  for (int g : glyphs) {
    const dc6write::Picture& gl = font.glyphs[static_cast<std::size_t>(g)];
    // Glyphs hang from the top edge, and rows below a shorter one stay 0. Example: glyphs 7 and 9
    // wide make a picture 16 wide, and row 2 of the second begins at 2 * 16 + 7 = 39.
    for (std::uint32_t y = 0; y < gl.height; ++y)
      std::copy_n(gl.pixels.begin() + static_cast<std::ptrdiff_t>(y * gl.width), gl.width,
                  p.pixels.begin() + static_cast<std::ptrdiff_t>(y * width + x));
    x += gl.width;
  }
  return p;
}

}  // namespace pack
