/*
 * Brings links of the LPDP receiver up and down by writing its registers directly. LinkTraining
 * takes a channel's connectivity record, powers the block if no link is counted yet, then routes
 * the lanes, front end and back-end port and starts them; switching power off counts the links
 * down and cuts the block at the last one. Equaliser settings are only stored when set and reach
 * the lanes during training, so they have to be set before it. One kernel lock covers training and
 * power switching, which share the link count; the side-band functions use the same records
 * without it.
 */
#include "drivers/LPDP/CLPDPVuno.h"

#include <rtxcapi.h>

#include "drivers/isp/CSideBandDrv.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "lumo/CLogger.h"
#include "lumo/lumoRegs.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {
u32 Rd(u64 a) { return lumoRegRead32(a); }
void Wr(u64 a, u32 v) { lumoRegWrite32(a, v); }
// Changes the masked bits only. Bits of v outside the mask are dropped, so an oversized value
// cannot spill into a neighbouring field.
void Field(u64 a, u32 mask, u32 v) { Wr(a, (Rd(a) & ~mask) | (v & mask)); }
void Or(u64 a, u32 v) { Wr(a, Rd(a) | v); }
void And(u64 a, u32 v) { Wr(a, Rd(a) & v); }
// Binary to Gray code, where neighbouring values differ in one bit: 14 becomes 14 ^ 7 = 9.
u32 Gray(u32 x) { return x ^ (x >> 1); }
// Record entries that name no lane are filtered here. The compare is unsigned, so an all-ones
// marker fails it too.
bool Named(u32 lane) { return lane < CLPDPVuno::kLanes; }

constexpr u64 kFrontEndBase[5] = {0x212400000ull, 0x212440000ull, 0x212480000ull, 0x2124C0000ull, 0x212500000ull};
constexpr u64 kBackEndBase[4] = {0x212420000ull, 0x212424000ull, 0x212428000ull, 0x21242C000ull};
// Positions in a connectivity record read as an array of u32 words; they must follow the record's
// layout. The lanes and logical lanes are runs starting at these words, and the side-band output
// has one word per type: 9 for type 0, 10 for type 1.
constexpr u32 kRecordFrontEnd = 6, kRecordBackEnd = 7, kRecordSideBand = 8, kRecordSideBandOut = 9, kRecordLanes = 11,
              kRecordLogical = 17, kRecordReference = 25;
}  // namespace

// ---- trim ----

int CLPDP::ReceiverTuningSet(u32 const* values, u32 count) {
  if (values == nullptr) {
    LUMO_ERR("%s: %s: Invalid NULL tuning param", Name(), "ReceiverTuningSet");
    return 1;
  }
  if (count == 0) {
    LUMO_WRN("%s: %s: Not enough tuning values for each PHY RX, expect %lu got %u", Name(), "ReceiverTuningSet", 1ul,
             count);
    return 1;
  }
  // Extra values only cause a warning, as the first one alone is used. An empty list or a first
  // value outside 1 to 15 returns 1 and leaves the earlier trim in force.
  if (count > 1)
    LUMO_WRN("%s: %s: Number of tuning values exceed supported max %lu", Name(), "ReceiverTuningSet", 1ul);
  if (values[0] >= 1 && values[0] <= 15) {
    trim = values[0];
    return 0;
  }
  LUMO_ERR("%s: %s: Illegal LPDP iTrim value: 0x%x", Name(), "ReceiverTuningSet", values[0]);
  return 1;
}

// ---- construction ----

CLPDPVuno::CLPDPVuno(char const* name, CObject* parent, void* registers, u32)
    : CLPDP(name, parent, registers),
      lock(CResourcePool::instance != nullptr ? CResourcePool::instance->ObjectAcquire() : 0),
      callback(nullptr),
      user(nullptr),
      externalFilter(false),
      width(4032),
      height(3024),
      eq{1, 9, 14, 0, 0, 7, 3, false},
      trainingCount(0) {
  for (u32 i = 0; i < 5; ++i) fe[i] = CLPDPFE(kFrontEndBase[i]);
  for (u32 i = 0; i < 4; ++i) be[i] = CLPDPBE(kBackEndBase[i]);
  for (u32 ch = 0; ch < kSideBands; ++ch) {
    sideBandIn[ch] = new CSideBandInDrvVuno("SideBandIn", this, ch);
    sideBandOut[ch] = new CSideBandOutDrvVuno("SideBandOut", this, ch);
  }
  // Has to follow the loops above, because it also resets the side-band drivers they create.
  Reset();
}

