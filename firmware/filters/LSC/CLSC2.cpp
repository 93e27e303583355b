/*
 * Runs a lens-shading filter by commands: proxies pack arguments into small byte blocks and post
 * them, and handlers read the same offsets and either store a setting or pass it to one of the two
 * objects the filter owns. CmdProcessor turns away unknown ids before the base class takes a
 * command, and CmdHandle finds the handler and the least block length by id. The handler table,
 * the size table and both ends of a command must therefore change together. Calibration and
 * modulation tables are kept as pointers, so the sender must keep them alive after the command
 * returns.
 */
#include "filters/LSC/CLSC2.h"

#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "rtxcapi.h"

namespace {

// Fields are copied bytewise because a read through a cast pointer could be misaligned and would
// break the aliasing rules.
template <class T>
T ArgGet(u8 const* a, unsigned off) {
  T v;
  memcpy(&v, a + off, sizeof v);
  return v;
}
template <class T>
void ArgSet(u8* a, unsigned off, T v) {
  memcpy(a + off, &v, sizeof v);
}
// Pointers travel as 64-bit values whatever the target's pointer width, so offsets stay fixed:
// command 26 has its three at 8, 16 and 24 and needs 32 bytes.
template <class T>
T* PtrArg(u8 const* a, unsigned off) {
  return reinterpret_cast<T*>(uintptr_t(ArgGet<u64>(a, off)));
}

}  // namespace

// The position is the command id, so an entry inserted in the middle would renumber the ones after
// it. A null entry is refused by both CmdProcessor and CmdHandle. A new id also needs its entry in
// commandSize.
CLSC::Handler const CLSC::commandTable[kCommands + 1] = {
    &CLSC::CmdNothing,                 // 0 reset
    &CLSC::CmdUpdateSuspend,           // 1
    &CLSC::CmdUpdateResume,            // 2
    &CLSC::CmdPropertyWrite,           // 3
    &CLSC::CmdPropertyRead,            // 4
    nullptr,                           // 5 refused
    &CLSC::CmdLSParamsFullImageSet,    // 6
    &CLSC::CmdLSParamsCroppedImageSet, // 7
    &CLSC::CmdLensShadingEnableSet,    // 8
    &CLSC::CmdLensShadingEnableGet,    // 9
    &CLSC::CmdLensShadingModeSet,      // 10
    &CLSC::CmdLensShadingModeGet,      // 11
    &CLSC::CmdALSEnableSet,            // 12
    &CLSC::CmdALSEnableGet,            // 13
    &CLSC::CmdALSCCTTableSet,          // 14
    &CLSC::CmdALSCOperationModeSet,    // 15
    &CLSC::CmdALSPolynomialTableSet,   // 16
    &CLSC::CmdALSManualCCTSet,         // 17
    &CLSC::CmdALSCCTFilterSet,         // 18
    &CLSC::CmdALSCCTThresholdSet,      // 19
    &CLSC::CmdALSCCTConvSpeedSet,      // 20
    &CLSC::CmdALSPolynomialTableGet,   // 21
    &CLSC::CmdALSTestPatternSet,       // 22
    &CLSC::CmdALSCCTLimitSet,          // 23
    &CLSC::CmdALSSuspendUpdates,       // 24
    &CLSC::CmdLensShadingModulationTableSet,  // 25
    &CLSC::CmdLSCRawReprocessConfigure,       // 26
    &CLSC::CmdLSCModulationEnable,            // 27
    &CLSC::CmdLSCTaskPrioritySet,             // 28
    &CLSC::CmdLSCModulationSuspendSet,        // 29
    &CLSC::CmdLSCSplittingEnableSet,          // 30
    &CLSC::CmdLSNormSelectSet,                // 31
    &CLSC::CmdALSFastmodeEnable,              // 32
    &CLSC::CmdFlashLSCEnable,                 // 33
    &CLSC::CmdALS2ProfileSet,                 // 34 (CLSC2)
};

