#include "fwtest/pdaf_standin.h"

#include <cstring>

#include "common/imageflow/CImageFlowVuno.h"
#include "common/imageflow/ImageFlowPipeTable.h"
#include "fwtest/framework.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"
#include "lumo/lumoMsg.h"
#include "rtxcapi.h"

namespace pdafstandin {

namespace {

CPipe* ResultPipe(unsigned long channel) {
  auto* flow = static_cast<CImageFlowVuno*>(CObject::GetByName("Flow"));
  return flow != nullptr ? flow->ChannelPipeGet(channel, FILTER_PDAF, 0) : nullptr;
}

}  // namespace

bool PhaseDetectionStandIn::Start() {
  if (ResultPipe(channel) == nullptr) return false;
  fwtest::SpawnTask("TESTPDAF", 40, [this] { Run(); });
  return true;
}

void PhaseDetectionStandIn::Run() {
  // The records as the phase-detection filter's pool holds them: whole, with
  // their debug blocks.
  unsigned long const bytes[1] = {sizeof(CPDAFResult)};
  auto* pool = new CBufferPoolStatic("PDAFStandIn", nullptr, 4, 1, bytes, nullptr, nullptr);
  u64 sequence = 0;
  while (!stopping) {
    CPipe* pipe = ResultPipe(channel);
    while (pipe != nullptr && answered < frames.size()) {
      uint32_t const frame = frames[answered++];
      CBuffer* b = pool->Get(0);
      if (b == nullptr) {
        dropped++;
        continue;
      }
      auto* r = static_cast<CPDAFResult*>(b->address[0]);
      std::memset(r, 0, sizeof *r);
      r->status = script.status;
      r->confidence = script.confidence;
      r->lensTarget = script.lensTarget;
      r->position = script.position;
      r->nearStep = script.nearStep;
      r->maxStep = script.maxStep;
      r->edge = script.edge;
      r->windowId = script.windowId;
      r->requestContrastSearch = script.requestContrastSearch;
      r->sceneClass = script.sceneClass;
      r->defocusDetected = script.defocus;
      for (u32 i = 0; i < 8; ++i) r->blendCurve[i] = {float(i * 32), script.blendWeight};
      b->size[0] = sizeof *r;
      b->WriteBack();
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence++, LUMO_MSG_BUFFREF_BASE);
      m.count = 1;
      m.buffers[0] = b;
      // The pipe holds its own reference; ours goes either way.
      if (pipe->Post(reinterpret_cast<lumoMsg*>(&m), 0) == 0) posted.push_back({frame, script});
      else dropped++;
      b->Release();
    }
    KS_delay(0, 1);
  }
  // Every record back from the focus filter before the pool goes.
  while (pool->BufferInPoolGet() < 4) KS_delay(0, 1);
  delete pool;
  ended = true;
}

}  // namespace pdafstandin