CLPDPVuno::~CLPDPVuno() {
  if (lock != 0 && CResourcePool::instance != nullptr) CResourcePool::instance->Return(lock);
  for (u32 ch = 0; ch < kSideBands; ++ch) {
    delete sideBandIn[ch];
    delete sideBandOut[ch];
  }
}

int CLPDPVuno::Reset() {
  callback = nullptr;
  user = nullptr;
  externalFilter = false;
  trim = 8;
  width = 4032;
  height = 3024;
  eq = sEqualisation{1, 9, 14, 0, 0, 7, 3, false};
  // With no link counted, the next LinkTraining runs the full power-up, and a power-off before it
  // does nothing.
  trainingCount = 0;
  for (u32 l = 0; l < kLanes; ++l) coeffA[l] = coeffB[l] = coeffC[l] = coeffD[l] = coeffE[l] = 0;
  for (u32 ch = 0; ch < kSideBands; ++ch) {
    if (sideBandIn[ch] != nullptr) sideBandIn[ch]->Reset();
    if (sideBandOut[ch] != nullptr) sideBandOut[ch]->Reset();
  }
  // Each selector is three bits in a nibble of its own. BEProcSelect starts at bit 4, so 0x77705
  // gives port 0 the value 0 and ports 1 to 3 the value 7. The lane words start at bit 0: 0x777770
  // gives lane 0 the value 0 and lanes 1 to 5 the value 7.
  Wr(kBackEndSelect, 0x77705);
  Wr(kLaneSelect, 0x777770);
  Wr(kLaneSelect2, 0x777700);
  for (u32 l = 0; l < kLanes; ++l) {
    DPRX_PHY_ErrorCounterEnable(l);
    DPRX_PHY_ErrorCounterReset(l);
  }
  return 0;
}

sConnectivity const* CLPDPVuno::Record(u32 channel) { return CSystemConfigurator::ConnectivitiesGet((i32)channel); }

// Blocks the calling task, so the functions that wait need task context. The number is passed on
// as kernel ticks unchanged, which makes it milliseconds only with a one-millisecond tick.
void CLPDPVuno::Wait(u32 milliseconds) { KS_delay(0, (TICKS)milliseconds); }

// ---- plain register operations ----

void CLPDPVuno::sendWR(u32 count, sLPDPLaneConfig const* list) {
  if (list == nullptr) return;
  for (u32 i = 0; i < count; ++i) Wr(kBase + list[i].offset, list[i].value);
}

void CLPDPVuno::BEProcSelect(u32 port, u32 f) {
  // Port 1 with front end 3 clears 0x700 and sets 0x300; a port out of range is ignored.
  if (port < kBackEnds) Field(kBackEndSelect, 7u << (4 * port + 4), (f & 7u) << (4 * port + 4));
}

void CLPDPVuno::PhyLaneProcSelect(u32 lane, u32 f) {
  if (Named(lane)) Field(kLaneSelect, 7u << (4 * lane), (f & 7u) << (4 * lane));
}

void CLPDPVuno::PhyLanePreset(u32 lane) {
  if (Named(lane)) Wr(LaneEnable(lane), 0x20800000u);
}

void CLPDPVuno::FEProcReset(u32 f) {
  if (f >= kFrontEnds) return;
  // The 3 followed by 0 is a pulse, so both writes are needed in this order. Offset 0x408 also
  // returns to 0, the register FEProcStart sets to 0x40, so a start must come after the last
  // reset.
  Wr(FrontB(f) + 0x18, 3);
  Wr(FrontB(f) + 0x18, 0);
  Wr(FrontB(f) + 0x11C, 0xFF);
  Wr(FrontA(f) + 0x408, 0);
  Wr(FrontA(f) + 0x428, 1);
  Wr(FrontA(f) + 0x9C0, 1);
}

void CLPDPVuno::FEProcBEConnect(u32 f, u32 port) {
  if (f >= kFrontEnds || port >= kBackEnds) return;
  // The port is written as a single bit, 4 for port 2, and replaces an earlier connection instead
  // of adding to it.
  Wr(FrontB(f) + 0x180, 1u << port);
  Wr(FrontB(f) + 0x184, 1);
  Wr(FrontB(f) + 0x188, 2);
  Wr(FrontB(f) + 0x18C, 3);
  Wr(FrontB(f) + 0x190, 4);
}

