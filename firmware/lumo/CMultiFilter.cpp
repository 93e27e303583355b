#include "lumo/CMultiFilter.h"
#include "lumo/CLogger.h"

CMultiFilter::CMultiFilter(char const* name, CObject* parent, int priority, unsigned long inCh, unsigned long outCh,
                           unsigned long inP, unsigned long outP, unsigned long inPer, unsigned long outPer,
                           unsigned long poolPer)
    : CIOObject(name, parent, priority, inP * inCh * inPer, outP * outCh * outPer, outP * outCh * poolPer),
      inChannels(inCh),
      outChannels(outCh),
      inPorts(inP),
      outPorts(outP),
      inputsPerPort(inPer),
      outputsPerPort(outPer),
      poolsPerPort(poolPer) {
  ChannelsSet(inCh);
}

CMultiFilter::~CMultiFilter() {}

unsigned long CMultiFilter::IndexCompose(unsigned long channel, unsigned long port, unsigned long index) {
  return (channel * inPorts + port) * inputsPerPort + index;
}

unsigned long CMultiFilter::IndexChannel(unsigned long pin) {
  unsigned long per = inPorts * inputsPerPort;
  return per ? pin / per : 0;
}

unsigned long CMultiFilter::IndexPort(unsigned long pin) {
  unsigned long per = inPorts * inputsPerPort;
  if (!inputsPerPort || !per) return 0;
  return (pin % per) / inputsPerPort;
}

int CMultiFilter::BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) {
  return FrameworkCmd(kCIOObjectCmdBindInput, 2, IndexCompose(channel, port, index), (uint64_t)(uintptr_t)pipe);
}

int CMultiFilter::BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) {
  return FrameworkCmd(kCIOObjectCmdBindOutput, 2, OutputIndexCompose(channel, port, index), (uint64_t)(uintptr_t)pipe);
}

int CMultiFilter::BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool) {
  return FrameworkCmd(kCIOObjectCmdBindBufferPool, 2, PoolIndexCompose(channel, port, index),
                      (uint64_t)(uintptr_t)pool);
}

int CMultiFilter::ChannelStart(unsigned long c) {
  unsigned long per = inPorts * inputsPerPort;
  return FrameworkCmd(kCIOObjectCmdChannelStart, 3, c, c * per, per);
}

int CMultiFilter::ChannelStop(unsigned long c, int timeout) {
  unsigned long per = inPorts * inputsPerPort;
  sCIOObjectCmd cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 0x1C);
  cmd.id = kCIOObjectCmdChannelStop;
  cmd.ArgSet(0, c);
  cmd.ArgSet(1, c * per);
  cmd.ArgSet(2, per);
  // A stop that times out stays with the object and is still carried out;
  // Cmd gives the object its own copy of the record for that case. A stop
  // sent without waiting outlives this frame, so it travels as a copy too.
  int rc = timeout == 0 ? CmdDetached(&cmd) : Cmd(&cmd, timeout);
  if (rc != 0) {
    LUMO_WARN_AT(DbgLevelGet(), "CMultiFilter", 178, "%s [ch %zu]: ChannelStop timed out!", name, (size_t)c);
    Info(CLogger::Log);
  }
  return rc;
}

int CMultiFilter::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CIOObject::Info();
  n += out("  IN Channels = %zu\n", (size_t)inChannels);
  n += out("    Max ports = %zu\n", (size_t)inPorts);
  n += out("    Max inputs = %zu\n", (size_t)inputsPerPort);
  n += out("  OUT Channels = %zu\n", (size_t)outChannels);
  n += out("    Max ports = %zu\n", (size_t)outPorts);
  n += out("    Max outputs = %zu\n", (size_t)outputsPerPort);
  n += out("    Max buffer pools = %zu\n", (size_t)poolsPerPort);
  return n;
}
