// Channel commands of the base layer that query and select the sensor
// configurations, read the channel's hardware description, query and select
// the sensor's clocks, set the sensor interface's pixel format, exchange ISO
// characterisation values, read and write properties, enable host metadata
// fields and run diagnostics. Every handler is installed in the command
// table; each checks that the command buffer holds every field it reads or
// writes before it touches one.
#include <string.h>

#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CIspRecordImage.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "common/misc/CSystemConfiguratorVuno.h"
#include "common/misc/IspUtilities.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControl.h"
#include "filters/IC/CICBase.h"
#include "filters/LensController/CLensControllerVuno.h"
#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"
#include "service/CCameraServices.h"

namespace {

constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kContextCurrent = 0xFFFFFFFFu;
using B = CDSControllerBase;
constexpr u32 kIsoEntries = 14;

char const* Suffix(u32 result) { return result != 0 ? "--- FAILED!!!" : ""; }
u32 RoundUp64(u64 v) { return (u32)((v + 63) & ~63ull); }

struct sCmdContext {
  CDSControllerBase* c;
  sDSCChannelInfo* r;
  CICBase* ic;
  uCIspCmd* cmd;
  u32 length;
  u32 ch;  // the channel word (one channel by now)
  u8* b;   // the command buffer's bytes

  u8 U8(u32 at) const { return b[at]; }
  u16 U16(u32 at) const { return CIspCmdRead16(b, at); }
  u32 U32(u32 at) const { return CIspCmdRead32(b, at); }
  void Put8(u32 at, u8 v) { b[at] = v; }
  void Put16(u32 at, u16 v) { CIspCmdWrite16(b, at, v); }
  void Put32(u32 at, u32 v) { CIspCmdWrite32(b, at, v); }
  void Put64(u32 at, u64 v) { memcpy(b + at, &v, sizeof v); }
  u32 Pool(u32 slot) const { return DSCHostPoolIndex(r->channel, slot); }
};

typedef u32 (*tHandler)(sCmdContext& x);

}  // namespace

struct CDSControllerBaseConfigCmds {
  // The reply fields of the two configuration queries; `full` for
  // CONFIG_GET, which writes the fields the current-configuration query
  // leaves out.
  static void ConfigReplyFill(sCmdContext& x, CIspRecordImage const& e, bool full) {
    // The sensor output size: the host reads width and height as two words.
    x.Put32(16, e.U16(12));
    x.Put32(20, e.U16(14));
    x.Put16(24, e.U8(20));
    x.Put16(26, e.U8(21));
    x.Put32(28, e.U32(48));
    x.Put32(76, e.U16(58));
    x.Put32(80, e.U32(60));
    x.Put32(84, e.U32(64));
    x.Put32(92, e.U32(112));
    x.Put8(104, e.U8(72));
    x.Put8(105, e.U8(117));
    x.Put16(106, (u16)((x.U16(106) & ~1u) | (e.U8(73) & 1u)));
    x.Put32(112, e.U32(80));
    u32 clock = e.U32(112);
    u32 frameTime;
    if (full) {
      // A configuration without a pixel clock has no frame time to give.
      frameTime = clock != 0 ? (u32)((u64)e.U32(76) * 1000000ull / clock) : 0;
    } else {
      frameTime = clock != 0 ? (u32)(((u64)e.U16(0) * 1000000ull + clock / 2) / clock) : 0;
    }
    x.Put32(116, frameTime < 1 ? 1 : frameTime);
    for (u32 i = 0; i < 4; ++i) x.Put32(140 + 4 * i, e.U32(136 + 4 * i));
    x.Put16(156, e.U8(152));
    x.Put16(158, e.U8(153));
    if (full) {
      x.Put16(160, e.U8(156));
      x.Put16(162, e.U16(160));
      x.Put16(164, e.U16(164));
      x.Put16(166, e.U16(168));
      x.Put32(168, e.U32(172));
    }
  }

