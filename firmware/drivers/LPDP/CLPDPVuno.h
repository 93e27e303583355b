// The ISP's receiver for image sensors on the display-link serial link: six
// PHY receive lanes with their equalisers, front-end and back-end link
// processors, the routing of lanes to front ends and of back-end ports to
// front ends, link power, per-lane error counters, and the side-band
// channels that take a sensor's embedded data to memory. Every per-channel
// operation reads the channel's connectivity record: word 6 the front-end
// processor, 7 the back-end port, 8 the side-band input, 9 and 10 the
// side-band output of data types 0 and 1, 11-16 the link's PHY lanes (all
// ones = none), 17-20 their logical lane numbers, 25 the reference lane.
#pragma once

#include <rtxcapi.h>

#include "bases/CDeviceDriver.h"

class CSideBandInDrvVuno;
class CSideBandOutDrvVuno;
struct sConnectivity;

struct sLPDPLaneConfig {
  u32 offset;
  u32 value;
};

typedef void (*LPDPCallback)(void* user, u32 status);

// A front-end or back-end link processor: only its register base.
class CLPDPFE {
 public:
  explicit CLPDPFE(u64 registers = 0) : base(registers) {}
  u64 Base() const { return base; }

 private:
  u64 base;
};
class CLPDPBE {
 public:
  explicit CLPDPBE(u64 registers = 0) : base(registers) {}
  u64 Base() const { return base; }

 private:
  u64 base;
};

class CLPDP : public CDeviceDriver {
 public:
  CLPDP(char const* name, CObject* parent, void* registers) : CDeviceDriver(name, parent, registers), trim(8) {}
  // The receivers' trim value: the first of `count` values, 1 to 15.
  virtual int ReceiverTuningSet(u32 const* values, u32 count);
  u32 Trim() const { return trim; }

 protected:
  u32 trim;
};

class CLPDPVuno : public CLPDP {
 public:
  static constexpr u64 kBase = 0x212400000ull;
  enum : u32 { kLanes = 6, kFrontEnds = 8, kBackEnds = 4, kSideBands = 4, kNone = 0xFFFFFFFFu };

  CLPDPVuno(char const* name, CObject* parent, void* registers, u32 unused);
  ~CLPDPVuno() override;

  int Reset() override;
  int Standby(bool) override { return 0; }

  virtual void sendWR(u32 count, sLPDPLaneConfig const* list);
  virtual void BEProcSelect(u32 port, u32 frontEnd);
  virtual void PhyLaneProcSelect(u32 lane, u32 frontEnd);
  virtual void ConnectDPRXConfig(u32 const* lanes, u32 frontEnd, u32 const* logicalLanes);
  virtual void PhyLanesConfig(u32 const* lanes, u32 frontEnd);
  virtual void PhyLanePreset(u32 lane);
  virtual void FEProcReset(u32 frontEnd);
  virtual void FEProcBEConnect(u32 frontEnd, u32 port);
  virtual void FEProcStart(u32 frontEnd);
  virtual void BEProgramming(u32 port);
  virtual void MainLinkProgramming(u32 port);
  virtual void AlpmConfig(u32 frontEnd, bool on);
  virtual void DPRX_PHY_ErrorCounterEnable(u32 lane);
  virtual void DPRX_PHY_ErrorCounterReset(u32 lane);
  virtual u32 DPRX_PHY_ErrorCounterRead(u32 lane);
  virtual void DPRX_PHY_PMU_REG1() {}
  virtual void DPRX_PHY_Tunables();
  virtual void lpdprx_lane_eq_common_settings(u32 lane);
  virtual void lpdprx_lane_eq_vm1_cva_dfe(u32 lane);
  virtual void lpdprx_lane_eq_vm2_pca_dfe(u32 lane);
  virtual void lpdprx_lane_eq_vm3_dfe(u32) {}
  virtual void lpdprx_lane_eq_vm7_cha_dfe(u32 lane);
  virtual void lpdprx_lane_eq_vm5_pca_dfe_cva(u32 lane);
  virtual void ReadAdaptationEqualizationCoefficients();
  virtual int Init() { return 0; }
  virtual void InterruptEnable(u32 sources);
  virtual void InterruptDisable(u32 sources);
  virtual void FullLinkTrainingStatus() {}
  virtual void EqualizationWorkaround();
  virtual void GetAdaptiveEqualizationCoefficients(u32* a, u32* b, u32* c, u32* d, u32* e);
  virtual void PowerOnOff(bool on, u32 channel);
  virtual void InstallCallback(LPDPCallback, void*) {}
  virtual int LinkTraining(u32 channel);
  int ReceiverTuningSet(u32 const* values, u32 count) override { return CLPDP::ReceiverTuningSet(values, count); }
  virtual int SidebandDMAConfig(u32 channel, u32 unused, u32 type, u32 size, u64 address);
  virtual void ReservedA() {}
  virtual void SidebandDataGo(u32 channel);
  virtual void SidebandDataConfigure(u32 channel, u32 unused, u32 type, u32 streamId, bool on);
  virtual void ReservedB() {}
  virtual u32 ErrorCheck(u32 channel);
  virtual void PHYExternalFilterEnable(bool on) { externalFilter = on; }
  virtual void PHYCheckEqualizationBypass() {}
  virtual void PHYAdaptiveEqualization(u32 mode, u32 a, u32 b, u32 p, u32 q, u32 unused, u32 subMode, u32 laneValue);
  virtual void ResolSet(u32 w, u32 h) {
    width = w;
    height = h;
  }