// The argument bytes each handler reads (the run-now byte included).
u8 const CLSC::commandSize[kCommands + 1] = {1,  1,  1, 12, 12, 0, 16, 68, 5,  2, 8,  8,  12, 2,  24, 8, 48, 12,
                                             8,  8,  12, 48, 8, 12, 5, 24, 32, 5, 8, 5, 5,  8,  5,  5,  16};

CLSC::CLSC(char const* name, CObject* parent, int priority) : CAFilterBase(name, parent, priority, 2, 1, 1) {
  memset(&readout, 0, sizeof readout);
  memset(&state, 0, sizeof state);
  // Ratios of 1 and masks of 0 are the neutral start, which the memset to zero above would not
  // give for the ratios.
  for (u32 i = 0; i < 768; ++i) redRatio[i] = blueRatio[i] = 1.0f, redMask[i] = blueMask[i] = 0;
  generator = new CLensShadingVano();
  corrector = new CAdaptiveLS2();
  // With either object missing, the settings are not initialised and CLSC2's constructor, which
  // tests shortOfMemory, starts no task. The destructor still works, since delete on null does
  // nothing.
  if (generator == nullptr || corrector == nullptr) {
    LUMO_ERR("%s: no memory for its lens-shading objects", name);
    shortOfMemory = true;
    return;
  }
  Initialization();
}

CLSC::~CLSC() {
  delete corrector;
  delete generator;
}

// Clears the working state, then takes modulation, split and norm selection back from the members
// that commands write, so these settings outlive the reset done by Started.
void CLSC::ResetStateBlock() {
  memset(&state, 0, sizeof state);
  state.active = corrector != nullptr && corrector->IsEnabled() ? 1 : 0;
  state.cct = CAdaptiveLS::kDefaultCCT;
  state.modulationEnabled = modulationEnabled;
  state.modulationMode = modulationMode;
  state.modulationSuspended = modulationSuspended;
  state.brightness = kBrightnessCap;
  state.strength = state.luxStrength = 256;
  if (corrector != nullptr) corrector->getALS2state(&state.als2);
  state.split = split;
  state.normSelect = normSelect;
}

void CLSC::Initialization() {
  mode = 0, modeIs1 = 0, readoutValid = 0;
  modulationEnabled = 1, modulationSuspended = 0, modulationMode = 0;
  lowLightCountdown = 0;
  fixedStrength = 256, fixedActive = 0, debugFlags = 0;
  firstNode = kBrightnessCap, lastNode = 0, firstStrength = lastStrength = 256;
  settingsCounter = 0;
  calibration = nullptr;
  split = 0, normSelect = 0, splitChanged = normSelectChanged = 0;
  // Must come after the assignments above: it copies the modulation, split and norm members into
  // the state.
  ResetStateBlock();
  regenerateRequest = 1;
}

int CLSC::Info() const {
  int n = CAFilterBase::Info();
  n += infoOutputter("  settingCounter %d\n", int(settingsCounter));
  return n;
}

int CLSC::Started() {
  // Calibration, readout and commanded settings are left as they are here; only the working state
  // is reset and a regeneration requested.
  regenerateRequest = 1;
  ResetStateBlock();
  return CAFilterBase::Started();
}

// ---- commands ----

int CLSC::CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) {
  // An id with its top bit set counts as negative and is answered with 0 without running anything.
  if ((long)id < 0) return 0;
  // The range test stands first because the next term indexes the table with the id. Id 5 has no
  // handler, and the last id, 34, is taken only when IsLSC2() holds. A refusal is also marked in
  // byte 0 of the block, if there is one.
  if (id > kCommands || commandTable[id] == nullptr || (id == kCommands && !IsLSC2())) {
    if (args != nullptr) static_cast<u8*>(args)[0] = C3ACmdQueues::kRefused;
    return -1;
  }
  return CAFilterBase::CmdProcessor(id, size, room, args);
}