  static void PoolFieldsFill(sCmdContext& x) {
    x.Put32(32, x.Pool(1));
    for (u32 i = 0; i < 3; ++i) {
      x.Put32(36 + 4 * i, (u32)B::outputAlignment[i]);
      x.Put32(48 + 4 * i, (u32)B::outputStrideDivider[i]);
    }
    x.Put32(60, x.Pool(3));
    x.Put32(64, (u32)B::rawAlignment);
    x.Put32(68, (u32)B::rawStrideDivider);
    x.Put32(72, x.Pool(5));
    x.Put32(96, x.Pool(6));
    x.Put32(100, x.Pool(7));
    x.Put32(108, x.Pool(9));
    x.Put32(128, x.Pool(20));
    x.Put32(132, x.Pool(21));
  }

  static u32 ConfigCurrentGet(sCmdContext& x) {
    sCICConfigurationGet entry;
    memset(&entry, 0, sizeof entry);
    u32 config = x.r->currentConfiguration;
    u32 result = (u32)x.ic->ConfigurationGet(x.ch, config, kContextCurrent, &entry);
    if (result == 0) {
      CIspRecordImage e = CIspConfigurationImage(entry);
      x.Put32(12, config);
      PoolFieldsFill(x);
      ConfigReplyFill(x, e, false);
      u32 iso = 0;
      x.ic->ISOBaseGet(x.ch, config, &iso);
      x.Put32(120, iso);
      x.Put16(124, (u16)x.c->GetAEMaxGain(x.r, x.U32(12)));
    }
    x.c->Print("[%s] CH = 0x%x   Camera current config Get [%u] %s\n", x.c->Name(), x.ch, config, Suffix(result));
    return result;
  }

  static u32 ConfigGet(sCmdContext& x) {
    u32 config = x.U32(12);
    sCICConfigurationGet entry;
    memset(&entry, 0, sizeof entry);
    u32 result = (u32)x.ic->ConfigurationGet(x.ch, config, kContextCurrent, &entry);
    PoolFieldsFill(x);
    if (result == 0) {
      CIspRecordImage e = CIspConfigurationImage(entry);
      ConfigReplyFill(x, e, true);
      u32 support = 0;
      result = (u32)x.ic->SensorBinningModeSupportGet(x.ch, config, &support);
      x.Put32(88, support & 7);
      u32 iso = 0;
      x.ic->ISOBaseGet(x.ch, config, &iso);
      x.Put32(120, iso);
      x.Put16(124, (u16)x.c->GetAEMaxGain(x.r, config));
      CSensorTuningParam* tuning = CTuningParamService::instance != nullptr
                                       ? CTuningParamService::instance->TuningParamsByChannel((u32)x.r->channel)
                                       : nullptr;
      x.Put8(136, tuning != nullptr ? (u8)tuning->EnableFHS((u16)config) : 0);
    }
    x.c->Print("[%s] CH = 0x%x   Camera current config Get [%u] %s\n", x.c->Name(), x.ch, config, Suffix(result));
    return result;
  }

  static u32 ConfigSelect(sCmdContext& x) {
    u32 config = x.U32(12);
    u32 result = (u32)x.c->ChannelReset(x.ch, (int)config);
    x.c->SlaveCameraFrameSkippingControl(x.r);
    x.c->Print("[%s] CH = 0x%x   Camera set to config -> %u %s\n", x.c->Name(), x.ch, config, Suffix(result));
    return result;
  }

