// Frame sequences the firmware holds itself: configuration images in
// read-only tables, assembled into frames and fed through the frame
// machinery as the host's would be, then the sensor's frame sync set.
#include <string.h>

#include "bases/CImageSensor.h"
#include "filters/IC/CICTofBuiltinImages.h"
#include "filters/IC/CICTofFrameSeq.h"
#include "lumo/CLogger.h"

namespace {

using FC = sCIspTofFrameConfig;

void PutLe16(u8* p, u32 v) {
  p[0] = u8(v);
  p[1] = u8(v >> 8);
}
void PutLe32(u8* p, u32 v) {
  for (u32 i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

// The compliance frames' lengths (TP, TE per frame 100-103) for modes 0-23,
// by row: mode % 3 for modes 0-11, 3 + mode % 3 for modes 12-23.
struct sLengths {
  u32 tp[4], te[4];
};
constexpr sLengths kComplianceRows[6] = {
    {{25000, 25000, 25000, 25000}, {150000, 150000, 150000, 125000}},
    {{25000, 250000, 25000, 250000}, {150000, 375000, 150000, 350000}},
    {{25000, 1250000, 25000, 1250000}, {150000, 1375000, 150000, 1350000}},
    {{25000, 25000, 25000, 25000}, {2525000, 2525000, 2400000, 2525000}},
    {{250000, 250000, 250000, 250000}, {2750000, 2750000, 2625000, 2750000}},
    {{2500000, 1750000, 2500000, 1750000}, {3000000, 2000000, 2750000, 2000000}},
};

// Modes 24-39: the counts of 47-tick pulses that last the same whole
// milliseconds as the 48-tick rows (a = 25,000, 250,000, 2,500,000 or
// 175,000 pulses of 48 ticks; b = a + 250,000).
sLengths ComplianceCounts47(u32 mode) {
  static constexpr u32 kA[4] = {25000, 250000, 2500000, 175000};
  u32 const a = mode >= 36 ? kA[3] : kA[mode % 3];
  u32 const b = a + 250000;
  double const d = 47.0 / 1200000.0;  // ms of one 47-tick pulse
  u32 const tp = u32((a / 25000) / d);
  u32 const te = u32((b / 25000) / d);
  u32 const te102 = u32(((b - 125000) / 25000) / d);
  return {{tp, tp, tp, tp}, {te, te, te102, te}};
}

}  // namespace

void CICTofFrameSeq::ComplianceImage(u8* out) { TofBuiltinImageBuild(kTofImageCompliance, 0, out); }

void CICTofFrameSeq::ComplianceRestore() {
  memset(&compliance, 0, sizeof compliance);
  ComplianceImage(compliance.config.b);
}

u32 CICTofFrameSeq::StartComplianceMode(u32 mode, bool flag) {
  u8 const bank = u8(mode < 36 ? (mode / 3) % 4 : mode < kComplianceModes ? mode - 36 : kEmptyBank);
  ComplianceRestore();
  compliance.params = {bank, {bank, 0, 0, 0, 0}};
  compliance.flag = flag ? 1 : 0;
  if (mode < kComplianceModes) {
    bool const p47 = mode >= 24;
    sLengths const l = p47 ? ComplianceCounts47(mode) : kComplianceRows[mode % 3 + (mode >= 12 ? 3 : 0)];
    u8* c = compliance.config.b;
    for (u32 i = 0; i < 4; ++i) {
      PutLe32(c + FC::kTP, l.tp[i]);
      PutLe32(c + FC::kTE, l.te[i]);
      if (p47) {
        c[FC::kGlobal + 2] = 47;
        PutLe16(c + FC::kGlobal + 130, 0xAA);
      } else if (mode >= 12 && mode % 3 == 2) {
        PutLe16(c + FC::kGlobal + 130, i % 2 == 0 ? 0x8D : 0);
      }
      AddFrame(&compliance.params, &compliance.config, 100 + i, false);
    }
    compliance.sequences.count = 1;
    compliance.sequences.tbc = 4;
    compliance.sequences.seq[0] = {100, 103, 1};
  }
  CreateSequence(&compliance.sequences);
  complianceMode = mode;
  if (view != nullptr) view->FrameSyncModeSet(4);
  return 0;
}