int CLSC::CmdHandle(unsigned long id, unsigned long size, u8* a) {
  if (id > kCommands || a == nullptr) return -1;
  Handler const handler = commandTable[id];
  unsigned const needed = commandSize[id];
  if (handler == nullptr) return -1;
  // Handlers read fixed offsets without a check of their own, so a short block is stopped here.
  // Command 16, for example, reads four i64 from byte 16 and so needs 16 + 32 = 48 bytes.
  if (size < needed) {
    LUMO_ERR("%s: command %lu with %lu argument bytes, %u needed", Name(), id, size, needed);
    return -1;
  }
  (this->*handler)(a);
  return 0;
}

int CLSC::CmdNothing(u8*) { return 0; }
int CLSC::CmdUpdateSuspend(u8*) {
  bUpdateSuspended = 1;
  return 0;
}
int CLSC::CmdUpdateResume(u8*) {
  bUpdateSuspended = 0;
  return 0;
}

int CLSC::CmdPropertyWrite(u8* a) {
  u32 const p = ArgGet<u32>(a, 4), v = ArgGet<u32>(a, 8);
  switch (p) {
    // 0 to 256 switches the fixed strength on; 257 and above switches it off, though the value is
    // still stored and read back.
    case kPropFixedStrength: fixedStrength = v, fixedActive = v < 257; break;
    // Two 16-bit halves share one word, here and for the strengths: 0x01000080 gives first 256 and
    // last 128. A modulation table sent later overwrites both pairs.
    case kPropBrightnessNodes: firstNode = v >> 16, lastNode = v & 0xFFFF; break;
    case kPropStrengths: firstStrength = v >> 16, lastStrength = v & 0xFFFF; break;
    case kPropDebug: debugFlags = v; break;
    // The changed mark is raised even when the value written equals the present one.
    case kPropSplit: split = v != 0, splitChanged = 1; break;
    case kPropNormSelect: normSelect = v, normSelectChanged = 1; break;
    default: break;
  }
  return 0;
}

int CLSC::CmdPropertyRead(u8* a) {
  u32 const p = ArgGet<u32>(a, 4);
  // The reply takes the place of the value sent, so an unknown property hands the caller's own
  // word back.
  u32 v = ArgGet<u32>(a, 8);
  switch (p) {
    case kPropFixedStrength: v = fixedStrength; break;
    case kPropBrightnessNodes: v = firstNode << 16 | lastNode; break;
    case kPropStrengths: v = firstStrength << 16 | lastStrength; break;
    case kPropDebug: v = debugFlags; break;
    case kPropSplit: v = split; break;
    case kPropNormSelect: v = normSelect; break;
    default: break;
  }
  ArgSet<u32>(a, 8, v);
  return 0;
}

int CLSC::CmdLSParamsFullImageSet(u8* a) {
  auto const* c = PtrArg<sCIspCmdNorrowChLSCConfigure const>(a, 8);
  // A calibration outside the format is refused and the previous one kept.
  if (c == nullptr || !CLensShading::CalibrationFits(c)) {
    LUMO_ERR("%s: lens-shading calibration refused", Name());
    return -1;
  }
  // Only the pointer is kept, and CmdLensShadingModeSet reads through it again on a later mode
  // change.
  calibration = c;
  // modeIs1 may already have been set by a mode command that came before any calibration; it takes
  // effect here.
  generator->SetLSParamFullImage(c, modeIs1 != 0);
  corrector->SetParamsFullImage(c->calibWidth, c->calibHeight);
  u32 channel;
  memcpy(&channel, c->header + 8, sizeof channel);
  corrector->SetCameraChannel(channel, c->calibWidth, c->calibHeight, c->planes[1].stepX, c->planes[1].stepY,
                              c->planes[1].gridWidth, c->planes[1].gridHeight);
  return 0;
}

