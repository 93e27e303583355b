// The capture command face: every proxy's message as it reaches the command
// processor (id, byte count, apply flag, each argument at its offset and
// nothing else), and the processor's answers by id, state and length.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CaptureStandIn.h"
#include "fwtest/framework.h"

namespace {

using namespace ictest;

constexpr unsigned long kCh = 0x0123456789ABCDEFull;
constexpr u8 V8 = 0xA1;
constexpr u16 V16 = 0xB2C3, W16 = 0x5D6E;
constexpr u32 V32 = 0xD4E5F607, W32 = 0x18293A4B;
constexpr u64 V64 = 0x1122334455667788ull;

// Pointer arguments point into it, each at its own place, with room for the
// largest record a handler fills.
alignas(8) u8 rec[8 * 512];
u8 src[80];  // records copied into messages
void* P(int i) { return rec + 512 * i; }

// An expected field: width bytes of value at offset; width 0 = n bytes of src.
struct Field {
  u32 off, width;
  u64 value;
};
Field F8(u32 o, u64 v) { return {o, 1, v}; }
Field F16(u32 o, u64 v) { return {o, 2, v}; }
Field F32(u32 o, u64 v) { return {o, 4, v}; }
Field F64(u32 o, u64 v) { return {o, 8, v}; }
Field FP(u32 o, int i) { return {o, 8, (u64)(uintptr_t)P(i)}; }
Field FC(u32 o, u32 n) { return {o, 0, n}; }

struct ProxyCase {
  u32 id;
  u32 count;  // the header's byte count
  int flag;   // expected apply flag byte (0 also where the proxy leaves it unwritten)
  std::function<int(CICBase&)> call;
  std::vector<Field> fields;
};

#define PX(id, count, flag, call, ...)                                  \
  {                                                                     \
    id, count, flag, [](CICBase& c) { return c.call; }, { __VA_ARGS__ } \
  }

std::vector<ProxyCase> Cases() {
  static u32 inOut;
  return {
      PX(2, 0x24, 1, ConfigurationGet(kCh, V32, W32, P(0)), F32(0, V32), F32(4, W32), FP(8, 0)),
      PX(3, 0x1c, 1, ConfigurationCurrentGet(kCh, (u32*)P(0)), FP(0, 0)),
      PX(6, 0x2c, 1, CaptureConfig(kCh, V16, W16, src, 0x1111, 0x2222, true), F16(0, V16), F16(2, W16), FC(4, 16),
         F16(20, 0x1111), F16(22, 0x2222)),
      PX(10, 0x1a, 1, FocusPositionSet(kCh, V32, V16, true), F32(0, V32), F16(4, V16)),
      PX(11, 0x16, 0, FocusStepSizeSet(kCh, V16, false), F16(0, V16)),
      PX(12, 0x18, 1, FocusLimitsSet(kCh, V16, W16, true), F16(0, V16), F16(2, W16)),
      PX(13, 0x1c, 1, FocusConfigGet(kCh, P(0)), FP(0, 0)),
      PX(14, 0x20, 1, FocusSoftLandingConfigSet(kCh, src), FC(0, 12)),
      PX(15, 0x1c, 1, FocusSoftLandingConfigGet(kCh, P(0)), FP(0, 0)),
      PX(17, 0x1c, 1, StreamingModeGet(kCh, (u32*)P(0), true), FP(0, 0)),
      PX(20, 0x18, 1, InitExposureTimeSet(kCh, V32, true), F32(0, V32)),
      PX(21, 0x16, 1, ManualAnalogGainSet(kCh, V16, true), F16(0, V16)),
      PX(22, 0x16, 1, ManualSensorDigitalGainSet(kCh, V16, true), F16(0, V16)),
      PX(23, 0x16, 1, ManualDigitalGainSet(kCh, V16, true), F16(0, V16)),
      PX(25, 0x18, 1, TestPatternConfig(kCh, V16, W16, true), F16(0, V16), F16(2, W16)),
      PX(26, 0x1d, 1, HwInfoGet(kCh, P(0), true), FP(0, 0), F8(8, 1)),
      PX(27, 0x1c, 1, InfoGet(kCh, P(0)), FP(0, 0)),
      PX(28, 0x34, 1, DeviceNVMGet(kCh, V32, P(0), V64, 0x40, nullptr), F32(0, V32), FP(8, 0), F64(16, V64),
         F64(24, 0x40)),
      PX(29, 0x2c, 1, DeviceNVMReload(kCh, V32, V64, 0x40), F32(0, V32), F64(8, V64), F64(16, 0x40)),
      PX(30, 0x15, 1, WarmStartupSet(kCh, V8, true), F8(0, V8)),
      PX(33, 0x18, 1, LEDTorchSet(kCh, V32), F32(0, V32)),
      PX(34, 0x17, 1, LEDIndicatorSet(kCh, 1, 2, 3), F8(0, 1), F8(1, 2), F8(2, 3)),
      PX(35, 0x14, 1, LEDTurnOff(kCh)),
      PX(36, 0x34, 1, DoFlash(kCh, src), FC(0, 28)),
      PX(37, 0x14, 1, StrobeNTCStatusGet(kCh, nullptr)),
      PX(38, 0x15, 1, StrobeNTCStatusGetEnable(kCh, V8), F8(0, V8)),
      PX(39, 0x18, 1, LEDParmsSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(40, 0x2c, 1, SensorCustomSettingsSet(kCh, V16, (u16*)P(0), (u8*)P(1)), F16(0, V16), FP(8, 0), FP(16, 1)),
      PX(41, 0x1c, 1, SensorTemperatureGet(kCh, P(0)), FP(0, 0)),
      PX(42, 0x21, 1, SensorInterfaceConfig(kCh, 1, V32, true, true), F32(0, 1), F32(4, V32), F32(8, 1), F8(12, 1)),
      PX(42, 0x21, 1, SensorInterfaceConfig(kCh, 3, V32, false, true), F32(0, 3), F32(4, V32), F32(8, 2)),
      PX(42, 0x21, 1, SensorInterfaceConfig(kCh, 3, V32, true, false), F32(0, 3), F32(4, V32), F8(12, 1)),
      PX(44, 0x15, 1, ISPConfigured(kCh, V8), F8(0, V8)),
      PX(45, 0x1c, 1, SetfileInfoSet(kCh, V32, W32), F32(0, V32), F32(4, W32)),
      PX(46, 0x35, 1, SensorDefectTableGet(kCh, V32, P(0), (inOut = W32, &inOut), P(1), true), F32(0, V32), FP(8, 0),
         F32(16, W32), FP(24, 1), F8(32, 1)),
      PX(47, 0x1c, 0, SensorCurrentMipiFreqGet(kCh, P(0)), FP(0, 0)),
      PX(48, 0x24, 0, SensorMipiFrequencyGet(kCh, V32, P(0)), F32(0, V32), FP(8, 0)),
      // Proxies with a result send its place too (the capture refuses
      // messages too short for it).
      PX(49, 0x1c, 0, SensorMipiFreqSet(kCh, V32, nullptr), F32(0, V32)),
      PX(50, 0x1c, 0, SensorCurrentMipiFrequencyTotalGet(kCh, P(0)), FP(0, 0)),
      PX(51, 0x1c, 0, SensorCurrentChargePumpFreqGet(kCh, P(0)), FP(0, 0)),
      PX(52, 0x24, 0, SensorChargePumpFrequencyGet(kCh, V32, P(0)), F32(0, V32), FP(8, 0)),
      PX(53, 0x1c, 0, SensorChargePumpFreqSet(kCh, V32, nullptr), F32(0, V32)),
      PX(54, 0x1c, 0, SensorCurrentChargePumpFrequencyTotalGet(kCh, P(0)), FP(0, 0)),
      PX(55, 0x1c, 0, SensorCurrentAgileFreqArrayGet(kCh, P(0)), FP(0, 0)),
      PX(56, 0x28, 0, SensorCurrentAgileFreqArraySet(kCh, V32, W32, P(0), nullptr), F32(0, V32), F32(4, W32), FP(8, 0),
         F32(16, 0)),
      PX(57, 0x1c, 0, SensorAgileFreqArrayTotalGet(kCh, P(0)), FP(0, 0)),
      PX(59, 0x28, 1, SensorChareterizationSet(kCh, V8, src), F8(0, V8), FC(4, 16)),
      PX(60, 0x20, 1, ISOChareterizationSet(kCh, V8, V32, W32), F8(0, V8), F32(4, V32), F32(8, W32)),
      PX(61, 0x1c, 1, ISOBaseGet(kCh, V32, nullptr), F32(0, V32)),
      PX(62, 0x15, 1, LSCTableSourceSet(kCh, V8), F8(0, V8)),
      PX(63, 0x2c, 1, SensorPerModuleLSCInfoGet(kCh, (u8*)P(0), (u8*)P(1), (u16*)P(2)), FP(0, 0), FP(8, 1), FP(16, 2)),
      PX(64, 0x34, 1, SensorPerModuleLSCGet(kCh, (u8*)P(0), (u8*)P(1), (float*)P(2), (float*)P(3)), FP(0, 0), FP(8, 1),
         FP(16, 2), FP(24, 3)),
      PX(65, 0x1c, 0, SensorCurrentPixFreqGet(kCh, P(0)), FP(0, 0)),
      PX(66, 0x24, 0, SensorPixFrequencyGet(kCh, V32, P(0)), F32(0, V32), FP(8, 0)),
      PX(67, 0x18, 0, SensorPixFreqSet(kCh, V32), F32(0, V32)),
      PX(68, 0x24, 1, ErrorCountGet(kCh, V32, (u32*)P(0)), F32(0, V32), FP(8, 0)),
      PX(69, 0x18, 1, DeviceReset(kCh, V32), F32(0, V32)),
      PX(70, 0x14, 1, SensorBLCUpdateSuspend(kCh)),
      PX(71, 0x14, 1, SensorBLCUpdateResume(kCh)),
      PX(72, 0x15, 1, DynamicBLCEnable(kCh, V8), F8(0, V8)),
      PX(73, 0x16, 1, DynamicBLCConfig(kCh, V8, 0x5A), F8(0, V8), F8(1, 0x5A)),
      PX(74, 0x15, 1, SensorBLCReadEnable(kCh, V8), F8(0, V8)),
      PX(75, 0x18, 1, SensorInstall(kCh, V32), F32(0, V32)),
      PX(76, 0x40, 1, SensorPublicKey(kCh, V64, true, P(0), (u32*)P(1), P(2), V32), F64(0, V64), F8(8, 1), FP(16, 0),
         FP(24, 1), FP(32, 2), F32(40, V32)),
      PX(77, 0x1c, 1, SensorFPDCGet(kCh, P(0)), FP(0, 0)),
      PX(78, 0x16, 1, LEDTorchManualSet(kCh, V16), F16(0, V16)),
      PX(79, 0x18, 1, LEDTorchColorModeSet(kCh, V8, V16), F8(0, V8), F16(2, V16)),
      PX(80, 0x14, 1, LEDTorchCurrentsGet(kCh, nullptr, nullptr)),
      PX(81, 0x16, 1, HighFPSAFConfig(kCh, true), F16(0, 1)),
      PX(82, 0x15, 1, HighFPSAFRestoreAEEnable(kCh, V8), F8(0, V8)),
      PX(83, 0x16, 1, SensorHdrRatioSet(kCh, V16), F16(0, V16)),
      PX(84, 0x18, 1, SensorBinningModeSet(kCh, V32), F32(0, V32)),
      PX(85, 0x24, 1, SensorBinningModeSupportGet(kCh, V32, (u32*)P(0)), F32(0, V32), FP(8, 0)),
      PX(86, 0x15, 1, MetaDataNVMEnable(kCh, V8), F8(0, V8)),
      PX(89, 0x1c, 1, PropertyWrite(kCh, V32, W32), F32(0, V32), F32(4, W32)),
      PX(90, 0x1c, 1, PropertyRead(kCh, V32, (inOut = W32, &inOut)), F32(0, V32), F32(4, W32)),
      PX(91, 0x18, 1, RegisterBankOpModeSet(kCh, V32), F32(0, V32)),
      // The ISP digital gain (fourth parameter) goes after the sensor's (fifth).
      PX(92, 0x28, 1, ManualExposureGainSet(kCh, V32, V16, 0x0102, 0x0304, W32, 0x55, true), F32(0, V32), F16(4, V16),
         F16(6, 0x0304), F16(8, 0x0102), F32(12, W32), F32(16, 0x55)),
      PX(93, 0x34, 0, ManualExposureGainProjectorSet(kCh, V32, V16, 0x0102, 0x0304, W32, P(0), 0x66, false),
         F32(0, V32), F16(4, V16), F16(6, 0x0304), F16(8, 0x0102), F32(12, W32), F32(16, 0x66), FP(24, 0)),
      PX(94, 0x24, 1, Zoom1xFESCropSet(kCh, src), FC(0, 16)),
      PX(95, 0x1c, 1, ZoomUpdate(kCh, P(0)), FP(0, 0)),
      PX(97, 0x28, 1, FSCLSizeSet(kCh, src, V16, W16), FC(0, 16), F16(16, V16), F16(18, W16)),
      PX(98, 0x2c, 1, ProcWindowSizeSet(kCh, V32, P(0), P(1)), F32(0, V32), FP(8, 0), FP(16, 1)),
      PX(105, 0x14, 1, OisStatusGet(kCh, nullptr)),
      PX(122, 0x1c, 0, ProjectorScriptSet(kCh, V32, W32), F32(0, V32), F32(4, W32)),
      PX(123, 0x1c, 0, SensorSecureBootSequenceSet(kCh, V32, W32), F32(0, V32), F32(4, W32)),
      PX(133, 0x18, 1, SetImageOrientation(kCh, V32), F32(0, V32)),
      PX(134, 0x24, 1, CameraAlignmentCalSet(kCh, P(0), V64), FP(0, 0), F64(8, V64)),
      PX(135, 0x4c, 1, PDAFInfoGet(kCh, -1, nullptr, 0), F32(0, 0xFFFFFFFF)),
      PX(136, 0x15, 1, FocusDACLimitingEnable(kCh, V8, true), F8(0, V8)),
      PX(137, 0x15, 1, SensorEnableSideband(kCh, V8), F8(0, V8)),
      PX(138, 0x18, 1, ProjectorWDTSet(kCh, V32), F32(0, V32)),
      PX(139, 0x14, 1, ProjectorForceOff(kCh)),
      PX(140, 0x14, 1, ProjectorAllowOn(kCh)),
      PX(141, 0x60, 1, ProjectorLUTSet(kCh, src, V32), FC(0, 72), F32(72, V32)),
      PX(142, 0x24, 1, ProjectorSequenceSet(kCh, (u16*)P(0), (u16*)P(1)), FP(0, 0), FP(8, 1)),
      PX(143, 0x1c, 1, ProjectorCalCurrentSet(kCh, (u32*)P(0)), FP(0, 0)),
      PX(144, 0x24, 1, ProjectorSerialNumSet(kCh, V32, W32, P(0)), F32(0, V32), F32(4, W32), FP(8, 0)),
      PX(145, 0x1c, 1, ProjectorTemperatureGet(kCh, P(0)), FP(0, 0)),
      PX(146, 0x44, 1, ProjectorSpecGet(kCh, (u16*)P(0), (u16*)P(1), (u32*)P(2), (u32*)P(3), (u32*)P(4), (u16*)P(5)),
         FP(0, 0), FP(8, 1), FP(16, 2), FP(24, 3), FP(32, 4), FP(40, 5)),
      PX(147, 0x3c, 1, ProjectorRequest(kCh, V32, W32, P(0), P(1), P(2), P(3)), F32(0, V32), F32(4, W32), FP(8, 0),
         FP(16, 1), FP(24, 2), FP(32, 3)),
      PX(148, 0x24, 1, TarloParamsSet(kCh, V32, P(0)), F32(0, V32), FP(8, 0)),
      PX(149, 0x1c, 1, ProjectorUsageGet(kCh, P(0)), FP(0, 0)),
      PX(150, 0x1c, 1, ProjectorChangeOTPPage(kCh, V32), F32(0, V32)),
      PX(151, 0x1c, 1, ProjectorEnableTestMode(kCh, V8), F8(0, V8)),
      PX(152, 0x18, 1, PreviewStreamSet(kCh, V32), F32(0, V32)),
      PX(153, 0x18, 1, QudraFullResCaptureEnable(kCh, V32), F32(0, V32)),
      PX(154, 0x18, 1, CaptureNow(kCh, src), FC(0, 4)),
      PX(155, 0x1e, 1, CreateNewConfig(kCh, V8, 1, 2, 3, 4), F8(0, V8), F16(2, 1), F16(4, 2), F16(6, 3), F16(8, 4)),
      PX(160, 0x14, 1, SensorPowerOffCmd(kCh)),
      PX(161, 0x14, 1, SensorPowerOnCmd(kCh)),
      PX(162, 0x18, 1, FocusEnable(kCh, V8, V16, nullptr, true), F8(0, V8), F16(2, V16)),
      PX(163, 0x15, 1, StatsUseSlinForBLC(kCh, V8), F8(0, V8)),
      PX(164, 0x15, 1, QuadraFullResCaptureConfig(kCh, V8), F8(0, V8)),
      PX(165, 0x18, 1, FocusGravityZOverride(kCh, V8, -2, true), F8(0, V8), F16(2, 0xFFFE)),
      PX(167, 0x15, 1, AFStatConfig(kCh, V8), F8(0, V8)),
      PX(168, 0x15, 1, CameraOisVideoExtendedStroke(kCh, V8), F8(0, V8)),
      PX(169, 0x18, 1, NativeFocusLimitsSet(kCh, V16, W16, true), F16(0, V16), F16(2, W16)),
      PX(170, 0x2c, 1, NativeFocusLimitsGet(kCh, (u16*)P(0), (u16*)P(1), (u16*)P(2), true), FP(0, 0), FP(8, 1),
         FP(16, 2)),
      PX(172, 0x18, 1, LEDFlashlightSelectSet(kCh, V32), F32(0, V32)),
      PX(173, 0x18, 1, LEDPreFlashCurrentSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(174, 0x18, 1, LEDMainFlashCurrentSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(175, 0x18, 1, LEDTorchCurrentSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(176, 0x1c, 1, LEDTotalStrobeOverrideSet(kCh, V32, W32), F32(0, V32), F32(4, W32)),
      PX(177, 0x18, 1, LEDFlashlightCurrentSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(178, 0x1c, 1, DistortionInfoGet(kCh, P(0)), FP(0, 0)),
      PX(179, 0x24, 1, LEDColorConfigParamsSet(kCh, 1, 2, 3, P(0)), F16(0, 1), F16(2, 2), F16(4, 3), FP(8, 0)),
      PX(180, 0x24, 1, LEDLumaConfigParamsSet(kCh, 1, 2, P(0)), F16(0, 1), F16(2, 2), FP(8, 0)),
      PX(181, 0x24, 1, LEDPerModuleCalibDataSet(kCh, P(0), V64), FP(0, 0), F64(8, V64)),
      PX(182, 0x16, 1, SensorBlackLevelUpdate(kCh, V16), F16(0, V16)),
      PX(183, 0x1c, 1, DistortionDataGet(kCh, P(0)), FP(0, 0)),
      PX(184, 0x1c, 1, SensorHsOutputLevelSet(kCh, V16, nullptr), F16(0, V16)),
      PX(185, 0x24, 1, PowerSupplyInfoGet(kCh, P(0)), F32(0, (u32)kCh), FP(8, 0)),
      PX(186, 0x15, 1, SBSEnable(kCh, V8), F8(0, V8)),
      PX(187, 0x1c, 1, ProjectorValidateConfig(kCh, V32, nullptr), F32(0, V32)),
      PX(188, 0x14, 1, SensorValidateConfig(kCh, nullptr)),
      PX(189, 0x14, 1, PowerSupplyValidateConfig(kCh, nullptr)),
      PX(190, 0x15, 1, VisionRawResizeEnable(kCh, V8), F8(0, V8)),
      PX(191, 0x18, 1, DevAccessAllowed(kCh, V32, nullptr), F32(0, V32)),
      PX(192, 0x44, 1, Replay(kCh, (char*)P(0), V64, V8, V32, (char*)P(1), (CBuffer*)P(2), (CBuffer*)P(3)), FP(0, 0),
         F64(8, V64), F8(16, V8), F32(20, V32), FP(24, 1), FP(32, 2), FP(40, 3)),
      PX(193, 0x34, 1, ReplayPixelFormatGet(kCh, (u32*)P(0), (u32*)P(1), (bool*)P(2), (u32*)P(3)), FP(0, 0), FP(8, 1),
         FP(16, 2), FP(24, 3)),
      PX(194, 0x15, 1, ReplaySifDMAEn(kCh, V8), F8(0, V8)),
      PX(196, 0x18, 1, MultiCamFOVDeltaSet(kCh, V16, W16), F16(0, V16), F16(2, W16)),
      PX(197, 0x15, 1, PreviewScalerSet(kCh, V8), F8(0, V8)),
      PX(198, 0x3c, 1, CameraCalibrationDataSet(kCh, src), FC(0, 40)),
      PX(199, 0x1c, 1, SensorInfoGet(kCh, P(0)), FP(0, 0)),
      PX(200, 0x24, 1, CameraControlROISet(kCh, src), FC(0, 16)),
      PX(201, 0x14, 1, InitSifrBufferConfig(kCh)),
      PX(203, 0x24, 1, TofPreloadFrameSet(kCh, P(0), P(1)), FP(0, 0), FP(8, 1)),
      PX(204, 0x28, 1, TofFrameSet(kCh, P(0), P(1), V32), FP(0, 0), FP(8, 1), F32(16, V32)),
      PX(205, 0x3c, 1, TofOffsetFrameSet(kCh, P(0), P(1), P(2), P(3), V32, W32), FP(0, 0), FP(8, 1), FP(16, 2),
         FP(24, 3), F32(32, V32), F32(36, W32)),
      PX(206, 0x1c, 1, TofFrameSequenceSet(kCh, P(0)), FP(0, 0)),
      PX(207, 0x19, 1, TofComplianceModeSet(kCh, V32, V8), F32(0, V32), F8(4, V8)),
      PX(209, 0x28, 1, TofBuiltinSequenceSet(kCh, 1, 2, 3, 4, 5), F32(0, 1), F32(4, 2), F32(8, 3), F32(12, 4),
         F32(16, 5)),
      PX(210, 0x15, 1, VHDREnable(kCh, V8), F8(0, V8)),
      PX(211, 0x24, 0, SensorLpdpFrequencyGet(kCh, V32, P(0)), F32(0, V32), FP(8, 0)),
      PX(212, 0x15, 1, SensorStreamingStandby(kCh, V8), F8(0, V8)),
      PX(213, 0x18, 1, WaitDeviceReady(kCh, V32), F32(0, V32)),
      PX(214, 0x60, 1, MasterSlaveParamsSet(kCh, src, V8, src), FC(0, 8), F8(8, V8), FC(12, 64)),
  };
}

// Checks one recorded message against its row: the channel, the flag, every
// field, zeros everywhere else in the argument area.
void ExpectMessage(TestCapture::Seen const& s, ProxyCase const& c) {
  EXPECT_EQ(s.id, c.id);
  EXPECT_EQ(s.size + 4, c.count);
  u64 ch;
  memcpy(&ch, s.bytes.data(), 8);
  EXPECT_EQ(ch, kCh);
  EXPECT_EQ(s.bytes[kCICArgApply], c.flag);
  std::vector<bool> covered(kCICArgsMax, false);
  u8 const* a = s.bytes.data() + kCICArgs;
  for (auto const& f : c.fields) {
    SCOPED_TRACE(testing::Message() << "field at " << f.off);
    if (f.width == 0) {
      EXPECT_EQ(memcmp(a + f.off, src, f.value), 0);
      for (u32 i = 0; i < f.value; i++) covered[f.off + i] = true;
    } else {
      u64 v = 0;
      memcpy(&v, a + f.off, f.width);
      EXPECT_EQ(v, f.value);
      for (u32 i = 0; i < f.width; i++) covered[f.off + i] = true;
    }
  }
  for (u32 i = 0; i < kCICArgsMax; i++)
    if (!covered[i]) {
      EXPECT_EQ(a[i], 0) << "stray byte at " << i;
    }
}

TEST(CaptureProxies, EachPacksItsArgumentsAtTheirOffsets) {
  for (u32 i = 0; i < sizeof src; i++) src[i] = (u8)(i + 1);
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    ASSERT_EQ(rig.cap.MainState(), MainIdle);
    for (auto const& c : Cases()) {
      SCOPED_TRACE(testing::Message() << "id " << c.id);
      rig.cap.seen.clear();
      c.call(rig.cap);
      ASSERT_EQ(rig.cap.seen.size(), 1u);
      ExpectMessage(rig.cap.seen[0], c);
    }
  });
}

}  // namespace

namespace {

// The status-LED and NV-storage commands carry their arguments where the
// channel would be; their status follows the 16 bytes they may use.
TEST(CaptureProxies, CommandsWithoutAChannel) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    struct Row {
      std::function<int(CICBase&)> call;
      u32 id, count;
      std::vector<Field> fields;
    } const rows[] = {
        {[](CICBase& c) { return c.StatusLEDBrightnessManSet(V16); }, 156, 0x08, {F8(0, 1), F16(2, V16)}},
        {[](CICBase& c) { return c.StatusLEDBrightnessManGet((u16*)P(0)); }, 157, 0x14, {F8(0, 1), FP(8, 0)}},
        {[](CICBase& c) { return c.StatusLEDDebugSet(V8, V16, W16); },
         158,
         0x0a,
         {F8(0, 1), F8(1, V8), F16(2, V16), F16(4, W16)}},
        {[](CICBase& c) { return c.NVStorageInfoGet(P(0)); }, 159, 0x14, {FP(8, 0)}},
    };
    for (auto const& r : rows) {
      SCOPED_TRACE(testing::Message() << "id " << r.id);
      rig.cap.seen.clear();
      // No status-LED driver here: refused, and the refusal is not mistaken
      // for the pointer's upper half. No storage device: a zero record.
      EXPECT_EQ(r.call(rig.cap), r.id == 159 ? 0 : 1);
      ASSERT_EQ(rig.cap.seen.size(), 1u);
      auto const& s = rig.cap.seen[0];
      EXPECT_EQ(s.size + 4, r.count);
      for (auto const& f : r.fields) {
        u64 v = 0;
        memcpy(&v, s.bytes.data() + f.off, f.width);
        EXPECT_EQ(v, f.value) << "field at " << f.off;
      }
    }
  });
}

// Results come back from their offsets, through the caller's pointers, and
// result words are OR-ed into the answer where the command says so.
TEST(CaptureProxies, ResultsReadBackFromTheirOffsets) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    rig.cap.onCmd = [](unsigned long id, u8* m) {
      u32 ok = 0;
      memcpy(m + kCICArgStatus, &ok, 4);
      u8* a = m + kCICArgs;
      u16 two[2] = {0x1234, 0x5678};
      u64 big = 0x0102030405060708ull;
      u32 word = 0x40;
      switch (id) {
        case 36:
        case 150:
        case 151: memcpy(a + (id == 36 ? 28 : 4), &word, 4); break;
        case 28: memcpy(a + 24, &big, 8); break;
        case 46: memcpy(a + 16, &word, 4); break;
        case 80: memcpy(a, two, 4); break;
        case 135:
          for (int i = 0; i < 48; i++) a[8 + i] = (u8)(0x80 + i);
          break;
        case 87: {
          u64 where;
          memcpy(&where, a, 8);
          memcpy((void*)(uintptr_t)where, &big, 8);
          break;
        }
        case 37:
        case 105:
        case 188:
        case 189: memcpy(a, &word, 4); break;
        case 49:
        case 53:
        case 61:
        case 184:
        case 187:
        case 90:
        case 162: memcpy(a + 4, &word, 4); break;
        case 191: a[4] = 1; break;
        case 56: memcpy(a + 16, &word, 4); break;
      }
    };
    CICBase& c = rig.cap;
    EXPECT_EQ(c.DoFlash(0, nullptr), 0x40);
    EXPECT_EQ(c.ProjectorChangeOTPPage(0, 1), 0x40);
    EXPECT_EQ(c.ProjectorEnableTestMode(0, 1), 0x40);
    u64 n = 0;
    EXPECT_EQ(c.DeviceNVMGet(0, 1, rec, 0, 8, &n), 0);
    EXPECT_EQ(n, 0x0102030405060708ull);
    u32 count = 9;
    EXPECT_EQ(c.SensorDefectTableGet(0, 0, nullptr, &count, nullptr, false), 0);
    EXPECT_EQ(count, 0x40u);
    u16 l = 0, h = 0;
    EXPECT_EQ(c.LEDTorchCurrentsGet(0, &l, &h), 0);
    EXPECT_EQ(l, 0x1234);
    EXPECT_EQ(h, 0x5678);
    u8 pdaf[56] = {};
    EXPECT_EQ(c.PDAFInfoGet(0, 2, pdaf, 48), 0);
    EXPECT_EQ(pdaf[0], 0x80);
    EXPECT_EQ(pdaf[47], 0x80 + 47);
    EXPECT_EQ(pdaf[48], 0);
    // A shorter description (the channel record's) takes only what fits: the
    // fields after it stay as they were.
    memset(pdaf, 0, sizeof pdaf);
    EXPECT_EQ(c.PDAFInfoGet(0, 2, pdaf, 8), 0);
    EXPECT_EQ(pdaf[7], 0x80 + 7);
    EXPECT_EQ(pdaf[8], 0);
    n = 0;
    EXPECT_EQ(c.MetaDataSizeGet(0, &n), 0);
    EXPECT_EQ(n, 0x0102030405060708ull);
    u8 b8 = 0;
    EXPECT_EQ(c.StrobeNTCStatusGet(0, &b8), 0);
    EXPECT_EQ(b8, 0x40);
    EXPECT_EQ(c.DevAccessAllowed(0, 3, &b8), 0);
    EXPECT_EQ(b8, 1);
    using Get0 = int (CICBase::*)(unsigned long, u32*);
    for (Get0 g : {&CICBase::OisStatusGet, &CICBase::SensorValidateConfig, &CICBase::PowerSupplyValidateConfig}) {
      u32 r = 0;
      EXPECT_EQ((c.*g)(0, &r), 0);
      EXPECT_EQ(r, 0x40u);
    }
    using Get4 = int (CICBase::*)(unsigned long, u32, u32*);
    for (Get4 g : {&CICBase::SensorMipiFreqSet, &CICBase::SensorChargePumpFreqSet, &CICBase::ISOBaseGet,
                   &CICBase::ProjectorValidateConfig, &CICBase::PropertyRead}) {
      u32 r = 0;
      EXPECT_EQ((c.*g)(0, 1, &r), 0);
      EXPECT_EQ(r, 0x40u);
    }
    u32 r = 0;
    EXPECT_EQ(c.SensorHsOutputLevelSet(0, 1, &r), 0);
    EXPECT_EQ(r, 0x40u);
    r = 0;
    EXPECT_EQ(c.FocusEnable(0, 1, 0, &r, true), 0);
    EXPECT_EQ(r, 0x40u);
    r = 0;
    EXPECT_EQ(c.SensorCurrentAgileFreqArraySet(0, 0, 9, rec, &r), 0);
    EXPECT_EQ(r, 0x40u);
  });
}

