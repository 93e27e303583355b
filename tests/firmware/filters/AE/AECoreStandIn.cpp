// A recording stand-in for the exposure core's operations that are not built
// yet (the firmware's pending definitions): every call is written to a log
// the tests read; setters keep their value per core and the matching
// getters return it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "AECoreStandIn.h"
#include "drivers/Algorithm/3A/CAEAFE/CAEAFE.h"
#include "drivers/Algorithm/3A/sAEMetaData.h"

namespace aestandin {

// Stands in for the CAEAFE exposure core so that tests can follow how it is driven. A method first
// appends a text entry to one log shared by all cores, then a setter may put a value in a slot
// table under its core's address and a string key, where a getter looks it up. Nothing is computed
// from the values. Clear empties the log and Forget drops a core's values, so the two are reset
// separately. Tests steer the remaining answers through plain globals.
char gLog[kLogBytes];
// Index of the log's terminating null, so it stays at or below kLogBytes - 1 and the next entry
// overwrites that null.
size_t gLogUsed = 0;
// Nonzero makes Result, and through it Configure, return -1; it applies to all cores at once.
int gFailing = 0;
u32 gFlicker = 60;
// GetMetaData writes this into the kAEFlags field of the caller's metadata.
u16 gUpdateMask = 0;

namespace {
// One remembered value. A null core marks the slot as free, so values can only be kept for a
// non-null core.
struct sSlot {
  void const* core;
  // Holds a copy of the key, at most 39 characters and the null. A longer key would be cut and
  // then never match its full spelling in strcmp.
  char key[40];
  u32 value;
};
sSlot gSlots[256];
// Blocks of 24 bytes handed out by Fd; block i belongs to the core in gFdOwner[i], and a null
// owner means it is free.
u8 gFd[8][24];
void const* gFdOwner[8];
}  // namespace

// Leaves the slots, the Fd blocks and the steering globals as they are, so values set earlier
// still read back after the log is emptied.
void Clear() {
  gLogUsed = 0;
  gLog[0] = '\0';
}

void Note(char const* format, ...) {
  // An entry needs room for at least one character, the semicolon and the null; with less left it
  // is dropped whole.
  if (gLogUsed + 2 >= kLogBytes) return;
  va_list a;
  va_start(a, format);
  int n = vsnprintf(gLog + gLogUsed, kLogBytes - gLogUsed - 1, format, a);
  va_end(a);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so a cut entry must advance by what
  // was really written. If kLogBytes were 100 and 90 were used, the size passed is 9 and 8
  // characters fit: a 20-character entry moves the index to 98, the semicolon goes there and the
  // null lands on 99, the last byte.
  gLogUsed += (size_t)n < kLogBytes - gLogUsed - 1 ? (size_t)n : kLogBytes - gLogUsed - 2;
  gLog[gLogUsed++] = ';';
  gLog[gLogUsed] = '\0';
}

void Store(void const* core, char const* key, u32 value) {
  // The whole table is searched for the key before a free slot is taken, because Forget can leave
  // holes ahead of an existing entry. Taking the first hole at once would create a second entry
  // for the same key.
  for (sSlot& s : gSlots)
    if (s.core == core && strcmp(s.key, key) == 0) {
      s.value = value;
      return;
    }
  // With all 256 slots in use the value is not kept, and a later Load of that key gives 0.
  for (sSlot& s : gSlots)
    if (s.core == nullptr) {
      s.core = core;
      snprintf(s.key, sizeof s.key, "%s", key);
      s.value = value;
      return;
    }
}

// A key that was never stored reads as 0, which a caller cannot tell from a stored 0.
u32 Load(void const* core, char const* key) {
  for (sSlot const& s : gSlots)
    if (s.core == core && strcmp(s.key, key) == 0) return s.value;
  return 0;
}

// Slots are matched by address alone, so without this a new core created at the same address would
// inherit the old one's values. The log is not touched.
void Forget(void const* core) {
  for (sSlot& s : gSlots)
    if (s.core == core) s = sSlot{};
  for (int i = 0; i < 8; ++i)
    if (gFdOwner[i] == core) gFdOwner[i] = nullptr;
}

// Returns the core's block, claiming a free one on first use; later calls for that core give the
// same pointer until Forget.
u8* Fd(void const* core) {
  for (int i = 0; i < 8; ++i)
    if (gFdOwner[i] == core) return gFd[i];
  for (int i = 0; i < 8; ++i)
    if (gFdOwner[i] == nullptr) {
      gFdOwner[i] = core;
      // Forget clears only the owner, so the previous core's bytes are still here and must be
      // wiped on a new claim.
      memset(gFd[i], 0, 24);
      return gFd[i];
    }
  // When eight other cores hold the blocks, the caller shares block 0 with its owner, contents
  // included.
  return gFd[0];
}

// Both arguments are ignored: the outcome depends on gFailing alone.
int Result(void const*, char const*) { return gFailing ? -1 : 0; }

}  // namespace aestandin

