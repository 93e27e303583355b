// The lens-shading filter's frames: the strength from brightness and lux,
// regeneration of the profiles when anything they depend on changed, the
// adaptive correction and the record on the output; the record of a new
// readout at once; the record of a stored frame; the statistics thumbnail of
// adaptive lens shading 2.
#include <math.h>
#include <string.h>

#include "common/imageflow/ImageFlowTrace.h"
#include "filters/AWB/AWBFrameMeta.h"
#include "filters/IC/sMetaData.h"
#include "filters/LSC/CLSC2.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"

namespace {

// The profile pair brackets the record built for a new readout, the ALS pair the adaptive
// correction of a frame. A regeneration within a frame has no trace points of its own.
enum : u32 { kEventBeginProfile = 277, kEventEndProfile = 278, kEventBeginALS = 279, kEventEndALS = 280 };

// Subtracts the smaller from the larger, since a plain unsigned difference would wrap below zero.
inline u32 AbsDiff(u32 a, u32 b) { return a > b ? a - b : b - a; }

// A field of the host-metadata record: section n's offset is the u32 at
// 20 + 4 n; a field outside the record (or of a missing section) reads as
// the default.
template <class T>
T HostField(u8 const* rec, u32 size, u32 section, u32 at, T dflt) {
  // The section's offset word must lie inside the record before it is read: for section 4 it
  // occupies bytes 36 to 39, so at least 40 bytes are needed.
  if (rec == nullptr || size < 24 + 4 * section) return dflt;
  u32 off;
  memcpy(&off, rec + 20 + 4 * section, 4);
  // The sum is made in 64 bits, so a huge offset cannot wrap round and pass as being inside the
  // record.
  if (off == 0 || u64(off) + at + sizeof(T) > size) return dflt;
  T v;
  memcpy(&v, rec + off + at, sizeof v);
  return v;
}

// Tells only that the section begins inside the record. Its fields may still run past the end, so
// each is read through HostField.
bool HostSection(u8 const* rec, u32 size, u32 section) {
  if (rec == nullptr || size < 24 + 4 * section) return false;
  u32 off;
  memcpy(&off, rec + 20 + 4 * section, 4);
  return off != 0 && off < size;
}

// A missing, unmapped or too short buffer gives null. TakeRecord then hands the buffer back, and
// ConfigLSC falls back to the host metadata.
sLensShadingMeta* RecordOf(CBuffer* b) {
  if (b == nullptr || b->address[0] == nullptr || b->size[0] < sizeof(sLensShadingMeta)) return nullptr;
  return static_cast<sLensShadingMeta*>(b->address[0]);
}

}  // namespace

// The nodes must be in falling order of brightness, and those after the third are ignored. Outside
// the nodes the nearest end's strength holds.
u32 CLSC::ComputeModulationWeight(u32 b, sLSCModulationTable const* t) {
  if (t == nullptr || t->count == 0) return 256;
  u32 const n = t->count > 3 ? 3 : t->count;
  if (b >= t->x[0]) return t->y[0];
  if (b <= t->x[n - 1]) return t->y[n - 1];
  for (u32 k = 1; k < n; ++k) {
    if (t->x[k] <= b) {
      // Each node is weighted by the distance to the other one. With nodes 100 and 50 of strengths
      // 256 and 128, brightness 60 gives dk 10 and dk1 40, so (256 * 10 + 128 * 40) / 50 = 153.
      u32 const dk = AbsDiff(t->x[k], b), dk1 = AbsDiff(t->x[k - 1], b), sum = dk + dk1;
      u32 const v = sum != 0 ? u32((u64(t->y[k - 1]) * dk + u64(t->y[k]) * dk1) / sum) : t->y[k];
      return u32(powf(float(v), 1.0f));
    }
  }
  return t->y[n - 1];
}

// Here the nodes rise, unlike those of the brightness table. The result is a factor that
// ProcessLSC scales by 256.
float CLSC::LuxStrength(float l, sLSCLuxModulationTable const* t) {
  if (t == nullptr || t->count == 0) return 1.0f;
  u32 const n = t->count > 3 ? 3 : t->count;
  if (n == 1 || l <= t->lux[0]) return t->strength[0];
  if (l >= t->lux[n - 1]) return t->strength[n - 1];
  for (u32 k = 1; k < n; ++k)
    if (l <= t->lux[k]) {
      float const d = t->lux[k] - t->lux[k - 1];
      // Between lux 100 at 0.5 and lux 500 at 1.0, a lux of 200 gives f = 0.25 and a strength of
      // 0.625.
      float const f = d > 0 ? (l - t->lux[k - 1]) / d : 1.0f;
      return t->strength[k - 1] + f * (t->strength[k] - t->strength[k - 1]);
    }
  return t->strength[n - 1];
}