void CLPDPVuno::FEProcStart(u32 f) {
  if (f >= kFrontEnds) return;
  Wr(FrontA(f) + 0x408, 0x40);
  for (u32 o = 0x42C; o <= 0x438; o += 4) Wr(FrontA(f) + o, 2);
}

void CLPDPVuno::BEProgramming(u32 port) {
  if (port >= kBackEnds) return;
  u64 a = 0x212520080ull + 0x4000ull * port;
  static constexpr u32 kWords[4] = {0, 0x7F, 0xFF, 3};
  for (u32 i = 0; i < 4; ++i) Wr(a + 4ull * i, kWords[i]);
}

void CLPDPVuno::MainLinkProgramming(u32 port) {
  if (port >= kBackEnds) return;
  u64 a = 0x212520034ull + 0x4000ull * port;
  Wr(a, 15);
  // Sizes are split into a high and a low byte: 4032 is 0xFC0 and goes out as 0x0F and 0xC0, 3024
  // is 0xBD0 and goes out as 0x0B and 0xD0.
  Wr(a + 4 * 39, width >> 8);
  Wr(a + 4 * 40, width & 0xFF);
  Wr(a + 4 * 41, height >> 8);
  Wr(a + 4 * 42, height & 0xFF);
  Wr(a + 4 * 43, 0x82);
  Wr(a + 4 * 44, 0x80);
}

void CLPDPVuno::AlpmConfig(u32 f, bool) {
  if (f < kFrontEnds) Wr(FrontA(f) + 0x458, 1);
}

void CLPDPVuno::DPRX_PHY_ErrorCounterEnable(u32 lane) {
  if (Named(lane)) Wr(LaneBlock(lane) + 0x8B4, 3);
}

void CLPDPVuno::DPRX_PHY_ErrorCounterReset(u32 lane) {
  if (!Named(lane)) return;
  Wr(LaneBlock(lane) + 0x8B4, 2);
  Wr(LaneBlock(lane) + 0x8B4, 3);
}

u32 CLPDPVuno::DPRX_PHY_ErrorCounterRead(u32 lane) {
  if (!Named(lane)) return 0;
  // Bit 2 is pulsed before the read while the two low enable bits stay set. The result is 16 bits
  // wide, so it never exceeds 65535.
  Wr(LaneBlock(lane) + 0x8B4, 7);
  Wr(LaneBlock(lane) + 0x8B4, 3);
  return Rd(LaneBlock(lane) + 0x8B8) & 0xFFFFu;
}

void CLPDPVuno::InterruptEnable(u32 sources) {
  u64 a = kBase + 4 * 4;
  // Zero stands for all sources, not for none: it sets every bit, and in InterruptDisable it
  // clears every bit. Any other mask only adds to, or removes from, what is already enabled.
  Wr(a, sources == 0 ? 0xFFFFFFFFu : Rd(a) | sources);
}

void CLPDPVuno::InterruptDisable(u32 sources) {
  u64 a = kBase + 4 * 4;
  Wr(a, sources == 0 ? 0u : Rd(a) & ~sources);
}

void CLPDPVuno::EqualizationWorkaround() {
  for (u32 l = 0; l < kLanes; ++l) Or(LaneBlock(l) + 0x860, 1u << 10);
}

void CLPDPVuno::GetAdaptiveEqualizationCoefficients(u32* a, u32* b, u32* c, u32* d, u32* e) {
  // Reads no register: these are the values ReadAdaptationEqualizationCoefficients last saved, or
  // zeros after a Reset. A null pointer skips that output; any other must have room for kLanes
  // words.
  for (u32 l = 0; l < kLanes; ++l) {
    if (a) a[l] = coeffA[l];
    if (b) b[l] = coeffB[l];
    if (c) c[l] = coeffC[l];
    if (d) d[l] = coeffD[l];
    if (e) e[l] = coeffE[l];
  }
}

void CLPDPVuno::PHYAdaptiveEqualization(u32 mode, u32 a, u32 b, u32 p, u32 q, u32, u32 subMode, u32 laneValue) {
  // Besides storing the settings, this sets the adaptive flag, which makes a later power-off save
  // the coefficients first.
  eq = sEqualisation{mode, a, b, p, q, subMode, laneValue, true};
}