  static u32 InfoGet(sCmdContext& x) {
    sCICHwInfo info;
    memset(&info, 0, sizeof info);
    u32 result = (u32)x.ic->HwInfoGet(x.ch, &info, true);
    CIspRecordImage hw = CIspHwInfoImage(info);
    x.Put16(12, hw.U8(0));
    x.Put16(14, hw.U16(2));
    x.Put32(16, hw.U32(4));
    x.Put32(20, hw.U32(8));
    x.Put32(24, hw.U32(12));
    x.Put32(28, hw.U8(16));
    x.Put32(32, hw.U32(20));
    x.Put32(36, hw.U32(60));
    x.Put32(40, hw.U32(64));
    x.Put32(44, hw.U32(48));
    x.Put32(48, (x.U32(48) & ~7u) | (hw.U32(68) & 7u));
    x.Put32(52, hw.U32(76));
    x.Put32(56, hw.U32(80));
    x.Put32(60, hw.U8(84));
    x.Put32(64, hw.U32(88));
    x.Put32(68, hw.U32(92));
    x.Put32(72, hw.U8(96));
    x.Put16(76, hw.U16(100));
    x.Put16(78, hw.U16(156));
    x.Put16(80, hw.U16(160));
    x.Put16(82, hw.U16(104));
    x.Put32(84, hw.U8(108));
    x.Put32(88, (u32)B::minBufferCount);
    x.Put32(92, (u32)B::maxBufferCount);
    x.Put32(96, hw.U32(152));
    x.Put32(100, x.Pool(0));
    u64 metaSize = 0;
    x.ic->MetaDataSizeGet(x.ch, &metaSize);
    x.Put32(104, RoundUp64(metaSize));
    x.Put32(108, (u32)B::metaDataAlignment);
    x.Put32(112, (u32)B::metaDataStrideDivider);
    x.Put32(116, x.Pool(2));
    CImageFlowVuno* flow = static_cast<CImageFlowVuno*>(x.c->ImageFlow());
    x.Put32(120, flow != nullptr ? flow->FDBufferOutputSize() : 0);
    x.Put32(124, (u32)B::fdDataAlignment);
    x.Put32(128, (u32)B::fdDataStrideDivider);
    hw.CopyOut(x.b + 132, 164, 8);
    x.Put32(140, hw.U8(17));
    x.Put32(144, hw.U8(72));
    x.Put32(148, hw.U8(85));
    x.Put32(152, hw.U32(56));
    x.Put16(156, hw.U16(172));
    hw.CopyOut(x.b + 158, 174, 18);
    x.Put32(176, hw.U8(109));
    x.Put32(180, x.Pool(8));
    x.Put16(184, hw.U16(192));
    x.Put16(186, hw.U32(112) == 1 ? 1 : 0);
    x.Put16(192, hw.U16(10));
    x.Put32(196, hw.U32(196));
    x.Put16(200, hw.U16(200));
    hw.CopyOut(x.b + 202, 116, 18);
    x.Put8(220, hw.U8(136));
    x.Put8(221, hw.U8(140));
    x.Put8(222, hw.U8(224));
    CSystemConfigurator* config = x.c->Configurator();
    x.Put32(224, config != nullptr ? config->ChannelInfoConstantGet() : 0);
    x.Put8(228, hw.U8(236));
    x.Put32(232, x.Pool(28));
    x.Put32(236, RoundUp64(CDSControllerBase::DepthMetaDataBufferSizeGet(flow, x.ch)));
    x.Put32(240, 2);
    x.Put32(244, 2);
    return result;
  }

  static u32 HwInfoGet(sCmdContext& x) {
    sCICSensorInfo info;
    memset(&info, 0, sizeof info);
    u32 result = (u32)x.ic->SensorInfoGet(x.ch, &info);
    memcpy(x.b + 12, &info, 8);
    return result;
  }

  // Queries answering one u32 at +12, or one u32 at +16 for an index at +12.
  static u32 Answer12(sCmdContext& x, int (CICBase::*get)(unsigned long, void*)) {
    u32 v = 0;
    u32 result = (u32)(x.ic->*get)(x.ch, &v);
    x.Put32(12, v);
    return result;
  }
  static u32 Answer16(sCmdContext& x, int (CICBase::*get)(unsigned long, u32, void*)) {
    u32 v = 0;
    u32 result = (u32)(x.ic->*get)(x.ch, x.U32(12), &v);
    x.Put32(16, v);
    return result;
  }

