// The motion service: the history of motion samples that motion capture
// receives from the sensor coprocessor, looked up and interpolated by time
// stamp, and the last motion-safety states of the depth system.
#pragma once

#include <stddef.h>

#include "drivers/VIS/GVSQuaternion.h"
#include "lumo/CObject.h"
#include "service/CHistoryRing.h"
#include "service/CServiceLock.h"

// Record layouts: 2 the parsed fields, 0 the raw block's first 64 bytes at
// offset 24 (1 belongs to older readers and is never produced).
enum { kMotionLayoutRaw = 0, kMotionKindComplete = 2 };

// One motion record as motion capture builds it from a coprocessor packet
// (168 bytes, little-endian; bytes not named are zero).
struct sMotionDataMeta {
  u64 timestamp;     // ISP time code of the wake-up that read the packet
  u64 sncTimestamp;  // sample time, microseconds on the coprocessor's clock
  u32 layout;
  u8 reserved0[14];
  u16 blockTag;
  u8 reserved1[4];
  _sQuaternion attitude;
  _sVector3d gravity;
  u8 reserved2[4];
  _sQuaternion predicted;
  float acceleration[3];
  u8 accelerationFlag;  // bit 0 to the host, bit 1 the control law's motion rate
  u8 reserved3[3];
  float bias;
  float rotation[3];
  u8 blockByte54;  // 10: the stabilisation feed-forward override
  u8 reserved4[7];
  u32 packetErrStat;
  u8 reserved5[4];
};
static_assert(sizeof(sMotionDataMeta) == 168, "motion record layout");
static_assert(offsetof(sMotionDataMeta, blockTag) == 34 && offsetof(sMotionDataMeta, attitude) == 40 &&
                  offsetof(sMotionDataMeta, predicted) == 88 && offsetof(sMotionDataMeta, accelerationFlag) == 132 &&
                  offsetof(sMotionDataMeta, rotation) == 140 && offsetof(sMotionDataMeta, blockByte54) == 152 &&
                  offsetof(sMotionDataMeta, packetErrStat) == 160,
              "motion record offsets");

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