void CLSC::LsConfigFromFrame(sMetaData const* m, sLsConfigMeta* o) {
  memset(o, 0, sizeof *o);
  // 256 is a gain of 1.0. A null frame returns with all these defaults, which ConfigLSC uses to
  // preset its inputs before it reads host fields over them.
  o->gain1 = o->gain2 = o->gain3 = 256;
  o->lux = 1000, o->brightness = 180, o->cctValid = 1;
  if (m == nullptr) return;
  sAWBFrameMeta const* f = AWBFrameMeta(const_cast<sMetaData*>(m));
  // A gain the frame leaves at 0 is not known: unity; a lux of 0 is no
  // reading (the exposure loop has not measured one): the default.
  o->gain1 = f->gain[0] != 0 ? f->gain[0] : 256;
  // The order changes here: gain2 takes element 2 and gain3 element 1.
  o->gain2 = f->gain[2] != 0 ? f->gain[2] : 256;
  o->gain3 = f->gain[1] != 0 ? f->gain[1] : 256;
  if (f->lux[0] != 0) o->lux = f->lux[0];
  // An index of 0 leaves the default of 180, which ProcessLSC caps to 110.
  if (f->exposureIndex != 0) o->brightness = f->exposureIndex;
  o->captureByte = f->captureMode;
  o->lowLight = f->aeTrigger[0];
  for (u32 i = 0; i < 4; ++i) o->crop[i] = m->crop[i];
}

// Takes a buffer from the output's pool and checks that a whole record fits. The caller owns the
// returned reference and gives it up through PostRecord; when the result is null, *record is null
// too.
CBuffer* CLSC::TakeRecord(sLensShadingMeta** record) {
  *record = nullptr;
  CBufferPool* pool = Pool(0);
  if (pool == nullptr) return nullptr;
  CBuffer* b = pool->Get(0);
  if (b == nullptr) return nullptr;
  sLensShadingMeta* m = RecordOf(b);
  if (m == nullptr) {
    LUMO_ERR("%s: record buffer of %u bytes", Name(), unsigned(b->size[0]));
    b->Release();
    return nullptr;
  }
  b->PayloadSet(sizeof(sLensShadingMeta));
  *record = m;
  return b;
}

// Consumes the caller's reference on every path, also when there is no pipe or the post fails. A
// null buffer is posted as a message without a record.
void CLSC::PostRecord(CBuffer* b) {
  CPipe* p = OutputPipe(0);
  if (p != nullptr) {
    // The write-back comes before the post, since the consumer may read the record as soon as the
    // message is in the pipe.
    if (b != nullptr) b->WriteBack();
    lumoMsgBuffRef msg{};
    // The sequence advances for each message built, so one that the pipe refuses leaves a gap in
    // the numbers.
    msg.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE);
    msg.count = 1;
    msg.buffers[0] = b;
    if (p->Post(reinterpret_cast<lumoMsg const*>(&msg), 0) != 0) LUMO_ERR("%s: LSCOut full, record dropped", Name());
  }
  if (b != nullptr) b->Release();
}

// Builds both profiles into the record: base at full strength, adjusted at the given one and then
// normalised. The caller must have a calibration, and must have put the crop into `readout` and
// the pending settings into `state` beforehand.
void CLSC::Regenerate(sLensShadingMeta* m, u32 strength, bool active) {
  ++regenerations;
  bool const norm = modeIs1 != 0;
  generator->GenerateLSParamFESCroppedImage(calibration, &readout, norm);
  float const gain = active ? 1.1f : 1.0f;
  generator->GenerateLSProfile(calibration, &readout, false, gain, 256, false, &m->base);
  // The cap precedes the narrowing to 16 bits, where a strength of 65536 would turn into 0.
  generator->GenerateLSProfile(calibration, &readout, norm, gain, u16(strength > 256 ? 256 : strength), true,
                               &m->adjusted);
  eLSCNormalizationType type = kLSCNormNone;
  CLensShading::NormalizeAdjustedProfile(&m->adjusted, state.split != 0, eLSNormSelect(state.normSelect), norm,
                                         m->perPoint, &type);
  m->normType = type;
}

