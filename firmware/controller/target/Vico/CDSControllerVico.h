// The camera controller of this hardware generation: its channel command
// layer and its share of the controller's life cycle.
#pragma once

#include "common/controller/target/CDSControllerBase.h"

class fsmDSC;
class CFEStatVuno;
class CDPCNorrowVodo;
class CVisionResizeVuno;
class CAlgoControlBayerProc;
class CAlgoControlNoiClrProc;
class CAlgoControlBESProc;
class CGDEProc;

// What the generation's command layer does with an id.
enum eCIspVicoRoute : u32 {
  CISP_VICO_DONE = 0,     // answered 0 here, nothing done
  CISP_VICO_REFUSED,      // answered -1 here
  CISP_VICO_PASS_DOWN,    // handed to the base layer unchanged
};

// The generation's part of a channel record.
struct sDSCChannelInfoVico {
  CFEStatVuno* frontEndStatistics;
  CDPCNorrowVodo* defectPixelCorrection;
  CVisionResizeVuno* visionResize;
  // temporal filter
  u8 temporalFilterEnabled;
  u8 temporalFilterConfiguration;
  u8 temporalFilterOne;
  u8 rawNoiseFilterEnable;
  u8 temporalFilterZero;
  u16 temporalFilterValues[2];
  void* referenceBuffer;
  u32 temporalFilterState;  // 2 while running
  void* motionHistoryBuffer;
  u32 referenceLineStride;
  u32 motionHistoryStride;
  // AF tiles
  u16 afBlockWidth, afBlockHeight;
  u16 afOriginX, afOriginY;  // thousandths of the zoom window
  u16 afWidth, afHeight;     // thousandths
  u32 statisticsPixelOutputSelector;
  u8 colourSpaceConversionSet, colourHistogramSet, gammaSet;
  u8 colourSpaceConversion[60];
  void* hostGamma;
  u8 secondConversion[42];
  u8 colourHistogram[60];
  u16 setUpClearedWord;
  u8 setUpClearedByte;
  u8 colourStatisticsComponent6Enable;
  u32 localHistogramSuppression;
  u32 visionResizeInputCrop[4];
  u16 visionResizeOutputSize[2];
  u32 visionResizeFour;
  u32 enrolmentTemplateAddress;
  u32 enrolmentTemplateSize;
};

class CDSControllerVico : public CDSControllerBase {
 public:
  CDSControllerVico(char const* name, CObject* parent, int priority, bool sharedCached,
                    CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose, bool flag3,
                    bool flag4);
  ~CDSControllerVico() override;

  u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) override;
  static eCIspVicoRoute ChannelCommandRouteGet(u32 id);

  int Reset() override;
  int Start() override;
  int Stop() override;
  int Setup(u32 mask) override;
  int TearDown(u32 mask) override;
  int ChannelSetup(unsigned long channel) override;
  int ChannelTearDown(unsigned long channel) override;
  int ChannelStart(unsigned long channel) override;
  int ChannelStop(unsigned long channel, bool standby) override;
  int ChannelReset(unsigned long channel, int mode) override;

 protected:
  u32 reserved;

 public:
  // This generation's properties and the DMA overview.
  int PropertyWrite(unsigned long channel, u32 number, u32 value) override;
  int PropertyRead(unsigned long channel, u32 number, u32* result) override;
  int DMAInfo() override;
  u16 SensorBlackLevel() const { return sensorBlackLevel; }
  struct sCropOption {
    u8 forceFlag;
    u8 enabled;
    u16 alignment[2];
  };
  sCropOption const& CropOption() const { return cropOption; }

 protected:
  u16 sensorBlackLevel = 0;
  sCropOption cropOption = {};

  // Generation controller: the two-channel stream machine, the extension
  // records and the back-end objects taken from the image flow.
 public:
  sDSCChannelInfoVico* ChannelRecordVico(unsigned long channel) {
    return channelInfoVico != nullptr && channel < channelCount ? &channelInfoVico[channel] : nullptr;
  }

 protected:
  fsmDSC* machine = nullptr;
  u64 slot0Channel = 0;
  u64 slot1Channel = 0;
  sDSCChannelInfoVico* channelInfoVico = nullptr;
  CAlgoControlBayerProc* bayerProcessor = nullptr;
  CAlgoControlNoiClrProc* noiseColourProcessor = nullptr;
  CAlgoControlBESProc* backEndScalerProcessor = nullptr;
  CGDEProc* depthEngineProcessor = nullptr;
};