  u32 TrainingCount() const { return trainingCount; }
  bool ExternalFilter() const { return externalFilter; }
  CSideBandInDrvVuno* SideBandIn(u32 ch) const { return ch < kSideBands ? sideBandIn[ch] : nullptr; }
  CSideBandOutDrvVuno* SideBandOut(u32 ch) const { return ch < kSideBands ? sideBandOut[ch] : nullptr; }

  // Register addresses.
  static u64 LaneBlock(u32 lane) { return 0x212548000ull + 0x800ull * lane; }
  static u64 LaneEnable(u32 lane) { return lane == 5 ? 0x212544060ull : 0x212544000ull + 4ull * lane; }
  static u64 LaneSecond(u32 lane) { return lane == 5 ? 0x212544068ull : 0x212544030ull + 4ull * lane; }
  static u64 FrontA(u32 f) { return f <= 3 ? 0x212410000ull + 0x40000ull * f : 0x212910000ull + 0x40000ull * (f - 4); }
  static u64 FrontB(u32 f) { return FrontA(f) + 0x20000ull; }
  static constexpr u64 kBackEndSelect = 0x212540000ull, kLaneSelect = 0x212540008ull, kLaneSelect2 = 0x21254000Cull;
  static constexpr u64 kPowerControl = 0x212544028ull;

 private:
  struct sEqualisation {
    u32 mode, a, b, p, q, subMode, vm2Lane;
    bool adaptive;
  };
  static u32 const* Words(sConnectivity const* k) { return reinterpret_cast<u32 const*>(k); }
  static sConnectivity const* Record(u32 channel);
  void FixedEq(u32 lane);
  void PowerLocked(bool on, u32 channel);
  void Wait(u32 milliseconds);

  // Serialises link training and power across the channels' tasks: both
  // wait inside, and the training count and power sequence are shared.
  RESOURCE lock;
  LPDPCallback callback;
  void* user;
  bool externalFilter;
  u32 width, height;
  sEqualisation eq;
  u32 trainingCount;
  u32 coeffA[kLanes], coeffB[kLanes], coeffC[kLanes], coeffD[kLanes], coeffE[kLanes];
  CLPDPFE fe[5];  // held for the life of the receiver
  CLPDPBE be[4];
  CSideBandInDrvVuno* sideBandIn[kSideBands];
  CSideBandOutDrvVuno* sideBandOut[kSideBands];
};
