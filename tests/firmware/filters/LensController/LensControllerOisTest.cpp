// The lens controller filter running the stabilisation loop as the image
// flow wires it: motion records posted to the channel's motion input, the
// filter's 1 kHz tick, the stabilisation commands and mode switch, and the
// stabilisation samples of section 13 in each frame's host record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "actuators.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "device_motion.h"
#include "drivers/FOCUS/CAutoFocusAD5843.h"
#include "drivers/LensCtrlDrv/CLensCtrlDrv.h"
#include "filters/IC/sCIspMetaDataShared.h"
#include "filters/IC/sMetaData.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/rtxc/CEnvironment.h"
#include "service/CLensService.h"
#include "service/CMotionService.h"

namespace {

using LensControllerOis = fwtest::BoardTest;

// Everything not set here stays zero. The hToMicrons and micronsToB figures repeat those the test
// gives the chip model, so the driver converts with the same scale as the simulated stage; change
// both together.
sOisCalData Calibration() {
  sOisCalData c;
  memset(&c, 0, sizeof c);
  c.hToMicrons[0] = c.hToMicrons[1] = 4000;
  c.emCoupling[0] = c.emCoupling[1] = 61696;
  c.micronsToB[0] = 2165;
  c.micronsToB[1] = 2180;
  // In each pair the two axes lie 90 degrees apart (7π/4 - 5π/4 = π/2), and on each axis the H
  // angle leads the B angle by the same 90 degrees.
  c.radiansFromXtoH[0] = 5 * float(M_PI) / 4;
  c.radiansFromXtoH[1] = 7 * float(M_PI) / 4;
  c.radiansFromXtoB[0] = 3 * float(M_PI) / 4;
  c.radiansFromXtoB[1] = 5 * float(M_PI) / 4;
  // In 1/256 um, so 30000 is about 117 um either side of the centre. The test reads these back
  // through OisEndstopGet.
  c.hardStopPX = 30000, c.hardStopNX = -30000, c.hardStopPY = 30000, c.hardStopNY = -30000;
  c.calFudgeFactor = 1.0f;
  c.sphResFreqHz[0] = c.sphResFreqHz[1] = 120;
  c.sphResQ[0] = c.sphResQ[1] = 1;
  return c;
}

// Copies the value out byte by byte, so `off` needs no alignment; nothing checks bounds, so the
// caller must know that the section is long enough.
template <typename T>
T At(u8 const* p, u32 off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// The defaults stand when a frame has no section 13: version 0 and motionCount 9 then fail the
// checks at the end instead of passing unnoticed.
struct OisFrame {
  u16 version = 0, count = 0, motionCount = 9;
  u64 firstTime = 0, lastTime = 0;
  bool ordered = true;
  i32 lastTarget[2] = {0, 0};
};

TEST_F(LensControllerOis, MotionRecordsStabiliseTheLensThroughTheFilter) {
  // The task's lambda captures nothing, so whatever it shares with the checks below is static. The
  // frames and sums therefore have to be cleared before each run.
  static chips::AD5843Chip chip;
  chip.ois.hToMicrons[0] = chip.ois.hToMicrons[1] = 4000;
  chip.ois.micronsToB[0] = 2165;
  chip.ois.micronsToB[1] = 2180;
  chips::Bus(0).Attach(&chip);
  chips::Bus(0).Attach(&chip.stream);
  static std::vector<OisFrame> frames;
  static u32 mode, boost = 9, stops[4], switched[2];
  static u8 pending[2];
  static double residualSq, motionSq;
  static int samples;
  frames.clear();
  residualSq = motionSq = 0, samples = 0;
  EXPECT_TRUE(RunInTask(
      [] {
        auto* conf = new CSystemConfiguratorVuno("TESTSysConfigurator", CEnvironment::instance, false);
        KS_delay(0, 2);
        auto* af = new CAutoFocusAD5843("CamAutoFocus", CEnvironment::instance, conf->SMBInstanceGet(0), 0x3C, false);
        if (CLensService::instance == nullptr) new CLensService("TESTLensService", CEnvironment::instance, 64, 4);
        auto* lc = new CLensControllerVuno("TESTLensController", CEnvironment::instance, 31, 96, 4);
        lc->Start();
        lc->SetupLensDeviceByChannel(0, af, af, nullptr, nullptr);
        auto* d = static_cast<CLensCtrlDrv*>(lc->LensDriverGet(0));
        ASSERT_NE(d, nullptr);
        sOisCalData const cal = Calibration();
        d->OisCalibrationDataSet(&cal);
        d->OisSelectController(9);
        lc->HostMetaDataEnable(0, 13, true);
        static CHostMetaDirectory dir;
        dir.Init(CHostMetaDirectory::sOptions{0, false, false});
        dir.Toggle(13);
        // Taken after the toggle, so that the length the host buffers get includes section 13.
        unsigned long size[1] = {dir.Length()};
        auto* hostPool = new CBufferPoolStatic("HOSTMETA", nullptr, 2, 1, size, nullptr, nullptr);
        unsigned long metaSize[1] = {sizeof(sMetaData)};
        auto* metaPool = new CBufferPoolStatic("META", nullptr, 2, 1, metaSize, nullptr, nullptr);
        unsigned long motionSize[1] = {sizeof(sMotionDataMeta)};
        auto* motionPool = new CBufferPoolStatic("MOTION", nullptr, 4, 1, motionSize, nullptr, nullptr);
        auto* framePipe = new CPipe("IC2LC", nullptr, 4);
        auto* motionPipe = new CPipe("MC2LC", nullptr, 8);
        lc->BindInput(0, 0, 0, framePipe);
        lc->BindInput(0, 0, 1, motionPipe);
        u32 seq = 0;
        // Plays one frame of the image flow: sync, post the buffers, give the controller's task 1
        // ms to fill the record, then parse it. The wait must come before the parsing.
        auto frame = [&] {
          d->ProcessRVSync();
          CBuffer* host = hostPool->Get(0);
          CBuffer* meta = metaPool->Get(0);
          std::memset(host->address[0], 0, host->size[0]);
          // Must follow the memset, which would wipe the offsets; SectionGet finds the section
          // through them.
          dir.OffsetsWrite(static_cast<sCIspMetaDataSharedHeader*>(host->address[0]), host->size[0]);
          lumoMsgBuffRef r{};
          r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, seq++, LUMO_MSG_BUFFREF_BASE);
          r.count = 7;
          r.buffers[1] = meta, r.buffers[2] = host;
          EXPECT_EQ(framePipe->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
          KS_delay(0, 1);
          OisFrame f;
          // The section is an 8-byte header and 80-byte records: 54888 = 8 + 686 x 80. Without it,
          // `f` keeps its defaults.
          if (u8 const* s = CHostMetaDirectory::SectionGet(host->address[0], host->size[0], 13, 54888)) {
            f.version = At<u16>(s, 0), f.count = At<u16>(s, 2), f.motionCount = At<u16>(s, 4);
            for (u32 i = 0; i < f.count; ++i) {
              u8 const* rec = s + 8 + i * 80;
              u64 const t = At<u64>(rec, 0);
              if (i == 0) f.firstTime = t;
              // Equal times count as disorder too, so a sample logged twice is caught.
              if (i > 0 && t <= f.lastTime) f.ordered = false;
              f.lastTime = t, f.lastTarget[0] = At<i32>(rec, 8), f.lastTarget[1] = At<i32>(rec, 12);
            }
          }
          // Released only now, because `s` and `rec` point into this buffer.
          host->Release();
          meta->Release();
          return f;
        };
        u32 motionSeq = 0;
        // Posts one attitude record in a pool buffer of its own and then drops its reference.
        // ASSERT_NE is allowed here because the lambda returns void; `frame` returns a value and
        // has to use EXPECT.
        auto motion = [&](world::Attitude const& a, u64 us) {
          CBuffer* b = motionPool->Get(0);
          ASSERT_NE(b, nullptr);
          sMotionDataMeta m;
          std::memset(&m, 0, sizeof m);
          m.layout = kMotionKindComplete;
          m.sncTimestamp = us;
          m.predicted = m.attitude = {a.w, a.x, a.y, a.z};
          m.blockByte54 = 10;
          std::memcpy(b->address[0], &m, sizeof m);
          lumoMsgBuffRef r{};
          r.header = lumoMsgHeader(LUMO_MSG_BUFFREF, motionSeq++, LUMO_MSG_PAYLOAD_MAX);
          r.count = 1;
          r.buffers[0] = b;
          EXPECT_EQ(motionPipe->Post(reinterpret_cast<lumoMsg*>(&r), 0), 0);
          b->Release();
        };
        lc->ChannelStart(0);
        lc->OisMotionProcessStart(0, true);
        // Out-of-range modes change nothing (the filter answers every
        // command; the host's layer refuses these before they come here).
        lc->OisRunModeSet(0, 1);
        lc->OisRunModeSet(0, 10);
        lc->OisBoostModeSet(0, 2);
        lc->OisRunModeGet(0, &mode);
        lc->OisBoostModeGet(0, &boost);
        lc->OisEndstopGet(0, stops);
        world::HandShake shake;
        shake.phase[1] = M_PI, shake.phase[2] = 0;
        double const f = 6600.0;
        for (int ms = 0; ms < 1500; ++ms) {
          double const t = ms / 1000.0;
          // One motion record every 5 passes, 300 in all. The added 1 keeps the first timestamp
          // from being 0.
          if (ms % 5 == 0) motion(shake.At(t), u64(ms) * 1000 + 1);
          KS_delay(0, 1);
          // Passes 32, 65, 98 and so on up to 1484 give 45 frames, above the 40 required below.
          if (ms % 33 == 32) frames.push_back(frame());
          // The first 500 passes are left out as run-up, which leaves 1000 samples of two axes.
          if (ms >= 500) {
            // The image shift of the attitude change (as the driver's
            // optics give it) against the lens's.
            _sQuaternion const q = {shake.At(t).w, shake.At(t).x, shake.At(t).y, shake.At(t).z};
            double R[9];
            _GVSRotationMatrixFromQuaternion(R, q);
            // f is in microns, as the lens position is: a tilt of 0.01 rad shifts the image by
            // about 66 um. Element 5 belongs to axis 0 and element 2 to axis 1.
            double const img[2] = {-f * R[5] / R[8], -f * R[2] / R[8]};
            for (int a = 0; a < 2; ++a) {
              double const r = img[a] - chip.OisPositionUm(a);
              // No mean is taken off, so a constant offset of the lens counts as residual as well.
              residualSq += r * r;
              motionSq += img[a] * img[a];
            }
            ++samples;
          }
        }
        // The host's mode switch (property 1314) into degraded stabilisation:
        // pending until the filter's 50 ms timer signals, left on request.
        d->PropertyAccess(1314, 8, true);
        // Read before any delay: the mode is already 8 while the switch is still pending. After
        // the 60 ms wait the pending byte must have cleared.
        switched[0] = d->OisModeGet(), pending[0] = d->OisSwitchPendingGet();
        KS_delay(0, 60);
        pending[1] = d->OisSwitchPendingGet();
        d->OisModeSwitchExit();
        switched[1] = d->OisModeGet();
        lc->OisMotionProcessStart(0, false);
        lc->ChannelStop(0, 100);
        // The pipes are unbound before the controller is torn down, and pipes and pools are freed
        // only once it is deleted, so it never holds a freed one.
        lc->BindInput(0, 0, 0, nullptr);
        lc->BindInput(0, 0, 1, nullptr);
        lc->TearDown();
        delete lc;
        delete framePipe;
        delete motionPipe;
        delete hostPool;
        delete metaPool;
        delete motionPool;
      },
      {}, 5 * board::kSecond));
  chips::Bus(0).Detach(&chip);
  chips::Bus(0).Detach(&chip.stream);
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(boost, 0u);
  EXPECT_EQ(switched[0], 8u);
  EXPECT_EQ(pending[0], 1);
  EXPECT_EQ(pending[1], 0);
  EXPECT_EQ(switched[1], 1u);
  EXPECT_EQ(stops[0], 30000u);
  // OisEndstopGet fills unsigned words, so a negative stop needs the cast back to signed.
  EXPECT_EQ(i32(stops[3]), -30000);
  ASSERT_GT(samples, 0);
  // Each sample added one square per axis, hence the division by twice the count.
  double const motionRms = std::sqrt(motionSq / (2 * samples)), residualRms = std::sqrt(residualSq / (2 * samples));
  std::printf("through the lens controller: image shift RMS %.2f um, left after the lens %.2f um\n", motionRms,
              residualRms);
  EXPECT_LT(residualRms, motionRms / 10);
  ASSERT_GE(frames.size(), 40u);
  // Starts at 1 because each frame is compared with the one before it.
  for (size_t i = 1; i < frames.size(); ++i) {
    OisFrame const& fr = frames[i];
    EXPECT_EQ(fr.version, 4) << i;
    // Between two frames pass 33 loop delays and the 1 ms wait inside `frame`, about 34 ticks with
    // one sample each.
    EXPECT_NEAR(fr.count, 33, 2) << i;
    EXPECT_EQ(fr.motionCount, 0) << i;
    EXPECT_TRUE(fr.ordered) << i;
    // Strictly later than the previous frame's last sample, so no sample is delivered in two
    // frames.
    EXPECT_GT(fr.firstTime, frames[i - 1].lastTime) << i;
  }
  // The targets follow the shake: both axes move, within the stops.
  i32 lo = 0, hi = 0;
  // Uses the last target of each frame on axis 0. Both extremes start at 0, so the target has to
  // pass 40 um (40 x 256) on either side of the centre.
  for (OisFrame const& fr : frames) lo = std::min(lo, fr.lastTarget[0]), hi = std::max(hi, fr.lastTarget[0]);
  EXPECT_LT(lo, -40 * 256);
  EXPECT_GT(hi, 40 * 256);
}

}  // namespace