  static u32 MipiFreqCurrentGet(sCmdContext& x) { return Answer12(x, &CICBase::SensorCurrentMipiFreqGet); }
  static u32 MipiFrequencyGet(sCmdContext& x) { return Answer16(x, &CICBase::SensorMipiFrequencyGet); }
  static u32 MipiFrequencyTotalGet(sCmdContext& x) {
    return Answer12(x, &CICBase::SensorCurrentMipiFrequencyTotalGet);
  }
  static u32 PixFreqCurrentGet(sCmdContext& x) { return Answer12(x, &CICBase::SensorCurrentPixFreqGet); }
  static u32 PixFrequencyGet(sCmdContext& x) { return Answer16(x, &CICBase::SensorPixFrequencyGet); }
  static u32 ChargePumpFreqCurrentGet(sCmdContext& x) {
    return Answer12(x, &CICBase::SensorCurrentChargePumpFreqGet);
  }
  static u32 ChargePumpFrequencyGet(sCmdContext& x) { return Answer16(x, &CICBase::SensorChargePumpFrequencyGet); }
  static u32 ChargePumpFrequencyTotalGet(sCmdContext& x) {
    return Answer12(x, &CICBase::SensorCurrentChargePumpFrequencyTotalGet);
  }
  static u32 AgileFreqArrayCurrentGet(sCmdContext& x) {
    return Answer12(x, &CICBase::SensorCurrentAgileFreqArrayGet);
  }
  static u32 AgileFreqArrayTotalGet(sCmdContext& x) { return Answer12(x, &CICBase::SensorAgileFreqArrayTotalGet); }

  static u32 MipiFreqSelect(sCmdContext& x) {
    u32 index = x.U32(12);
    u32 result = (u32)x.ic->SensorMipiFreqSet(x.ch, index, nullptr);
    x.c->Print("[%s] CH = 0x%x   MIPI FREQ Set [%u] in config [%u/%u] %s\n", x.c->Name(), x.ch, index,
               x.r->previousConfiguration, x.r->currentConfiguration, Suffix(result));
    return result;
  }

  static u32 ChargePumpFreqSelect(sCmdContext& x) {
    u32 index = x.U32(12);
    u32 result = (u32)x.ic->SensorChargePumpFreqSet(x.ch, index, nullptr);
    x.c->Print("[%s] CH = 0x%x   ChargePump Freq Set [%u] in config [%u/%u] %s\n", x.c->Name(), x.ch, index,
               x.r->previousConfiguration, x.r->currentConfiguration, Suffix(result));
    return result;
  }

  static u32 PixFreqSelect(sCmdContext& x) {
    u32 result = (u32)x.ic->SensorPixFreqSet(x.ch, x.U32(12));
    if (result != 0) return result;
    sDSCChannelInfo* r = x.r;
    result = (u32)x.ic->ConfigurationGet(x.ch, r->currentConfiguration, kContextCurrent, &r->configurationInformation);
    if (result != 0) return result;
    result = (u32)x.c->AEMinMaxFrameRateSet(r, r->frameRate[0], false);
    if (result != 0) return result;
    result = (u32)x.c->AEMinMaxFrameRateSet(r, r->frameRate[1], true);
    if (result != 0) return result;
    return (u32)x.c->AEConfigure(r, r->currentConfiguration, &r->configurationInformation);
  }

  static u32 AgileFreqArrayCurrentSet(sCmdContext& x) {
    u32 mode = x.U32(12), count = x.U32(16);
    // The pairs must lie inside the command the host sent.
    if (count > (x.length - 20) / 8) {
      LUMO_ERROR(x.c->DbgLevelGet(), "[%s] CH = 0x%x AGILE_FREQ_ARRAY: %u pairs do not fit in %u bytes\n", x.c->Name(), x.ch, count,
               x.length);
      return kFailed;
    }
    // The send's failure, else the handler's refusal of the array (a
    // failure, not a refusal in this state).
    u32 refused = 0;
    u32 result = (u32)x.ic->SensorCurrentAgileFreqArraySet(x.ch, mode, count, x.b + 20, &refused);
    if (result == 0 && refused != 0) result = kFailed;
    if (count == 2)
      x.c->Print("[%s] CH = 0x%x  AGILE_FREQ_ARRAY Set [%u %u, %u %u] in config [%u/%u] %s\n", x.c->Name(), x.ch,
                 x.U32(20), x.U32(24), x.U32(28), x.U32(32), x.r->previousConfiguration, x.r->currentConfiguration,
                 Suffix(result));
    else
      x.c->Print("[%s] CH = 0x%x  AGILE_FREQ_ARRAY Set [%u] in config [%u/%u] %s\n", x.c->Name(), x.ch, mode,
                 x.r->previousConfiguration, x.r->currentConfiguration, Suffix(result));
    return result;
  }

