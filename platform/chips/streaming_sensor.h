// What every streaming image-sensor model shares: the record of a frame as
// the receiver sees it, what the sensor looks at and where its renders go,
// the receiving side of its pixel link, and the frame clock.
//
// The frame clock: once started, the first frame begins one line after the
// start; each frame latches what its sensor's registers say (the model's
// LatchFrame), lasts its frame length in lines and is read out over its
// rows (height, or the frame length when that is shorter) from its start.
// Frame start and end go to the attached SensorLink; at the frame end the
// frame is rendered where the model's render asks. Halting the clock drops
// the frame in flight; a software standby (StopAfterFrame) lets the frame
// being read out end and starts no other; a frame due while the sensor has
// no power stops the clock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <board/sim.h>

#include "device_motion.h"
#include "i2c.h"
#include "world.h"

namespace chips {

class FrameSyncLine;
class Lens;

// What a frame carried, as the receiver sees it.
struct SensorFrame {
  uint32_t sequence = 0;
  uint8_t virtualChannel = 0;  // CSI-2 virtual channel the module sends on (its strapping)
  uint16_t width = 0, height = 0;
  uint32_t exposureLines = 0;
  uint8_t analogCode = 0;   // the sensor's gain code
  double analogGain = 1.0;  // what the code gives
  double digitalGain = 1.0;
  double lineTimeSeconds = 0;  // an output row's time: line length / pixel clock, half that when binned
  uint16_t frameLength = 0, lineLength = 0;
  board::Time start = 0, end = 0;  // frame start and frame end on the virtual clock
  unsigned bitDepth = 10;
  uint16_t blackLevel = 64;
  double rawMean = -1;  // mean of the rendered raw frame; -1 when none was rendered
  // What the frame sees, for a receiver that renders it at the size it writes.
  world::Scene scene;
  world::Illuminant light;
  std::function<double(double start, double seconds)> extraLux;  // as RawRequest::extraLux
  world::Bayer bayer = world::Bayer::kRGGB;
  bool noise = true;
  uint64_t seed = 0;  // one per frame
  std::vector<world::Defect> defects;  // the sensor's defective pixels
  // A sensor without colour filters (every pixel sees the mean of the three
  // channels), and one whose rows all integrate over the same window,
  // ending at the frame start (a global shutter).
  bool monochrome = false;
  bool globalShutter = false;
  // The sensor's test pattern (world::RawRequest's patternMode and
  // patternColour); 0 draws the scene.
  uint16_t patternMode = 0;
  uint16_t patternColour[4] = {0, 0, 0, 0};
  // The device moved during the frame: its image's track over the frame's
  // exposures is known only once they have passed, so it is filled in at
  // the frame's end (null before; renders begun at the start must wait).
  bool moving = false;
  std::shared_ptr<world::ImageMotion const> motion;
  // With focus pixels and a subject distance: the phase between the
  // left- and right-looking pixels of the frame's pairs, in output pixels
  // along the rows (world::FocusPixelPhaseUm at the lens's mean travel over
  // the exposure, plus the module's bias); 0 otherwise.
  bool focusPixels = false;
  double focusPhasePx = 0;
  double focusTravelUm = 0;  // the lens's mean travel the phase was seen at
  // A sensor whose pixels are its own measurements, not a picture of the
  // scene (a depth sensor's): width x height samples of bitDepth bits, row
  // after row, which a receiver writes as they stand in place of a render.
  std::shared_ptr<std::vector<uint16_t> const> samples;
};

// A sensor's focus (phase-detection) pixels: pairs, one looking through
// each half of the aperture, every `pitchX` columns and `pitchY` rows of
// the full array. Fault: `biasPx`, a pair misalignment that adds to every
// frame's phase.
struct FocusPixels {
  bool present = false;
  uint16_t pitchX = 16, pitchY = 16;
  double biasPx = 0;
};

// What a sensor model looks at, and where each frame's raw render goes
// (16-bit words, `stride` bytes a row, at width x height; 0 = the frame's
// output size). Without a destination nothing is rendered.
struct SensorRender {
  explicit SensorRender(world::Bayer order = world::Bayer::kRGGB) : bayer(order) {}
  world::Scene scene;
  world::Illuminant light;
  void* destination = nullptr;
  uint32_t stride = 0, width = 0, height = 0;
  bool noise = true;
  world::Bayer bayer;
  // Fault: defective pixels, each reading a fixed level in every frame.
  std::vector<world::Defect> defects;
  // Light of its own on the scene (an LED flash), as RawRequest::extraLux.
  std::function<double(double start, double seconds)> extraLux;
  // The module's projector: whether its dots were lit during a frame's
  // exposure window (seconds of virtual time); sets the scene's dots' `lit`
  // for each frame. Unset: the scene's own switch.
  std::function<bool(double start, double seconds)> dotsLit;
  // The module's flood illuminator, alike: sets the scene's flood `lit` for
  // each frame. Unset: the scene's own switch.
  std::function<bool(double start, double seconds)> floodLit;
  // The module's focus lens: while the scene has a subject distance, each
  // frame's blur is the lens's at its mean travel over the frame's exposure
  // (world::BlurForLens through `optics`).
  Lens* focusLens = nullptr;
  world::LensOptics optics;
  FocusPixels focusPixels;
  // The device's motion: its attitude in time (device to world; empty: the
  // device holds still) and, for a module that stabilises, its lens's shift
  // off the optical axis at the moment, in microns on the sensor along the
  // rows and down the columns (empty: none); the image moves with the lens.
  // A scene point straight ahead at the attitude of no turn lands F
  // tan(theta) off the centre on each axis plus the lens's shift, F the
  // optics' focal length, and each frame is rendered along that track over
  // its rows' exposures.
  world::AttitudePath attitude;
  std::function<void(double* xUm, double* yUm)> lensShiftUm;
  // The camera faces the user (a front camera read out as a mirror): its
  // image's columns run against the device's x axis, so a turn moves its
  // image the other way along the rows. The lens's shift is the sensor's own.
  bool mirrored = false;
};

// The image's shift on the sensor in microns (right and down) that
// attitude `a` gives a scene point straight ahead at the attitude of no
// turn, through a lens of focal length `focalUm`; false when the point is
// behind the camera. The camera looks along the device's z axis, the
// image's rows along the device's y axis and its columns along its x axis
// (the axes the stabilisation library takes).
bool AttitudeImageShiftUm(world::Attitude const& a, double focalUm, double* xUm, double* yUm);

// When frame f's rows were exposed, for a render of it (rq's exposure set):
// each row is read out after the one above, evenly from the frame start to
// the frame end, and integrated for the exposure before its readout; under
// a global shutter every row for the exposure before the frame start.
void SetRowTiming(SensorFrame const& f, world::RawRequest& rq);

// The request that renders frame f again at width x height for a block that
// is fed from it: the frame's exposure, gains, black level, bit depth, Bayer
// order or its want of colour filters, noise, seed, extra light and row
// timing (no defects).
world::RawRequest FrameRequest(SensorFrame const& f, uint32_t width, uint32_t height);

// Renders frame f as `render` asks, with the frame's exposure, gains, black
// level and bit depth, and keeps the raw mean in f.
void RenderSensorFrame(SensorRender const& render, SensorFrame& f, uint64_t seed, bool monochrome = false);

// The receiving side of a sensor's pixel link: a sensor-interface or MIPI
// receiver model implements it.
class SensorLink {
 public:
  virtual ~SensorLink() = default;
  virtual void FrameStart(SensorFrame const& frame) = 0;
  virtual void FrameEnd(SensorFrame const& frame) = 0;
};

class StreamingSensor : public RegisterChip {
 public:
  ~StreamingSensor() override;

