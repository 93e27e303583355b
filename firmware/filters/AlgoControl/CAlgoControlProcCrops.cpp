// The black-level and front-scaler operations of the Bayer processor and the
// crop and output operations of the back-end-scaler processor.
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CLogger.h"

// Each adapter operation fans out to the bound controllers under the mapped
// channel; the results are OR-ed (0 with none bound). A channel beyond the
// adapter's is refused.
template <class F>
static int FanOut(CAlgoControl* main, CAlgoControl* second, F call) {
  int rc = 0;
  if (main != nullptr) rc = call(main);
  if (second != nullptr) rc |= call(second);
  return rc;
}

#define ADAPTER_FAN_OUT(body)                                                   \
  CAlgoControl *m, *s;                                                      \
  unsigned long c;                                                          \
  if (!MapChannel(channel, &m, &s, &c)) {                                   \
    LUMO_ERR("%s: channel %lu refused", Name(), channel);                   \
    return -1;                                                              \
  }                                                                         \
  return FanOut(m, s, [&](CAlgoControl* a) { return body; })

// A getter of the main controller only: 0, outputs untouched, with none bound.
#define ADAPTER_MAIN(body)                                                  \
  CAlgoControl *m, *s;                                                      \
  unsigned long c;                                                          \
  if (!MapChannel(channel, &m, &s, &c)) {                                   \
    LUMO_ERR("%s: channel %lu refused", Name(), channel);                   \
    return -1;                                                              \
  }                                                                         \
  (void)s;                                                                  \
  if (m == nullptr) return 0;                                               \
  CAlgoControl* a = m;                                                      \
  return body

int CAlgoControlProc::PropertyWrite(unsigned long channel, u32 property, u32 value) {
  ADAPTER_FAN_OUT(a->PropertyWrite(c, property, value));
}
int CAlgoControlProc::PropertyRead(unsigned long channel, u32 property, u32* value) {
  CAlgoControl *m, *s;
  unsigned long c;
  if (!MapChannel(channel, &m, &s, &c) || m == nullptr) return -1;
  return m->PropertyRead(c, property, value);
}
int CAlgoControlProc::ComponentEnable(unsigned long, int, bool, bool) { return 0; }
int CAlgoControlProc::ComponentRegionSet(unsigned long, int, sBTRect const*, bool) { return 0; }

int CAlgoControlBayerProc::DefectivePixelTableConfig(unsigned long channel, void const* table, u32 size,
                                                     u32 captureType, u32 param) {
  ADAPTER_FAN_OUT(a->DefectivePixelTableConfig(c, table, size, captureType, param));
}
int CAlgoControlBayerProc::RNFOptCenterSet(unsigned long channel, u16 x, u16 y) {
  ADAPTER_FAN_OUT(a->RNFOptCenterSet(c, x, y));
}
int CAlgoControlBayerProc::RNFRadiusScaleSet(unsigned long channel, u16 scale) {
  ADAPTER_FAN_OUT(a->RNFRadiusScaleSet(c, scale));
}
int CAlgoControlBayerProc::RNFKnobGainAdaptationEnable(unsigned long channel, bool on) {
  ADAPTER_FAN_OUT(a->RNFKnobGainAdaptationEnable(c, on));
}
int CAlgoControlBayerProc::RNFRadialGainsInit(unsigned long channel, u16 const* gains) {
  ADAPTER_FAN_OUT(a->RNFRadialGainsInit(c, gains));
}
int CAlgoControlBayerProc::RNFKnobGainAdaptationTableGet(unsigned long channel, u16* count, u16 gains[8],
                                                         u8 knobs[8]) {
  ADAPTER_MAIN(a->RNFKnobGainAdaptationTableGet(c, count, gains, knobs));
}
int CAlgoControlBayerProc::RNFKnobGet(unsigned long channel, u8* knob) { ADAPTER_MAIN(a->RNFKnobGet(c, knob)); }
int CAlgoControlBayerProc::ComponentRegionSet(unsigned long channel, int component, sBTRect const* region,
                                              bool deferred) {
  ADAPTER_FAN_OUT(a->ComponentRegionSet(c, MapComponent(component), region, deferred));
}