  static u32 LpdpFrequencyGet(sCmdContext& x) {
    u32 v[2] = {0, 0};
    u32 result = (u32)x.ic->SensorLpdpFrequencyGet(x.ch, x.U32(12), v);
    if (result != 0) x.c->Print("CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET: Line:%d \n", __LINE__);
    x.Put32(16, v[0]);
    x.Put32(20, v[1]);
    return result;
  }

  static u32 IsoParamsSet(sCmdContext& x) {
    u32 index = x.U32(12);
    if (index >= kIsoEntries) {
      LUMO_ERROR(x.c->DbgLevelGet(), "[%s] CH = 0x%x ISO table index %u out of range\n", x.c->Name(), x.ch, index);
      return kFailed;
    }
    memcpy(x.r->isoCharacterisationTable[index], x.b + 16, 8);
    return (u32)x.ic->ISOChareterizationSet(x.ch, (u8)index, x.U32(16), x.U32(20));
  }

  static u32 IsoParamsGet(sCmdContext& x) {
    u32 index = x.U32(12);
    if (index >= kIsoEntries) {
      LUMO_ERROR(x.c->DbgLevelGet(), "[%s] CH = 0x%x ISO table index %u out of range\n", x.c->Name(), x.ch, index);
      return kFailed;
    }
    memcpy(x.b + 16, x.r->isoCharacterisationTable[index], 8);
    return 0;
  }

  static u32 ErrCountGet(sCmdContext& x) {
    u16 source = x.U16(12);
    u32 count = 0;
    u32 result = (u32)x.ic->ErrorCountGet(x.ch, source, &count);
    if (result == 0)
      x.c->Print("CISP_CMD_CH_CAMERA_ERR_COUNT_GET ch %zu src %d count %d\n", (size_t)x.ch, source, count);
    x.Put32(16, count);
    return result;
  }

  static u32 PropertyWrite(sCmdContext& x) {
    u32 property = x.U32(12), value = x.U32(16);
    u32 result = (u32)x.c->PropertyWrite(x.ch, property, value);
    x.c->Print("[%s] CH = 0x%x   Property Write [0x%x = 0x%x] %s\n", x.c->Name(), x.ch, property, value,
               Suffix(result));
    return result;
  }

  static u32 PropertyRead(sCmdContext& x) {
    u32 value = 0;
    u32 result = (u32)x.c->PropertyRead(x.ch, x.U32(12), &value);
    x.Put32(16, value);
    return result;
  }

  static u32 CameraControl(sCmdContext& x) {
    u32 control = x.U32(12), value = x.U32(16);
    u32 result = 0;
    switch (control) {
      case 0: result = (u32)x.c->PropertyWrite(x.ch, 0x50A, value); break;
      case 1: result = (u32)x.c->PropertyWrite(x.ch, 0x1402, value); break;
      case 2: result = (u32)x.c->PropertyWrite(x.ch, 0x53C, value); break;
      case 3:
        result = (u32)x.ic->PropertyWrite(x.ch, 0x571, value);
        if (result == 0) {
          x.r->cameraControlValue = value;
          x.r->cameraControlFlag = 1;
        }
        break;
      case 4:
        result = (u32)x.ic->PropertyWrite(x.ch, 0x574, value);
        if (result == 0) x.r->cameraControlFlag = (u8)value;
        break;
      default: break;
    }
    x.c->Print("[%s] CH = 0x%x   Camera Control  [0x%x = 0x%x] %s\n", x.c->Name(), x.ch, control, value,
               Suffix(result));
    return result;
  }

  static u32 SifPixelFormatSet(sCmdContext& x) {
    sDSCChannelInfo* r = x.r;
    u8 format = x.U8(12), pack = x.U8(13);
    u8 compressByte = r->compressionOverride != 0xFF ? r->compressionOverride : x.U8(14);
    bool compress = compressByte != 0;
    // This chip's first revision has no working interface compression.
    if (ChipIDGet() == 10 && ChipRevGet() == 0) compress = false;
    if (x.length >= 20 && x.U8(15) != 0) {
      LUMO_WARN(x.c->DbgLevelGet(), "SIF companding currently not supported for Vuno/Vilo\n");
      x.Put8(15, 0);
    }
    // Commands shorter than 20 bytes carry no companding byte; companding
    // stays off either way.
    bool compand = false;
    u32 result = (u32)x.ic->SensorInterfaceConfig(x.ch, format, pack, compress, false);
    r->lastFormat = format;
    r->lastPackType = pack;
    r->sensorInterfaceCompression = compress ? 1 : 0;
    r->sensorInterfaceCompanding = compand ? 1 : 0;
    x.c->Print("[%s] CH = 0x%x   Sif Pixel Format%x, type %x DmaCompress %d Companding %d %s\n", x.c->Name(), x.ch,
               format, pack, compress ? 1 : 0, compand ? 1 : 0, Suffix(result));
    return result;
  }

