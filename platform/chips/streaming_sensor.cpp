/*
 * Runs the frame clock of a simulated image sensor as a chain of scheduled events. BeginFrame
 * latches registers and scene into a SensorFrame, announces it to the link, then schedules both
 * the frame's end and the next start; the end event works out image motion, renders and reports
 * the end. Two counters decide which pending events still count: generation_ guards frame starts,
 * halts_ guards frame ends. For a slave, SyncPulse replaces the pending start with one at the
 * pulse's time.
 */
#include "streaming_sensor.h"

#include <algorithm>
#include <cmath>

#include "frame_sync_line.h"
#include "actuators.h"

namespace chips {

namespace {
// How often the stabiliser lens's shift is sampled, and how far back it is kept.
constexpr board::Time kLensSampleEvery = 250 * board::kMicrosecond;
// One second at 250 us is about 4000 samples. MotionOver holds the oldest sample for earlier
// times, so exposures reaching further back lose lens detail.
constexpr double kLensTrackSeconds = 1.0;
// The image track's step.
constexpr double kTrackStep = 250e-6;
}  // namespace

// Both outputs are zeroed before the check, so a caller that ignores a false result, as MotionOver
// does, gets no shift. A 1 degree turn about the device's x axis gives dy/dz = tan(1 degree), so a
// 4000 um focal length moves the image 69.8 um along the rows.
bool AttitudeImageShiftUm(world::Attitude const& a, double focalUm, double* xUm, double* yUm) {
  *xUm = *yUm = 0;
  // The world's straight ahead (0, 0, 1) in the device's axes: the third row
  // of the attitude's rotation matrix. The image's rows run along the
  // device's y axis and its columns along its x axis.
  double const dx = 2 * (a.x * a.z - a.w * a.y), dy = 2 * (a.y * a.z + a.w * a.x);
  double const dz = 1 - 2 * (a.x * a.x + a.y * a.y);
  // Written as a negated comparison so that a NaN dz is refused too.
  if (!(dz > 1e-6) || !std::isfinite(dx + dy + focalUm)) return false;
  *xUm = focalUm * dy / dz;
  *yUm = focalUm * dx / dz;
  return true;
}

// Reads rq.exposureSeconds, so the caller must set that first. The readout comes from the frame's
// actual start and end, which include the clock error, with the nominal line time as fallback. A
// 20 ms readout of 1000 rows gives 20 us a row.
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
  // A plain pointer into the frame's shared track: something must keep that track alive while the
  // request is used.
  rq.motion = f.motion.get();
  return rq;
}

// Exposure, gains, levels and test pattern are those latched in f; size, Bayer order, noise and
// defects are read from render at the time of the call. Without a destination f.rawMean keeps its
// earlier value.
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
  rq.motion = f.motion.get();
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

// The derived model is already destroyed here, so Halt's call to Stopped reaches this class's
// empty version.
StreamingSensor::~StreamingSensor() {
  Halt();
  if (syncLine_ != nullptr) syncLine_->Detach(this);
}

void StreamingSensor::Halt() {
  streaming_ = false;
  waitingForPulse_ = false;
  Stopped();
  // Bumping both counters makes pending starts and the pending end stale, so a frame in flight
  // never reports FrameEnd.
  ++generation_;
  ++halts_;
  if (startEvent_) board::Cancel(startEvent_);
  if (endEvent_) board::Cancel(endEvent_);
  if (sampleEvent_) board::Cancel(sampleEvent_);
  startEvent_ = endEvent_ = sampleEvent_ = 0;
  lensTrack_.clear();
}

// Leaves endEvent_, halts_ and lensTrack_ alone: the frame still being read out needs its end
// event, and MotionOver needs the lens samples then.
void StreamingSensor::StopAfterFrame() {
  if (!streaming_) return;
  streaming_ = false;
  waitingForPulse_ = false;
  Stopped();
  ++generation_;
  if (startEvent_) board::Cancel(startEvent_);
  if (sampleEvent_) board::Cancel(sampleEvent_);
  startEvent_ = sampleEvent_ = 0;
}

void StreamingSensor::SampleLens() {
  sampleEvent_ = 0;
  if (!streaming_ || !render.lensShiftUm) return;
  TakeLensSample();
  sampleEvent_ = board::ScheduleIn(kLensSampleEvery, [this] { SampleLens(); });
}

void StreamingSensor::TakeLensSample() {
  double const now = double(board::Now()) * 1e-9;
  double x = 0, y = 0;
  render.lensShiftUm(&x, &y);
  // A frame end can fall on a sampling instant. Replacing the equal-time sample keeps times
  // distinct, so MotionOver's interpolation does not divide by zero.
  if (!lensTrack_.empty() && lensTrack_.back()[0] == now) lensTrack_.pop_back();
  lensTrack_.push_back({now, std::isfinite(x) ? x : 0.0, std::isfinite(y) ? y : 0.0});
  while (lensTrack_.size() > 2 && lensTrack_.front()[0] < now - kLensTrackSeconds) lensTrack_.pop_front();
}