// Serves live frames from BufferProcessor and stored ones from ConfigLSC, which loads `state`
// first and sets `reprocess`. A stored frame takes its modulated strength and its temperature from
// `state` instead of filtering them anew.
void CLSC::ProcessLSC(sLsConfigMeta const& in, sLensShadingMeta const* previous, u32 const* flagWord, bool reprocess) {
  lastInputs = in;
  sLensShadingMeta* m = nullptr;
  CBuffer* b = TakeRecord(&m);
  // Leaving here keeps the state, the countdown and the pending flags as they were, so the next
  // frame picks up the changes.
  if (b == nullptr) {
    PostRecord(nullptr);  // the consumer gets no record for this frame
    return;
  }
  // The selection point image capture wrote from the white-balance result
  // into the record the frame was processed with; none without one.
  m->selectionX = previous != nullptr ? previous->selectionX : 0;
  m->selectionY = previous != nullptr ? previous->selectionY : 0;
  // 2. Pending normalisation settings.
  if (splitChanged) state.split = split;
  if (normSelectChanged) state.normSelect = normSelect;
  // 3-5.
  u32 const brightness = in.brightness > 109 ? kBrightnessCap : in.brightness;
  // Three gains of 256 give 1.0; gains of 1024, 1024 and 256 give 16.0, the least at which the
  // scene's own brightness becomes the target below.
  float const totalGain = float(in.gain1) * float(in.gain3) * float(in.gain2) / (256.0f * 256.0f * 256.0f);
  // A frame with this flag holds the strength for itself and the next two frames (3, 2, 1); at 0
  // the third is free again.
  if (in.lowLight == 1)
    lowLightCountdown = 3;
  else if (lowLightCountdown > 0)
    --lowLightCountdown;
  // `state` still has the previous frame's switches here, so turning modulation off, or ending a
  // suspension, takes effect one live frame late. Splitting rules modulation out altogether.
  bool const modulate = !state.split && (modulationEnabled || state.modulationEnabled);
  bool const hold = modulationSuspended || lowLightCountdown != 0 || state.modulationSuspended;
  // 6. Strength.
  u32 strength = 256, used = state.brightness;
  bool active = false;
  if (fixedActive) {
    strength = fixedStrength;
  } else if (modulate) {
    active = state.active != 0;
    // A flag word of 0 drops the history: the blend starts from this frame's own brightness.
    // Without a flag word the history is kept.
    u32 const prev = flagWord != nullptr && *flagWord == 0 ? brightness : state.brightness;
    if (!reprocess && !hold) {
      u32 const target = totalGain >= 16.0f ? brightness : kBrightnessCap;
      u32 const w = modTable != nullptr ? modTable->weight : 256;
      // An 8-bit fixed-point blend, rounded by the 128: weight 64, target 60 and previous 110 give
      // (3840 + 21120 + 128) >> 8 = 98. Capping the weight at 256 keeps the subtraction from
      // wrapping.
      u32 const blended = (w * target + (256 - (w > 256 ? 256 : w)) * prev + 128) >> 8;
      // Within 4 of the target the value jumps to it. Rounding would otherwise stop it short: at
      // weight 64 and target 60, a value of 62 blends to 62 again.
      used = AbsDiff(blended, target) > 4 ? blended : target;
      strength = ComputeModulationWeight(used, modTable);
      if (luxTable != nullptr && luxTable->count >= 1) {
        float const s = LuxStrength(float(in.lux), luxTable);
        // Smooths the lux strength over frames, 0.6 new to 0.4 old: a factor of 0.5 after a state
        // of 256 gives 76.8 + 102.4 + 0.5, cut to 179. The lower of the two strengths wins, so lux
        // can only weaken the correction.
        u32 const filtered = u32(s * 256.0f * 0.6f + float(state.luxStrength) * 0.4f + 0.5f);
        state.luxStrength = filtered;
        if (filtered < strength) strength = filtered;
      }
    } else {
      // Held and stored frames repeat the strength in `state`, with no new filtering.
      strength = state.strength;
      used = prev;
    }
  }
  if (debugFlags & 0x10)
    CLogger::Print("brightness: %8d - %8d(%08x) tg %8d(%08x) p = %8d  c = %8d  i = %8d  m = %8d\n", int(in.brightness),
                   int(totalGain > 0 ? float(in.brightness) / 16.0f / totalGain * 256.0f : 0),
                   unsigned(totalGain > 0 ? float(in.brightness) / 16.0f / totalGain * 256.0f : 0),
                   int(totalGain * 256.0f), unsigned(totalGain * 256.0f), int(state.brightness),
                   int(totalGain >= 16.0f ? brightness : kBrightnessCap), int(used), int(strength));
  // 8. Colour temperature.
  u32 cct = state.cct;
  // UpdateT works on a copy of the temperature, which goes back into `state` further down. A
  // stored frame keeps the temperature it came with.
  bool updated = false;
  if (active && !reprocess)
    updated = corrector->UpdateT(&in, &cct) != 0;
  else if (reprocess)
    updated = active;
  // 9-10. Regeneration.
  bool const readoutChanged =
      previous == nullptr || previous->base.shiftX != readout.shiftX || previous->base.shiftY != readout.shiftY;
  // Without a previous record `readoutChanged` is true, so such a frame regenerates even if no
  // setting moved.
  bool const regenerate = strength != state.strength || readoutChanged || regenerateRequest || reprocess ||
                          splitChanged || normSelectChanged;
  if (regenerate && calibration != nullptr) {
    // The requests are cleared only once there is a calibration to act on; until then they stay
    // pending from frame to frame.
    regenerateRequest = 0, splitChanged = 0, normSelectChanged = 0;
    // The frame's crop goes into bytes 40 to 55 of the readout. This must come before Regenerate,
    // which builds the profiles from that readout.
    for (u32 i = 0; i < 4; ++i) memcpy(reinterpret_cast<u8*>(&readout) + 40 + 4 * i, &in.crop[i], 4);
    Regenerate(m, strength, active);
  } else {
    // Nothing changed, or there is no calibration: the stored profiles are reused. The
    // normalisation type and per-point values are not fetched with them, so they are carried over
    // from the previous record.
    generator->GetBaseProfile(&m->base);
    generator->GetAdjustedProfile(&m->adjusted);
    if (previous != nullptr) {
      m->normType = previous->normType;
      u32 n = u32(m->adjusted.gridWidth) * m->adjusted.gridHeight;
      // Bounds the copy below, whatever grid size the profile states.
      if (n > CLensShading::kPlanePoints) n = CLensShading::kPlanePoints;
      memcpy(m->perPoint, previous->perPoint, n * sizeof(u16));
    }
  }
  // 11-12. State block, stored profiles.
  state.active = active, state.cct = cct;
  state.modulationEnabled = modulationEnabled, state.modulationMode = modulationMode;
  state.modulationSuspended = modulationSuspended;
  state.brightness = used, state.strength = strength;
  // A stored frame keeps the adaptive state it was loaded with, because its method and history
  // select the correction below.
  if (!reprocess) corrector->getALS2state(&state.als2);
  // This copy travels with the record, and ConfigLSC loads it back when the frame is processed
  // again.
  memcpy(&m->state, &state, sizeof state);
  // The profiles are stored before the correction. A later frame that skips regeneration starts
  // from them and corrects them again, so storing corrected ones would apply the correction twice.
  generator->SetBaseProfile(&m->base);
  generator->SetAdjustedProfile(&m->adjusted);
  // 13-15. Adaptive correction.
  ImageFlowTracePoint(kEventBeginALS);
  bool const method2 = corrector->Method() == kALSMethodThumbnail;
  // Method 1 corrects every active frame at its temperature, not only the
  // frames whose temperature moved: the stored profiles carry no correction,
  // so a steady light would otherwise lose it (and a stored frame rebuilt
  // with its temperature would not match the frame as it was live).
  if (method2 || updated || active) {
    if (!reprocess) {
      if (method2) {
        // A live frame passes -1 with the ratio maps and masks of StatisticsInput; a stored frame
        // passes its own history entry and no maps.
        corrector->ApplyALS2(m->selectionX, m->selectionY, -1, &m->adjusted, redRatio, blueRatio, redMask, blueMask,
                             false, modeIs1 != 0);
        corrector->ApplyALS2BaseProfile(-1, &m->base, false, false, readout.halfColumnAllowed != 0);
      } else {
        corrector->UpdateALS(cct, &m->adjusted);
      }
    } else if (state.als2.method == kALSMethodThumbnail) {
      // The method in the stored state decides here, not the corrector's present one. A history
      // entry of 0xFFFF becomes -1, the value the live path passes.
      i16 const p = i16(state.als2.history[0]);
      corrector->ApplyALS2(0, 0, p, &m->adjusted, nullptr, nullptr, nullptr, nullptr, true, modeIs1 != 0);
      corrector->ApplyALS2BaseProfile(p, &m->base, true, false, readout.halfColumnAllowed != 0);
    } else {
      corrector->UpdateALS(cct, &m->adjusted);
    }
  }
  ImageFlowTracePoint(kEventEndALS);
  // 16-18.
  generator->GetLSConfigsFromProfiles(m);
  // Counts every record made, also those whose profiles did not change.
  m->settingsCounter = ++settingsCounter;
  m->readoutChanged = readoutChanged ? 1 : 0;
  memcpy(m->crop, reinterpret_cast<u8 const*>(&readout) + 40, sizeof m->crop);
  // The reference to the buffer ends here, so `m` must not be used after this call.
  PostRecord(b);
}

