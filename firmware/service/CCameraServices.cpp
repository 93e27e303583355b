#include "service/CCameraServices.h"

#include <math.h>
#include <string.h>

#include "common/misc/CIspMetaDataCrc.h"
#include "lumo/lumoHeap.h"

// ---------------------------------------------------------------- tuning parameters

CTuningParamService* CTuningParamService::instance = nullptr;

CTuningParamService::CTuningParamService(char const* name, CObject* parent)
    : CObject(name, parent), slots{}, defaultParam(nullptr) {
  instance = this;
}
CTuningParamService::~CTuningParamService() {
  if (instance == this) instance = nullptr;
}

void CTuningParamService::TuningParamRegister(u32 channel, CSensorTuningParam* parameters) {
  if (channel < kServiceChannels) slots[channel] = parameters;
}
void CTuningParamService::TuningParamUnregister(u32 channel) {
  if (channel < kServiceChannels) slots[channel] = nullptr;
}
void CTuningParamService::DefaultTuningParamRegister(CSensorTuningParam* parameters) { defaultParam = parameters; }

CSensorTuningParam* CTuningParamService::TuningParamsByID(u32 id) const {
  for (CSensorTuningParam* p : slots)
    if (p != nullptr && p->IDGet() == id) return p;
  return defaultParam;
}

CSensorTuningParam* CTuningParamService::TuningParamsByChannel(u32 channel) const {
  if (channel < kServiceChannels && slots[channel] != nullptr) return slots[channel];
  return defaultParam;
}

// ---------------------------------------------------------------- decimation

CPipelineDecimationService* CPipelineDecimationService::instance = nullptr;

CPipelineDecimationService::CPipelineDecimationService(char const* name, CObject* parent, u32 sets, u32 entries)
    : CObject(name, parent), setCount(sets), perSet(entries), table(nullptr), rates(nullptr), currentSet(0) {
  table = static_cast<sPipelineDecimationEntry*>(_lumoCalloc((size_t)sets * entries, sizeof *table));
  rates = static_cast<float*>(_lumoCalloc(sets, sizeof(float)));
  if (table == nullptr || rates == nullptr) setCount = 0;
  instance = this;
}

CPipelineDecimationService::~CPipelineDecimationService() {
  _lumoFree(table);
  _lumoFree(rates);
  if (instance == this) instance = nullptr;
}

sPipelineDecimationEntry* CPipelineDecimationService::Set(s32* set) {
  s32 s = set != nullptr ? *set : -1;
  if (s < 0) {
    s = (s32)currentSet;
    if (set != nullptr) *set = s;
  }
  if ((u32)s >= setCount) return nullptr;
  return &table[(size_t)s * perSet];
}

bool CPipelineDecimationService::CurrentSetSelect(u32 set, float rate) {
  if (set >= setCount) return false;
  currentSet = set;
  rates[set] = rate;
  for (u32 i = 0; i < perSet; ++i) table[(size_t)set * perSet + i].enabled = 1;
  return true;
}

sPipelineDecimationEntry* CPipelineDecimationService::EntryGet(s32 set, s32 index) {
  sPipelineDecimationEntry* s = Set(&set);
  return s != nullptr && index >= 0 && (u32)index < perSet ? &s[index] : nullptr;
}

s32 CPipelineDecimationService::Find(sPipelineDecimationEntry* s, u16 id, u8 sub, s32 hint) const {
  if (hint >= 0 && (u32)hint < perSet && s[hint].used && s[hint].id == id && s[hint].sub == sub) return hint;
  for (u32 i = 0; i < perSet; ++i)
    if (s[i].used && s[i].id == id && s[i].sub == sub) return (s32)i;
  return -1;
}

int CPipelineDecimationService::AddOrModifyOneConfig(u16 id, u32, u32 mask, u32 period, s32* index, s32* set) {
  sPipelineDecimationEntry* s = Set(set);
  s32 i = -1;
  if (s != nullptr) {
    i = Find(s, id, 0, index != nullptr ? *index : -1);
    for (u32 k = 0; i < 0 && k < perSet; ++k)
      if (!s[k].used) i = (s32)k;
  }
  if (index != nullptr) *index = i;
  if (i < 0) return -1;
  sPipelineDecimationEntry& e = s[i];
  e.id = id;
  e.sub = 0;
  e.used = 1;
  e.period = period;
  e.mask = mask;
  e.interval = (float)((double)period / (double)__builtin_popcount(mask));
  return 0;
}

int CPipelineDecimationService::GetConfigSetting(u16 id, s32* index, s32* set, u32* mask, u32* period) {
  sPipelineDecimationEntry* s = Set(set);
  s32 i = s != nullptr ? Find(s, id, 0, index != nullptr ? *index : -1) : -1;
  if (index != nullptr) *index = i;
  if (i < 0) return -1;
  if (mask != nullptr) *mask = s[i].mask;
  if (period != nullptr) *period = s[i].period;
  return 0;
}

