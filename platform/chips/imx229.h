// Model of the IMX229 image sensor behind its I2C address (0x10).
//
// Register map as far as its driver uses it: the chip id at 0x0000 (02 29),
// mode select 0x0100 (1 streams), software reset 0x0103, the two banks of the
// frame-timed registers (coarse integration 0x015A, analogue gain code
// 0x0157, digital gain 0x0158, frame length 0x0160, bank 1 at + 0x100; 0x0150
// selects the bank), line length 0x0162, window 0x0164..0x016F, the PLL and
// timing registers the mode lists write, and the temperature register 0x0140.
//
// While streaming the sensor frames on the board's virtual clock: a frame
// lasts frame length x line length / pixel clock, its readout ends
// (height x line length / pixel clock) after its start. Frame-timed
// registers latch at each frame start: the frame length and gain latched
// there govern that frame; the coarse integration latched there governs the
// frame after it (one frame of exposure delay, as the driver's
// ExposureUpdateDelayGet says). Binned readout (0x0174 set) reads two output
// rows a line period, and its coarse integration counts output rows. Frame start and end go to the attached
// SensorLink (the sensor-interface or receiver model) with the frame's
// parameters.
//
// Strobe output (`strobe`, the line a flash chip follows): enabled by 0x0320
// bit 0, the generator raises the line at the first frame start after it was
// enabled, for 0x0334 (16 bits) units of 0x0322 input-clock periods (12 MHz;
// 0 counts lines of the frame's line length), and lowers it at once when
// 0x0320 is cleared; it fires again only after it was cleared and set.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <board/sim.h>

#include "i2c.h"
#include "strobe_line.h"
#include "world.h"

namespace chips {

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
};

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

class Imx229 : public RegisterChip {
 public:
  static constexpr uint8_t kAddress = 0x10;
  static constexpr double kPixelClock = 280800000.0;

  Imx229();
  ~Imx229() override;

  void Connect(SensorLink* link, uint8_t virtualChannel = 0) {
    link_ = link;
    virtualChannel_ = virtualChannel;
  }
  bool Streaming() const { return streaming_; }
  // Frames started since power-up, and every frame kept for tests when asked.
  uint32_t FramesStarted() const { return sequence_; }
  // The module's one-time-programmable memory, read through page register
  // 0x3202 and the 64-byte window at 0x3204 once 0x3200 enables it.
  std::vector<uint8_t> otp = std::vector<uint8_t>(768, 0);
  bool keepFrames = false;
  // What the sensor looks at, and where each frame's raw render goes (16-bit
  // words, `stride` bytes a row, at width x height; 0 = the output size).
  // Without a destination nothing is rendered.
  SensorRender render;
  std::vector<SensorFrame> frames;
  // A sensor variant with longer pipelines: frames of delay added to the
  // exposure (beyond its one frame) and to the gains (beyond none).
  unsigned extraExposureDelay = 0, extraGainDelay = 0;
  // The strobe pin.
  StrobeLine strobe;
  static constexpr double kInputClock = 12000000.0;

  // The register values a frame would take now (bank in use).
  uint16_t FrameLengthRegister() const;
  uint16_t LineLengthRegister() const;
  uint16_t CoarseRegister() const;
  uint16_t OutputWidth() const { return Word(0x016C); }
  uint16_t OutputHeight() const { return Word(0x016E); }

  // Stops the frame clock (as losing power does).
  void Halt();
  // Power lost (its rail, its shutdown line): the frame in flight ends
  // nowhere, no frame follows, every register is back at reset.
  void PowerLoss() override;

 private:
  uint16_t Word(uint16_t reg) const { return uint16_t(Value(reg) << 8 | Value(uint16_t(reg + 1))); }
  uint16_t Bank() const { return (Value(0x0150) & 1) ? 0x100 : 0; }
  void OnWrite(uint16_t reg, uint8_t value);
  void StartStream();
  void BeginFrame();
  void DefineAll();
  void RenderFrame(SensorFrame& f);
  board::Time StrobeWidth() const;

  SensorLink* link_ = nullptr;
  uint8_t virtualChannel_ = 0;
  bool streaming_ = false;
  uint32_t sequence_ = 0;
  uint32_t pendingExposure_ = 0;  // latched at the last frame start, used from the next
  uint32_t activeExposure_ = 0;
  std::vector<uint32_t> exposureLine_;                  // latched exposures waiting out the extra delay
  std::vector<std::pair<uint8_t, uint16_t>> gainLine_;  // latched (analogue code, digital word)
  board::EventId startEvent_ = 0, endEvent_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace chips
