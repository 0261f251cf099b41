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
void setSoundDevice(SoundDevice* device) { gDevice = device ? device : &gLog; }

bool playSound(const std::uint8_t* wav, std::uint32_t length, unsigned flags) {
  if (!wav || length == 0) return false;
  return gDevice->play(wav, length, flags);
}

}  // namespace platform
