// The SDL host where there is no display, and the SDL sound device on SDL's dummy audio driver
// (it plays in silence at the proper pace, so every mode keeps its timing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_sdl.h"
#include "platform/sound_sdl.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A PCM WAV file: 16-bit mono at 22050 Hz, a square wave of `ms` milliseconds.
std::vector<std::uint8_t> wav(std::uint32_t ms) {
  const std::uint32_t rate = 22050;
  const std::uint32_t samples = rate * ms / 1000;
  const std::uint32_t dataBytes = samples * 2;
  std::vector<std::uint8_t> out;
  auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + dataBytes);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(dataBytes);
  for (std::uint32_t i = 0; i < samples; ++i) u16((i / 50) % 2 ? 0x2000 : 0xE000);
  return out;
}

bool idleWithin(const SdlSoundDevice& device, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (device.playing() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !device.playing();
}

TEST(SdlHost, WithoutADisplayTheHostSaysSo) {
  EnvVar display("DISPLAY", nullptr);
  EnvVar wayland("WAYLAND_DISPLAY", nullptr);
  // Left to itself SDL falls back to drawing into memory; that is no display either.
  EnvVar driver("SDL_VIDEODRIVER", nullptr);
  std::string reason;
  EXPECT_FALSE(sdlHost().displayAvailable(&reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos);
  std::string error;
  EXPECT_FALSE(sdlHost().open(&error));
}

TEST(SdlSound, ModesOnTheDummyDriver) {
  // A driver that does not exist: the device falls back to the dummy one.
  EnvVar driver("SDL_AUDIODRIVER", "no-such-driver");
  SdlSoundDevice device;
  std::string error;
  ASSERT_TRUE(device.open(&error)) << error;
  EXPECT_EQ(device.driverName(), "dummy");

  const std::vector<std::uint8_t> longSound = wav(5000);
  const std::vector<std::uint8_t> shortSound = wav(100);
  auto play = [&](const std::vector<std::uint8_t>& w, unsigned flags) {
    return device.play(w.data(), static_cast<std::uint32_t>(w.size()), flags);
  };

  // Do-not-cut: while a sound plays a hover sound is skipped; when all is quiet it plays.
  EXPECT_TRUE(play(longSound, kSoundAsync));
  EXPECT_TRUE(device.playing());
  EXPECT_FALSE(play(shortSound, kSoundAsync | kSoundNoStop));
  // A click cuts what plays: the long sound is gone long before its five seconds.
  EXPECT_TRUE(play(shortSound, kSoundAsync));
  EXPECT_TRUE(idleWithin(device, std::chrono::milliseconds(2500)));
  EXPECT_TRUE(play(shortSound, kSoundAsync | kSoundNoStop));
  EXPECT_TRUE(idleWithin(device, std::chrono::milliseconds(2500)));

  // Synchronous: returns when the sound has been played.
  const std::vector<std::uint8_t> exitSound = wav(300);
  auto start = Clock::now();
  EXPECT_TRUE(play(exitSound, kSoundSync));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_FALSE(device.playing());

  // Bytes that are not a WAV file play nothing.
  std::vector<std::uint8_t> junk(64, 0x5A);
  EXPECT_FALSE(play(junk, kSoundAsync));
  EXPECT_FALSE(device.playing());
  device.close();
  EXPECT_FALSE(play(shortSound, kSoundAsync));
}

}  // namespace
