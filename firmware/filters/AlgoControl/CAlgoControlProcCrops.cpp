// The crop and output operations of the Bayer and back-end-scaler
// processors: not built yet, each refuses.
#include "filters/AlgoControl/CAlgoControlVuno.h"

int CAlgoControlBayerProc::FSCLCropSet(unsigned long, sBTRect const*) { return -1; }
int CAlgoControlBayerProc::FSCLOutputSizeSet(unsigned long, u16, u16) { return -1; }

int CAlgoControlBESProc::Zoom1xCropSet(unsigned long, sBTRect const*, u32) { return -1; }
int CAlgoControlBESProc::ScalerCropSet(unsigned long, sBTRect const*, u32) { return -1; }
int CAlgoControlBESProc::OutputSizeSet(unsigned long, u16, u16, u16, u16, u16, u32) { return -1; }
int CAlgoControlBESProc::OutputFormatSet(unsigned long, u32, u8, u32, u8) { return -1; }
