#include "platform/sound_sdl.h"

#include <SDL.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {
// No sound of the installer comes near this; a WAV that converts to more is not played.
constexpr std::uint64_t kMaxConvertedBytes = 64u << 20;
}  // namespace

bool SdlSoundDevice::openDevice() {
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
  if (id == 0) return false;
  device_ = id;
  frequency_ = have.freq;
  format_ = have.format;
  channels_ = have.channels;
  bufferSamples_ = have.samples;
  SDL_PauseAudioDevice(id, 0);
  return true;
}

bool SdlSoundDevice::open(std::string* error) {
  if (device_) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (openDevice()) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // Nothing to play on: the dummy driver keeps the timing of every mode without a sound card.
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (openDevice()) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  if (error) *error = SDL_GetError();
  return false;
}

void SdlSoundDevice::close() {
  if (!device_) return;
  SDL_CloseAudioDevice(device_);
  device_ = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::string SdlSoundDevice::driverName() const {
  const char* name = device_ ? SDL_GetCurrentAudioDriver() : nullptr;
  return name ? name : "";
}

bool SdlSoundDevice::playing() const { return device_ && SDL_GetQueuedAudioSize(device_) > 0; }

bool SdlSoundDevice::play(const std::uint8_t* wav, std::uint32_t length, unsigned flags) {
  if (!device_ || !wav || length == 0) return false;
  if ((flags & kSoundNoStop) && playing()) return false;

  SDL_AudioSpec wave{};
  Uint8* samples = nullptr;
  Uint32 sampleBytes = 0;
  SDL_RWops* rw = SDL_RWFromConstMem(wav, static_cast<int>(length));
  if (!rw || !SDL_LoadWAV_RW(rw, 1, &wave, &samples, &sampleBytes)) return false;

  SDL_AudioCVT cvt;
  int needed = SDL_BuildAudioCVT(&cvt, wave.format, wave.channels, wave.freq, static_cast<SDL_AudioFormat>(format_),
                                 channels_, frequency_);
  std::vector<Uint8> data;
  if (needed >= 0 && std::uint64_t{sampleBytes} * static_cast<std::uint64_t>(cvt.len_mult > 0 ? cvt.len_mult : 1) <=
                         kMaxConvertedBytes) {
    data.resize(std::size_t{sampleBytes} * static_cast<std::size_t>(cvt.len_mult > 0 ? cvt.len_mult : 1));
    if (sampleBytes) std::memcpy(data.data(), samples, sampleBytes);
    if (needed > 0) {
      cvt.buf = data.data();
      cvt.len = static_cast<int>(sampleBytes);
      if (SDL_ConvertAudio(&cvt) == 0)
        data.resize(static_cast<std::size_t>(cvt.len_cvt));
      else
        needed = -1;
    } else {
      data.resize(sampleBytes);
    }
  }
  SDL_FreeWAV(samples);
  if (needed < 0) return false;

  // Like the Windows call, a new sound stops the one that plays.
  SDL_ClearQueuedAudio(device_);
  if (!data.empty() && SDL_QueueAudio(device_, data.data(), static_cast<Uint32>(data.size())) != 0) return false;

  if ((flags & kSoundAsync) == 0) {
    const std::uint64_t bytesPerSecond =
        std::uint64_t{static_cast<unsigned>(frequency_)} * channels_ * (SDL_AUDIO_BITSIZE(format_) / 8);
    const std::uint64_t ms = bytesPerSecond ? data.size() * 1000 / bytesPerSecond : 0;
    const Uint64 deadline = SDL_GetTicks64() + ms + 1000;  // a stalled device must not hang the program
    while (SDL_GetQueuedAudioSize(device_) > 0 && SDL_GetTicks64() < deadline) SDL_Delay(5);
    // The last chunk left the queue but is still in the device's buffer.
    if (frequency_ > 0) SDL_Delay(static_cast<Uint32>(bufferSamples_) * 1000u / static_cast<Uint32>(frequency_));
  }
  return true;
}

}  // namespace platform
