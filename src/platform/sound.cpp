/*
 * Sends each sound to one replaceable device, and keeps the bytes of asynchronous sounds alive
 * while the system may still read them. playSound passes non-empty buffers to the device in use, a
 * log until setSoundDevice installs another. HeldSoundPlayer does not go through that device: it
 * calls its own start function.
 */
#include "platform/sound.h"

namespace platform {

namespace {
class LogDevice : public SoundDevice {
 public:
  bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) override {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) sum = sum * 31 + wav[i];
    soundLog().push_back({length, flags, sum});
    return true;
  }
};

LogDevice gLog;
SoundDevice* gDevice = &gLog;
}  // namespace

std::vector<SoundLogEntry>& soundLog() {
  static std::vector<SoundLogEntry> log;
  return log;
}

SoundDevice& soundDevice() { return *gDevice; }
// Only the pointer is kept, so the device must outlive its use here.
void setSoundDevice(SoundDevice* device) { gDevice = device ? device : &gLog; }

bool playSound(const std::uint8_t* wav, std::uint32_t length, unsigned flags) {
  if (!wav || length == 0) return false;
  return gDevice->play(wav, length, flags);
}

bool HeldSoundPlayer::play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) {
  if (!wav || length == 0) return false;
  if (!(flags & kSoundAsync)) {
    // Played to its end from the caller's bytes; it stopped whatever played before.
    if (!start_(wav, length, flags)) return false;
    current_.clear();
    previous_.clear();
    return true;
  }
  std::vector<std::uint8_t> copy(wav, wav + length);
  // Starting comes before the members change, so a refused sound leaves the held copies alone.
  // Moving a vector keeps its buffer, so the address given to the system stays valid.
  if (!start_(copy.data(), length, flags)) return false;
  previous_ = std::move(current_);
  current_ = std::move(copy);
  return true;
}

void HeldSoundPlayer::stop() {
  if (current_.empty() && previous_.empty()) return;
  if (stop_) stop_();
  current_.clear();
  previous_.clear();
}

}  // namespace platform
