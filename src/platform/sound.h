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
  // Plays `length` bytes of a WAV file; false when it was skipped or could not be played.
  virtual bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) = 0;
};

// The device in use; by default a log (nothing audible), which tests read.
SoundDevice& soundDevice();
void setSoundDevice(SoundDevice* device);  // null: back to the log

// Plays through the device in use. A null buffer plays nothing.
bool playSound(const std::uint8_t* wav, std::uint32_t length, unsigned flags);

// The log device: records every request.
struct SoundLogEntry {
  std::uint32_t length;
  unsigned flags;
  std::uint32_t checksum;  // of the bytes, to tell the sounds apart
};
std::vector<SoundLogEntry>& soundLog();

}  // namespace platform
