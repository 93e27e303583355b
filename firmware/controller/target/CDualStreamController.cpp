/*
 * Turns command ids into printable names and builds and deletes the camera controller through a
 * replaceable factory pointer, leaving the rest to the base class. Construction ends in Setup and
 * destruction begins with TearDown, so both run while the object is whole. The new controller gets
 * this object as its parent.
 */
#include "controller/target/CDualStreamController.h"

#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/Vuno/CDSControllerVuno.h"

CDualStreamController::CDualStreamController(char const* name, CObject* parent, int priority,
                                             CChannelManager* ioManager, unsigned long ioIndex,
                                             CChannelManager* t2hManager, unsigned long t2hIndex,
                                             CChannelManager* h2tBufManager, unsigned long h2tBufIndex,
                                             CChannelManager* t2hBufManager, unsigned long t2hBufIndex, u16 flags,
                                             unsigned long channelCount, bool flag3)
    : CDualStreamControllerBase(name, parent, priority, ioManager, ioIndex, t2hManager, t2hIndex, h2tBufManager,
                                h2tBufIndex, t2hBufManager, t2hBufIndex, flags, channelCount, flag3) {
  // Called here and not in the base constructor, where virtual calls would not yet reach this
  // class's ControllerCreate and CmdStringGet.
  Setup();
}

CDualStreamController::~CDualStreamController() { TearDown(); }

char const* CDualStreamController::CmdStringGet(unsigned int id) const {
  return CIspCmdNameOr(id, CISP_CMD_UNKNOWN_ID_STRING);
}

CDSControllerBase* CDualStreamController::ControllerCreate(char const* name, int priority,
                                                           CBufferPoolDynamicManager* poolManager, bool sharedCached,
                                                           unsigned long channelCount) {
  // A null hook falls back to the Vuno factory, so clearing the pointer is allowed.
  tCameraControllerCreate create =
      cameraControllerCreate != nullptr ? cameraControllerCreate : CDSControllerVuno::ControllerCreate;
  return create(name, this, priority, sharedCached, poolManager, channelCount, verbose != 0, flag3 != 0);
}

CDualStreamController::tCameraControllerCreate CDualStreamController::cameraControllerCreate =
    CDSControllerVuno::ControllerCreate;

// A factory put in the hook must return an object made with new, as it ends here.
void CDualStreamController::ControllerDelete(CDSControllerBase* controller) { delete controller; }