  bool Streaming() const { return streaming_; }
  // Frames started since power-up, and every frame kept for tests when asked.
  uint32_t FramesStarted() const { return sequence_; }
  bool keepFrames = false;
  std::vector<SensorFrame> frames;
  // What the sensor looks at, and where each frame's raw render goes (16-bit
  // words, `stride` bytes a row, at width x height; 0 = the output size).
  // Without a destination nothing is rendered.
  SensorRender render;

  // Stops the frame clock (as losing power does): the frame in flight ends
  // nowhere and no frame follows.
  void Halt();
  // Stops the frame clock as a software standby does: the frame being read
  // out still ends (its data and frame end reach the link), no frame starts
  // after it.
  void StopAfterFrame();
  // A fault: the frame clock no longer runs (a failed oscillator). While it
  // is set a stream start is taken (the sensor streams) but no frame starts;
  // a start after it is cleared runs as usual.
  bool clockDead = false;

  // The sensor clock's error against nominal, in parts per million.
  double clockErrorPpm = 0;
  // The frame-sync role the registers give the sensor.
  enum class SyncRole { kNone, kMaster, kSlave };
  virtual SyncRole SyncRoleGet() const { return SyncRole::kNone; }
  FrameSyncLine* SyncLine() const { return syncLine_; }
  // Pulses that came while a slave could not take them (before its own
  // frame time had passed), and frames a slave started without a pulse.
  uint32_t pulsesMissed = 0, framesWithoutPulse = 0;

 protected:
  StreamingSensor(uint8_t address, world::Bayer order = world::Bayer::kRGGB);

  // What a frame's timing is made of: lines a frame, seconds a line and the
  // rows read out.
  struct FrameTiming {
    double lines, lineSeconds, rows;
  };
  // Starts the frame clock: the first frame begins a line of lineSeconds
  // from now.
  void StartFrames(double lineSeconds);
  // The frame as the sensor's registers give it at its start (size, lengths,
  // gains, exposure, line time, seed and the model's own fields), and its
  // timing. Called with the sequence and virtual channel filled in.
  virtual FrameTiming LatchFrame(SensorFrame& f) = 0;
  // Whether a started frame leaves on the link; one that does not is read
  // out, sent nowhere and not rendered.
  virtual bool FrameSent() { return true; }
  // A started frame as it is kept, just before it goes to the link (the
  // model's own outputs at a frame start).
  virtual void FrameBegun(SensorFrame const&) {}
  // What halting the clock also stops in the model.
  virtual void Stopped() {}

  SensorLink* link_ = nullptr;
  uint8_t virtualChannel_ = 0;
  bool streaming_ = false;
  uint32_t sequence_ = 0;

 private:
  friend class FrameSyncLine;
  void BeginFrame();
  // A pulse on the sync line reaching this sensor; its frame would start at
  // `start`.
  void SyncPulse(board::Time start);

  board::EventId startEvent_ = 0, endEvent_ = 0;
  FrameSyncLine* syncLine_ = nullptr;
  // The stabiliser lens's shift, sampled while streaming with one:
  // (time in seconds, x, y microns), the last second of it.
  void SampleLens();
  void TakeLensSample();
  std::shared_ptr<world::ImageMotion const> MotionOver(SensorFrame const& f);
  std::deque<std::array<double, 3>> lensTrack_;
  board::EventId sampleEvent_ = 0;
  // A slave whose own frame time has passed waits for a pulse until its
  // startEvent_ (the frame it starts by itself) is due.
  bool waitingForPulse_ = false;
  uint64_t generation_ = 0;
  // Bumped only by Halt: a frame end scheduled before it is dropped, one
  // scheduled before a StopAfterFrame still comes.
  uint64_t halts_ = 0;
};

}  // namespace chips
