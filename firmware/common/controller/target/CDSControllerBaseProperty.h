// Where a channel property number goes in the camera controller's common
// layer: the owner of each number, for a write and for a read. The owner
// sets are not the same for the two directions (the auto-focus filter takes
// writes of 0x743-0x747 that it does not answer reads for, for example).
#pragma once

#include "lumo/lumoTypes.h"

enum eDSCPropertyTarget : u8 {
  kPropUnsupported = 0,
  kPropAccepted,            // taken, nothing done
  kPropForcedFlowType,      // record field
  kPropConfiguratorMode,    // configurator flag and mode word
  kPropStaticTunables,      // configurator check of the static tunables
  kPropForcedStatsDecimation,
  kPropStatsDecimation,     // read: the two decimation flags
  kPropFlowType,            // read: the chosen flow type
  kPropStatsFlag7,          // controller flag 7, then the AF filter (write)
  kPropStatsFlag8,
  kPropMultiBit,            // controller flag 9
  kPropStrobeHiPeriod,
  kPropIspClock,
  kPropStatsMaster,
  kPropConfiguratorF,
  kPropClockDither,
  kPropEventLoggerList,
  kPropEventLoggerInfo,
  kPropEventLoggerStart,
  kPropEventLoggerStop,
  kPropEventLoggerResume,
  kPropEventLoggerPause,
  kPropEventLoggerReport,
  kPropAE,
  kPropICThenAE,
  kPropLTM,
  kPropLTMToneCurve,
  kPropLSC,
  kPropAWB,
  kPropIC,
  kPropI2CClock,
  kPropSnapShot,
  kPropSifUpdate,
  kPropLens,
  kPropICThenLens,
  kPropFocusDevice,
  kPropI2CSpecial,
  kPropHighFpsAF,
  kPropAF,
  kPropPropertyFlag,
  kPropPDAF,
  kPropMotionCapture,
  kPropToneCurve,
  kPropToneCurveEV,
  kPropBEFD,
  kPropSensorTuning,
  kPropFramevault,
  kPropTunableSpawn,
  kPropTunableAbort,
  kPropTunableSelectDma,
  kPropTunableDumpDma,
  kPropSbsRequest,
  kPropCompressionOverride,
  kPropGDEBuffers,
  kPropDPMBuffers,
  kPropMBNREnable,
  kPropMBNRConfig,
  kPropAuxPyramid,
  kPropAuxPyramidToggle,
  kPropTileGDC,
  kPropYUVReplay,
  kPropAlgoControl,
  kPropVideoFlow,
  kPropStillFlow,
  kPropPowerService,
  kPropWaitDeviceReady,
  kPropVioSuspend,
  kPropMmuLog,
  kPropNothing,  // read: answered 0, result not written
};

eDSCPropertyTarget DSCPropertyWriteTarget(u32 number);
eDSCPropertyTarget DSCPropertyReadTarget(u32 number);

class CImageFlow;
// The processing control's noise-reduction switches (-1 without it).
int DSCAlgoMBNREnable(CImageFlow* flow, unsigned long channel, u32 mode, bool flag, u32 useCase);
int DSCAlgoPropertyWrite(CImageFlow* flow, unsigned long channel, u32 number, u32 value);
// The value only when the controller answered (-1 without it).
int DSCAlgoPropertyRead(CImageFlow* flow, unsigned long channel, u32 number, u32* value);
int DSCAlgoMBNRConfig(CImageFlow* flow, unsigned long channel, u8 first, u8 second, u8 level, u32 useCase);
int DSCAlgoAuxSclPyrConfig(CImageFlow* flow, unsigned long channel, bool on, bool secondStep, u32 levels);
int DSCAlgoTileGDCEnable(CImageFlow* flow, unsigned long channel, bool on, bool second, bool third, bool fourth);
int DSCAlgoYUVReplayEnable(CImageFlow* flow, unsigned long channel, bool on);
