// The markers an installation writes into its archive are read back as what they say; a number
// too large for the reader is no number rather than undefined behaviour.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "state/markers.h"

namespace {

// The pointer leads into the caller's string, so that string must outlive its use. Nothing marks
// the end for the reader, which is why lengthOf goes with it.
const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }
std::uint32_t lengthOf(const std::string& text) { return static_cast<std::uint32_t>(text.size()); }

TEST(Markers, WhatTheInstallationWritesReadsBack) {
  struct Case {
    int major, patch;
    bool expansion;
    std::string own, text;
    int items;
  };
  for (const Case& c :
       {Case{1, 11, true, state::markerInstallerVersion(2, 1, 0, 5), "1.11LoD FINAL 2.1.0.b5", 4},
        Case{1, 9, false, "", "1.09 FINAL ", 3}, Case{1, 0, false, "1.0.0.b0", "1.00 FINAL 1.0.0.b0", 3}}) {
    // The patch level is padded to two digits, so 9 becomes "09". The blank before the installer
    // version stays even when that is empty, as in "1.09 FINAL ". Reading gives 4 items with LoD
    // and 3 without.
    const std::string text = state::composeVersionMarker(c.major, c.patch, c.expansion, "FINAL", c.own.c_str());
    EXPECT_EQ(text, c.text);
    const state::VersionMarker m = state::parseVersionMarker(bytesOf(text), lengthOf(text));
    EXPECT_EQ(m.items, c.items) << text;
    EXPECT_EQ(m.major, c.major) << text;
    EXPECT_EQ(m.patch, c.patch) << text;
  }

  // The largest count is the highest an int can hold, since the reader stores into one.
  for (std::uint32_t count : {0u, 7u, 2147483647u}) {
    const std::string text = state::composePatchMarker(count);
    int read = -1;
    ASSERT_TRUE(state::parsePatchMarker(bytesOf(text), lengthOf(text), read)) << text;
    EXPECT_EQ(static_cast<std::uint32_t>(read), count);
  }

  // Each part becomes a two-digit line, and the loop below checks that the parts left out are not
  // reported.
  const std::vector<int> parts{1, 2, 5, 10};
  const std::string installed = state::composeInstalledMarker(parts);
  EXPECT_EQ(installed, "01\n02\n05\n10\n");
  for (int part = 1; part <= 10; ++part)
    EXPECT_EQ(state::installedMarkerLists(bytesOf(installed), lengthOf(installed), part),
              part == 1 || part == 2 || part == 5 || part == 10)
        << part;
}

TEST(Markers, NumbersTooLargeForAnIntAreNoNumbers) {
  const std::string huge = "999999999999999999999999999999";
  int count = 0;
  EXPECT_FALSE(state::parsePatchMarker(bytesOf(huge), lengthOf(huge), count));
  const std::string negative = "-" + huge;
  EXPECT_FALSE(state::parsePatchMarker(bytesOf(negative), lengthOf(negative), count));

  const std::string installed = huge + "\n4294967299\n5\n";  // 2^32 + 3 does not wrap round to part 3
  // Indexed by part number, so part 5 sets element 5. The two oversized lines are skipped without
  // ending the parse, or the 5 after them would be lost.
  std::array<std::uint8_t, 17> parts{};
  state::parseInstalledParts(bytesOf(installed), installed.size(), parts);
  std::array<std::uint8_t, 17> onlyFive{};
  onlyFive[5] = 1;
  EXPECT_EQ(parts, onlyFive);

  const std::string version = huge + ".11LoD FINAL";
  const state::VersionMarker m = state::parseVersionMarker(bytesOf(version), lengthOf(version));
  EXPECT_NE(m.items, 4);  // no game version 1.11 with the expansion read out of it
}

}  // namespace
