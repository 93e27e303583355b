/*
 * Keeps the channel descriptors of an image flow, the pipes of each channel and the one sink those
 * pipes feed. Set-up allocates a zeroed pipe table and fills it, binding hands the sink the pipes
 * that end there, and tear-down takes them away from the sink before deleting them. A non-null
 * pipe table marks a channel as set up, and the bound flag marks it as wired, so the calls must
 * come in that order. The base class supplies failing defaults, and the derived class replaces the
 * channel set-up, tear-down, start and stop.
 */
#include "filters/Flow/CImageFlowVuno.h"

#include "filters/Sink/CSyncSink.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"

// Shared by all flow objects. The places that lower it test for zero first, because an unsigned
// count would wrap.
u64 CImageFlow::channelSetupCnt = 0;

CImageFlow::CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                       unsigned long channelCount)
    : CObject(name, parent),
      priority(priority),
      poolManager(poolManager),
      channelCount(channelCount > kChannelsMax ? (unsigned long)kChannelsMax : channelCount),
      sink(nullptr),
      chDescr(nullptr),
      mpStillFlow(nullptr) {
  char sinkName[kNameSize];
  NameAppend(sinkName, "Sink");
  // The parameter hides the member of the same name and still holds the request as given: for 6
  // channels it is 6 while the member is 4, so the member has to be named through this.
  sink = new CSyncSink(sinkName, this, priority, this->channelCount, poolManager);
  // At least one record is allocated, so a flow with no channels does not trip the assertion below
  // over an empty request. The zeroed memory makes each channel start as not set up and not bound.
  chDescr = static_cast<sImageFlowChannelDescr*>(
      _lumoCalloc(this->channelCount ? this->channelCount : 1, sizeof(sImageFlowChannelDescr)));
  LUMO_ASSERT(sink != 0);
  LUMO_ASSERT(chDescr != 0);
}

CImageFlow::~CImageFlow() {
  if (chDescr != nullptr) {
    for (unsigned long c = 0; c < channelCount; c++) {
      if (chDescr[c].pipe == nullptr) continue;
      // The sink lets go of the pipes before they go.
      Unbind(c);
      ImageFlowChannelPipesDelete(*chDescr[c].pipe);
      _lumoFree(chDescr[c].pipe);
      chDescr[c].pipe = nullptr;
      if (channelSetupCnt != 0) channelSetupCnt--;
    }
  }
  // The sink goes after the loop, since Unbind still calls it for each bound channel.
  delete sink;
  _lumoFree(chDescr);
}

// Logs the failing operation by name, so callers only have to return their error.
bool CImageFlow::ChannelValid(unsigned long ch, char const* what) const {
  if (ch < channelCount) return true;
  LUMO_ERR("%s: %s: channel %lu out of range (%lu channels)", name, what, ch, channelCount);
  return false;
}

// The pointer leads into the flow's own array: it is borrowed and ends with the flow.
sImageFlowChannelDescr const* CImageFlow::ChannelDescrGet(unsigned long ch) const {
  return ch < channelCount ? &chDescr[ch] : nullptr;
}

// Null covers a channel out of range as well as one that is not set up, and neither is logged.
CPipe* CImageFlow::ChannelPipeGet(unsigned long ch, u32 filter, u32 index) const {
  if (ch >= channelCount || chDescr[ch].pipe == nullptr) return nullptr;
  return ImageFlowPipeGet(*chDescr[ch].pipe, filter, index);
}

// The sink's inputs of a channel are the pipes whose consumer is the sink.
int CImageFlow::Bind(unsigned long ch) {
  if (!ChannelValid(ch, "Bind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: Bind: channel %lu is not set up", name, ch);
    return -1;
  }
  // Binding twice is a success that changes nothing.
  if (d.bound) return 0;
  // The sink's task is started by the first Bind that finds none; later channels share it.
  if (sink->Task() == 0 && sink->Run() != 0) {
    LUMO_ERR("%s: Bind: no task for %s", name, sink->Name());
    return -1;
  }
  u32 n = 0;
  sImageFlowPipeEntry const* table = ImageFlowPipeTable(&n);
  for (u32 k = 0; k < n; k++) {
    sImageFlowPipeEntry const& e = table[k];
    if (e.consumer.end != kEndSink) continue;
    // A table entry may have no pipe in this channel, and its sink input is then left as it is.
    CPipe* p = ImageFlowPipeGet(*d.pipe, e.filter, e.slot);
    if (p != nullptr) sink->BindInput(ch, 0, e.consumer.index, p);
  }
  d.bound = 1;
  return 0;
}

