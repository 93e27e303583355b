// The per-channel filters of the camera controller, taken from the image
// flow's channel descriptor (null when the flow or the filter is absent).
#pragma once

#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"

class CICBase;
class CAENorrow;
class CAWBNorrow;
class CAFNorrow;
class CLSC2;
class CToneCurve;
class CLTMVodo;
class CSensorTuningParam;

namespace dscfilters {

inline sImageFlowChannelDescr const* Descr(CImageFlow* flow, unsigned long channel) {
  return flow != nullptr && channel < flow->ChannelCount() ? flow->ChannelDescrGet(channel) : nullptr;
}
inline CICBase* IC(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hIC : nullptr;
}
inline CAENorrow* AE(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hAE : nullptr;
}
inline CAWBNorrow* AWB(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hAWB : nullptr;
}
inline CAFNorrow* AF(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hAF : nullptr;
}
inline CLSC2* LSC(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hLSC : nullptr;
}
inline CToneCurve* ToneCurve(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hGammaCurve : nullptr;
}
inline CLTMVodo* LTM(CImageFlow* flow, unsigned long ch) {
  auto d = Descr(flow, ch);
  return d ? d->hLTM : nullptr;
}
// The processing control of the back end (null until it is built).
CAlgoControl* AlgoControlOf(CImageFlow* flow);

// Face detection's detection and processing frequencies for a u8.8 rate,
// given only when both the processor and the back-end control exist.
void FaceDetectionFrequencySet(CImageFlow* flow, CAlgoControlBEFDProc* control, unsigned long ch, u16 rate);

// The sensor tuning parameters of a channel (the default when none is
// registered); null without the tuning service.
CSensorTuningParam* Tuning(unsigned long channel);

// The controller's event marker: a profiling point and a trace record.
void MarkEvent(unsigned int event);

}  // namespace dscfilters