int CAlgoControlNoiClrProc::ComponentRegionSet(unsigned long channel, int component, sBTRect const* region,
                                               bool deferred) {
  ADAPTER_FAN_OUT(a->ComponentRegionSet(c, MapComponent(component), region, deferred));
}
int CAlgoControlNoiClrProc::TFConfig(unsigned long channel, u16 first, u16 second, bool flag, bool deferred) {
  ADAPTER_FAN_OUT(a->TFConfig(c, first, second, flag, deferred));
}
int CAlgoControlNoiClrProc::BufConfig(unsigned long channel, u32 pixelFormat, bool flag) {
  ADAPTER_FAN_OUT(a->BufConfig(c, pixelFormat, flag));
}
int CAlgoControlNoiClrProc::TFEnable(unsigned long channel, bool on, bool deferred) {
  ADAPTER_FAN_OUT(a->TFEnable(c, on, deferred));
}
int CAlgoControlNoiClrProc::TFTNRAverageEnable(unsigned long channel, u32 on, u32 mode) {
  ADAPTER_FAN_OUT(a->TFTNRAverageEnable(c, on, mode));
}
int CAlgoControlNoiClrProc::TFTNRAverageFrameCountSet(unsigned long channel, u32 frames) {
  ADAPTER_FAN_OUT(a->TFTNRAverageFrameCountSet(c, frames));
}
int CAlgoControlNoiClrProc::CNFKnobSet(unsigned long channel, u8 knob) { ADAPTER_FAN_OUT(a->CNFKnobSet(c, knob)); }
int CAlgoControlNoiClrProc::CNFKnobGet(unsigned long channel, u8* knob) { ADAPTER_MAIN(a->CNFKnobGet(c, knob)); }
int CAlgoControlNoiClrProc::CNFEnable(unsigned long channel, bool enable, bool still) {
  ADAPTER_FAN_OUT(a->CNFEnable(c, enable, still));
}
int CAlgoControlNoiClrProc::SubBlockLock(unsigned long channel, int component, bool lock, bool deferred) {
  ADAPTER_FAN_OUT(a->SubBlockLock(c, MapComponent(component), lock, deferred));
}
int CAlgoControlNoiClrProc::ThumbnailConfigSet(unsigned long channel, u32 index, u32 enable, u32 generator, u32 input,
                                               bool deferred) {
  ADAPTER_FAN_OUT(a->ThumbnailConfigSet(c, index, enable, generator, input, deferred));
}
int CAlgoControlNoiClrProc::LTMGridConfig(unsigned long channel, i32 x, i32 y, u16 w, u16 h, bool deferred) {
  ADAPTER_FAN_OUT(a->LTMGridConfig(c, x, y, w, h, deferred));
}
int CAlgoControlNoiClrProc::LTMCompGainConfig(unsigned long channel, u16 x, u16 y, bool deferred) {
  ADAPTER_FAN_OUT(a->LTMCompGainConfig(c, x, y, deferred));
}

int CAlgoControlNoiClrProc::LuxAdaptationSuspend(unsigned long channel, u32 table) {
  ADAPTER_FAN_OUT(a->LuxAdaptationSuspend(c, table));
}
int CAlgoControlNoiClrProc::LuxAdaptationResume(unsigned long channel, u32 table) {
  ADAPTER_FAN_OUT(a->LuxAdaptationResume(c, table));
}
int CAlgoControlNoiClrProc::LuxAdaptationTableSet(unsigned long channel, u32 table, sLATable const* t,
                                                  sLATableBias const* bias) {
  ADAPTER_FAN_OUT(a->LuxAdaptationTableSet(c, table, t, bias));
}
int CAlgoControlNoiClrProc::LuxAdaptationTableGet(unsigned long channel, u32 table, sLATable* t, sLATableBias* bias) {
  ADAPTER_MAIN(a->LuxAdaptationTableGet(c, table, t, bias));
}
int CAlgoControlNoiClrProc::LuxAdaptationInputModeSet(unsigned long channel, u32 scale) {
  ADAPTER_FAN_OUT(a->LuxAdaptationInputModeSet(c, scale));
}
int CAlgoControlNoiClrProc::LuxAdaptationInputModeGet(unsigned long channel, u32* scale) {
  ADAPTER_MAIN(a->LuxAdaptationInputModeGet(c, scale));
}
int CAlgoControlNoiClrProc::LuxAdaptationOpModeSet(unsigned long channel, u32 table, u32 mode) {
  ADAPTER_FAN_OUT(a->LuxAdaptationOpModeSet(c, table, mode));
}