  static bool LensMetaDataField(u32 field) {
    return field == 0x0D || field == 0x19 || field == 0x31 || field == 0x32 || field == 0x33 || field == 0x38;
  }

  static u32 MetaDataEnable(sCmdContext& x) {
    u16 field = x.U16(12), on = x.U16(14);
    u32 v = field;
    x.ic->PropertyRead(x.ch, 0x502, &v);
    if ((v != 0) != (on != 0)) {
      x.ic->PropertyWrite(x.ch, 0x502, field);
      if (LensMetaDataField(field) && x.c->lensController != nullptr)
        x.c->lensController->HostMetaDataEnable(x.ch, field, on != 0);
    }
    u64 size = 0;
    // A section switched on or off changes the record's length: the host
    // pools follow, so that the buffers lent from now on take the record.
    if (x.ic->MetaDataSizeGet(x.ch, &size) == 0 && size != 0 && x.r != nullptr) x.c->MetaDataPoolsLayout(x.r, size);
    x.Put32(16, RoundUp64(size));
    if (field == 0x0E && x.c->phaseDetectionEngine != nullptr) x.c->phaseDetectionEngine->setDebug(x.ch, 1, on != 0);
    x.c->Print("[%s] CH = %zu Meta Data [%d] On [%d], size %d\n", x.c->Name(), (size_t)x.ch, field, on,
               RoundUp64(size));
    return 0;
  }

  static u32 MetaDataDebugInfoEnable(sCmdContext& x) {
    u16 enable = x.U16(12), kind = x.U16(14);
    if (kind != 0) return 0;
    return (u32)x.ic->MetaDataNVMEnable(x.ch, enable != 0 ? 1 : 0);
  }

  static u32 MetaDataSectionReset(sCmdContext& x) {
    x.ic->PropertyWrite(x.ch, 0x50E, 0);
    static const u32 fields[] = {0x0D, 0x19, 0x38, 0x33, 0x31, 0x32};
    if (x.c->lensController != nullptr)
      for (u32 f : fields) x.c->lensController->HostMetaDataEnable(x.ch, f, false);
    return 0;
  }

  static u32 SetMetaDataRequired(sCmdContext& x) {
    u32 useCase = x.U32(12);
    u16 fields = x.U16(16), enable = x.U16(18);
    if (x.c->processingControl != nullptr)
      x.c->processingControl->SetMetaDataRequired(x.ch, fields, enable != 0, useCase);
    x.c->Print("[%s] CH = %zu Set Meta Data Required %#x, en=%d, %d\n", x.c->Name(), (size_t)x.ch, fields, enable,
               useCase);
    return 0;
  }

  static u32 LocalRawBufferEnable(sCmdContext& x) {
    x.r->localRawOn = x.U16(12) != 0 ? 1 : 0;
    return 0;
  }

  static u32 StreamingModeSet(sCmdContext& x) {
    x.r->streamingMode = x.U16(12);
    return 0;
  }

  static u32 LscPolynomialCoeffGet(sCmdContext& x) {
    double coeff[7] = {0, 0, 0, 0, 0, 0, 0};
    CSensorTuningParam* tuning = CTuningParamService::instance != nullptr
                                     ? CTuningParamService::instance->TuningParamsByChannel((u32)x.r->channel)
                                     : nullptr;
    void const* table = tuning != nullptr ? tuning->LSCPolynomialCoeffGet(x.U16(12)) : nullptr;
    if (table != nullptr) memcpy(coeff, table, sizeof coeff);
    for (u32 i = 0; i < 7; ++i) x.Put64(16 + 8 * i, (u64)CIspFixed56(coeff[i]));
    return 0;
  }

