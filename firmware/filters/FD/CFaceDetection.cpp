#include "filters/FD/CFaceDetection.h"

#include "lumo/lumoHeap.h"

CVisionDetector::CVisionDetector(char const* name, CObject* parent, int priority, u32 in, u32 out, u32 pools)
    : CMultiFilter(name, parent, priority, kChannels, kChannels, 1, 1, in, out, pools) {
  Spawn(2048, 0, nullptr, false);
}
CVisionDetector::~CVisionDetector() {}

CBEFDProcessorVuno::CBEFDProcessorVuno(char const* name, CObject* parent, int priority, unsigned long ch,
                                       u32 faces)
    : CFilter(name, parent, priority, 1, 3, 3), channel(u32(ch)), maxFaces(faces) {
  if (channel < kChannels && inst[channel] == nullptr) inst[channel] = this;
  kit = NhfdLibGet();
  sNhfdLibOps const* const ops = kit != nullptr ? kit->ops : nullptr;
  if (ops != nullptr && ops->info != nullptr)
    if (sNhfdInfo const* info = ops->info(); info != nullptr) kitVersion = info->version;
  ConfigDefaults();
  // The kit's memory for its heap and one instance; without it the kit never
  // starts (StartFDLibrary says so) and every step reports no face.
  kitMemoryBytes = ops != nullptr && ops->memorySize != nullptr ? ops->memorySize(&config) : 0;
  if (kitMemoryBytes != 0 && kitMemoryBytes <= 0xFFFFFFFFu) kitMemory = _lumoMalloc(size_t(kitMemoryBytes));
  ++instanceCnt;
  // The kit's detection step runs on this task.
  Spawn(8192, 0, nullptr, false);
}

