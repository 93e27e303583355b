// The processing-control side of the noise-reduction properties, apart from
// the filter headers of the property routing (the two sets of headers do not
// go into one unit).
#include "common/controller/target/CDSControllerBaseProperty.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"

// As in the wrappers below, the processing control is looked up anew on each call. A missing flow
// or a missing control ends in -1 before the request is made; otherwise the control's own return
// code passes through unchanged.
int DSCAlgoMBNREnable(CImageFlow* flow, unsigned long channel, u32 mode, bool flag, u32 useCase) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->MBNREnable(channel, mode, flag, useCase) : -1;
}

// No range is checked here: both bytes and the level reach the control as the caller gave them.
int DSCAlgoMBNRConfig(CImageFlow* flow, unsigned long channel, u8 first, u8 second, u8 level, u32 useCase) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->MBNRConfig(channel, first, second, level, useCase) : -1;
}

int DSCAlgoPropertyWrite(CImageFlow* flow, unsigned long channel, u32 number, u32 value) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->PropertyWrite(channel, number, value) : -1;
}

// On the -1 path value is not written, so a caller has to test the result before using what it
// points to.
int DSCAlgoPropertyRead(CImageFlow* flow, unsigned long channel, u32 number, u32* value) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->PropertyRead(channel, number, value) : -1;
}

int DSCAlgoAuxSclPyrConfig(CImageFlow* flow, unsigned long channel, bool on, bool secondStep, u32 levels) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->AuxSclPyrConfig(channel, on, secondStep, levels) : -1;
}

// The four switches are all bool and are matched by position only, so the compiler will not notice
// two of them swapped.
int DSCAlgoTileGDCEnable(CImageFlow* flow, unsigned long channel, bool on, bool second, bool third, bool fourth) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->TileGDCEnable(channel, on, second, third, fourth) : -1;
}

int DSCAlgoYUVReplayEnable(CImageFlow* flow, unsigned long channel, bool on) {
  CAlgoControl* algo = flow != nullptr ? flow->AlgoControlGet() : nullptr;
  return algo != nullptr ? algo->YUVReplayEnable(channel, on) : -1;
}