  static u32 RawBufferCountGet(sCmdContext& x) {
    sDSCChannelInfo* r = x.r;
    int count = x.c->LocalStreamingBufferCountGet(r, false);
    u32 width, height;
    if (r->flowType == 3 || r->localRawOn) {
      width = r->rawSize[0];
      height = r->rawSize[1];
      if (r->cameraControlValue == 1 && r->cameraControlFlag) height /= 2;
    } else {
      width = r->configurationInformation.width;
      height = r->configurationInformation.height;
    }
    x.Put8(12, (u8)count);
    x.Put32(16, width);
    x.Put32(20, height);
    x.c->Print("[%s] CH = 0x%x rawWidth %d, rawHeight %d\n", x.c->Name(), x.ch, width, height);
    return 0;
  }

  static u32 Diag(sCmdContext& x) { return (u32)x.c->PerformDiagnosis(x.r, x.U32(8), x.U32(12)); }

  struct sEntry {
    u16 id;
    u16 need;     // bytes the handler reads or writes
    bool usesIC;  // needs the channel's image capture
    tHandler handler;
  };
  static const sEntry table[];
  static const unsigned tableSize;

  static sEntry const* Find(u32 id) {
    for (unsigned i = 0; i < tableSize; ++i)
      if (table[i].id == id) return &table[i];
    return nullptr;
  }

  static u32 Run(CDSControllerBase* c, sDSCChannelInfo* r, uCIspCmd* cmd, u32 length) {
    u32 id = cmd->hdrCh.cmdID;
    sEntry const* e = Find(id);
    if (e == nullptr) return kFailed;
    if (length < e->need) {
      LUMO_ERROR(c->DbgLevelGet(), "[%s] CH = 0x%x CMD = %#04x: %u bytes, needs %u\n", c->Name(), cmd->hdrCh.channel,
                 id, length, e->need);
      return kFailed;
    }
    sCmdContext x{c, r, r->imageCapture, cmd, length, cmd->hdrCh.channel, reinterpret_cast<u8*>(cmd)};
    if (e->usesIC && x.ic == nullptr) {
      LUMO_ERROR(c->DbgLevelGet(), "[%s] CH = 0x%x CMD = %#04x: no image capture\n", c->Name(), x.ch, id);
      return kFailed;
    }
    return e->handler(x);
  }
};

const CDSControllerBaseConfigCmds::sEntry CDSControllerBaseConfigCmds::table[] = {
    {CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 160, true, ConfigCurrentGet},
    {CISP_CMD_CH_CAMERA_CONFIG_GET, 172, true, ConfigGet},
    {CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16, false, ConfigSelect},
    {CISP_CMD_CH_INFO_GET, 248, true, InfoGet},
    {CISP_CMD_CH_HW_INFO_GET, 20, true, HwInfoGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16, true, MipiFreqCurrentGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20, true, MipiFrequencyGet},
    {CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16, true, MipiFreqSelect},
    {CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16, true, MipiFrequencyTotalGet},
    {CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, 16, true, PixFreqCurrentGet},
    {CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, 20, true, PixFrequencyGet},
    {CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, 16, true, PixFreqSelect},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_CURRENT_GET, 16, true, ChargePumpFreqCurrentGet},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_GET, 20, true, ChargePumpFrequencyGet},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_SELECT, 16, true, ChargePumpFreqSelect},
    {CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET, 16, true, ChargePumpFrequencyTotalGet},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 20, true, AgileFreqArrayCurrentSet},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_GET, 16, true, AgileFreqArrayCurrentGet},
    {CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET, 16, true, AgileFreqArrayTotalGet},
    {CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, 24, true, LpdpFrequencyGet},
    {CISP_CMD_CH_ISO_PARAMS_SET, 24, true, IsoParamsSet},
    {CISP_CMD_CH_ISO_PARAMS_GET, 24, false, IsoParamsGet},
    {CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20, true, ErrCountGet},
    {CISP_CMD_CH_PROPERTY_WRITE, 20, false, PropertyWrite},
    {CISP_CMD_CH_PROPERTY_READ, 20, false, PropertyRead},
    {CISP_CMD_CH_CAMERA_CONTROL, 20, true, CameraControl},
    {CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 15, true, SifPixelFormatSet},
    {CISP_CMD_CH_META_DATA_ENABLE, 20, true, MetaDataEnable},
    {CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, 16, true, MetaDataDebugInfoEnable},
    {CISP_CMD_CH_META_DATA_SECTION_RESET, 12, true, MetaDataSectionReset},
    {CISP_CMD_CH_SET_META_DATA_REQUIRED, 20, false, SetMetaDataRequired},
    {CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14, false, LocalRawBufferEnable},
    {CISP_CMD_CH_DSC_STREAMING_MODE_SET, 14, false, StreamingModeSet},
    {CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 72, false, LscPolynomialCoeffGet},
    {CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24, false, RawBufferCountGet},
    {CISP_CMD_CH_DIAG, 16, false, Diag},
};
const unsigned CDSControllerBaseConfigCmds::tableSize = sizeof table / sizeof table[0];