// Makes a record for a new readout without waiting for a frame, using the strength and temperature
// the last frame left in `state`. Without a calibration it does nothing.
void CLSC::GenerateLS4CroppedImage() {
  if (calibration == nullptr) return;
  bool const active = corrector->IsEnabled();
  sLensShadingMeta* m = nullptr;
  CBuffer* b = TakeRecord(&m);
  // No buffer free: the readout is kept and the next frame regenerates.
  if (b == nullptr) {
    regenerateRequest = 1;
    return;
  }
  ImageFlowTracePoint(kEventBeginProfile);
  bool const norm = modeIs1 != 0;
  ++regenerations;
  generator->GenerateLSParamFESCroppedImage(calibration, &readout, norm);
  float const gain = active ? 1.1f : 1.0f;
  generator->GenerateLSProfile(calibration, &readout, false, gain, 256, false, &m->base);
  u32 const s = state.strength > 256 ? 256 : state.strength;
  generator->GenerateLSProfile(calibration, &readout, norm, gain, u16(s), true, &m->adjusted);
  // The corrector must learn the new readout before it is asked to correct the profiles below. It
  // gets the adjusted profile before normalisation.
  corrector->SetParamsCroppedImage(&readout, &m->adjusted);
  corrector->SetALSManualCCT(active, state.cct);
  eLSCNormalizationType type = kLSCNormNone;
  // Uses the filter's own settings, which `state` takes over only further down. The pending flags
  // are not cleared, so a waiting change still makes the next frame regenerate.
  CLensShading::NormalizeAdjustedProfile(&m->adjusted, split != 0, eLSNormSelect(normSelect), norm, m->perPoint, &type);
  m->normType = type;
  // As in ProcessLSC, the uncorrected profiles are the ones stored.
  generator->SetBaseProfile(&m->base);
  generator->SetAdjustedProfile(&m->adjusted);
  if (corrector->Method() == kALSMethodThumbnail) {
    corrector->ApplyALS2(m->selectionX, m->selectionY, -1, &m->adjusted, redRatio, blueRatio, redMask, blueMask, false,
                         norm);
    corrector->ApplyALS2BaseProfile(-1, &m->base, false, false, readout.halfColumnAllowed != 0);
  } else {
    corrector->UpdateALS(state.cct, &m->adjusted);
  }
  generator->GetLSConfigsFromProfiles(m);
  ImageFlowTracePoint(kEventEndProfile);
  state.active = active, state.split = split, state.normSelect = normSelect;
  memcpy(&m->state, &state, sizeof state);
  m->settingsCounter = ++settingsCounter;
  m->readoutChanged = 1;
  memcpy(m->crop, reinterpret_cast<u8 const*>(&readout) + 40, sizeof m->crop);
  PostRecord(b);
}