using namespace aestandin;

// Only the scalar arguments are logged, so the text does not depend on addresses. Process(3, m, s,
// 7, true, false) adds "Process 3 7 1 0;".
void CAEAFE::Process(u32 a0, sMetaData const* a1, void const* a2, u32 a3, bool a4, bool a5) {
  Note("Process %llu %llu %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a3, (unsigned long long)(u64)a4, (unsigned long long)(u64)a5);
}
void CAEAFE::UpdateEITBoundaries(u32 a0) {
  Note("UpdateEITBoundaries %llu", (unsigned long long)(u64)a0);
}
// No setter here writes these three keys, so the flags read false unless a value is put there
// through Store with the same core and key.
void CAEAFE::GetStability(bool* a0, bool* a1, bool* a2) {
  Note("GetStability");
  *a0 = (bool)Load(this, "Stability");
  *a1 = (bool)Load(this, "Stability1");
  *a2 = (bool)Load(this, "Stability2");
}
// The second argument appears in the log only; the slot keeps the first.
void CAEAFE::SetExposureRatio(u32 a0, u16 a1) {
  Note("SetExposureRatio %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "ExposureRatio", (u32)a0);
}
void CAEAFE::GetMetaData(sMetaData const* a0, sAEMetaData* a1, sCIspMetaDataSharedAE* a2, void* a3, sCIspMetaDataSharedCTMStats* a4) {
  Note("GetMetaData");
  // The one output that is filled in; the other structures keep what the caller had in them.
  if (a1 != nullptr) a1->Set<u16>(kAEFlags, gUpdateMask);
}
// The metadata is left unchanged, as in the two manual and bias variants below, so a caller sees
// its own earlier contents.
void CAEAFE::GetIntermediateGain(sMetaData const* a0, sAEMetaData* a1) {
  Note("GetIntermediateGain");
}
void CAEAFE::GetMetaDataExpManual(sMetaData const* a0, sAEMetaData* a1, sCAEManualRequest* a2, sCIspMetaDataSharedAE* a3, sCIspMetaDataSharedCTMStats* a4, SensorConfigParams* a5) {
  Note("GetMetaDataExpManual");
}
void CAEAFE::GetMetaDataExpBias(sMetaData const* a0, u64 a1, sAEMetaData* a2, sCIspMetaDataSharedAE* a3, sCIspMetaDataSharedCTMStats* a4, bool a5) {
  Note("GetMetaDataExpBias %llu %llu", (unsigned long long)(u64)a1, (unsigned long long)(u64)a5);
}
void CAEAFE::SetCurrentEITUpdateParam(sAEMetaData const* a0) {
  Note("SetCurrentEITUpdateParam");
}
void CAEAFE::SetPreSceneBrightness(u32 a0) {
  Note("SetPreSceneBrightness %llu", (unsigned long long)(u64)a0);
  Store(this, "PreSceneBrightness", (u32)a0);
}
// The value comes in through a pointer that is read for both the log and the slot, so it must not
// be null. The same holds for the other setters taking a u32 pointer.
void CAEAFE::SetStabilityToUnstable(u32* a0) {
  Note("SetStabilityToUnstable %llu", (unsigned long long)*a0);
  Store(this, "StabilityToUnstable", *a0);
}
void CAEAFE::GetStabilityToUnstable(u32* a0) {
  Note("GetStabilityToUnstable");
  *a0 = (u32)Load(this, "StabilityToUnstable");
}
void CAEAFE::SetStabilityToStable(u32* a0) {
  Note("SetStabilityToStable %llu", (unsigned long long)*a0);
  Store(this, "StabilityToStable", *a0);
}
void CAEAFE::GetStabilityToStable(u32* a0) {
  Note("GetStabilityToStable");
  *a0 = (u32)Load(this, "StabilityToStable");
}
void CAEAFE::SetOutlierClipCount(u32* a0) {
  Note("SetOutlierClipCount %llu", (unsigned long long)*a0);
  Store(this, "OutlierClipCount", *a0);
}
void CAEAFE::GetOutlierClipCount(u32* a0) {
  Note("GetOutlierClipCount");
  *a0 = (u32)Load(this, "OutlierClipCount");
}
void CAEAFE::SetExposureBias(u16 a0, u32 a1, bool a2) {
  Note("SetExposureBias %llu %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1, (unsigned long long)(u64)a2);
  Store(this, "ExposureBias", (u32)a0);
}
// Uses its own key, so GetExposureBias does not see a bias set this way.
void CAEAFE::SetExposureBiasInternal(u16 a0, u32 a1, bool a2) {
  Note("SetExposureBiasInternal %llu %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1, (unsigned long long)(u64)a2);
  Store(this, "ExposureBiasInternal", (u32)a0);
}
void CAEAFE::GetExposureBias(u16* a0) {
  Note("GetExposureBias");
  *a0 = (u16)Load(this, "ExposureBias");
}
void CAEAFE::SetMaxIntegrationTime(u32* a0) {
  Note("SetMaxIntegrationTime %llu", (unsigned long long)*a0);
  Store(this, "MaxIntegrationTime", *a0);
}
void CAEAFE::GetMaxIntegrationTime(u32* a0) {
  Note("GetMaxIntegrationTime");
  *a0 = (u32)Load(this, "MaxIntegrationTime");
}
void CAEAFE::SetGainCap(u32* a0) {
  Note("SetGainCap %llu", (unsigned long long)*a0);
  Store(this, "GainCap", *a0);
}
void CAEAFE::GetGainCap(u32* a0) {
  Note("GetGainCap");
  *a0 = (u32)Load(this, "GainCap");
}
// Here the kept value is the second argument; the first is only logged.
void CAEAFE::SetGainCapMin(unsigned long a0, u32* a1) {
  Note("SetGainCapMin %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)*a1);
  Store(this, "GainCapMin", *a1);
}
void CAEAFE::GetGainCapMin(u32* a0) {
  Note("GetGainCapMin");
  *a0 = (u32)Load(this, "GainCapMin");
}
void CAEAFE::SetMaxGainCapInIntegration(u32* a0) {
  Note("SetMaxGainCapInIntegration %llu", (unsigned long long)*a0);
  Store(this, "MaxGainCapInIntegration", *a0);
}
void CAEAFE::SetMinEITwGainCapInMicroSec(u32* a0) {
  Note("SetMinEITwGainCapInMicroSec %llu", (unsigned long long)*a0);
  Store(this, "MinEITwGainCapInMicroSec", *a0);
}
void CAEAFE::SetMaxFrameRateGainLimit(u32* a0) {
  Note("SetMaxFrameRateGainLimit %llu", (unsigned long long)*a0);
  Store(this, "MaxFrameRateGainLimit", *a0);
}
void CAEAFE::GetMaxFrameRateGainLimit(u32* a0) {
  Note("GetMaxFrameRateGainLimit");
  *a0 = (u32)Load(this, "MaxFrameRateGainLimit");
}
// Reads the key "AGC", which differs from the "AGCs" written by SetAGCs, so that setter does not
// affect this result.
void CAEAFE::GetAGC(u32* a0) {
  Note("GetAGC");
  *a0 = (u32)Load(this, "AGC");
}
void CAEAFE::SetInitialEIT(u32 a0) {
  Note("SetInitialEIT %llu", (unsigned long long)(u64)a0);
  Store(this, "InitialEIT", (u32)a0);
}
void CAEAFE::SetTargetBrightness(u32 a0) {
  Note("SetTargetBrightness %llu", (unsigned long long)(u64)a0);
  Store(this, "TargetBrightness", (u32)a0);
}
void CAEAFE::GetTargetBrightness(u32* a0) {
  Note("GetTargetBrightness");
  *a0 = (u32)Load(this, "TargetBrightness");
}
// All four numbers can be checked in the log, but Load returns just the first.
void CAEAFE::SetVirtualFrameSize(u32 a0, u32 a1, u32 a2, u32 a3) {
  Note("SetVirtualFrameSize %llu %llu %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1, (unsigned long long)(u64)a2, (unsigned long long)(u64)a3);
  Store(this, "VirtualFrameSize", (u32)a0);
}
void CAEAFE::SetSensorBlanking(u32 a0, u32 a1) {
  Note("SetSensorBlanking %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "SensorBlanking", (u32)a0);
}
void CAEAFE::SetAGCs(u32 a0, u32 a1) {
  Note("SetAGCs %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "AGCs", (u32)a0);
}
void CAEAFE::SetVirtualFrameOffsets(u32 a0, u32 a1) {
  Note("SetVirtualFrameOffsets %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "VirtualFrameOffsets", (u32)a0);
}
void CAEAFE::SetMinimumEIT(u32 a0) {
  Note("SetMinimumEIT %llu", (unsigned long long)(u64)a0);
  Store(this, "MinimumEIT", (u32)a0);
}
void CAEAFE::SetFlickerDetectionData(u32 a0, u32 a1) {
  Note("SetFlickerDetectionData %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "FlickerDetectionData", (u32)a0);
}
void CAEAFE::SetLuxCalcParams(void const* a0) {
  Note("SetLuxCalcParams");
}
void CAEAFE::SetGainConvergenceNormalization(u8 a0) {
  Note("SetGainConvergenceNormalization %llu", (unsigned long long)(u64)a0);
  Store(this, "GainConvergenceNormalization", (u32)a0);
}
void CAEAFE::GetGainConvergenceNormalization(u8* a0) {
  Note("GetGainConvergenceNormalization");
  *a0 = (u8)Load(this, "GainConvergenceNormalization");
}
void CAEAFE::SetIntegrationTime(u32 a0, bool a1) {
  Note("SetIntegrationTime %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "IntegrationTime", (u32)a0);
}
void CAEAFE::SetGain(u16 a0) {
  Note("SetGain %llu", (unsigned long long)(u64)a0);
  Store(this, "Gain", (u32)a0);
}
void CAEAFE::SetManualMode(u32 a0) {
  Note("SetManualMode %llu", (unsigned long long)(u64)a0);
  Store(this, "ManualMode", (u32)a0);
}
void CAEAFE::SetContextSwitchTransitionPoint(u32 a0) {
  Note("SetContextSwitchTransitionPoint %llu", (unsigned long long)(u64)a0);
  Store(this, "ContextSwitchTransitionPoint", (u32)a0);
}
// The signed value is widened before printing, so -1 is logged as 18446744073709551615 while the
// slot holds 4294967295.
void CAEAFE::SetFdaeWeightMultiplier(i32 a0) {
  Note("SetFdaeWeightMultiplier %llu", (unsigned long long)(u64)a0);
  Store(this, "FdaeWeightMultiplier", (u32)a0);
}
// Both limits must read back, so the second gets a key of its own with the suffix 1.
void CAEAFE::EVMinusMinMaxSet(u16 a0, u16 a1) {
  Note("EVMinusMinMaxSet %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "EVMinusMinMax", (u32)a0);
  Store(this, "EVMinusMinMax1", (u32)a1);
}
void CAEAFE::EVMinusMinMaxGet(u16* a0, u16* a1) {
  Note("EVMinusMinMaxGet");
  *a0 = (u16)Load(this, "EVMinusMinMax");
  *a1 = (u16)Load(this, "EVMinusMinMax1");
}
void CAEAFE::StageDetectEnableSet(bool a0) {
  Note("StageDetectEnableSet %llu", (unsigned long long)(u64)a0);
  Store(this, "StageDetectEnable", (u32)a0);
}
void CAEAFE::StageDetectEnableGet(bool* a0) {
  Note("StageDetectEnableGet");
  *a0 = (bool)Load(this, "StageDetectEnable");
}
void CAEAFE::EnableTilesMatrixMetaData(u32 a0) {
  Note("EnableTilesMatrixMetaData %llu", (unsigned long long)(u64)a0);
}
// The weights behind a2 are not read or logged; a test can check just the two numbers.
void CAEAFE::SetTileWeights(u32 a0, u32 a1, u8 const* a2) {
  Note("SetTileWeights %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1);
  Store(this, "TileWeights", (u32)a0);
}
void CAEAFE::SetMeteringMode(u32 a0) {
  Note("SetMeteringMode %llu", (unsigned long long)(u64)a0);
  Store(this, "MeteringMode", (u32)a0);
}
void CAEAFE::SetPseudoYWeight(u16 a0, u16 a1, u16 a2) {
  Note("SetPseudoYWeight %llu %llu %llu", (unsigned long long)(u64)a0, (unsigned long long)(u64)a1, (unsigned long long)(u64)a2);
  Store(this, "PseudoYWeight", (u32)a0);
}
// The entry is written before the result is chosen, so a call made to fail still shows in the log.
int CAEAFE::Configure() {
  Note("Configure");
  return Result(this, "Configure");
}
void CAEAFE::SetMainFlashParamsSet(sAEMainFlashParams const* a0) {
  Note("SetMainFlashParamsSet");
}
void CAEAFE::GetMainFlashParams(sAEMainFlashParams* a0) {
  Note("GetMainFlashParams");
}
// Neither reference is assigned, so the caller's variables need values before the call if it reads
// them afterwards.
void CAEAFE::GetMainFlashBrightnessInfo(u32& a0, u32& a1) {
  Note("GetMainFlashBrightnessInfo");
}
void CAEAFE::SetManualFlashExposure(sAEFlashManualExposure const* a0) {
  Note("SetManualFlashExposure");
}
void CAEAFE::SetSlowSyncFlash(bool a0) {
  Note("SetSlowSyncFlash %llu", (unsigned long long)(u64)a0);
  Store(this, "SlowSyncFlash", (u32)a0);
}
void CAEAFE::GetSlowSyncFlash(bool* a0) {
  Note("GetSlowSyncFlash");
  *a0 = (bool)Load(this, "SlowSyncFlash");
}
// Nothing is written to a0 and no slot is saved, so a later RestoreAEParams brings no values back;
// the log shows only the order of the calls.
void CAEAFE::StoreAEParams(sFlashAEParams* a0) {
  Note("StoreAEParams");
}
void CAEAFE::StoreAEParamsAmbient() {
  Note("StoreAEParamsAmbient");
}
void CAEAFE::StoreAEParamsWithFlashOff() {
  Note("StoreAEParamsWithFlashOff");
}
void CAEAFE::RestoreAEParams(sFlashAEParams const* a0) {
  Note("RestoreAEParams");
}
void CAEAFE::RestoreFlashOffAEParams(sMetaData const* a0, sAEMetaData* a1, sCIspMetaDataSharedAE* a2, sFlashAEParams const* a3, void* a4) {
  Note("RestoreFlashOffAEParams");
}
