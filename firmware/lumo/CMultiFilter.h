// An IO object serving several camera channels; pins are addressed by
// (channel, port, index) and a channel's inputs deliver only while it runs.
#ifndef LUMO_CMULTIFILTER_H
#define LUMO_CMULTIFILTER_H

#include "lumo/CIOObject.h"

class CMultiFilter : public CIOObject {
 public:
  CMultiFilter(char const* name, CObject* parent, int priority, unsigned long inChannels, unsigned long outChannels,
               unsigned long inPorts, unsigned long outPorts, unsigned long inputsPerPort, unsigned long outputsPerPort,
               unsigned long poolsPerPort);
  ~CMultiFilter() override;

  using CObject::Info;
  int Info() const override;
  virtual unsigned long IndexCompose(unsigned long channel, unsigned long port, unsigned long index);
  virtual unsigned long IndexChannel(unsigned long pin);
  virtual unsigned long IndexPort(unsigned long pin);

  int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindOutput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int BindBufferPool(unsigned long channel, unsigned long port, unsigned long index, CBufferPool* pool);
  int ChannelStart(unsigned long channel);
  int ChannelStop(unsigned long channel, int timeout);

  unsigned long OutputIndexCompose(unsigned long channel, unsigned long port, unsigned long index) const {
    return (channel * outPorts + port) * outputsPerPort + index;
  }
  unsigned long PoolIndexCompose(unsigned long channel, unsigned long port, unsigned long index) const {
    return (channel * outPorts + port) * poolsPerPort + index;
  }

 protected:
  uint64_t inChannels;
  uint64_t outChannels;
  uint64_t inPorts;
  uint64_t outPorts;
  uint64_t inputsPerPort;
  uint64_t outputsPerPort;
  uint64_t poolsPerPort;
};

#endif
