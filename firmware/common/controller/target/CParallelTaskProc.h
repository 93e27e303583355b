// A worker with its own task that runs one submitted job at a time; the top
// controller sets channels 0-1 and 2-3 up side by side on two of them.
#pragma once

#include <rtxcapi.h>

#include "lumo/CFilter.h"
#include "lumo/CIOObject.h"

typedef void (*tParallelTaskJob)(void* context, void* argument);

class CParallelTaskProc : public CFilter {
 public:
  CParallelTaskProc(char const* name, CObject* parent, int priority);
  ~CParallelTaskProc() override;

  // Hands the job to the worker without waiting; pair it with Wait.
  int Submit(tParallelTaskJob job, void* context, void* argument);
  // Returns once the worker has finished the job submitted before.
  int Wait();
  int CmdProcessor(unsigned long id, unsigned long size, unsigned long replyCapacity, void* args) override;

 protected:
  RESOURCE submitLock;
  sCIOObjectCmd job;
  u32 sequence;
};
