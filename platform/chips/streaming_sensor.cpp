#include "streaming_sensor.h"

#include "frame_sync_line.h"
#include "actuators.h"

namespace chips {

void SetRowTiming(SensorFrame const& f, world::RawRequest& rq) {
  double readout = f.end > f.start ? double(f.end - f.start) * 1e-9 : f.height * f.lineTimeSeconds;
  rq.sensorRows = f.height;
  rq.lineSeconds = f.height != 0 && !f.globalShutter ? readout / f.height : 0;
  rq.frameStartSeconds = double(f.start) * 1e-9 - rq.exposureSeconds;
}

world::RawRequest FrameRequest(SensorFrame const& f, uint32_t width, uint32_t height) {
  world::RawRequest rq;
  rq.width = width;
  rq.height = height;
  rq.exposureSeconds = f.exposureLines * f.lineTimeSeconds;
  rq.analogGain = f.analogGain;
  rq.digitalGain = f.digitalGain;
  rq.blackLevel = f.blackLevel;
  rq.bitDepth = f.bitDepth;
  rq.bayer = f.bayer;
  rq.monochrome = f.monochrome;
  rq.noise = f.noise;
  rq.seed = f.seed;
  rq.extraLux = f.extraLux;
  rq.patternMode = f.patternMode;
  for (unsigned i = 0; i < 4; ++i) rq.patternColour[i] = f.patternColour[i];
  SetRowTiming(f, rq);
  return rq;
}

void RenderSensorFrame(SensorRender const& render, SensorFrame& f, uint64_t seed, bool monochrome) {
  if (render.destination == nullptr) return;
  world::RawRequest rq;
  rq.width = render.width != 0 ? render.width : f.width;
  rq.height = render.height != 0 ? render.height : f.height;
  rq.exposureSeconds = f.exposureLines * f.lineTimeSeconds;
  rq.analogGain = f.analogGain;
  rq.digitalGain = f.digitalGain;
  rq.blackLevel = f.blackLevel;
  rq.bitDepth = f.bitDepth;
  rq.bayer = render.bayer;
  rq.monochrome = monochrome || f.monochrome;
  rq.noise = render.noise;
  rq.defects = render.defects.data();
  rq.defectCount = unsigned(render.defects.size());
  rq.seed = seed;
  rq.extraLux = render.extraLux;
  rq.patternMode = f.patternMode;
  for (unsigned i = 0; i < 4; ++i) rq.patternColour[i] = f.patternColour[i];
  SetRowTiming(f, rq);
  uint32_t stride = render.stride != 0 ? render.stride : rq.width * 2;
  if (render.focusLens != nullptr && f.scene.subjectDistance > 0) {
    world::Scene seen = render.scene;
    seen.blur = f.scene.blur;  // the lens as the frame latched it
    f.rawMean = world::RenderRaw(seen, render.light, rq, render.destination, stride);
    return;
  }
  f.rawMean = world::RenderRaw(render.scene, render.light, rq, render.destination, stride);
}

StreamingSensor::StreamingSensor(uint8_t address, world::Bayer order) : RegisterChip(address, 2), render(order) {}

StreamingSensor::~StreamingSensor() {
  Halt();
  if (syncLine_ != nullptr) syncLine_->Detach(this);
}

void StreamingSensor::Halt() {
  streaming_ = false;
  waitingForPulse_ = false;
  Stopped();
  ++generation_;
  if (startEvent_) board::Cancel(startEvent_);
  if (endEvent_) board::Cancel(endEvent_);
  startEvent_ = endEvent_ = 0;
}

void StreamingSensor::StartFrames(double lineSeconds) {
  streaming_ = true;
  uint64_t gen = ++generation_;
  startEvent_ = board::ScheduleIn(board::Time(lineSeconds * 1e9) + 1, [this, gen] {
    if (gen == generation_) BeginFrame();
  });
}

void StreamingSensor::BeginFrame() {
  startEvent_ = 0;
  waitingForPulse_ = false;
  if (!Powered()) {  // power lost: no more frames
    streaming_ = false;
    return;
  }
  SensorFrame f;
  f.sequence = sequence_++;
  f.virtualChannel = virtualChannel_;
  FrameTiming const t = LatchFrame(f);
  f.start = board::Now();
  f.scene = render.scene;
  if (render.focusLens != nullptr && f.scene.subjectDistance > 0) {
    // The first row's exposure ends at the frame start; later rows' fall
    // within the frame, after the lens was last commanded for it.
    board::Time const exposure = board::Time(f.exposureLines * f.lineTimeSeconds * 1e9);
    board::Time const from = f.start > exposure ? f.start - exposure : 0;
    f.scene.blur = world::BlurForLens(render.focusLens->MeanPosition(from, f.start), f.scene.subjectDistance,
                                      render.optics);
  }
  f.light = render.light;
  f.extraLux = render.extraLux;
  f.bayer = render.bayer;
  f.noise = render.noise;
  f.defects = render.defects;
  double const readLines = t.rows < t.lines ? t.rows : t.lines;
  // The sensor's own clock sets its line time.
  double const lineSeconds = clockErrorPpm != 0 ? t.lineSeconds / (1 + clockErrorPpm * 1e-6) : t.lineSeconds;
  board::Time const period = board::Time(t.lines * lineSeconds * 1e9 + 0.5);
  f.end = f.start + board::Time(readLines * lineSeconds * 1e9 + 0.5);
  if (render.dotsLit || render.floodLit) {
    // The exposure window: before the frame start under a global shutter,
    // else from the first row's start to the last row's end.
    double const e = f.exposureLines * f.lineTimeSeconds, s0 = double(f.start) * 1e-9;
    double const span = f.globalShutter ? e : e + double(f.end - f.start) * 1e-9;
    if (render.dotsLit) f.scene.dots.lit = render.dotsLit(s0 - e, span);
    if (render.floodLit) f.scene.flood.lit = render.floodLit(s0 - e, span);
  }
  SyncRole const role = syncLine_ != nullptr ? SyncRoleGet() : SyncRole::kNone;
  bool const sent = FrameSent();
  if (keepFrames) frames.push_back(f);
  FrameBegun(f);
  if (sent && link_ != nullptr) link_->FrameStart(f);
  if (role == SyncRole::kMaster) syncLine_->Drive(this);
  uint64_t gen = generation_;
  if (sent)
    endEvent_ = board::ScheduleAt(f.end, [this, gen, f]() mutable {
      endEvent_ = 0;
      if (gen != generation_) return;
      RenderSensorFrame(render, f, f.seed);
      if (keepFrames && !frames.empty() && frames.back().sequence == f.sequence) frames.back().rawMean = f.rawMean;
      if (link_ != nullptr) link_->FrameEnd(f);
    });
  if (role == SyncRole::kSlave) {
    // Ready for a pulse once its own frame time has passed; without one for
    // another frame time it starts a frame by itself.
    startEvent_ = board::ScheduleAt(f.start + period, [this, gen, period] {
      if (gen != generation_) return;
      waitingForPulse_ = true;
      startEvent_ = board::ScheduleIn(period, [this, gen] {
        if (gen != generation_) return;
        ++framesWithoutPulse;
        BeginFrame();
      });
    });
    return;
  }
  startEvent_ = board::ScheduleAt(f.start + period, [this, gen] {
    if (gen == generation_) BeginFrame();
  });
}

void StreamingSensor::SyncPulse(board::Time start) {
  if (!streaming_ || SyncRoleGet() != SyncRole::kSlave) return;
  if (!waitingForPulse_) {
    ++pulsesMissed;
    return;
  }
  waitingForPulse_ = false;
  if (startEvent_) board::Cancel(startEvent_);
  uint64_t gen = generation_;
  startEvent_ = board::ScheduleAt(start, [this, gen] {
    if (gen == generation_) BeginFrame();
  });
}

}  // namespace chips
