// The tone-curve filter of one channel. The processing controller sends it
// each processed frame's RGB histogram on input 0 (with the frame's host
// record, frame metadata and an sToneCurveRequest in the extra bytes); the
// filter computes the global tone curve, posts a new curve on output 0
// ("gammaOut", back to the controller) and, for HDR frames, an exposure-ratio
// or AE-bias recommendation on output 1 ("hdrOut", to auto-exposure). Pool 0
// holds the 4644-byte result records.
#pragma once

#include "drivers/Algorithm/3A/CAEHdrExposureRatio/CAEHdrExposureRatio.h"
#include "drivers/Algorithm/3A/CToneCurveDrv/CToneCurveDrv.h"
#include "drivers/Algorithm/3A/sToneCurveMetaData.h"
#include "filters/Algorithm/3A/C3ABase.h"
#include "lumo/lumoTypes.h"

class CBuffer;
struct sMetaData;

class CToneCurve : public CAFilterBase {
 public:
  enum : u32 { kCommands = 14, kStackArgument = 1280 };
  enum : u32 { kEventCreated = 288, kEventBegin = 289, kEventEnd = 290 };
  enum : u32 { kOutputGamma = 0, kOutputHdr = 1 };
  // The default parameters of reprocessing frames without host parameters.
  static i16 const reprocessParams[TONE_CURVE_PARAM_COUNT];

  CToneCurve(char const* name, CObject* parent, int priority);
  ~CToneCurve() override;

  int DbgLevelSet(int level) override;
  using CObject::Info;
  int Info() const override;
  int Started() override;
  int BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                      void* extra) override;
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long room, void* args) override;
  int CmdHandle(unsigned long id, unsigned long size, u8* payload) override;

  // Synchronous proxies (run now).
  int CurveParamSet(i16 const params[TONE_CURVE_PARAM_COUNT]);
  int CurveParamGet(i16 params[TONE_CURVE_PARAM_COUNT]);
  int LuxAdaptationTableSet(eToneCurveParam param, sToneCurveLuxAdapationTable const* table,
                            sToneCurveLuxAdapationTableBias const* bias);
  int HistogramOutputEnable(bool on);

  CToneCurveDrv* Driver() const { return drv; }
  CAEHdrExposureRatio* HdrDriver() const { return hdr; }
  u16 ExpectedCurveId() const { return expectedId; }
  bool FreeRunning() const { return freeRunning != 0; }
  bool UpdatesSuspended() const { return bUpdateSuspended != 0; }
  u16 ProcessFrequency() const { return processInterval; }
  u16 HeldFlashLux() const { return heldFlashLux; }
  bool HistogramOutput() const { return histOutput != 0; }

 private:
  typedef int (CToneCurve::*Handler)(u8* a, unsigned long size);
  static Handler const commandTable[kCommands];
  static unsigned long const commandSize[kCommands];

  int CmdReset(u8* a, unsigned long size);
  int CmdUpdateSuspend(u8* a, unsigned long size);
  int CmdUpdateResume(u8* a, unsigned long size);
  int CmdPropertyWrite(u8* a, unsigned long size);
  int CmdPropertyRead(u8* a, unsigned long size);
  int CmdProcessFreqSet(u8* a, unsigned long size);
  int CmdCurveParamSet(u8* a, unsigned long size);
  int CmdCurveParamGet(u8* a, unsigned long size);
  int CmdManualControlSet(u8* a, unsigned long size);
  int CmdLuxAdaptationTableSet(u8* a, unsigned long size);
  int CmdLuxAdaptationTableGet(u8* a, unsigned long size);
  int CmdLuxAdaptationTableLuxScaleSet(u8* a, unsigned long size);
  int CmdLuxAdaptationTableLuxScaleGet(u8* a, unsigned long size);
  int CmdHistOutputEnable(u8* a, unsigned long size);

  bool OutputBufferTake();
  bool PostGamma(CBuffer* buffer, u32 frameNumber);
  void PostHdr(sAEHDRExposureOutputMeta const& record);
  void Process(sToneCurveRequest const& r, sRGBHistStats const* hist, CBuffer* host, sMetaData const* meta);

  CToneCurveDrv* drv;
  CAEHdrExposureRatio* hdr;
  u16 expectedId;
  CBuffer* current;
  sToneCurveMetaData* payload;
  u8 idSync;
  u8 prevReinit;
  u8 histOutput;
  u8 hostParams;
  u8 freeRunning;
  u16 heldFlashLux;
  u64 outSequence;
};