// The processor's answer by id while idle: ids that do nothing succeed, ids
// no capture object serves and handlers this object lacks are refused.
TEST(CaptureProcessor, AnswersById) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    struct Row {
      u32 id;
      int status;
    } const rows[] = {
        {99, 0},  {105, 0}, {114, 0}, {115, 0}, {183, 0}, {214, 0},             // nothing to do
        {96, 1},  {103, 1}, {178, 1}, {208, 1}, {215, 1}, {255, 1}, {4000, 1},  // no effect here
        {89, 1},  {90, 1},                                                      // at once, handler not here
        {122, 1},                                                               // a projector script, no projector
        {5, 0},   {166, 0}, {196, 0}, {33, 0},  {213, 0}, {36, 0},              // served
        {101, 0}, {102, 0}, {119, 0},                                           // served (no stabiliser here)
        {2, 1},                                                                 // no record to fill
    };
    u8 args[64] = {};
    for (auto const& r : rows) {
      EXPECT_EQ(rig.cap.Command(r.id, 0, 1, args, sizeof args), r.status) << "id " << r.id;
      EXPECT_EQ(rig.cap.MainState(), MainIdle) << "id " << r.id;
    }
    // Stream mode through the caller's word.
    u32 mode = 0xFFFFFFFF;
    EXPECT_EQ(rig.cap.CICBase::StreamingModeGet(0, &mode, true), 0);
    EXPECT_EQ(mode, (u32)DMA);
  });
}