u32 CDSControllerBase::ConfigurationCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  return CDSControllerBaseConfigCmds::Run(this, record, cmd, length);
}

// The group's entries for the base layer's dispatch: one per id, each with
// the bytes its handler reads or writes.
#define CONFIG_CMD(id, need) {id, need, &CDSControllerBase::ConfigurationCommand}
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsConfiguration[] = {
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CONFIG_CURRENT_GET, 160),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CONFIG_GET, 172),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CONFIG_SELECT, 16),
    CONFIG_CMD(CISP_CMD_CH_INFO_GET, 248),
    CONFIG_CMD(CISP_CMD_CH_HW_INFO_GET, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_MIPI_FREQ_CURRENT_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_GET, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_MIPI_FREQ_SELECT, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_MIPI_FREQUENCY_TOTAL_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_PIX_FREQ_CURRENT_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_PIX_FREQUENCY_GET, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_PIX_FREQ_SELECT, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_CURRENT_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_GET, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQ_SELECT, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CHARGEPUMP_FREQUENCY_TOTAL_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_SET, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_CURRENT_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_AGILE_FREQ_ARRAY_TOTAL_GET, 16),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET, 24),
    CONFIG_CMD(CISP_CMD_CH_ISO_PARAMS_SET, 24),
    CONFIG_CMD(CISP_CMD_CH_ISO_PARAMS_GET, 24),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_ERR_COUNT_GET, 20),
    CONFIG_CMD(CISP_CMD_CH_PROPERTY_WRITE, 20),
    CONFIG_CMD(CISP_CMD_CH_PROPERTY_READ, 20),
    CONFIG_CMD(CISP_CMD_CH_CAMERA_CONTROL, 20),
    CONFIG_CMD(CISP_CMD_CH_SIF_PIXEL_FORMAT_SET, 15),
    CONFIG_CMD(CISP_CMD_CH_META_DATA_ENABLE, 20),
    CONFIG_CMD(CISP_CMD_CH_META_DATA_DEBUG_INFO_ENABLE, 16),
    CONFIG_CMD(CISP_CMD_CH_META_DATA_SECTION_RESET, 12),
    CONFIG_CMD(CISP_CMD_CH_SET_META_DATA_REQUIRED, 20),
    CONFIG_CMD(CISP_CMD_CH_LOCAL_RAW_BUFFER_ENABLE, 14),
    CONFIG_CMD(CISP_CMD_CH_DSC_STREAMING_MODE_SET, 14),
    CONFIG_CMD(CISP_CMD_CH_LSC_POLYNOMIAL_COEFF_GET, 72),
    CONFIG_CMD(CISP_CMD_CH_RAW_BUFFER_COUNT_GET, 24),
    CONFIG_CMD(CISP_CMD_CH_DIAG, 16),
};
#undef CONFIG_CMD
const u32 CDSControllerBase::channelCmdsConfigurationCount =
    sizeof channelCmdsConfiguration / sizeof channelCmdsConfiguration[0];

u32 CDSControllerBase::DepthMetaDataBufferSizeGet(CImageFlow* flow, u32 channel) {
  return flow != nullptr ? static_cast<CImageFlowVuno*>(flow)->GetDepthMetaDataBufferSize(channel) : 0;
}
