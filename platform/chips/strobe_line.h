// A sensor's strobe output and the light of the LED flash that follows it.
//
// `StrobeLine` is the wire from a sensor's strobe pin to the strobe input of
// the flash chips that follow it. The sensor model drives it from its own
// strobe generator in a few calls: at every frame start `FrameStart(armed,
// width)` (an armed generator raises the line once per arming, at the first
// frame start after it was armed, for `width`), `Disarm()` when the
// generator's enable is cleared (the line drops at once and the next arming
// fires again) and `Halt()` when the sensor stops or loses power.
//
// `FlashLight` turns a flash chip's LED current into light on the scene, for
// a sensor render's `extraLux`: the mean illuminance over an exposure window
// is `luxPerMilliamp` times the mean current of both LEDs over it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <board/sim.h>

namespace chips {

class FlashChip;

class StrobeLine {
 public:
  StrobeLine() = default;
  StrobeLine(StrobeLine const&) = delete;
  StrobeLine& operator=(StrobeLine const&) = delete;
  ~StrobeLine();

  // A chip whose strobe input follows this line (it takes the line's level
  // at once).
  void Follow(FlashChip* chip);
  void Unfollow(FlashChip* chip);
  bool High() const { return high_; }

  // The sensor's strobe generator.
  void FrameStart(bool armed, board::Time width);
  void Disarm();
  void Halt();

  struct Pulse {
    board::Time start, end;  // end 0 while high
  };
  std::vector<Pulse> pulses;

 private:
  void Set(bool high);
  std::vector<FlashChip*> chips_;
  bool high_ = false;
  bool fired_ = false;  // the arming in force has fired
  board::EventId fall_ = 0;
};

// The flash's light on the scene: the mean lux over [start, start + seconds]
// of virtual time (the lux at `start` when seconds is 0).
double FlashLux(FlashChip const& chip, double luxPerMilliamp, double start, double seconds);
// The same as a render's extraLux; the chip must outlive the function.
std::function<double(double, double)> FlashLight(FlashChip const* chip, double luxPerMilliamp);

}  // namespace chips
