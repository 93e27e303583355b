// The crop and output operations of the Bayer processor (not built yet,
// each refuses) and of the back-end-scaler processor.
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CLogger.h"

int CAlgoControlBayerProc::FSCLCropSet(unsigned long, sBTRect const*) { return -1; }
int CAlgoControlBayerProc::FSCLOutputSizeSet(unsigned long, u16, u16) { return -1; }

// The back-end scaler adapter: each operation fans out to the bound
// controllers under the mapped channel; the results are OR-ed (0 with none
// bound). A channel beyond the adapter's is refused.
template <class F>
static int FanOut(CAlgoControl* main, CAlgoControl* second, F call) {
  int rc = 0;
  if (main != nullptr) rc = call(main);
  if (second != nullptr) rc |= call(second);
  return rc;
}

#define BES_FAN_OUT(body)                                                   \
  CAlgoControl *m, *s;                                                      \
  unsigned long c;                                                          \
  if (!MapChannel(channel, &m, &s, &c)) {                                   \
    LUMO_ERR("%s: channel %lu refused", Name(), channel);                   \
    return -1;                                                              \
  }                                                                         \
  return FanOut(m, s, [&](CAlgoControl* a) { return body; })

int CAlgoControlBESProc::Zoom1xCropSet(unsigned long channel, sBTRect const* rect, u32 output) {
  BES_FAN_OUT(a->Zoom1xCropSet(c, rect, output));
}
int CAlgoControlBESProc::ScalerCropSet(unsigned long channel, sBTRect const* rect, u32 output) {
  BES_FAN_OUT(a->ScalerCropSet(c, rect, output));
}
int CAlgoControlBESProc::OutputSizeSet(unsigned long channel, u16 width, u16 height, u16 paddingRows, u16 bufferWidth,
                                       u16 bufferHeight, u32 output) {
  BES_FAN_OUT(a->OutputSizeSet(c, width, height, paddingRows, bufferWidth, bufferHeight, output));
}
int CAlgoControlBESProc::OutputFormatSet(unsigned long channel, u32 format, u8 packing, u32 output, u8 compression) {
  BES_FAN_OUT(a->OutputFormatSet(c, format, packing, output, compression != 0));
}
int CAlgoControlBESProc::OutputStreamEnable(unsigned long channel, u32 output, bool enable, u32 frame) {
  BES_FAN_OUT(a->OutputStreamEnable(c, output, enable, frame));
}