int CLSC::CmdLSParamsCroppedImageSet(u8* a) {
  // The entry for this command in commandSize must stay 4 plus the size of this structure (68
  // now), or the copy could read past the block.
  memcpy(&readout, a + 4, sizeof readout);
  readoutValid = 1;
  GenerateLS4CroppedImage();
  return 0;
}

int CLSC::CmdLensShadingEnableSet(u8* a) {
  enabled = a[4] != 0;
  return 0;
}
// The answer goes into byte 1, next to the run-now byte, hence a block of only 2 bytes.
int CLSC::CmdLensShadingEnableGet(u8* a) {
  a[1] = enabled;
  return 0;
}
int CLSC::CmdLensShadingModeSet(u8* a) {
  u32 const m = ArgGet<u32>(a, 4);
  modeIs1 = m == 1;
  // A repeated mode costs no rebuild. Without a calibration there is nothing to rebuild from, so
  // the mode is only remembered and CmdLSParamsFullImageSet applies it later.
  if (m != mode && calibration != nullptr) {
    generator->SetLSParamFullImage(calibration, modeIs1 != 0);
    mode = m;
    // Until a readout has arrived there is no crop to generate for; command 7 then does it itself.
    if (readoutValid) GenerateLS4CroppedImage();
  }
  mode = m;
  return 0;
}
int CLSC::CmdLensShadingModeGet(u8* a) {
  ArgSet<u32>(a, 4, mode);
  return 0;
}
int CLSC::CmdALSEnableSet(u8* a) {
  corrector->SetEnable(a[4] != 0, eCIspALSMethod(ArgGet<u32>(a, 8)));
  return 0;
}
int CLSC::CmdALSEnableGet(u8* a) {
  bool on = false;
  corrector->GetEnable(&on);
  a[1] = on;
  return 0;
}
int CLSC::CmdALSCCTTableSet(u8* a) {
  u32 v[4];
  // All four words are read whatever count a[4] gives; the corrector judges the count.
  memcpy(v, a + 8, sizeof v);
  if (corrector->SetCCTTableForALS(a[4], v) != 0) LUMO_ERR("%s: %u colour temperatures refused", Name(), unsigned(a[4]));
  return 0;
}
int CLSC::CmdALSCOperationModeSet(u8* a) {
  corrector->SetALSCOperationMode(eALSCOpMode(ArgGet<u32>(a, 4)));
  return 0;
}
int CLSC::CmdALSPolynomialTableSet(u8* a) {
  i64 c[4];
  memcpy(c, a + 16, sizeof c);
  if (corrector->SetALSPolynomialTable(a[4], a[5], ArgGet<u32>(a, 8), c) != 0)
    LUMO_ERR("%s: polynomial table %u of %u coefficients refused", Name(), unsigned(a[4]), unsigned(a[5]));
  return 0;
}
int CLSC::CmdALSManualCCTSet(u8* a) {
  corrector->SetALSManualCCT(ArgGet<u32>(a, 4), ArgGet<u32>(a, 8));
  return 0;
}
int CLSC::CmdALSCCTFilterSet(u8* a) {
  corrector->SetCCTFilter(eALSCCCTFilter(ArgGet<u32>(a, 4)));
  return 0;
}
int CLSC::CmdALSCCTThresholdSet(u8* a) {
  corrector->SetCCTDeltaThres(ArgGet<u32>(a, 4));
  return 0;
}
int CLSC::CmdALSCCTConvSpeedSet(u8* a) {
  corrector->SetCCTConvSpeed(ArgGet<u32>(a, 4), ArgGet<u32>(a, 8));
  return 0;
}
int CLSC::CmdALSPolynomialTableGet(u8* a) {
  u8 count = 0;
  u32 cct = 0;
  i64 c[4] = {};
  // A refusal is reported in byte 6 of the block, because CmdHandle does not pass a handler's
  // return value on. ALSPolynomialTableGet turns that byte into -1.
  int const rc = corrector->GetALSPolynomialTable(a[4], &count, &cct, c);
  a[5] = rc == 0 ? count : 0;
  ArgSet<u32>(a, 8, cct);
  memcpy(a + 16, c, sizeof c);
  a[6] = rc == 0 ? 0 : 1;  // refused: no coefficients to copy back
  return 0;
}
int CLSC::CmdALSTestPatternSet(u8* a) {
  u32 const p = ArgGet<u32>(a, 4);
  // Other patterns leave the corrector as it was.
  if (p == kALSTestPatternHalf || p == kALSTestPatternOff) corrector->EnableHalfALSC(p == kALSTestPatternHalf);
  return 0;
}
int CLSC::CmdALSCCTLimitSet(u8* a) {
  corrector->SetCCTLimits(ArgGet<u32>(a, 4), ArgGet<u32>(a, 8));
  return 0;
}
int CLSC::CmdALSSuspendUpdates(u8* a) {
  corrector->SuspendALSUpdates(a[4] != 0);
  return 0;
}
int CLSC::CmdLensShadingModulationTableSet(u8* a) {
  auto const* t = PtrArg<sLSCModulationTable const>(a, 8);
  auto const* l = PtrArg<sLSCLuxModulationTable const>(a, 16);
  // A node count outside 1-3 would read past the table's nodes.
  if (t != nullptr && (t->count < 1 || t->count > 3)) {
    LUMO_ERR("%s: modulation table of %u nodes refused", Name(), unsigned(t->count));
    return -1;
  }
  // A lux table may have no nodes, as none are read here. The modulation table may not, since
  // x[count - 1] would then index before its start.
  if (l != nullptr && l->count > 3) {
    LUMO_ERR("%s: lux modulation table of %u nodes refused", Name(), unsigned(l->count));
    return -1;
  }
  // Stored only after both checks, so a refusal leaves both earlier tables in use. A null pointer
  // removes the table concerned.
  modTable = t, luxTable = l;
  if (t != nullptr) {
    // The end nodes are taken from the table: with three nodes x[0] and x[2], with one node x[0]
    // twice. When no table is given, the previous nodes and strengths stay.
    firstNode = t->x[0], lastNode = t->x[t->count - 1];
    firstStrength = t->y[0], lastStrength = t->y[t->count - 1];
  }
  return 0;
}
int CLSC::CmdLSCRawReprocessConfigure(u8* a) {
  // While shading is off, or before the first readout, the request is dropped and still answered
  // with 0.
  if (!enabled || !readoutValid) return 0;
  ConfigLSC(PtrArg<CBuffer>(a, 8), PtrArg<CBuffer>(a, 16), PtrArg<CBuffer>(a, 24), nullptr);
  return 0;
}
int CLSC::CmdLSCModulationEnable(u8* a) {
  modulationEnabled = a[4] != 0;
  return 0;
}
int CLSC::CmdLSCTaskPrioritySet(u8* a) {
  u32 const p = ArgGet<u32>(a, 4);
  if (Task() > 0) KS_defpriority(TASK(Task()), PRIORITY(p));
  return 0;
}
int CLSC::CmdLSCModulationSuspendSet(u8* a) {
  modulationSuspended = a[4] != 0;
  return 0;
}
int CLSC::CmdLSCSplittingEnableSet(u8* a) {
  // Has the same effect as writing kPropSplit through CmdPropertyWrite.
  split = a[4] != 0, splitChanged = 1;
  return 0;
}
int CLSC::CmdLSNormSelectSet(u8* a) {
  normSelect = ArgGet<u32>(a, 4), normSelectChanged = 1;
  return 0;
}
int CLSC::CmdALSFastmodeEnable(u8* a) {
  corrector->ALSFastmodeEnable(a[4] != 0);
  return 0;
}
int CLSC::CmdFlashLSCEnable(u8* a) {
  generator->FlashLSCEnable(a[4] != 0);
  return 0;
}
int CLSC::CmdALS2ProfileSet(u8* a) {
  auto const* p = PtrArg<sCIspCmdChAls2ProfileSet const>(a, 8);
  CLogger::Print("CLSC2::CmdALS2ProfileSet() pProfiles = %p\n", (void const*)p);
  corrector->ProfileSet(p);
  return 0;
}

