// The installer's sounds through the SDL audio queue: a whole WAV file held in memory, converted
// to the device's format and queued. A new sound cuts the one playing, except with
// kSoundNoStop, which skips the new one while anything is still queued; kSoundSync returns when
// the sound has been played.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sound.h"

namespace platform {

class SdlSoundDevice : public SoundDevice {
 public:
  SdlSoundDevice() = default;
  ~SdlSoundDevice() override { close(); }
  SdlSoundDevice(const SdlSoundDevice&) = delete;
  SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

  // Opens the default output; without one (no sound card, no sound server) SDL's dummy driver,
  // which plays in silence at the proper pace. False only when neither can be had.
  bool open(std::string* error = nullptr);
  void close();
  bool isOpen() const { return device_ != 0; }
  // The SDL audio driver in use ("pulseaudio", "alsa", "dummy", ...).
  std::string driverName() const;

  bool play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) override;
  // Whether a sound is still queued.
  bool playing() const;

 private:
  bool openDevice();
  std::uint32_t device_ = 0;
  int frequency_ = 0;
  std::uint16_t format_ = 0;
  std::uint8_t channels_ = 0;
  std::uint16_t bufferSamples_ = 0;
};

}  // namespace platform
