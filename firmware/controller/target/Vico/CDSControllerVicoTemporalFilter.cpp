// The temporal noise filter's reference memory: taken from the image flow
// when the host starts the filter, handed to the noise-and-colour processor,
// and given back at the host's stop or the channel's. The motion history
// has no memory of its own in this generation.
#include "common/imageflow/CImageFlowVuno.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/CAlgoControlVuno.h"
#include "lumo/CLogger.h"

namespace {
// The noise-and-colour processor's buffer format: 2 with a reference frame,
// 0 without.
constexpr u32 kTFBufferFormatOn = 2, kTFBufferFormatOff = 0;
u32 Result(int rc) { return rc == 0 ? 0 : 0xFFFFFFFFu; }
}  // namespace

int CDSControllerVico::TemporalFilterStart(unsigned long ch, u32 width, u32 height, bool shared) {
  sDSCChannelInfo* r = ChannelRecord(ch);
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  if (r == nullptr || x == nullptr) return -1;
  u32 const bits = GetCTFDataBitDepth(r->rawPixelBits) > 14 ? GetCTFDataBitDepth(r->rawPixelBits) : 14;
  u32 const stride = TemporalFilterStride(width, bits);
  u64 const size = (u64)stride * height;
  // The shared allocation yields no buffer in this generation.
  void* buffer = nullptr;
  if (!shared && imageFlow != nullptr && width != 0 && height != 0 && size <= 0xFFFFFFFFu)
    buffer = static_cast<CImageFlowVuno*>(imageFlow)->CTFBufferMalloc(ch, (u32)size, stride);
  if (buffer == nullptr || noiseColourProcessor == nullptr) {
    LUMO_ERR("TF reference frame memory unavailable!");
    if (buffer != nullptr) static_cast<CImageFlowVuno*>(imageFlow)->CTFBufferFree(ch);
    return -1;
  }
  x->referenceBuffer = buffer;
  x->referenceLineStride = stride;
  x->temporalFilterFrame[0] = width;
  x->temporalFilterFrame[1] = height;
  int rc = noiseColourProcessor->BufConfig(ch, kTFBufferFormatOn, true);
  x->temporalFilterState = 2;
  rc |= noiseColourProcessor->TFConfig(ch, x->temporalFilterValues[0], x->temporalFilterValues[1],
                                       x->temporalFilterConfiguration != 0, true);
  return rc;
}

int CDSControllerVico::TemporalFilterStop(unsigned long ch, u32, u32) {
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  if (x == nullptr) return -1;
  int rc = 0;
  if (x->temporalFilterEnabled != 0 && noiseColourProcessor != nullptr) {
    if (noiseColourProcessor->TFEnable(ch, false, true) == 0) x->temporalFilterEnabled = 0;
    rc = noiseColourProcessor->BufConfig(ch, kTFBufferFormatOff, true);
  }
  if (x->referenceBuffer != nullptr) {
    if (imageFlow != nullptr) static_cast<CImageFlowVuno*>(imageFlow)->CTFBufferFree(ch);
    x->referenceBuffer = nullptr;
    x->referenceLineStride = 0;
    x->temporalFilterState = 0;
  }
  return rc;
}

// The noise-and-colour processor of this generation keeps only the pixel
// format of its buffer set-up (the buffers and sizes are carried, not
// stored): the motion history takes no memory, so there is nothing to take
// at the start or give back at the stop, and both succeed.
int CDSControllerVico::TemporalFilterMotionHistoryStart(unsigned long, u32, u32) { return 0; }
int CDSControllerVico::TemporalFilterMotionHistoryStop(unsigned long, u32, u32) { return 0; }

u32 CDSControllerVico::TemporalFilterCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32* extraStatus) {
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = record->channel;
  sDSCChannelInfoVico* x = ChannelRecordVico(ch);
  if (x == nullptr) return 0xFFFFFFFFu;
  u32 const width = record->processingSize[0], height = record->processingSize[1];
  switch (id) {
    case CISP_CMD_NORROW_CH_TEMPORAL_FILTER_START: {
      if (x->referenceBuffer != nullptr) {
        *extraStatus = 2;
        return 0;
      }
      // The largest single-pipeline FES output; made now when no crop made it.
      if (record->processingWindowLimit[0] == 0 || record->processingWindowLimit[1] == 0)
        ComputeSinglePipelineMaxFESOutputSize(ch);
      // The FES is never bypassed in this image: no shift.
      u32 const shift = 0;
      return Result(TemporalFilterStart(ch, (record->processingWindowLimit[0] + 1u) >> shift,
                                        (record->processingWindowLimit[1] + 1u) >> shift, false));
    }
    case CISP_CMD_NORROW_CH_TEMPORAL_FILTER_STOP:
      if (x->referenceBuffer == nullptr) return 0;
      return Result(TemporalFilterStop(ch, width, height));
    case CISP_CMD_NORROW_CH_MOTION_HISTORY_START:
      if (x->motionHistoryOn != 0) {
        *extraStatus = 2;
        return 0;
      }
      return Result(TemporalFilterMotionHistoryStart(ch, width, height));
    case CISP_CMD_NORROW_CH_MOTION_HISTORY_STOP: return Result(TemporalFilterMotionHistoryStop(ch, width, height));
    default: return 0xFFFFFFFFu;
  }
}
