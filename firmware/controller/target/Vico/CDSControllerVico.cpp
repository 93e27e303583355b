#include "controller/target/Vico/CDSControllerVico.h"

#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"

CDSControllerVico::CDSControllerVico(char const* name, CObject* parent, int, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3, bool)
    : CDSControllerBase(name, parent, sharedCached, poolManager, channelCount, verbose, flag3), reserved(0) {}

CDSControllerVico::~CDSControllerVico() {}

// The life cycle's back-end bracket drives the image flow.
int CDSControllerVico::Setup(u32) {
  if (imageFlow == nullptr) return -1;
  imageFlow->Setup();
  imageFlow->SetupAE();
  return imageFlow->SetupAWB();
}

int CDSControllerVico::TearDown(u32) { return imageFlow != nullptr ? imageFlow->TearDown() : -1; }
