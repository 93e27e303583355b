// The motion service: the history of motion samples that motion capture
// receives from the sensor coprocessor, looked up and interpolated by time
// stamp, and the last motion-safety states of the depth system.
#pragma once

#include "drivers/VIS/GVSQuaternion.h"
#include "lumo/CObject.h"
#include "service/CHistoryRing.h"
#include "service/CServiceLock.h"

enum { kMotionKindComplete = 2 };

// One motion sample as motion capture writes it (168 bytes).
struct sMotionDataMeta {
  u64 timeStamp;  // ISP time code
  u32 kind;       // 2: a complete sample
  u32 reserved0;
  _sQuaternion attitude;
  _sVector3d gravity;
  u8 reserved1[168 - 60];
};
static_assert(sizeof(sMotionDataMeta) == 168, "motion sample layout");

// A motion-safety state: its time stamp first, byte 14 selects the ring.
struct sRundelState {
  u8 bytes[24];
};
struct sRundelEntry {
  sRundelState state;
  u64 timeStamp;
};
static_assert(sizeof(sRundelEntry) == 32, "state entry layout");

class CMotionService : public CObject {
 public:
  CMotionService(char const* name, CObject* parent, u32 capacity, u32 margin);
  ~CMotionService() override;
  int Info() const override { return 0; }
  using CObject::Info;

  int AddMotionData(sMotionDataMeta const* record);
  void Reset();
  bool GetLatestIndex(u64* index) const;
  sMotionDataMeta const* GetRawMotionDataByIndex(u64 index) const;
  u32 GetIndexByTs(u64 timeStamp, u64* lower, u64* upper, u8* hold) const;
  u32 GetGravityByTs(u64 timeStamp, _sVector3d* gravity, bool allowHold) const;
  u32 GetQuaternionByTs(u64 timeStamp, _sQuaternion* attitude, bool allowHold) const;
  u32 AddRundelState(sRundelState const* state);
  u32 GetLatestRundelState(sRundelState* state, u32 messageType);

  sHistoryCounters const& History() const { return history; }
  static CMotionService* instance;

 private:
  sMotionDataMeta const& Entry(u64 index) const { return entries[history.Slot(index)]; }
  // Bracketing entries and the weight of the upper one; false on failure.
  bool Bracket(u64 timeStamp, bool allowHold, sMotionDataMeta const** a, sMotionDataMeta const** b, float* w) const;

  sMotionDataMeta* entries;
  sHistoryCounters history;
  CHistoryRing<sRundelEntry>* rundel[2];
  sRundelState scratch;
  u64 scratchTimeStamp;
  CServiceLock lock;
};
