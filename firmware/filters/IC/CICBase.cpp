#include "filters/IC/CICBase.h"

#include "common/misc/IspUtilities.h"
#include "lumo/CLogger.h"
#include "lumo/CTimeProfiler.h"
#include "common/framework/CRPCClient.h"

CICBase::CICBase(char const* name, CObject* parent, int priority, unsigned long first, unsigned long channelCount,
                 unsigned long poolCount, int camera)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, 12, 14, poolCount + 1),
      firstChannel(first),
      cameraIndex(camera),
      flag(0),
      sensorPowered(0),
      tornDown(0) {
  memset(&postStreamingMessage, 0, sizeof postStreamingMessage);
}

CICBase::~CICBase() {}

int CICBase::BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) {
  return CMultiFilter::BindInput(channel - firstChannel, port, index, pipe);
}
int CICBase::BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) {
  return CMultiFilter::BindOutput(channel - firstChannel, port, index, pipe);
}
int CICBase::BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool) {
  return CMultiFilter::BindBufferPool(channel - firstChannel, port, index, pool);
}
int CICBase::ChannelStart(unsigned long channel) { return CMultiFilter::ChannelStart(channel - firstChannel); }
int CICBase::ChannelStop(unsigned long channel, int timeout) {
  return CMultiFilter::ChannelStop(channel - firstChannel, timeout);
}
int CICBase::SensorPowerStateSet(bool on) {
  sensorPowered = on ? 1 : 0;
  return 0;
}
int CICBase::ChannelReset(unsigned long) { return 0; }

int CICBase::Start() {
  int rc = CIOObject::Start();
  for (u64 i = 0; i < inChannels; i++) rc |= ChannelStart(firstChannel + i);
  return rc;
}

int CICBase::Stop() {
  int rc = 0;
  for (u64 i = 0; i < inChannels; i++) rc |= ChannelStop(firstChannel + i, -1);
  return rc | CIOObject::Stop();
}

void CICBase::CmdHeaderFill(sCIOObjectCmd* m, u32 id, unsigned long channel, int applyFlag, u32 argBytes) {
  m->header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, kCICCmdBytesEmpty + argBytes);
  m->id = (int32_t)id;
  u64 ch = channel;
  memcpy(m->args + kCICArgChannel, &ch, sizeof ch);
  if (applyFlag >= 0) m->args[kCICArgApply] = (u8)applyFlag;
  u32 ok = kCICStatusOk;
  memcpy(m->args + kCICArgStatus, &ok, sizeof ok);
}

int CICBase::Command(u32 id, unsigned long channel, int applyFlag, void* args, u32 argBytes, int timeout) {
  if (argBytes > kCICArgsMax || (argBytes && !args)) return -1;
  sCIOObjectCmd m;
  memset(&m, 0, sizeof m);
  CmdHeaderFill(&m, id, channel, applyFlag, argBytes);
  if (argBytes) memcpy(m.args + kCICArgs, args, argBytes);
  // Without waiting, the message must outlive this call: a copy goes.
  if (timeout == 0) return CmdNoWait(&m);
  int rc = Cmd(&m, timeout);
  if (rc != 0) return rc;
  if (argBytes) memcpy(args, m.args + kCICArgs, argBytes);
  u32 status;
  memcpy(&status, m.args + kCICArgStatus, sizeof status);
  return (int)status;
}

int CICBase::Send(u32 id, unsigned long channel, int applyFlag, sCICArgPack& p, int timeout) {
  sCIOObjectCmd m;
  memset(&m, 0, sizeof m);
  CmdHeaderFill(&m, id, channel, applyFlag, p.end);
  memcpy(m.args + kCICArgs, p.b, sizeof p.b);
  if (timeout == 0) return CmdNoWait(&m);
  int rc = Cmd(&m, timeout);
  if (rc != 0) return rc;
  memcpy(p.b, m.args + kCICArgs, sizeof p.b);
  u32 status;
  memcpy(&status, m.args + kCICArgStatus, sizeof status);
  return (int)status;
}

int CICBase::SendNoChannel(u32 id, sCICArgPack& p) {
  if (p.end > kCICArgStatusNoChannel) return -1;
  sCIOObjectCmd m;
  memset(&m, 0, sizeof m);
  m.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + p.end);
  m.id = (int32_t)id;
  memcpy(m.args, p.b, kCICArgStatusNoChannel);
  int rc = Cmd(&m, -1);
  if (rc != 0) return rc;
  memcpy(p.b, m.args, kCICArgStatusNoChannel);
  u32 status;
  memcpy(&status, m.args + kCICArgStatusNoChannel, sizeof status);
  return (int)status;
}

int CICBase::Trigger(unsigned long channel) { return Command(kCICCmdTrigger, channel, 1, nullptr, 0); }
int CICBase::Reset(unsigned long channel, bool apply) { return Command(kCICCmdReset, channel, apply, nullptr, 0); }
int CICBase::ConfigurationSet(unsigned long channel, u32 index, bool apply) {
  return Command(kCICCmdConfigurationSet, channel, apply, &index, sizeof index);
}
int CICBase::CaptureStart(unsigned long channel) { return Command(kCICCmdCaptureStart, channel, 1, nullptr, 0); }

int CICBase::StreamingStart(unsigned long channel) {
  // Trace event 361, as a profiler mark and a host trace record.
  char const* text = GetString_eKTraceEventLog(361);
  if (CTimeProfiler::instance != nullptr)
    CTimeProfiler::instance->Profiling(text != nullptr ? text + 13 : "UNKNOWN_EVENT");
  if (CRPCClient::instance != nullptr) CRPCClient::instance->TracePost2Host(8, 8, 361, (u32)KS_inqtask(), 0, 0);
  return Command(kCICCmdStreamingStart, channel, 1, nullptr, 0);
}

int CICBase::CaptureStop(unsigned long channel, int timeout) {
  int rc = Command(kCICCmdCaptureStop, channel, 1, nullptr, 0, timeout);
  if (rc < 0 && DbgLevelGet() >= 10) LUMO_ERR("%s [%p]: Stop timed out!", name, (void*)this);
  return rc;
}

int CICBase::StreamingModeSet(unsigned long channel, u32 mode, bool apply) {
  return Command(kCICCmdStreamingModeSet, channel, apply, &mode, sizeof mode);
}

int CICBase::StreamingModeGet(unsigned long channel, u32* mode, bool apply) {
  sCICArgPack p;
  p.Ptr(0, mode);
  return Send(kCICCmdStreamingModeGet, channel, apply, p);
}

int CICBase::ManualExposureTimeSet(unsigned long channel, u32 exposure, bool apply) {
  return Command(kCICCmdManualExposureTimeSet, channel, apply, &exposure, sizeof exposure);
}

int CICBase::ManualFrameRateSet(unsigned long channel, u16 rate, u32 mode, bool apply) {
  u8 a[8] = {};
  memcpy(a, &rate, 2);
  memcpy(a + 4, &mode, 4);
  return Command(kCICCmdManualFrameRateSet, channel, apply, a, sizeof a);
}

int CICBase::InitFrameRateSet(unsigned long channel, u32 rate) {
  return Command(kCICCmdInitFrameRateSet, channel, 1, &rate, sizeof rate);
}

int CICBase::CapturePrepare(unsigned long channel, u32 type, bool apply) {
  return Command(kCICCmdCapturePrepare, channel, apply, &type, sizeof type);
}

int CICBase::PostStreamingStart(unsigned long channel) {
  CmdHeaderFill(&postStreamingMessage, kCICCmdPostStreamingStart, channel, 1, 0);
  return Cmd(&postStreamingMessage, 0);
}
