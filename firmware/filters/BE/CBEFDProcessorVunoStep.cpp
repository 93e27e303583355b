// The face detector's detection step: which map messages are detected, the
// kit's input built from the map header, the step itself with its NORM
// requests, and the report.
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/FD/CFaceDetection.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"

namespace {
void ReleaseAll(unsigned long count, CBuffer** buffers) {
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
}
}  // namespace

int CBEFDProcessorVuno::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                        void* extra) {
  if (count == 0 || buffers == nullptr) return 0;
  sFDMetaInfo meta;
  bool const described = extra != nullptr && extraSize >= sizeof(sFDMetaInfo);
  if (described) memcpy(&meta, extra, sizeof meta);
  // A frame the host lent is detected whatever the detection frequency:
  // the host waits for its result.
  bool const lent = described && meta.directScaling != 0;
  if (!lent) ++detectionCount;
  if (detectionFreq == 0 || (!lent && detectionCount % detectionFreq != 0) || buffers[0] == nullptr || !described) {
    ReleaseAll(count, buffers);
    return 0;
  }
  // Buffers past the map and the result one are not the detector's.
  if (count > 2) ReleaseAll(count - 2, buffers + 2);
  return ProcessFDLibrary(buffers[0], count > 1 ? buffers[1] : nullptr, &meta);
}

int CBEFDProcessorVuno::ProcessFDLibrary(CBuffer* map, CBuffer* result, sFDMetaInfo* meta) {
  if (map->cached && map->invalidatePending) map->Invalidate();
  sFDMapHeader h;
  bool const fits = map->address[0] != nullptr && map->size[0] >= sizeof h;
  if (fits) memcpy(&h, map->address[0], sizeof h);
  // Maps of another feedback generation were made for a kit set-up that is
  // gone (a restart after a configuration change).
  if (!fits || h.preGeneration != feedbackGeneration || h.tmeGeneration != h.preGeneration) {
    if (!fits) LUMO_ERR("%s: map buffer of %u bytes has no header\n", Name(), map->size[0]);
    map->Release();
    if (result != nullptr) result->Release();
    return -1;
  }
  memset(&kitInput, 0, sizeof kitInput);
  kitInput.size = sizeof kitInput;
  for (u32 i = 0; i < 7; ++i) kitInput.maps[i] = h.maps[i];
  kitInput.preStatistic = h.preStatistic;
  kitInput.tmeFaces = h.tmeFaces;
  kitInput.tmeResult = h.tmeResult;
  kitInput.feedbackByte = u8(h.feedback352);
  kitInput.tmeStatus = u8(h.tmeStatus);
  DetectionInputSet(&kitInput, h.pre2Width, h.pre2Height);
  if (kitState != nullptr) {
    // The maps the kit reads: map 0's size and rows, and PRE output 2.
    u32 const w = h.mapWidth;
    u32 const maps[6] = {w, h.mapHeight, (w + 63) & 0x1FFC0u, (w / 2 + 63) & 0xFFC0u, h.pre2Width, h.pre2Height};
    if (kitState->scan != nullptr) memcpy(kitState->scan + kNhfdScanMaps, maps, sizeof maps);
    kitState->input = &kitInput;
  }

  u64 const t0 = IspTimeCodeGet();
  int status = -1;  // no kit instance: the step fails
  if (tracker != nullptr && tracker->ops != nullptr && tracker->ops->detect != nullptr) status = tracker->ops->detect(tracker);
  u64 const t1 = IspTimeCodeGet();
  u32 const micros = ClockToMicroSecondConvert(u32(t1 - t0));

  if (kitState != nullptr) kitState->input = nullptr;
  DetectionInputSet(nullptr, 0, 0);
  NormStepEnd();
  SendFeedBackBuffer();
  meta->directScaling = h.directScaling != 0 ? 1 : 0;
  ReportFDLibrary(result, meta, status, micros);
  map->Release();
  return 0;
}
