// A multi-channel IO object with inputs only.
#ifndef LUMO_CMULTISINK_H
#define LUMO_CMULTISINK_H

#include "lumo/CIOObject.h"

class CMultiSink : public CIOObject {
 public:
  CMultiSink(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long ports,
             unsigned long inputsPerPort);
  ~CMultiSink() override;

  using CObject::Info;
  int Info() const override;
  int BindInput(unsigned long channel, unsigned long port, unsigned long index, CPipe* pipe);
  int ChannelStart(unsigned long channel);
  int ChannelStop(unsigned long channel);
  unsigned long IndexCompose(unsigned long channel, unsigned long port, unsigned long index) const {
    return (channel * ports + port) * inputsPerPort + index;
  }

 protected:
  uint64_t sinkChannels;
  uint64_t ports;
  uint64_t inputsPerPort;
};

#endif