// The image's track over frame f's exposures: the attitude's shift and the
// lens's (linear between its samples, held before the first).
std::shared_ptr<world::ImageMotion const> StreamingSensor::MotionOver(SensorFrame const& f) {
  if (!render.attitude || f.width == 0 || f.height == 0 || !(render.optics.sensorWidthMm > 0)) return nullptr;
  if (render.lensShiftUm) TakeLensSample();  // where the lens is at the frame's end
  double const exposure = f.exposureLines * f.lineTimeSeconds;
  double const from = double(f.start) * 1e-9 - exposure, to = double(f.end) * 1e-9;
  double const widthUm = render.optics.sensorWidthMm * 1000, heightUm = widthUm * f.height / f.width;
  double const focalUm = render.optics.focalMm * 1000;
  auto m = std::make_shared<world::ImageMotion>();
  m->start = from, m->step = kTrackStep;
  // The extra point puts the last one at or past the end: a 30.1 ms span needs ceil(120.4) + 1 =
  // 122 points.
  size_t const n = size_t(std::max(0.0, std::ceil((to - from) / kTrackStep))) + 1;
  m->du.resize(n), m->dv.resize(n);
  size_t k = 0;  // the lens sample at or before t
  for (size_t i = 0; i < n; ++i) {
    double const t = from + double(i) * kTrackStep;
    double x, y;
    AttitudeImageShiftUm(render.attitude(t), focalUm, &x, &y);
    // Flipped before the lens shift is added, since that shift is already in sensor axes.
    if (render.mirrored) x = -x;
    if (!lensTrack_.empty()) {
      while (k + 1 < lensTrack_.size() && lensTrack_[k + 1][0] <= t) ++k;
      auto const& a = lensTrack_[k];
      double lx = a[1], ly = a[2];
      // Times before the first sample or after the last hold that sample. Between 2 um at 0 and 4
      // um at 250 us, t = 100 us gives s = 0.4 and 2.8 um.
      if (k + 1 < lensTrack_.size() && t > a[0]) {
        auto const& b = lensTrack_[k + 1];
        double const s = (t - a[0]) / (b[0] - a[0]);
        lx += (b[1] - a[1]) * s, ly += (b[2] - a[2]) * s;
      }
      x += lx, y += ly;
    }
    m->du[i] = x / widthUm;
    m->dv[i] = y / heightUm;
  }
  return m;
}

void StreamingSensor::StartFrames(double lineSeconds) {
  streaming_ = true;
  // A start still pending from an earlier call now carries an old generation and does nothing when
  // it fires.
  uint64_t gen = ++generation_;
  if (clockDead) return;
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
    double const travel = render.focusLens->MeanPosition(from, f.start);
    f.scene.blur = world::BlurForLens(travel, f.scene.subjectDistance, render.optics);
    if (render.focusPixels.present && f.width != 0 && render.optics.sensorWidthMm > 0) {
      // The pitch is that of an output pixel, so a binned frame of half the width reports half the
      // optical phase, before the bias.
      double const pitchUm = render.optics.sensorWidthMm * 1e3 / f.width;
      f.focusPixels = true;
      f.focusTravelUm = travel;
      f.focusPhasePx = world::FocusPixelPhaseUm(travel, f.scene.subjectDistance, render.optics) / pitchUm +
                       render.focusPixels.biasPx;
    }
  }
  f.light = render.light;
  f.extraLux = render.extraLux;
  f.bayer = render.bayer;
  f.noise = render.noise;
  f.defects = render.defects;
  f.moving = bool(render.attitude);
  if (render.lensShiftUm && sampleEvent_ == 0) SampleLens();
  double const readLines = t.rows < t.lines ? t.rows : t.lines;
  // The sensor's own clock sets its line time.
  double const lineSeconds = clockErrorPpm != 0 ? t.lineSeconds / (1 + clockErrorPpm * 1e-6) : t.lineSeconds;
  board::Time const period = board::Time(t.lines * lineSeconds * 1e9 + 0.5);
  // Rows end the frame, lines set the period: 2000 rows of 3000 lines at 10 us end after 20 ms,
  // with the next start due at 30 ms. A positive clockErrorPpm shortens both.
  f.end = f.start + board::Time(readLines * lineSeconds * 1e9 + 0.5);
  if (render.dotsLit || render.floodLit) {
    // The exposure window: before the frame start under a global shutter,
    // else from the first row's start to the last row's end.
    double const e = f.exposureLines * f.lineTimeSeconds, s0 = double(f.start) * 1e-9;
    // A 5 ms exposure with a 20 ms rolling readout is checked over 25 ms, starting 5 ms before the
    // frame start.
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
  uint64_t gen = generation_, halts = halts_;
  // Checks halts_ rather than generation_, so a StopAfterFrame lets this end through. The lambda
  // holds its own copy of f, which is why rawMean is copied back to the kept frame.
  if (sent)
    endEvent_ = board::ScheduleAt(f.end, [this, halts, f]() mutable {
      endEvent_ = 0;
      if (halts != halts_) return;
      if (f.moving) f.motion = MotionOver(f);
      RenderSensorFrame(render, f, f.seed);
      if (keepFrames && !frames.empty() && frames.back().sequence == f.sequence) frames.back().rawMean = f.rawMean;
      if (link_ != nullptr) link_->FrameEnd(f);
    });
  // With a 33 ms period, pulses before 33 ms count as missed, one between 33 and 66 ms starts the
  // frame, and at 66 ms the sensor starts by itself.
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
  // Cancels the self-started frame, which would otherwise begin as well as the pulsed one. With
  // the waiting flag cleared, a second pulse before the new frame counts as missed.
  if (startEvent_) board::Cancel(startEvent_);
  uint64_t gen = generation_;
  startEvent_ = board::ScheduleAt(start, [this, gen] {
    if (gen == generation_) BeginFrame();
  });
}

}  // namespace chips