u32 CLPDPVuno::ErrorCheck(u32 channel) {
  sConnectivity const* k = Record(channel);
  // A channel without a record gives 0, the same answer as a link without errors.
  if (k == nullptr) return 0;
  u32 sum = 0;
  for (u32 i = 0; i < kLanes; ++i) {
    u32 lane = Words(k)[kRecordLanes + i];
    if (Named(lane)) sum += DPRX_PHY_ErrorCounterRead(lane);
  }
  return sum;
}

// ---- equaliser ----

void CLPDPVuno::FixedEq(u32 lane) {
  // Two four-bit fields, at bits 4 and 9. With a = 9 and b = 14 the first gives 0x90 and the
  // second Gray(14) = 9, shifted to 0x1200, so 0x1290 is written.
  Field(LaneBlock(lane) + 0xC20, 0x1EF0u, (eq.a & 15u) << 4 | (Gray(eq.b) & 15u) << 9);
}

void CLPDPVuno::lpdprx_lane_eq_common_settings(u32 lane) {
  // Offsets below count from 0xA0C. The word at 0xA3C (x + 0x30) is left out on purpose of this
  // shared part: each caller writes its own value there afterwards.
  u64 x = LaneBlock(lane) + 0xA0C;
  And(x, ~0x4000u);
  Or(x + 0x34, 0x100);
  Or(x + 0x04, 0x3F);
  Field(x + 0x48, 0xFFF, 0x3E8);
  And(x + 0x58, ~0x10u);
  Field(x + 0x54, 0xFFF, 0x7FF);
  Field(x + 0x5C, 0x3FFF, 0xCD);
  Or(x + 0x14, 0x7FE0);
  Or(x + 0x50, 0x2000);
  Or(x + 0x34, 0x1C);
  Field(x + 0x44, 0xFFF, 0x190);
  Or(x + 0x6C, 0xFFFF);
  Or(x + 0x210, 0xFC);
}

void CLPDPVuno::lpdprx_lane_eq_vm1_cva_dfe(u32 lane) {
  FixedEq(lane);
  Or(LaneBlock(lane) + 0x80C, 3);
  lpdprx_lane_eq_common_settings(lane);
  Wr(LaneBlock(lane) + 0xA3C, 0x11);
}

void CLPDPVuno::lpdprx_lane_eq_vm2_pca_dfe(u32 lane) {
  FixedEq(lane);
  // The only variant that takes these two bits from the stored settings. Field can also clear
  // them, where the Or in the vm1 and vm7 variants can only set them.
  Field(LaneBlock(lane) + 0x80C, 3, eq.vm2Lane);
  lpdprx_lane_eq_common_settings(lane);
  Wr(LaneBlock(lane) + 0xA3C, 0x14);
}

void CLPDPVuno::lpdprx_lane_eq_vm7_cha_dfe(u32 lane) {
  FixedEq(lane);
  Or(LaneBlock(lane) + 0x80C, 3);
  lpdprx_lane_eq_common_settings(lane);
  Wr(LaneBlock(lane) + 0xA3C, 0x13);
}

void CLPDPVuno::lpdprx_lane_eq_vm5_pca_dfe_cva(u32 lane) {
  FixedEq(lane);
  Field(LaneBlock(lane) + 0x80C, 3, 2);
  lpdprx_lane_eq_common_settings(lane);
  Wr(LaneBlock(lane) + 0xA3C, 0x54);
}

