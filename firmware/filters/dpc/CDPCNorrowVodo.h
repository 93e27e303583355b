// The defect-correction filter of one channel (input 0, output 0, pool 0).
// Not part of this image yet: it serves its pins and does nothing else.
#pragma once

#include "lumo/CFilter.h"

class CDPCNorrowVodo : public CFilter {
 public:
  CDPCNorrowVodo(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CDPCNorrowVodo() override;
};