// Rebuilds the record of a stored frame. The filter's state comes from the frame's own record if
// there is one, else from section 4 of the host metadata, else from neutral defaults, and replaces
// what `state` held.
void CLSC::ConfigLSC(CBuffer* frame, CBuffer* host, CBuffer* recordBuffer, u32 const* flagWord) {
  sLensShadingMeta const* R = RecordOf(recordBuffer);
  u8 const* H = host != nullptr ? static_cast<u8 const*>(host->address[0]) : nullptr;
  // A size of 0 makes every host read fall back to its default.
  u32 const Hs = host != nullptr && H != nullptr ? host->size[0] : 0;
  bool fromHost = false;
  if (R != nullptr) {
    memcpy(&state, &R->state, sizeof state);
  } else if (HostSection(H, Hs, 4)) {
    fromHost = true;
    u32 version;
    // Needs no check of its own: finding section 4 has already shown that the record has at least
    // 40 bytes.
    memcpy(&version, H, 4);
    if (version < 19) {
      state.modulationEnabled = 1, state.modulationMode = 0, state.brightness = kBrightnessCap;
      state.strength = state.luxStrength = 256, state.modulationSuspended = 0;
    } else {
      state.modulationEnabled = HostField<u32>(H, Hs, 4, kLSCHostModulationEnabled, 1);
      state.modulationMode = HostField<u16>(H, Hs, 4, kLSCHostModulationMode, 0);
      state.brightness = HostField<u16>(H, Hs, 4, kLSCHostBrightness, kBrightnessCap);
      // The host record has one strength for both fields, so the lux filter starts from the same
      // value.
      state.strength = state.luxStrength = HostField<u32>(H, Hs, 4, kLSCHostStrength, 256);
      state.modulationSuspended = version >= 22 ? HostField<u32>(H, Hs, 4, kLSCHostSuspended, 0) : 0;
    }
    state.active = HostField<u32>(H, Hs, 4, kLSCHostActive, 0);
    state.cct = HostField<u32>(H, Hs, 4, kLSCHostCct, CAdaptiveLS::kDefaultCCT);
    if (version > 779) {
      state.als2.method = HostField<u32>(H, Hs, 4, kLSCHostMethod, kALSMethodReference);
      for (u32 i = 0; i < 32; ++i) {
        // One run of 32 values fills two arrays: the first 16 are the history, missing ones as
        // 0xFFFF, and the rest the stamp differences, missing ones as 0.
        u16 const v = HostField<u16>(H, Hs, 4, kLSCHostHistory + 2 * i, i < 16 ? 0xFFFF : 0);
        if (i < 16)
          state.als2.history[i] = v;
        else
          state.als2.stampDiff[i - 16] = v;
      }
      state.split = version > 792 ? HostField<u8>(H, Hs, 4, kLSCHostSplit, 0) != 0 : 0;
      state.normSelect = version >= 806 ? HostField<u32>(H, Hs, 4, kLSCHostNormSelect, 0) : 0;
    } else {
      state.als2.method = kALSMethodReference;
      for (u16& h : state.als2.history) h = 0xFFFF;
      memset(state.als2.stampDiff, 0, sizeof state.als2.stampDiff);
      state.split = 0, state.normSelect = 0;
    }
    // The corrector is switched to the stored frame's method because ProcessLSC also asks the
    // corrector for its method.
    corrector->SetEnable(state.active != 0, eCIspALSMethod(state.als2.method));
  } else {
    state.modulationEnabled = 1, state.modulationMode = 0, state.brightness = kBrightnessCap;
    state.strength = state.luxStrength = 256, state.modulationSuspended = 0;
    state.active = 0, state.cct = CAdaptiveLS::kDefaultCCT;
    memset(state.als2.history, 0, sizeof state.als2.history);
    memset(state.als2.stampDiff, 0, sizeof state.als2.stampDiff);
    state.als2.method = corrector->Method();
    state.split = 0, state.normSelect = 0;
  }
  sLsConfigMeta in;
  // Host inputs are used only if the state came from the host as well and both sections exist;
  // otherwise the frame's own metadata is read.
  if (fromHost && HostSection(H, Hs, 0) && HostSection(H, Hs, 2)) {
    u32 version;
    memcpy(&version, H, 4);
    // Presets every input, so nothing is left undefined should the reads below not cover it.
    LsConfigFromFrame(nullptr, &in);
    in.gain1 = HostField<u16>(H, Hs, 2, 4, 256);
    in.gain2 = u16(HostField<u32>(H, Hs, 2, 5252, 256));
    in.gain3 = HostField<u16>(H, Hs, 2, 8, 256);
    in.lux = u16(HostField<u32>(H, Hs, 2, 36, 1000));
    in.brightness = version < 22 ? 180 : HostField<u32>(H, Hs, 2, 1696, 180);
    in.cctValid = HostField<u16>(H, Hs, 4, 4, 1);
    in.captureByte = HostField<u8>(H, Hs, 0, 72, 0);
    in.lowLight = HostField<u8>(H, Hs, 2, 12, 0);
    for (u32 i = 0; i < 4; ++i) in.crop[i] = HostField<u16>(H, Hs, 0, 404 + 2 * i, 0);
  } else {
    sMetaData const* f = frame != nullptr && frame->address[0] != nullptr && frame->size[0] >= sizeof(sMetaData)
                             ? static_cast<sMetaData const*>(frame->address[0])
                             : nullptr;
    LsConfigFromFrame(f, &in);
  }
  ProcessLSC(in, R, flagWord, true);
}

