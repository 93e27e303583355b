// The camera controller of this hardware generation: its channel command
// layer and its share of the controller's life cycle.
#pragma once

#include "common/controller/target/CDSControllerBase.h"

class CDSControllerVico : public CDSControllerBase {
 public:
  CDSControllerVico(char const* name, CObject* parent, int priority, bool sharedCached,
                    CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose, bool flag3,
                    bool flag4);
  ~CDSControllerVico() override;

  u32 ChannelCommand(uCIspCmd* cmd, u32 length, u32* replyLength, u32* extraStatus, bool setFile) override;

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
};
