// The held sound player: a system call that reads the caller's memory while the sound plays
// must never read bytes that were freed. The fake system below keeps the pointer it was given
// and, like the real one, reads it whenever it is called again or stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/sound.h"

namespace {

struct FakeSystem {
  const std::uint8_t* playing = nullptr;  // what the system reads while it plays
  std::vector<std::uint8_t> expected;     // the bytes it must find there
  int stops = 0;
  bool refuseNext = false;
  int badReads = 0;

  // The playing sound is read once more: its bytes must still be the ones handed over.
  void readPlaying() {
    if (playing && std::vector<std::uint8_t>(playing, playing + expected.size()) != expected) ++badReads;
  }
} gSystem;

bool fakeStart(const std::uint8_t* wav, std::uint32_t length, unsigned flags) {
  gSystem.readPlaying();
  if ((flags & platform::kSoundNoStop) && gSystem.refuseNext) return false;  // another one plays on
  if (flags & platform::kSoundAsync) {
    gSystem.playing = wav;
    gSystem.expected.assign(wav, wav + length);
  } else {
    gSystem.playing = nullptr;  // played to the end inside the call
  }
  return true;
}

void fakeStop() {
  gSystem.readPlaying();
  gSystem.playing = nullptr;
  ++gSystem.stops;
}

std::vector<std::uint8_t> sound(std::uint8_t seed) {
  std::vector<std::uint8_t> b(256);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Plays a sound from a buffer that is overwritten and freed as soon as play returns, as the
// installer does when it replaces its start sound.
bool playAndFree(platform::HeldSoundPlayer& player, std::uint8_t seed, unsigned flags) {
  auto* bytes = new std::vector<std::uint8_t>(sound(seed));
  bool played = player.play(bytes->data(), static_cast<std::uint32_t>(bytes->size()), flags);
  std::fill(bytes->begin(), bytes->end(), 0xDD);
  delete bytes;
  return played;
}

class HeldSound : public ::testing::Test {
 protected:
  void SetUp() override { gSystem = FakeSystem{}; }
};

TEST_F(HeldSound, CallersBytesMayGoWhileTheSoundPlays) {
  struct Case {
    const char* what;
    std::vector<unsigned> sounds;  // flags of each play, one after the other
    bool refuseNoStop;
    std::size_t heldAfter;
  };
  const unsigned async = platform::kSoundAsync, hover = platform::kSoundAsync | platform::kSoundNoStop;
  const Case cases[] = {
      {"one sound", {async}, false, 1},
      {"start sound replaced by another", {async, async}, false, 2},
      {"three sounds: the oldest is let go", {async, async, async}, false, 2},
      {"hover skipped while the start sound plays", {async, hover}, true, 1},
      {"a sound played to its end lets the copies go", {async, async, platform::kSoundSync}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gSystem = FakeSystem{};
    platform::HeldSoundPlayer player(fakeStart, fakeStop);
    std::uint8_t seed = 1;
    for (unsigned flags : c.sounds) {
      gSystem.refuseNext = c.refuseNoStop;
      playAndFree(player, seed++, flags);
      gSystem.readPlaying();
    }
    EXPECT_EQ(gSystem.badReads, 0);
    EXPECT_EQ(player.held(), c.heldAfter);
  }
}

TEST_F(HeldSound, ASkippedSoundLeavesThePlayingOneAlone) {
  platform::HeldSoundPlayer player(fakeStart, fakeStop);
  ASSERT_TRUE(playAndFree(player, 1, platform::kSoundAsync));
  const std::vector<std::uint8_t> first = gSystem.expected;
  gSystem.refuseNext = true;
  EXPECT_FALSE(playAndFree(player, 2, platform::kSoundAsync | platform::kSoundNoStop));
  EXPECT_EQ(gSystem.expected, first);
  gSystem.readPlaying();
  EXPECT_EQ(gSystem.badReads, 0);
}

TEST_F(HeldSound, ExitStopsPlaybackBeforeTheBytesGo) {
  {
    platform::HeldSoundPlayer player(fakeStart, fakeStop);
    playAndFree(player, 1, platform::kSoundAsync);
  }  // the program ends: the player goes with the host's session
  EXPECT_EQ(gSystem.stops, 1);
  EXPECT_EQ(gSystem.badReads, 0);
  EXPECT_EQ(gSystem.playing, nullptr);

  platform::HeldSoundPlayer idle(fakeStart, fakeStop);
  idle.stop();
  EXPECT_EQ(gSystem.stops, 1) << "nothing held, nothing to stop";
}

TEST_F(HeldSound, NothingToPlay) {
  platform::HeldSoundPlayer player(fakeStart, fakeStop);
  EXPECT_FALSE(player.play(nullptr, 10, platform::kSoundAsync));
  std::uint8_t one = 0;
  EXPECT_FALSE(player.play(&one, 0, platform::kSoundAsync));
  EXPECT_EQ(player.held(), 0u);
}

}  // namespace
