// The top controller the start-up task creates: it names the host commands
// and creates the generation's camera controller. It powers the firmware on
// as soon as it is built.
#pragma once

#include "common/controller/target/CDualStreamControllerBase.h"

class CDualStreamController : public CDualStreamControllerBase {
 public:
  CDualStreamController(char const* name, CObject* parent, int priority, CChannelManager* ioManager,
                        unsigned long ioIndex, CChannelManager* t2hManager, unsigned long t2hIndex,
                        CChannelManager* h2tBufManager, unsigned long h2tBufIndex, CChannelManager* t2hBufManager,
                        unsigned long t2hBufIndex, u16 flags, unsigned long channelCount, bool flag3);
  ~CDualStreamController() override;

  char const* CmdStringGet(unsigned int id) const override;
  CDSControllerBase* ControllerCreate(char const* name, int priority, CBufferPoolDynamicManager* poolManager,
                                      bool sharedCached, unsigned long channelCount) override;
  void ControllerDelete(CDSControllerBase* controller) override;

  // Creates the camera controller; replaceable so that a test can put a
  // controller standing in for neighbours in its place.
  typedef CDSControllerBase* (*tCameraControllerCreate)(char const* name, CObject* parent, int priority,
                                                        bool sharedCached, CBufferPoolDynamicManager* poolManager,
                                                        unsigned long channelCount, bool verbose, bool flag3);
  static tCameraControllerCreate cameraControllerCreate;
};