// Lengths shorter than the payload a command needs are refused, nothing written.
TEST(CaptureProcessor, ShortLengthsAreRefused) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    u32 mode = 0xFFFFFFFF;
    struct Row {
      u32 id, count;
    } const rows[] = {
        {kCICCmdStreamingModeGet, 0x14}, {kCICCmdStreamingModeGet, 0x1b}, {kCICCmdConfigurationSet, 0x17},
        {kCICCmdStreamingModeSet, 0x14}, {kCICCmdCaptureStart, 0x10},     {kCICCmdReset, 0x04},
    };
    for (auto const& r : rows) {
      sCIOObjectCmd m;
      memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, r.count);
      m.id = (int32_t)r.id;
      m.args[kCICArgApply] = 1;
      u64 where = (u64)(uintptr_t)&mode;
      memcpy(m.args + kCICArgs, &where, 8);
      ASSERT_EQ(rig.cap.Cmd(&m, -1), 0);
      u32 status;
      memcpy(&status, m.args + kCICArgStatus, 4);
      EXPECT_EQ(status, 1u) << "id " << r.id << " count " << r.count;
    }
    EXPECT_EQ(mode, 0xFFFFFFFFu);
    EXPECT_EQ(rig.cap.MainState(), MainIdle);
    EXPECT_EQ(rig.cap.StreamingModeGet(), DMA);
  });
}

