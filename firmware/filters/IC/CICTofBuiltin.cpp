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
using GC = sCIspTofGlobalConfig;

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

namespace {
// The id of a built-in sequence's first record; false for an unknown number.
bool BuiltinFirstId(u32 number, u8 toggle, u32* first) {
  switch (number) {
    case 101:
    case 102: *first = toggle == 0 ? 10000 : 20000; return true;
    case 201:
    case 301: *first = 0; return true;
    case 202:
    case 302: *first = 0x2C00; return true;
    case 203:
    case 303: *first = 0xC400; return true;
    case 204:
    case 304: *first = 0xD000; return true;
    default: return false;
  }
}
}  // namespace

void CICTofFrameSeq::BuiltinWorkFill(u32 number) {
  static constexpr u32 kRasterImages[3] = {kTofImageRasterA, kTofImageRasterB, kTofImageWindow};
  u32 const variant = number % 100;
  for (u32 b = 0; b < kBanks; ++b) {
    u8* w = work[b].b;
    if (number < 200) {
      TofBuiltinImageBuild(kTofImageBank, b, w);
    } else if (number < 300) {
      TofBuiltinImageBuild(variant == 4 ? u32(kTofImageBankTables) : kRasterImages[variant - 1], 0, w);
    } else {
      // The bank's current configuration with the raster's spots, tables,
      // modulation and repetitions.
      memcpy(w, (preloadMask & 1u << b) != 0 ? preload[b].host.b : lastLoaded[b].config.b, FC::kBytes);
      w[2] = w[3] = 0;
      if (variant != 4) {
        u8* img = scratch.b;
        TofBuiltinImageBuild(kRasterImages[variant - 1], 0, img);
        memcpy(w + FC::kSpx, img + FC::kSpx, 2 * FC::kSpots);
        memcpy(w + 1610, img + 1610, 8);
        memcpy(w + FC::kGlobal, img + FC::kGlobal, GC::kSecondBlock);
        w[u32(FC::kGlobal) + GC::kRepetitions] = img[u32(FC::kGlobal) + GC::kRepetitions];
        memcpy(w + u32(FC::kGlobal) + GC::kGroup, img + u32(FC::kGlobal) + GC::kGroup, GC::kTail - GC::kGroup);
        memcpy(w + FC::kTables, img + FC::kTables, 4 * FC::kTableBytes);
      }
    }
    if (number == 204) {
      // The sensor's choice of pulse train; both last about the same time.
      int const answer = view != nullptr ? view->SpecialFn(11, 0, 0, 0) : 0;
      w[FC::kTwoBytes] = 64;
      w[FC::kTwoBytes + 1] = 74;
      bool const known = answer == 1 || answer == 2;
      w[1620] = answer == 1 ? 0x21 : answer == 2 ? 0x13 : 0xD1;
      w[FC::kGlobal + 2] = known ? 52 : 44;
      PutLe32(w + FC::kTE, known ? 761843 : 900360);
      PutLe32(w + FC::kTP, known ? 738757 : 873077);
    }
  }
}

u32 CICTofFrameSeq::ConfigureBuiltinSequence(u32 number, u32 intensity, u32 firstByte, u32 secondByte,
                                              u32 selector) {
  u32 first = 0;
  if (!BuiltinFirstId(number, idBaseToggle, &first)) {
    LUMO_ERROR(dbg, "TofConfigureBuiltinSequence: no built-in sequence %u\n", number);
    return 1;
  }
  u32 const variant = number % 100;
  bool const raster = number >= 200 && variant <= 3;
  BuiltinWorkFill(number);
  for (u32 b = 0; b < kBanks; ++b) {
    u8* w = work[b].b;
    if (raster) {
      if (intensity != ~0u) PutLe16(w + u32(FC::kGlobal) + GC::kIntensity, intensity);
      if (firstByte != ~0u) w[1622] = u8(firstByte);
      if (secondByte != ~0u) w[1623] = u8(secondByte);
    } else if (variant == 4) {
      // One lit table per bank.
      memset(w + FC::kTables, 0, 4 * FC::kTableBytes);
      for (u32 i = 0; i < FC::kTableEntries; ++i) PutLe16(w + FC::kTables + FC::kTableBytes * b + 2 * i, 0x0FFF);
      w[440] = w[441] = b % 2 == 0 ? 1 : 2;
    }
  }
  // The sequences in use go first: their records would leave the pools too
  // small for the largest built-in sequence.
  Reset(false);
  u32 id = first;
  auto params = [](u32 b) { return sCIspTofBankCommandParams{u8(b), {u8(b), 0, 0, 0, 0}}; };
  if (!raster) {
    for (u32 b = 0; b < kBanks; ++b) {
      sCIspTofBankCommandParams const p = params(b);
      AddFrame(&p, &work[b], id++, false);
    }
  } else {
    u32 const s = selector > 3 ? kBanks : selector;
    u32 const from = s == kBanks ? 0 : s, to = s == kBanks ? kBanks : s + 1;
    for (u32 b = from; b < to; ++b) {
      sCIspTofBankCommandParams const p = params(b);
      PreloadFrame(&p, &work[b], false);
    }
    auto step = [&](int dx, int dy, u8 const* two, u32 mask) {
      sCIspTofBankXyShiftParams const shift = {i8(dx), i8(dy)};
      for (u32 b = from; b < to; ++b) {
        sCIspTofBankCommandParams const p = params(b);
        auto const* g = reinterpret_cast<GC const*>(work[b].b + FC::kGlobal);
        AddOffsetFrame(&p, &shift, two != nullptr ? two : work[b].b + FC::kTwoBytes, g, id++, mask);
      }
    };
    if (variant == 1) {
      // Five rows of eight steps of 2 in x, back to the start at the end.
      for (u32 row = 1; row <= 5; ++row) {
        for (u32 i = 0; i < 8; ++i) step(2, 0, nullptr, 1);
        step(-16, row < 5 ? 2 : -8, nullptr, 1);
      }
    } else if (variant == 2) {
      for (u32 row = 1; row <= 10; ++row) {
        for (u32 i = 0; i < 17; ++i) step(1, 0, nullptr, 1);
        step(-17, row < 10 ? 1 : -9, nullptr, 1);
      }
    } else {
      // The window bytes slide: step i carries i and i + 70.
      for (u32 i = 0; i < 70; ++i) {
        u8 const two[2] = {u8(i), u8(i + 70)};
        step(0, 0, two, 3);
      }
    }
  }
  sCIspTofFrameSequences record = {};
  record.count = 1;
  record.tbc = 4;
  record.seq[0] = {u16(first), u16(id - 1), 1};
  CreateSequence(&record);
  if (view != nullptr) view->FrameSyncModeSet(number == 102 ? 3 : 4);
  idBaseToggle ^= 1;
  return 0;
}
