#include "lumo/CMultiSink.h"

CMultiSink::CMultiSink(char const* name, CObject* parent, int priority, unsigned long ch, unsigned long p,
                       unsigned long per)
    : CIOObject(name, parent, priority, p * ch * per, 0, 0), sinkChannels(ch), ports(p), inputsPerPort(per) {
  ChannelsSet(ch);
}

CMultiSink::~CMultiSink() {}

int CMultiSink::BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe) {
  return FrameworkCmd(kCIOObjectCmdBindInput, 2, IndexCompose(channel, port, index), (uint64_t)(uintptr_t)pipe);
}

int CMultiSink::ChannelStart(unsigned long c) {
  return FrameworkCmd(kCIOObjectCmdChannelStart, 3, c, c * ports * inputsPerPort, ports * inputsPerPort);
}

int CMultiSink::ChannelStop(unsigned long c) {
  return FrameworkCmd(kCIOObjectCmdChannelStop, 3, c, c * ports * inputsPerPort, ports * inputsPerPort);
}

int CMultiSink::Info() const {
  lumoPrintFn out = infoOutputter;
  int n = CIOObject::Info();
  n += out("  IN Channels = %zu\n", (size_t)sinkChannels);
  n += out("    Max ports = %zu\n", (size_t)ports);
  n += out("    Max inputs = %zu\n", (size_t)inputsPerPort);
  return n;
}