// The table of commands served at once, walked through the processor: each
// row is found under its own id, refused one byte short of its arguments and
// served with them; with no sensor, focus actuator or strobe, every row for
// one of them answers success without running its handler.
TEST(CaptureProcessor, EveryRowOfTheImmediateTableIsServedAndChecked) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    rig.cap.ConfigurationSet(0, 0, true);
    auto send = [&](u32 id, u32 bytes) {
      sCIOObjectCmd m;
      memset(&m, 0, sizeof m);
      m.header = lumoMsgHeader(LUMO_MSG_CMD, 0, 4 + kCICArgs + bytes);
      m.id = (int32_t)id;
      m.args[kCICArgApply] = 1;
      fwtest::LogText().clear();
      EXPECT_EQ(rig.cap.Cmd(&m, -1), 0);
      u32 status;
      memcpy(&status, m.args + kCICArgStatus, 4);
      return status;
    };
    // The processor's own refusals of a command.
    auto logged = [](u32 id, char const* what) {
      return fwtest::LogText().find("capture command " + std::to_string(id) + " " + what) != std::string::npos;
    };
    unsigned rows = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (u32 id = 0; id < 256; ++id) {
        sICImmediateCmd const* row = CImageCaptureVano::ImmediateCmdGet(id);
        if (row == nullptr) continue;
        SCOPED_TRACE(testing::Message() << "id " << id << (pass == 0 ? "" : " without devices"));
        ASSERT_EQ(row->id, id);
        if (pass == 1) {
          if (row->device != kICDeviceNone) {
            EXPECT_EQ(send(id, row->argBytes), 0u);
          }
          continue;
        }
        ++rows;
        if (row->argBytes != 0) {
          EXPECT_EQ(send(id, row->argBytes - 1u), 1u);
          EXPECT_TRUE(logged(id, "too short")) << fwtest::LogText();
        }
        send(id, row->argBytes);  // some refuse the null records of an empty argument area
        EXPECT_FALSE(logged(id, "too short") || logged(id, "not supported")) << fwtest::LogText();
      }
      rig.cap.SensorSet(nullptr);
      rig.cap.FocusDeviceSet(nullptr);
      rig.cap.StrobeSet(nullptr);
    }
    EXPECT_GT(rows, 0u);
    EXPECT_EQ(send(122, 16), 1u);  // a projector script without a projector
    EXPECT_NE(fwtest::LogText().find("no structured-light projector"), std::string::npos) << fwtest::LogText();
  });
}