// ---- proxies ----

int CLSC::LSParamsFullImageSet(sCIspCmdNorrowChLSCConfigure const* c) {
  u64 const p = u64(reinterpret_cast<uintptr_t>(c));
  // The last two numbers are the payload's place in the block and its length: 8 bytes at offset 8,
  // where the handler's PtrArg looks.
  return Post(6, 1, &p, 8, 8);
}
int CLSC::LSParamsCroppedImageSet(sLSParamsCropped const* r, bool apply) {
  if (r == nullptr) return -1;
  return Post(7, apply, r, 4, sizeof *r);
}
int CLSC::LensShadingEnableSet(bool on, bool apply) {
  u8 const v = on;
  return Post(8, apply, &v, 4, 1);
}
int CLSC::LensShadingModeSet(u32 m, bool apply) { return Post(10, apply, &m, 4, 4); }
int CLSC::LensShadingModeGet(u32* m) {
  u32 const zero = 0;
  // Sends a zero word at offset 4 and copies 4 bytes back from the same place, where the handler
  // has put the mode.
  return Post(11, 1, &zero, 4, 4, m, 4, 4);
}
int CLSC::ALSEnableSet(bool on, u32 method, bool apply) {
  // The flag goes out as a whole word, of which the handler reads only the byte at 4; in
  // little-endian order that byte holds the 1. The method follows at 8.
  u32 const v[2] = {on ? 1u : 0u, method};
  return Post(12, apply, v, 4, 8);
}
int CLSC::ALSCOperationModeSet(u32 m, bool apply) { return Post(15, apply, &m, 4, 4); }
int CLSC::ALSPolynomialTableSet(u8 table, u8 count, u32 cct, i64 const* c, bool apply) {
  // f has 32 bytes left for coefficients, room for four, so a larger count would run past it. A
  // count of 0 needs no pointer.
  if (count > CAdaptiveLS::kCoefficients || (count != 0 && c == nullptr)) return -1;
  // f is the block without its first 4 bytes: f[0] lands at 4, f[1] at 5, the colour temperature
  // at 8 and the coefficients at 16, 48 bytes in all. Coefficients beyond the count go out as
  // zeros.
  u8 f[44] = {};
  f[0] = table, f[1] = count;
  memcpy(f + 4, &cct, 4);
  if (count != 0) memcpy(f + 12, c, count * sizeof(i64));
  return Post(16, apply, f, 4, sizeof f);
}
int CLSC::ALSPolynomialTableGet(u8 table, u8* count, u32* cct, i64* c) {
  u8 f[44] = {};
  f[0] = table;
  u8 back[48] = {};
  // The whole block comes back from offset 0, so the indexes into back equal those the handler
  // uses. On failure the caller's outputs are left untouched.
  if (Post(21, 1, f, 4, sizeof f, back, 0, sizeof back) != 0 || back[6] != 0) return -1;
  if (count != nullptr) *count = back[5];
  if (cct != nullptr) memcpy(cct, back + 8, 4);
  // The caller's array must hold the returned count of coefficients; the block has room for four.
  if (c != nullptr) memcpy(c, back + 16, back[5] * sizeof(i64));
  return 0;
}
int CLSC::ALSManualCCTSet(u32 enable, u32 cct, bool apply) {
  u32 const v[2] = {enable, cct};
  return Post(17, apply, v, 4, 8);
}
int CLSC::ALSCCTFilterSet(u32 f, bool apply) { return Post(18, apply, &f, 4, 4); }
int CLSC::ALSCCTThresholdSet(u32 t, bool apply) { return Post(19, apply, &t, 4, 4); }
int CLSC::ALSCCTConvSpeedSet(u32 a, u32 b, bool apply) {
  u32 const v[2] = {a, b};
  return Post(20, apply, v, 4, 8);
}
int CLSC::ALSTestPatternSet(u32 p, bool apply) { return Post(22, apply, &p, 4, 4); }
int CLSC::ALSCCTLimitSet(u32 lower, u32 upper, bool apply) {
  u32 const v[2] = {lower, upper};
  return Post(23, apply, v, 4, 8);
}
// Suspend and resume of adaptive updates and of modulation are sent as a
// copy the filter frees: the caller does not wait for the filter's task.
int CLSC::PostNoWait(i32 id, bool apply, u8 value) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  u64 const seq = sequence++;
  c.args[0] = apply ? 1 : 0;
  // The one argument byte sits at 4, so this path suits only commands that read nothing beyond it,
  // such as 24 and 29.
  c.args[4] = value;
  // Bits 8-23 carry the low 16 bits of the sequence number, so it wraps after 65535. Sequence 5
  // gives 0x04000509.
  c.header = (u32)((seq << 8) & 0xFFFF00) | 0x04000000u | 9u;  // as a waiting proxy's: 4 + 4 + 1 bytes
  c.id = id;
  return CmdDetached(&c);
}
int CLSC::ALSSuspend(bool apply) { return PostNoWait(24, apply, 1); }
int CLSC::ALSResume(bool apply) { return PostNoWait(24, apply, 0); }
int CLSC::LensShadingModulationTableSet(void const* table, void const* lux, bool) {
  u64 const p[2] = {u64(reinterpret_cast<uintptr_t>(table)), u64(reinterpret_cast<uintptr_t>(lux))};
  return Post(25, 1, p, 8, sizeof p);
}
int CLSC::ConfigRawReprocessLSC(void const* frame, CBuffer* host, void const* record, bool apply) {
  // The order fixes the offsets: frame at 8, host at 16 and record at 24, as
  // CmdLSCRawReprocessConfigure reads them.
  u64 const p[3] = {u64(reinterpret_cast<uintptr_t>(frame)), u64(reinterpret_cast<uintptr_t>(host)),
                    u64(reinterpret_cast<uintptr_t>(record))};
  return Post(26, apply, p, 8, sizeof p);
}
int CLSC::LSCModulationEnableSet(bool on, bool apply) {
  u8 const v = on;
  return Post(27, apply, &v, 4, 1);
}
int CLSC::LSCModulationSuspendSet(bool s, bool apply) { return PostNoWait(29, apply, s ? 1 : 0); }
int CLSC::ALSFastmodeEnable(bool on, bool apply) {
  u8 const v = on;
  return Post(32, apply, &v, 4, 1);
}
int CLSC::FlashLSCEnable(bool on, bool apply) {
  u8 const v = on;
  return Post(33, apply, &v, 4, 1);
}

// ---- CLSC2 ----

CLSC2::CLSC2(char const* name, CObject* parent, int priority) : CLSC(name, parent, priority) {
  // Set before the task starts, so that the task never runs with the mark still unset.
  lsc2 = true;
  if (shortOfMemory) return;
  // Spawned here and not in CLSC's constructor, where the task could run before the CLSC2 part of
  // the object exists.
  Spawn(kStackArgument, 0, nullptr, true);
}
CLSC2::~CLSC2() {}

int CLSC2::ALS2ProfileSet(void const* profile) {
  u64 const p = u64(reinterpret_cast<uintptr_t>(profile));
  // CmdProcessor takes command 34 only where IsLSC2() holds, so this proxy belongs to CLSC2 and
  // not to its base.
  return Post(34, 1, &p, 8, 8);
}
