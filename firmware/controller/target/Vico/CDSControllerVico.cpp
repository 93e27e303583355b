#include "controller/target/Vico/CDSControllerVico.h"

#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"

CDSControllerVico::CDSControllerVico(char const* name, CObject* parent, int, bool sharedCached,
                                     CBufferPoolDynamicManager* poolManager, unsigned long channelCount, bool verbose,
                                     bool flag3, bool)
    : CDSControllerBase(name, parent, sharedCached, poolManager, channelCount, verbose, flag3), reserved(0) {}

CDSControllerVico::~CDSControllerVico() {}

// The life cycle drives the image flow; each step reports the flow's result.
int CDSControllerVico::Reset() { return imageFlow != nullptr ? imageFlow->Reset(~0ul) : -1; }
int CDSControllerVico::Start() { return imageFlow != nullptr ? imageFlow->Start() : -1; }
int CDSControllerVico::Stop() { return imageFlow != nullptr ? imageFlow->Stop() : -1; }

int CDSControllerVico::Setup(u32) {
  if (imageFlow == nullptr) return -1;
  imageFlow->Setup();
  imageFlow->SetupAE();
  return imageFlow->SetupAWB();
}

int CDSControllerVico::TearDown(u32) { return imageFlow != nullptr ? imageFlow->TearDown() : -1; }

int CDSControllerVico::ChannelSetup(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelSetup(channel, 3);
  if (rc != 0) return rc;
  // The base half's status is that of the sensor queries, not the set-up's.
  ChannelSetupBase(&channelInfo[channel]);
  return 0;
}

int CDSControllerVico::ChannelTearDown(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  ChannelTearDownBase(&channelInfo[channel]);
  return imageFlow->ChannelTearDown(channel);
}

int CDSControllerVico::ChannelStart(unsigned long channel) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelStart(channel, 1);
  if (rc == 0) channelInfo[channel].startedFlag = 1;
  return rc;
}

int CDSControllerVico::ChannelStop(unsigned long channel, bool) {
  if (imageFlow == nullptr || channel >= channelCount) return -1;
  int rc = imageFlow->ChannelStop(channel);
  if (rc == 0) channelInfo[channel].startedFlag = 0;
  return rc;
}

int CDSControllerVico::ChannelReset(unsigned long channel, int) {
  return imageFlow != nullptr && channel < channelCount ? imageFlow->Reset(channel) : -1;
}