// Queued commands are taken or refused by the main machine's state.
TEST(CaptureProcessor, QueuedCommandsTakenOrRefusedByState) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    EXPECT_EQ(rig.cap.ConfigurationSet(0, 0, true), 0);  // resetting: taken
    EXPECT_EQ(rig.cap.InitFrameRateSet(0, 256), 0);      // idle: taken at once
    rig.cap.CaptureStart(0);
    rig.Settle();
    rig.cap.StreamingStart(0);
    EXPECT_EQ(rig.cap.InitFrameRateSet(0, 512), 0);  // in a frame: taken, queued
    rig.cap.CaptureStop(0, 0);
    rig.Settle();
    ASSERT_EQ(rig.cap.MainState(), MainStopping);
    EXPECT_EQ(rig.cap.InitFrameRateSet(0, 768), 1);  // stopping: refused
  });
}

// The projector-window debug hook sets and clears its control bits in the
// projector control's flag word (0x400 after reset).
TEST(CaptureProcessor, ProjectorWindowDebugHook) {
  OnBoard([] {
    Rig rig;
    rig.Up();
    EXPECT_EQ(rig.cap.SpecialFn(0, 0x20180118, 0xDEADBEEF, 7), 0);
    EXPECT_EQ(rig.cap.ProjectorControl(), 0x10030400u);
    EXPECT_EQ(rig.cap.ProjectorSafety(), 0x70000000u);
    EXPECT_NE(fwtest::LogText().find("disable rundel window 10030400 70000000"), std::string::npos);
    EXPECT_EQ(rig.cap.SpecialFn(0, 0x20171013, 1, 0), 0);
    EXPECT_EQ(rig.cap.ProjectorControl(), 0x10000400u);
    EXPECT_EQ(rig.cap.ProjectorSafety(), 0u);
    EXPECT_NE(fwtest::LogText().find("enable rundel window 10000400 0"), std::string::npos);
  });
}

}  // namespace