void CLPDPVuno::DPRX_PHY_Tunables() {
  // Covers all lanes, not just those of the link being trained, so training a second link rewrites
  // the equaliser of lanes already running with the settings stored now.
  for (u32 l = 0; l < kLanes; ++l) {
    u64 p = LaneBlock(l);
    switch (eq.mode) {
      case 0:
        FixedEq(l);
        Field(p + 0xC24, 0x3EF8u, (Gray(eq.p) & 31u) << 3 | (Gray(eq.q) & 31u) << 9);
        Or(p + 0xC1C, 0xFC);
        break;
      case 1:
        FixedEq(l);
        Or(p + 0x80C, 3);
        lpdprx_lane_eq_common_settings(l);
        Wr(p + 0xA3C, 2);
        break;
      case 2:
        switch (eq.subMode) {
          case 1: lpdprx_lane_eq_vm1_cva_dfe(l); break;
          case 2: lpdprx_lane_eq_vm2_pca_dfe(l); break;
          case 7: lpdprx_lane_eq_vm7_cha_dfe(l); break;
          case 5: lpdprx_lane_eq_vm5_pca_dfe_cva(l); break;
          // An unknown sub-mode is only logged; the lane keeps the values it had.
          default: LUMO_ERR("Invalid LPDP equilization mode  %d\n", 2); break;
        }
        break;
      default:
        // An unknown mode gets the steps of mode 1 with a fixed word instead of the stored one:
        // 0x12C0 is what FixedEq would write for a = 12 and b = 14.
        Field(p + 0xC20, 0x1EF0u, 0x12C0u);
        Or(p + 0x80C, 3);
        lpdprx_lane_eq_common_settings(l);
        Wr(p + 0xA3C, 2);
        LUMO_ERR("Invalid LPDP equilization mode  %d\n", (int)eq.mode);
        break;
    }
  }
}

void CLPDPVuno::ReadAdaptationEqualizationCoefficients() {
  // Bit 0 is set on every lane before the wait, so one 40 ms delay serves them all.
  for (u32 l = 0; l < kLanes; ++l) Wr(LaneBlock(l) + 0xA70, 1);
  Wait(40);
  Wr(LaneBlock(0) + 0xA70, 0);
  for (u32 l = 0; l < kLanes; ++l) {
    u32 control = Rd(LaneBlock(l) + 0xA70), status = Rd(LaneBlock(l) + 0xA74);
    coeffA[l] = (control >> 8) & 15u;
    coeffB[l] = (control >> 12) & 15u;
    // Three fields share the status word: 0x1A85 gives 5 from the low six bits, 10 from the next
    // five and 3 from the four above.
    coeffC[l] = status & 0x3Fu;
    coeffD[l] = (status >> 6) & 0x1Fu;
    coeffE[l] = (status >> 11) & 15u;
    if (l + 1 < kLanes) Wr(LaneBlock(l + 1) + 0xA70, control & ~1u);
  }
}

// ---- lanes, link power and training ----

void CLPDPVuno::PhyLanesConfig(u32 const* lanes, u32 f) {
  if (lanes == nullptr) return;
  // Selectors of all named lanes are merged into one value and written once, before any of these
  // lanes is enabled.
  u32 sel = Rd(kLaneSelect2);
  for (u32 i = 0; i < kLanes; ++i)
    if (Named(lanes[i])) sel = (sel & ~(7u << (4 * lanes[i]))) | (f & 7u) << (4 * lanes[i]);
  Wr(kLaneSelect2, sel);
  for (u32 i = 0; i < kLanes; ++i)
    if (Named(lanes[i])) Wr(LaneEnable(lanes[i]), 0x20C00000u);
  Wait(10);
  for (u32 i = 0; i < kLanes; ++i) {
    u32 l = lanes[i];
    if (!Named(l)) continue;
    u64 p = LaneBlock(l);
    Wr(p + 0xA3C, 0);
    Wr(p + 0xA44, 0);
    Wr(p + 0xC20, 0x1884);
    // Replaces 0x20C00000 with 0x20800000, which drops bit 22.
    PhyLanePreset(l);
    Field(p + 0x87C, 0xFC00u, 4u << 10);
    Field(p + 0x880, 0xFF00u, 0x53u << 8);
    // The register is read once and then written three times from v: low two bits cleared, low
    // byte 0x0F, low half 0x320. The upper half keeps what was read.
    u32 v = Rd(p + 0x8A4) & ~3u;
    Wr(p + 0x8A4, v);
    v = (v & ~0xFFu) | 0x0F;
    Wr(p + 0x8A4, v);
    v = (v & ~0xFFFFu) | 0x320;
    Wr(p + 0x8A4, v);
  }
  static constexpr sLPDPLaneConfig kLaneWords[11] = {{0x870, 0x3CC0}, {0x86C, 0x3960}, {0x8C8, 3},
                                                     {0x87C, 0x7C50}, {0x880, 0x7B37}, {0x89C, 0x11C},
                                                     {0x8A0, 99},     {0x8A4, 0x106},  {0xC68, 0x17B8},
                                                     {0xA28, 100},    {0xC1C, 0x9FD}};
  // These are whole-word writes, so offsets 0x87C, 0x880 and 0x8A4 end up with the table's values
  // rather than those set in the loop above.
  for (u32 i = 0; i < kLanes; ++i) {
    if (!Named(lanes[i])) continue;
    for (auto const& w : kLaneWords) Wr(LaneBlock(lanes[i]) + w.offset, w.value);
  }
  DPRX_PHY_Tunables();
  // Bit 0 goes on only after the lane's words and equaliser are in place; it is the bit
  // PowerLocked clears to take the lane down.
  for (u32 i = 0; i < kLanes; ++i)
    if (Named(lanes[i])) Wr(LaneEnable(lanes[i]), (Rd(LaneEnable(lanes[i])) | 1u) & ~(1u << 22));
  for (u32 i = 0; i < kLanes; ++i) {
    if (!Named(lanes[i])) continue;
    Wr(LaneSecond(lanes[i]), 0x02F002F0u);
    Wr(LaneBlock(lanes[i]) + 0x8B4, 3);
  }
}