bool CPipelineDecimationService::IsSlotReadyToRun(u16 id, u8 sub, u32 frame, float* interval, s32* index, float step,
                                                  s32* set) {
  sPipelineDecimationEntry* s = Set(set);
  s32 i = s != nullptr ? Find(s, id, sub, index != nullptr ? *index : -1) : -1;
  if (index != nullptr) *index = i;
  if (i < 0) {
    if (interval != nullptr) *interval = -1.0f;
    return true;
  }
  sPipelineDecimationEntry& e = s[i];
  if (e.restart) {
    e.elapsed = 0.0;
    e.phase = 0.0;
    e.cursor = 0;
    e.credits = 0;
    e.history = 0;
    e.restart = 0;
    e.lastFrame = frame - 1;
  }
  // A frame already decided (up to 31 frames back) answers from the history,
  // from the stream's first frame on, so a stage asked twice for a frame is
  // decided once. An entry that has decided nothing yet (no steps seen)
  // decides its first frame, frame 0 as any other, rather than read the
  // empty history.
  if (id != 10 && e.elapsed > 0.0 && frame <= e.lastFrame && e.lastFrame - frame < 32u)
    return ((e.history >> (e.lastFrame - frame)) & 1u) != 0;
  u32 n = e.period;
  double x = e.phase + (double)step;
  if (n != 0) {
    s64 k = (s64)floor(x);
    if (e.cursor == n) {
      k -= n;
      e.cursor = 0;
    }
    for (s64 c = e.cursor; c <= k; ++c)
      if (e.mask & (1u << (u32)(c % n))) ++e.credits;
    e.phase = x - floor(x / n) * n;
    e.cursor = (u32)floor(e.phase) + 1;
  }
  // A period of 0 has no pattern positions to count.
  e.elapsed += step;
  e.history <<= 1;
  e.lastFrame = frame;
  if (e.interval <= step) e.credits = 1;
  if (e.credits == 0) return false;
  if (interval != nullptr) *interval = e.interval;
  --e.credits;
  e.history |= 1u;
  return true;
}

// ---------------------------------------------------------------- host metadata

CHostMetaDataService* CHostMetaDataService::instance = nullptr;

CHostMetaDataService::CHostMetaDataService(char const* name, CObject* parent) : CObject(name, parent) {
  instance = this;
}
CHostMetaDataService::~CHostMetaDataService() {
  if (instance == this) instance = nullptr;
}

void* CHostMetaDataService::DMAConfigOneSectionGet(u32 channel, void* record) {
  if (channel >= kServiceChannels || record == nullptr) return nullptr;
  u32 offset = MetaDataSectionOffset(record, kMetaDataDmaSection);
  if (offset == 0) return nullptr;
  u8* section = static_cast<u8*>(record) + offset;
  CServiceLockHold hold(locks[channel]);
  u32 count;
  memcpy(&count, section, 4);
  if (count > 15) return nullptr;
  u32 next = count + 1;
  memcpy(section, &next, 4);
  return section + 4 + 40 * count;
}

// ---------------------------------------------------------------- scene classifier

CClassifierService* CClassifierService::instance = nullptr;

CClassifierService::CClassifierService(char const* name, CObject* parent)
    : CObject(name, parent), records{}, maximum(0.0f), minimum(1.0f), aeEnabled(1), awbEnabled(1), aeNew(0), awbNew(0) {
  instance = this;
}
CClassifierService::~CClassifierService() {
  if (instance == this) instance = nullptr;
}

void CClassifierService::CClassifiersSet(u32 channel, void const* payload) {
  if (channel >= kServiceChannels || payload == nullptr) return;
  CServiceLockHold hold(locks[channel]);
  sClassifierRecord& r = records[channel];
  u8 const* p = static_cast<u8 const*>(payload);
  memcpy(r.confidence, p + 12, sizeof r.confidence);
  memcpy(r.value, p + 12 + sizeof r.confidence, sizeof r.value);
  aeNew = 1;
  awbNew = 1;
  float hi = 0.0f, lo = 1.0f;
  for (float c : r.confidence) {
    if (c > hi) hi = c;
    if (c < lo) lo = c;
  }
  maximum = hi;
  minimum = lo;
}

u32 CClassifierService::GetSceneClassConfidenceforAE(u32 channel, float* mn, float* mx, float* confidence, u8* fresh) {
  if (!aeEnabled || channel >= kServiceChannels) return 0;
  if (fresh != nullptr) *fresh = aeNew;
  aeNew = 0;
  if (mn != nullptr) *mn = minimum;
  if (mx != nullptr) *mx = maximum;
  if (confidence != nullptr) *confidence = records[channel].confidence[4 - 3];
  return 1;
}

u32 CClassifierService::GetSceneClassConfidenceforAWB(u32 channel, float* mn, float* mx, float* a, float* b,
                                                      u8* fresh) {
  if (!awbEnabled || channel >= kServiceChannels) return awbEnabled && channel < kServiceChannels;
  u8 was = awbNew;
  if (fresh != nullptr) *fresh = was;
  if (was) {
    if (mn != nullptr) *mn = minimum;
    if (mx != nullptr) *mx = maximum;
    if (a != nullptr) *a = records[channel].confidence[12 - 3];
    if (b != nullptr) *b = records[channel].confidence[7 - 3];
    awbNew = 0;
  }
  return awbEnabled;
}
