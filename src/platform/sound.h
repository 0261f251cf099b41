// Playing the installer's sounds: a whole WAV file held in memory, as PlaySoundA plays it with
// SND_MEMORY. The host decides how: the Windows multimedia library, the SDL audio queue, or a
// log that tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum SoundFlags : unsigned {
  kSoundSync = 0,       // return when the sound has ended
  kSoundAsync = 1,      // SND_ASYNC: start it and return
  kSoundNoStop = 0x10,  // SND_NOSTOP: skip this sound while another one still plays
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Plays `length` bytes of a WAV file; false when it was skipped or could not be played. The
  // caller's bytes are not read after the call returns: the caller may free them at once.
  virtual bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) = 0;
};

// The device in use; by default a log (nothing audible), which tests read.
SoundDevice& soundDevice();
void setSoundDevice(SoundDevice* device);  // null: back to the log

// Plays through the device in use. A null buffer plays nothing.
bool playSound(const std::uint8_t* wav, std::uint32_t length, unsigned flags);

// For a system call that plays a WAV file from the caller's memory and keeps reading it after it
// has returned (PlaySoundA with SND_MEMORY | SND_ASYNC): the player plays its own copy and keeps
// it until the system has surely let go of it, when a later sound has replaced it (a new sound
// stops the one playing before the call returns; one more sound later, for good measure) or when
// stop() has ended playback. A sound skipped or refused leaves the playing copy alone.
class HeldSoundPlayer {
 public:
  // `start` is the system call (true: it plays); `stop` ends playback and returns when it has.
  using Start = bool (*)(const std::uint8_t* wav, std::uint32_t length, unsigned flags);
  using Stop = void (*)();
  HeldSoundPlayer(Start startCall, Stop stopCall) : start_(startCall), stop_(stopCall) {}
  ~HeldSoundPlayer() { stop(); }
  HeldSoundPlayer(const HeldSoundPlayer&) = delete;
  HeldSoundPlayer& operator=(const HeldSoundPlayer&) = delete;

  bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags);
  void stop();
  // The copies still held (the latest first); for tests.
  std::size_t held() const { return current_.empty() ? 0 : previous_.empty() ? 1 : 2; }

 private:
  Start start_;
  Stop stop_;
  std::vector<std::uint8_t> current_;   // the sound that may be playing
  std::vector<std::uint8_t> previous_;  // the one it replaced
};

// The log device: records every request.
struct SoundLogEntry {
  std::uint32_t length;
  unsigned flags;
  std::uint32_t checksum;  // of the bytes, to tell the sounds apart
};
std::vector<SoundLogEntry>& soundLog();

}  // namespace platform