void CLPDPVuno::ConnectDPRXConfig(u32 const* lanes, u32 f, u32 const* logical) {
  if (lanes == nullptr || logical == nullptr || f >= kFrontEnds) return;
  // Starts with the bits of all four logical lanes set and clears one for each connected lane:
  // logical lanes 0 and 1 leave 12. The loop ends at the first kNone entry, so lanes have to be
  // listed without gaps.
  u32 mask = 15;
  for (u32 i = 0; i < kLanes && lanes[i] != kNone; ++i) {
    CLogger::Print("%s: feproc_id: 0x%x, phyLane: 0x%x\n", "ConnectDPRXConfig", f, lanes[i]);
    // Four logical lanes exist: a fifth or sixth PHY lane has none to clear.
    if (i < 4 && logical[i] < 4) mask &= ~(1u << logical[i]);
  }
  Wr(FrontB(f) + 0x24, mask);
  Wr(FrontB(3) + 0x14, f == 3 && logical[2] == 0 && logical[3] == 0 ? 32u : 0u);
  FEProcReset(f);
}

namespace {
// Holds the lock for the enclosing scope, so every return path releases it. A zero handle, from a
// missing pool, means no locking.
struct sHold {
  RESOURCE r;
  explicit sHold(RESOURCE res) : r(res) {
    if (r) KS_lockw(r);
  }
  ~sHold() {
    if (r) KS_unlock(r);
  }
};
}  // namespace

void CLPDPVuno::PowerOnOff(bool on, u32 channel) {
  sHold hold(lock);
  PowerLocked(on, channel);
}

// The caller must already hold the lock. It is separate from PowerOnOff so that LinkTraining can
// power the block inside its own locked section.
void CLPDPVuno::PowerLocked(bool on, u32 channel) {
  sConnectivity const* k = Record(channel);
  u32 const* q = k != nullptr ? Words(k) : nullptr;
  if (on) {
    Wr(kPowerControl, 0x200000);
    Wait(1);
    for (u32 l = 0; l < kLanes; ++l) Wr(LaneEnable(l), 0x20C00000u);
    Wr(kPowerControl, (Rd(kPowerControl) & ~0x100u) | 1u);
    Wait(2);
    // A missing bit 21 is logged and the sequence carries on regardless.
    if (!(Rd(kPowerControl) & (1u << 21))) LUMO_ERR("%s: powerCtrl not triggered on time", Name());
    Or(kPowerControl, 0x100);
    Wait(1);
    if (q == nullptr || !Named(q[kRecordLanes])) return;
    u32 count = 0;
    while (count < kLanes && Named(q[kRecordLanes + count])) ++count;
    u32 f = q[kRecordFrontEnd];
    // The lane count runs up to the first unnamed entry, so two lanes write 0x82. More than five
    // lanes, or a front end above 3, leave the register untouched.
    if (count <= 5 && f <= 3) Wr(FrontA(f) + 0x404, 0x80 + count);
    return;
  }
  // Only LinkTraining raises the count, so switching off a block that was powered but never
  // trained ends here.
  if (trainingCount == 0) return;
  // Must come before the lanes lose bit 0 below, while the link is still up.
  if (eq.adaptive) ReadAdaptationEqualizationCoefficients();
  --trainingCount;
  if (q != nullptr)
    for (u32 i = 0; i < kLanes; ++i)
      if (Named(q[kRecordLanes + i])) And(LaneEnable(q[kRecordLanes + i]), ~1u);
  if (trainingCount == 0) {
    // Undoes the power-up in reverse: bit 8 drops with the first write, bit 0 with the second.
    Wr(kPowerControl, 0x200001);
    Wr(kPowerControl, 0x200000);
  }
}