int CAlgoControlBESProc::ScalerSharpnessKnobSet(unsigned long channel, u8 knob) {
  ADAPTER_FAN_OUT(a->ScalerSharpnessKnobSet(c, knob));
}
int CAlgoControlBESProc::ScalerSharpnessKnobGet(unsigned long channel, u8* knob) {
  ADAPTER_FAN_OUT(a->ScalerSharpnessKnobGet(c, knob));
}
int CAlgoControlBESProc::InterleaveSet(u32 value, u32 ch) {
  unsigned long const channel = ch;
  ADAPTER_FAN_OUT(a->InterleaveSet(value, u32(c)));
}

int CAlgoControlBayerProc::BLCConfig(unsigned long channel, u32 colour, u16 gain, u32 black, u32 black2, u32 clip,
                                     u32 white, u32 depth) {
  ADAPTER_FAN_OUT(a->BLCConfig(c, colour, gain, black, black2, clip, white, depth));
}
int CAlgoControlBayerProc::LsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChLSCConfigure const* cal) {
  ADAPTER_FAN_OUT(a->LsParamsFullImageSet(c, cal));
}
int CAlgoControlBayerProc::FlashLsParamsFullImageSet(unsigned long channel, sCIspCmdNorrowChFlashLSCConfigure const* cal) {
  ADAPTER_FAN_OUT(a->FlashLsParamsFullImageSet(c, cal));
}
int CAlgoControlBayerProc::LSParamsCroppedImageSet(unsigned long channel, sLSParamsCropped const* readout) {
  ADAPTER_FAN_OUT(a->LSParamsCroppedImageSet(c, readout));
}
int CAlgoControlBayerProc::LensShadingModeSet(unsigned long channel, u32 mode) {
  ADAPTER_FAN_OUT(a->LensShadingModeSet(c, mode));
}
int CAlgoControlBayerProc::ALSEnableSet(unsigned long channel, bool enable, u32 method) {
  ADAPTER_FAN_OUT(a->ALSEnableSet(c, enable, method));
}
int CAlgoControlBayerProc::ALSCOperationModeSet(unsigned long channel, u32 mode) {
  ADAPTER_FAN_OUT(a->ALSCOperationModeSet(c, mode));
}
int CAlgoControlBayerProc::ALSPolynomialTableSet(unsigned long channel, u8 table, u8 count, u32 cct, i64 const* k) {
  ADAPTER_FAN_OUT(a->ALSPolynomialTableSet(c, table, count, cct, k));
}
int CAlgoControlBayerProc::ALSTestPatternSet(unsigned long channel, u32 pattern) {
  ADAPTER_FAN_OUT(a->ALSTestPatternSet(c, pattern));
}
int CAlgoControlBayerProc::ALS2ProfileSet(unsigned long channel, void const* profile) {
  ADAPTER_FAN_OUT(a->ALS2ProfileSet(c, profile));
}
int CAlgoControlBayerProc::ALSFastmodeEnable(unsigned long channel, bool enable) {
  ADAPTER_FAN_OUT(a->ALSFastmodeEnable(c, enable));
}
int CAlgoControlBayerProc::FlashLSCEnable(unsigned long channel, bool enable) {
  ADAPTER_FAN_OUT(a->FlashLSCEnable(c, enable));
}
int CAlgoControlBayerProc::FSCLCropSet(unsigned long channel, sBTRect const* rect) {
  ADAPTER_FAN_OUT(a->FSCLCropSet(c, rect));
}
int CAlgoControlBayerProc::FSCLOutputSizeSet(unsigned long channel, u16 width, u16 height) {
  ADAPTER_FAN_OUT(a->FSCLOutputSizeSet(c, width, height));
}

int CAlgoControlBayerProc::MapComponent(int n) {
  static int const kMap[20] = {4, 1, 4, 5, 8, 11, 12, 4, 13, 2, 4, 3, 8, 9, 10, 15, 14, 17, 18, 19};
  return n >= 0 && n < 20 ? kMap[n] : 4;
}
int CAlgoControlBayerProc::ComponentEnable(unsigned long channel, int component, bool enable, bool deferred) {
  ADAPTER_FAN_OUT(a->ComponentEnable(c, MapComponent(component), enable, deferred));
}
int CAlgoControlBayerProc::RNFEnable(unsigned long channel, bool enable, bool deferred) {
  ADAPTER_FAN_OUT(a->RNFEnable(c, enable, deferred));
}
int CAlgoControlBayerProc::RNFBinningModeSet(unsigned long channel, u8 horizontal, u8 vertical) {
  ADAPTER_FAN_OUT(a->RNFBinningModeSet(c, horizontal, vertical));
}
int CAlgoControlBayerProc::PDAFSensorSet(unsigned long channel, PDAF::Sensor const* sensor) {
  ADAPTER_FAN_OUT(a->PDAFSensorSet(c, sensor));
}
int CAlgoControlBayerProc::SBSEnable(unsigned long channel, bool enable) {
  ADAPTER_FAN_OUT(a->SBSEnable(c, enable));
}