// Turns a statistics thumbnail into red and blue ratios per cell, marks the cells near the mean
// and starts the corrector's search if enough agree. Buffer 2 is the preferred source and buffer 0
// the fallback; buffer 1 has the frame's metadata. The caller releases them all.
void CLSC::StatisticsInput(unsigned long count, CBuffer** buffers) {
  u8 const* rec = nullptr;
  u32 size = 0;
  // The record's offset is the word at 64, hence the 68 bytes. Later offsets and the size count
  // from the start of that record.
  if (count > 2 && buffers[2] != nullptr && buffers[2]->address[0] != nullptr && buffers[2]->size[0] >= 68) {
    u32 off;
    memcpy(&off, static_cast<u8 const*>(buffers[2]->address[0]) + 64, 4);
    if (off != 0 && off < buffers[2]->size[0])
      rec = static_cast<u8 const*>(buffers[2]->address[0]) + off, size = buffers[2]->size[0] - off;
  }
  if (rec == nullptr && count > 0 && buffers[0] != nullptr && buffers[0]->address[0] != nullptr) {
    // Invalidated before the first read, so that the CPU does not take old cache contents for the
    // statistics.
    buffers[0]->Invalidate();
    rec = static_cast<u8 const*>(buffers[0]->address[0]), size = buffers[0]->size[0];
  }
  // 1032 bytes reach just past the last header word read below, the one at 1028.
  if (rec == nullptr || size < 1032 || !corrector->IsEnabled() || corrector->Method() != kALSMethodThumbnail) return;
  if (count > 1 && buffers[1] != nullptr && buffers[1]->address[0] != nullptr && buffers[1]->size[0] >= sizeof(sMetaData)) {
    u8 const type = AWBFrameMeta(static_cast<sMetaData*>(buffers[1]->address[0]))->captureMode;
    if (type == 5 || type == 6) return;
  }
  // Copied by memcpy, as the record may begin at an offset that is not aligned.
  auto u32at = [rec](u32 o) {
    u32 v;
    memcpy(&v, rec + o, 4);
    return v;
  };
  auto u16at = [rec](u32 o) {
    u16 v;
    memcpy(&v, rec + o, 2);
    return v;
  };
  // Two sizes in one word: 0x00200018 gives 32 and 24, which together fill the 768 cells of the
  // arrays.
  u32 const wh = u32at(204);
  // The header's scale is the statistics' over the readout's pixels; the
  // profile library's nodes and the lens-shading grid count the
  // calibration's (sensor) pixels, the readout's binning shift further.
  auto shifted = [](u8 statistics, u16 binning) { return u8(statistics + binning < 31 ? statistics + binning : 31); };
  // The gain maps are prepared for every thumbnail that gets this far, but the ratios and masks
  // are rewritten only while the selection is idle.
  if (corrector->prepareThumbnailGainMaps(wh >> 16, wh & 0xFFFF, u16at(224), u16at(226),
                                          shifted(rec[182], readoutValid ? readout.shiftX : 0),
                                          shifted(rec[183], readoutValid ? readout.shiftY : 0), u32at(844),
                                          u32at(848)) == 0 ||
      static_cast<CAdaptiveLS2*>(corrector)->SelectionState() != CAdaptiveLS2::kSelectIdle)
    return;
  // The thumbnails lie at the record's data offset (u32 at 1024), its size
  // (u32 at 1028) covering all of them: `stride` thumbnails (red, green,
  // blue first) of one u16 a cell, one after the other. A stride below
  // three, or a data range outside the record, is refused.
  u32 const stride = u32at(228), dataAt = u32at(1024), dataSize = u32at(1028);
  // The order of the tests matters: with dataAt known to be below size, size - dataAt cannot wrap.
  if (stride < 3 || dataAt < 1032 || dataAt >= size || dataSize > size - dataAt) return;
  // Cells in one thumbnail: 6144 bytes at a stride of 4 are 768 cells of two bytes. The caps below
  // limit only how many are read; green and blue are still found in steps of the full plane.
  u32 const plane = dataSize / stride / 2;
  u32 cells = plane;
  if (cells > 768) cells = 768;
  if (cells > static_cast<CAdaptiveLS2*>(corrector)->Cells()) cells = static_cast<CAdaptiveLS2*>(corrector)->Cells();
  corrector->getInvThumbMap(invRed, invBlue);
  u8 const* data = rec + dataAt;
  auto word = [data](u32 i) {
    u16 v;
    memcpy(&v, data + 2 * i, 2);
    return v;
  };
  float rs = 0, bs = 0;
  u32 rn = 0, bn = 0;
  for (u32 i = 0; i < cells; ++i) {
    u16 const gw = word(plane + i);
    float const r = word(i), g = gw > 1 ? gw : 1, bl = word(2 * plane + i);
    // 32768 stands for 1.0 in the maps; an entry that is not positive counts as 1.0, which also
    // avoids a division by zero.
    float const ir = invRed[i] > 0 ? invRed[i] / 32768.0f : 1.0f, ib = invBlue[i] > 0 ? invBlue[i] / 32768.0f : 1.0f;
    // Red 300 over green 600 with a map value of 16384 gives 0.5 / 0.5 = 1.0.
    redRatio[i] = (r / g) / ir, blueRatio[i] = (bl / g) / ib;
    // Ratios outside 0.6 to 1.5 stay out of the mean, so strongly coloured cells do not pull it.
    if (redRatio[i] > 0.6f && redRatio[i] < 1.5f) rs += redRatio[i], ++rn;
    if (blueRatio[i] > 0.6f && blueRatio[i] < 1.5f) bs += blueRatio[i], ++bn;
  }
  // With fewer than 20 usable cells in either colour, both means keep their earlier values.
  if (rn >= 20 && bn >= 20) redMean = rs / float(rn), blueMean = bs / float(bn);
  u32 rm = 0, bm = 0;
  for (u32 i = 0; i < 768; ++i) {
    // Runs over all 768 cells so that the marks past the present thumbnail are cleared; the index
    // test comes first, so old ratios there are not looked at.
    redMask[i] = i < cells && fabsf(redRatio[i] - redMean) < 0.1f;
    blueMask[i] = i < cells && fabsf(blueRatio[i] - blueMean) < 0.1f;
    rm += redMask[i], bm += blueMask[i];
  }
  // The search needs 20 marked cells in both colours. Without frame metadata it starts with
  // brightness and gain 0.
  if (rm >= 20 && bm >= 20) {
    u32 brightness = 0, gain = 0;
    if (count > 1 && buffers[1] != nullptr && buffers[1]->address[0] != nullptr &&
        buffers[1]->size[0] >= sizeof(sMetaData)) {
      sAWBFrameMeta const* f = AWBFrameMeta(static_cast<sMetaData*>(buffers[1]->address[0]));
      brightness = f->exposureIndex, gain = f->gain[2];
    }
    static_cast<CAdaptiveLS2*>(corrector)->StartSearch(brightness, gain);
  }
}

// Takes over a reference to every buffer passed in. Pin 0 makes a record, but only while the
// filter is enabled and has a readout; pin 1 is used only with `lsc2` set.
int CLSC::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                          void* extra) {
  if (pin == 0) {
    if (enabled && readoutValid) {
      sMetaData const* f = count > 0 && buffers[0] != nullptr && buffers[0]->address[0] != nullptr &&
                                   buffers[0]->size[0] >= sizeof(sMetaData)
                               ? static_cast<sMetaData const*>(buffers[0]->address[0])
                               : nullptr;
      sLsConfigMeta in;
      LsConfigFromFrame(f, &in);
      u32 flag = 0;
      // Whether a flag word came at all is kept apart from its value, since 0 restarts the
      // brightness history while its absence keeps it.
      bool const hasFlag = extra != nullptr && extraSize >= 4;
      if (hasFlag) memcpy(&flag, extra, 4);
      ProcessLSC(in, count > 1 ? RecordOf(buffers[1]) : nullptr, hasFlag ? &flag : nullptr, false);
    }
  } else if (pin == 1 && lsc2) {
    StatisticsInput(count, buffers);
  }
  // Released last and on every path: the previous record that ProcessLSC reads lies inside one of
  // these buffers.
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  return 0;
}