int CLPDPVuno::LinkTraining(u32 channel) {
  sConnectivity const* k = Record(channel);
  if (k == nullptr) return 1;
  u32 const* q = Words(k);
  u32 f = q[kRecordFrontEnd], b = q[kRecordBackEnd], ref = q[kRecordReference];
  // Register blocks exist for front ends 0-7 and back-end ports 0-3 only.
  if (f >= kFrontEnds || b >= kBackEnds || !Named(ref)) {
    LUMO_ERR("%s: link of channel %u names front end %u, port %u, lane %u\n", Name(), channel, f, b, ref);
    return 1;
  }
  sHold hold(lock);
  // Done for the first link only; repeating it would send every lane and the block's power control
  // through power-up again under links already running.
  if (trainingCount == 0) {
    PowerLocked(true, channel);
    Wr(0x212544044ull, 0x03FF0000u);
    Wr(0x212544048ull, 0);
    Wait(30);
    Wr(0x212548404ull, 0x80);
    for (u32 l = 0; l < kLanes; ++l) Wr(LaneBlock(l) + 0xC00, 0xCD);
    // Precedes ConnectDPRXConfig, which later writes the real lane mask to this same register of
    // the chosen front end.
    for (u32 i = 0; i < 4; ++i) Wr(FrontB(i) + 0x24, 0x3F);
  }
  // Counts trainings, not channels: one channel trained twice needs two power-offs before the
  // block goes down.
  ++trainingCount;
  BEProcSelect(b, f);
  PhyLaneProcSelect(ref, f);
  PhyLanesConfig(q + kRecordLanes, f);
  ConnectDPRXConfig(q + kRecordLanes, f, q + kRecordLogical);
  // The first link set this word to 0xCD on all lanes; the reference lane alone differs, with bit
  // 0 clear.
  Wr(LaneBlock(ref) + 0xC00, 0xCC);
  FEProcReset(f);
  BEProgramming(b);
  FEProcBEConnect(f, b);
  Wr(0x2124109C0ull + 0x40000ull * f, 1);
  FEProcStart(f);
  MainLinkProgramming(b);
  AlpmConfig(f, true);
  // Packs the four logical lane numbers into two bits each, lowest first: 0, 1, 2, 3 become 0xE4.
  Wr(FrontB(f) + 0x68,
     (q[17] & 3u) | (q[18] & 3u) << 2 | (q[19] & 3u) << 4 | (q[20] & 3u) << 6);
  return 0;
}

// ---- side band ----

int CLPDPVuno::SidebandDMAConfig(u32 channel, u32, u32 type, u32 size, u64 address) {
  sConnectivity const* k = Record(channel);
  if (k == nullptr || type > 1) return -1;
  u32 out = Words(k)[kRecordSideBandOut + type];
  CSideBandOutDrvVuno* o = SideBandOut(out);
  if (o == nullptr) return -1;
  // Address and sizes are set before either enable, so the output does not start on old ones. The
  // return value is the output's number, or -1 on failure.
  o->OutputDMAConfig(address, size);
  o->StreamSize(size);
  o->OutputDMAEnable(true);
  o->Enable(true);
  return (int)out;
}

void CLPDPVuno::SidebandDataGo(u32 channel) {
  sConnectivity const* k = Record(channel);
  if (k == nullptr) return;
  if (CSideBandInDrvVuno* in = SideBandIn(Words(k)[kRecordSideBand])) in->Go();
}

void CLPDPVuno::SidebandDataConfigure(u32 channel, u32, u32 type, u32 streamId, bool on) {
  sConnectivity const* k = Record(channel);
  if (k == nullptr || type > 1) return;
  CSideBandInDrvVuno* in = SideBandIn(Words(k)[kRecordSideBand]);
  if (in == nullptr) return;
  // The same record word selects the output in SidebandDMAConfig, so both calls must use the same
  // type for the data to reach the configured output.
  auto destination = (eSBDataDestination)Words(k)[kRecordSideBandOut + type];
  in->Destination(destination);
  in->StreamIDSelect(true, type, streamId & 0xFFu, destination);
  in->Enable(on);
}