int CAlgoControlBayerProc::DPCEnable(unsigned long channel, bool enable, bool deferred) {
  ADAPTER_FAN_OUT(a->DPCEnable(c, enable, deferred));
}
int CAlgoControlBayerProc::RNFKnobSet(unsigned long channel, u8 knob) { ADAPTER_FAN_OUT(a->RNFKnobSet(c, knob)); }
int CAlgoControlBayerProc::RNFKnobGainAdaptationTableSet(unsigned long channel, u16 count, u16 const* gains,
                                                         u8 const* knobs) {
  ADAPTER_FAN_OUT(a->RNFKnobGainAdaptationTableSet(c, count, gains, knobs));
}

int CAlgoControlNoiClrProc::NFKnobSet(unsigned long channel, u8 knob) { ADAPTER_FAN_OUT(a->NFKnobSet(c, knob)); }
int CAlgoControlNoiClrProc::NFKnobGet(unsigned long channel, u8* knob) { ADAPTER_MAIN(a->NFKnobGet(c, knob)); }

int CAlgoControlNoiClrProc::HITHBufferSizeGet(unsigned long channel, u32* size) {
  if (size != nullptr) *size = 0;
  ADAPTER_FAN_OUT(a->HITHBufferSizeGet(c, size));
}

int CAlgoControlNoiClrProc::MapComponent(int n) {
  if (n >= 1 && n <= 16) return n + 20;
  if (n == 17) return 43;
  if (n >= 18 && n <= 23) return n + 19;
  return 20;
}
int CAlgoControlNoiClrProc::ComponentEnable(unsigned long channel, int component, bool enable, bool deferred) {
  ADAPTER_FAN_OUT(a->ComponentEnable(c, MapComponent(component), enable, deferred));
}
int CAlgoControlNoiClrProc::GammaMemAccess(unsigned long channel, u16* data, u16 start, u16 read, u16 count, bool b,
                                           bool deferred) {
  ADAPTER_FAN_OUT(a->GammaMemAccess(c, data, start, read, count, b, deferred));
}
int CAlgoControlNoiClrProc::CSCCoefficientsSet(unsigned long channel, i16 const coefficients[9], u32 flowType,
                                               bool deferred) {
  ADAPTER_FAN_OUT(a->CSCCoefficientsSet(c, coefficients, flowType, deferred));
}
int CAlgoControlNoiClrProc::CSCConfigSet(unsigned long channel, sCLRProcCSCSettings const* settings, u32 flowType,
                                         bool deferred) {
  ADAPTER_FAN_OUT(a->CSCConfigSet(c, settings, flowType, deferred));
}

int CAlgoControlBESProc::Zoom1xCropSet(unsigned long channel, sBTRect const* rect, u32 output) {
  ADAPTER_FAN_OUT(a->Zoom1xCropSet(c, rect, output));
}
int CAlgoControlBESProc::ScalerCropSet(unsigned long channel, sBTRect const* rect, u32 output) {
  ADAPTER_FAN_OUT(a->ScalerCropSet(c, rect, output));
}
int CAlgoControlBESProc::OutputSizeSet(unsigned long channel, u16 width, u16 height, u16 paddingRows, u16 bufferWidth,
                                       u16 bufferHeight, u32 output) {
  ADAPTER_FAN_OUT(a->OutputSizeSet(c, width, height, paddingRows, bufferWidth, bufferHeight, output));
}
int CAlgoControlBESProc::OutputFormatSet(unsigned long channel, u32 format, u8 packing, u32 output, u8 compression) {
  ADAPTER_FAN_OUT(a->OutputFormatSet(c, format, packing, output, compression != 0));
}
int CAlgoControlBESProc::OutputStreamEnable(unsigned long channel, u32 output, bool enable, u32 frame) {
  ADAPTER_FAN_OUT(a->OutputStreamEnable(c, output, enable, frame));
}
int CAlgoControlBESProc::ChromaSampleOffsetSet(unsigned long channel, u8 horizontal, u8 vertical, u32 output) {
  ADAPTER_FAN_OUT(a->ChromaSampleOffsetSet(c, horizontal, vertical, output));
}