// Clears each sink input of the channel, whether or not Bind filled it, so it needs no look at the
// pipe table. An unbound channel counts as success.
int CImageFlow::Unbind(unsigned long ch) {
  if (!ChannelValid(ch, "Unbind")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (!d.bound) return 0;
  for (u32 i = 0; i < CSyncSink::kInputsPerChannel; i++) sink->BindInput(ch, 0, i, nullptr);
  d.bound = 0;
  return 0;
}

CObject* CImageFlow::ICGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AEGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AFGet(unsigned long) { return nullptr; }
CObject* CImageFlow::AWBGet(unsigned long) { return nullptr; }
CObject* CImageFlow::MotionCaptureGet() { return nullptr; }
CObject* CImageFlow::LensControllerGet() { return nullptr; }
void const* CImageFlow::GetSensorInfo(unsigned long) { return nullptr; }
bool CImageFlow::SensorAvailable(unsigned long) const { return false; }
int CImageFlow::SetupHardware(unsigned long) { return -1; }
int CImageFlow::Setup() { return -1; }
int CImageFlow::SetupAE() { return -1; }
int CImageFlow::SetupAWB() { return -1; }
int CImageFlow::TearDown() { return -1; }
int CImageFlow::Start() { return -1; }
int CImageFlow::Stop() { return -1; }
int CImageFlow::Reset(unsigned long) { return -1; }
int CImageFlow::ChannelSetup(unsigned long, int) { return -1; }
int CImageFlow::ChannelTearDown(unsigned long) { return -1; }
int CImageFlow::ChannelStart(unsigned long, int) { return -1; }
int CImageFlow::ChannelStop(unsigned long) { return -1; }
int CImageFlow::BindNotificationChannel(unsigned long, CPipe*) { return -1; }
int CImageFlow::CreateProcessBackEnd() { return -1; }
int CImageFlow::DeleteProcessBackEnd() { return -1; }

CImageFlowVuno::CImageFlowVuno(char const* name, CObject* parent, int priority, CBufferPoolDynamicManager* poolManager,
                               unsigned long channelCount)
    : CImageFlow(name, parent, priority, poolManager, channelCount) {}
CImageFlowVuno::~CImageFlowVuno() {}

// The checks come before the first write, so a refused call leaves the descriptor as it was.
int CImageFlowVuno::ChannelSetup(unsigned long ch, int depth) {
  if (!ChannelValid(ch, "ChannelSetup")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe != nullptr) {
    LUMO_ERR("%s: ChannelSetup: channel %lu is already set up", name, ch);
    return -1;
  }
  if (depth <= 0) {
    LUMO_ERR("%s: ChannelSetup: channel %lu: depth %d", name, ch, depth);
    return -1;
  }
  d.depth = (u32)depth;
  d.constant2 = 2;
  d.streaming = 0;
  d.generalProcess = 0;
  d.fdEnabled = 0;
  d.commonHRBuffer = 0;
  d.further[0] = 0;
  d.further[1] = 0;
  d.further[2] = 1;
  d.pipe = static_cast<CPipe**(*)[FILTER_COUNT]>(_lumoCalloc(1, sizeof(tImageFlowPipeTable)));
  LUMO_ASSERT(d.pipe != 0);
  // The last argument asks for the still flow's pipes; it is false as long as mpStillFlow keeps
  // the null the constructor gave it.
  ImageFlowChannelPipesCreate(*d.pipe, name, this, (u32)ch, (u32)depth, mpStillFlow != nullptr);
  // From here the channel counts as set up whatever is returned: a second set-up is refused until
  // ChannelTearDown frees the table.
  channelSetupCnt++;
  // The channel's statistics filter answers the set-up's result; it is not
  // part of this image yet.
  return -1;
}

int CImageFlowVuno::ChannelTearDown(unsigned long ch) {
  if (!ChannelValid(ch, "ChannelTearDown")) return -1;
  sImageFlowChannelDescr& d = chDescr[ch];
  if (d.pipe == nullptr) {
    LUMO_ERR("%s: ChannelTearDown: channel %lu is not set up", name, ch);
    return -1;
  }
  if (d.streaming) {
    LUMO_ERR("%s: ChannelTearDown: channel %lu is streaming", name, ch);
    return -1;
  }
  // The sink must drop its pointers before the pipes behind them are deleted.
  Unbind(ch);
  ImageFlowChannelPipesDelete(*d.pipe);
  _lumoFree(d.pipe);
  // The null pointer is what lets ChannelSetup accept this channel again.
  d.pipe = nullptr;
  d.depth = 0;
  if (channelSetupCnt != 0) channelSetupCnt--;
  return 0;
}

int CImageFlowVuno::ChannelStart(unsigned long ch, int) {
  if (!ChannelValid(ch, "ChannelStart")) return -1;
  if (chDescr[ch].pipe == nullptr) {
    LUMO_ERR("%s: ChannelStart: channel %lu is not set up", name, ch);
    return -1;
  }
  // Starting needs the channel's filters, which are not part of this image yet.
  return -1;
}

int CImageFlowVuno::ChannelStop(unsigned long ch) {
  if (!ChannelValid(ch, "ChannelStop")) return -1;
  if (!chDescr[ch].streaming) {
    LUMO_ERR("%s: ChannelStop: channel %lu is not streaming", name, ch);
    return -1;
  }
  return -1;
}
