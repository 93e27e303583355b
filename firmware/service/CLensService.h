// The lens service: per camera channel the lens characterisation matched to
// the installed module, the history of focus (Z) moves and of stabilisation
// (XY) positions, and the absolute-position system's values.
#pragma once

#include "lumo/CObject.h"
#include "service/CHistoryRing.h"
#include "service/CServiceLock.h"

enum { kLensChannels = 4, kLensPendingMax = 10, kLensDebugRecordSize = 1592, kLensDebugZEntries = 32 };

struct sLenCharacterizationValue {
  u32 reserved0[4];
  u32 sensorID;
  u8 integratorInfo;
  u8 lensCoefficientsValid;
  u8 reserved1[2];
  float lensCoefficients[5];
  u32 reserved2;
  float gravityFactor;
  u32 reserved3;
};
struct sLenCharacterization {
  u32 lensId;
  u32 actuatorId;
  sLenCharacterizationValue value;
};
static_assert(sizeof(sLenCharacterization) == 64, "characterisation record layout");

struct _sLenPositionZ {
  u16 startPosition;
  u16 targetPosition;
  u32 kind;  // 2: the lens stands at the start position
  u64 timeStamp;
  u32 durationUs;
  u8 controller[28];
};
static_assert(sizeof(_sLenPositionZ) == 48, "Z entry layout");

// One stabilisation control tick of a lens driver (Q8 values in 1/256 um).
// The service orders the ring by the time code and accumulates x and y.
struct _sLenPositionXY {
  i32 targetX, targetY;      // the target the loop tracked this tick
  i32 positionX, positionY;  // the position as the loop used it
  i16 hall1, hall2;
  u16 drive1, drive2;
  i32 disturbanceX, disturbanceY;  // the external-disturbance estimate
  // |position - target| summed over the loop's ticks since its last
  // re-initialisation, and those ticks.
  i32 trackingErrorX, trackingErrorY;
  u32 trackingTicks;
  u32 reserved;
  u8 boost;  // 1 while the boost mode is not 0
  u16 status;
  u16 sphereCurrent;
  float x, y;              // the position in micrometres
  float woFudgeX, woFudgeY;  // the position without fudge factor, micrometres
  u64 timeStamp;
};
static_assert(sizeof(_sLenPositionXY) == 80, "XY sample layout");
// A sample of a time code and a position in micrometres alone (a replayed
// host record gives no more).
inline _sLenPositionXY LenPositionXY(u64 timeStamp, float x, float y) {
  _sLenPositionXY s = {};
  s.x = x, s.y = y, s.timeStamp = timeStamp;
  return s;
}
struct sLenXYEntry {
  _sLenPositionXY sample;
  u64 posX, negX, posY, negY;
};
static_assert(sizeof(sLenXYEntry) == 112, "XY entry layout");

class CLensService : public CObject {
 public:
  CLensService(char const* name, CObject* parent, u32 capacity, u32 margin);
  ~CLensService() override;
  int Info() const override;
  using CObject::Info;

  void SetSensorModuleInfo(u32 channel, u32 sensorID, u32 lensId, u32 actuatorId, u32 integratorId);
  void SetLensCalibrationInfo(u32 channel, void const* payload);
  void GetLensCalibrationInfo(u32 channel, void* payload);
  sLenCharacterizationValue const* GetLenCharacterizationData(u32 channel) const;
  u32 GetLenPosition(float* position, u32 channel, float code, float gravity) const;

  u32 AddLenZPos(_sLenPositionZ const* entry, u32 channel);
  u32 GetLenZByIndex(u64 index, _sLenPositionZ* entry, u32 channel);
  u32 GetLenZIndexByTs(u64 timeStamp, u64* lower, u64* upper, u8* hold, u32 channel);
  u32 GetAvgZPos(u64 start, u64 end, u32 channel, float* average);
  void GetLenServiceDebugInfo(void* buffer, u32 size, u32 channel);

  u32 AddLenXYPos(u32 channel, _sLenPositionXY const* sample);
  u32 GetLenXYByIndex(u32 channel, u64 index, _sLenPositionXY* sample);
  // The count of stabiliser lens samples the channel has received (0 for a
  // channel out of range).
  u64 LenXYCount(u32 channel) const { return channel < kLensChannels ? xyCounters[channel].written : 0; }
  u32 GetLenXYIndexByTs(u32 channel, u64 timeStamp, u64* lower, u64* upper, u8* hold);
  u32 GetAvgXYPos(u32 channel, u64 start, u64 end, float* x, float* y);
  void ResetLenXY();

  void SetLogicalOLPosFromDAC(u32 channel, u16 position);
  u16 GetLogicalOLPosFromDAC(u32 channel) const;
  void SetApsRunMode(u32 channel, u32 mode);
  u32 GetApsRunMode(u32 channel) const;
  u32 GetApsType(u32 channel) const;

  static sLenCharacterization const kDefault;
  static CLensService* instance;

 private:
  struct sIdentity {
    u8 set;
    u32 lensId, actuatorId, sensorID, integratorId;
  };
  // The built-in table of this platform, or null (the pending table then).
  static sLenCharacterization const* BuiltInTable(u32* count);

  sLenCharacterization record[kLensChannels];
  u8 matched[kLensChannels];
  sIdentity identity[kLensChannels];
  sLenCharacterization pending[kLensPendingMax];
  u32 pendingCount;
  sHistoryCounters xyCounters[kLensChannels];
  sLenXYEntry* xy[kLensChannels];
  CHistoryRing<_sLenPositionZ>* z[kLensChannels];
  u64 debugCursor[kLensChannels];
  u16 olPosition[kLensChannels];
  u32 apsMode[kLensChannels];
  CServiceLock lock;
};
