// A single-channel IO object with bind operations on its flat pin numbers.
#ifndef LUMO_CFILTER_H
#define LUMO_CFILTER_H

#include "lumo/CIOObject.h"

class CFilter : public CIOObject {
 public:
  CFilter(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
          unsigned long pools);
  ~CFilter() override;

  int BindInput(unsigned long pin, CPipe* pipe);
  int BindBufferPool(unsigned long pin, CBufferPool* pool);
  int BindOutput(unsigned long pin, CPipe* pipe);
};

#endif
