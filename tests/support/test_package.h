// A small package archive for tests: every name the installer reads at start-up, with tiny
// fonts, sprites, palettes and sounds made here, so a test can leave a file out or spoil one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TestPackage {
  // Name inside the archive -> bytes. Starts with the whole start-up layout.
  std::map<std::string, std::vector<std::uint8_t>> files;
  // Name -> bytes (more than one sector of 4096) stored with their second sector spoiled: the
  // archive holds the name, and reading it fails part-way.
  std::map<std::string, std::vector<std::uint8_t>> damaged;

  TestPackage();
  void remove(const std::string& name) { files.erase(name); }
  void put(const std::string& name, const std::string& text) {
    files[name] = std::vector<std::uint8_t>(text.begin(), text.end());
  }
  void put(const std::string& name, std::vector<std::uint8_t> bytes) { files[name] = std::move(bytes); }

  // The archive's bytes (stored imploded where the encoders can).
  std::vector<std::uint8_t> build() const;
  // Writes it to a file of its own.
  void write(const std::string& path) const;
};

// A font of 256 glyphs (image g: (4 + g % 5) x 10), as DC6.
std::vector<std::uint8_t> testFont(std::uint32_t height = 10);
// A "Woo!" metric table giving every glyph the advance `advance`.
std::vector<std::uint8_t> testMetrics(std::uint8_t advance = 6);
// A picture of one colour ramp as DC6.
std::vector<std::uint8_t> testPicture(std::uint32_t width, std::uint32_t height);
// A palette file: 768 bytes.
std::vector<std::uint8_t> testPaletteFile(std::uint8_t tint);
// A PE executable whose version resource reads `fileVersion` (e.g. "1, 0, 11, 1").
std::vector<std::uint8_t> versionedExe(const char* fileVersion);
// A short 8-bit mono PCM WAV file.
std::vector<std::uint8_t> testWav(std::uint32_t samples, std::uint8_t level);

}  // namespace testsupport
