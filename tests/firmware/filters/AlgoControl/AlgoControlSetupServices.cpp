// The services the statistics windows read, for the set-up tests: output
// sizes in the processing-window service and faces in the region service
// (kept apart from the tests: the window service's rectangle type is its own).
#include "AlgoControlSetupServices.h"

#include <cstring>

#include "service/CProcWindowService.h"
#include "service/CROIService.h"

namespace algotest {

void OutputSizeSet(u8 channel, u32 width, u32 height) {
  if (!CProcWindowService::instance) new CProcWindowService("ProcWindow", nullptr, 4, 4);
  sProcWindowSize sizes[eProcWindowSizeCount] = {};
  sizes[0] = {width, height};
  CProcWindowService::instance->ProcWindowSet(channel, 0, nullptr, sizes, false, 0, 1, 0, 0, false, false, false,
                                              false);
}

void FacesAdd(u32 channel, u64 timeStamp, std::vector<FaceRect> const& faces) {
  if (!CROIService::instance) new CROIService("ROI", nullptr, 8, 2);
  _sROIInfoNode node;
  std::memset(&node, 0, sizeof node);
  u32 const n = u32(faces.size());
  std::memcpy(node.bytes + 8, &timeStamp, 8);
  std::memcpy(node.bytes + 20, &n, 4);
  std::memcpy(node.bytes + 32, &channel, 4);
  for (u32 k = 0; k < n; ++k) {
    u8* e = node.bytes + 52 + kROIRecordSize * k;
    std::memcpy(e + 20, faces[k].v, 16);
    e[96] = 1;
  }
  CROIService::instance->AddROI(1, &node);
}

std::vector<std::pair<u32, FaceRect>> FacesOf(u32 channel, u64 timeStamp) {
  std::vector<std::pair<u32, FaceRect>> out;
  CROIService* roi = CROIService::instance;
  u64 lo = 0, hi = 0;
  u8 hold = 0;
  if (!roi || roi->GetIndexByTs(1, timeStamp, &lo, &hi, &hold, channel) != 0) return out;
  _sROIInfoNode node;
  if (roi->GetByIndex(1, lo, &node, channel, false) != 0) return out;
  u32 n;
  std::memcpy(&n, node.bytes + 20, 4);
  for (u32 k = 0; k < n && k < kROIRecordsMax; ++k) {
    u8 const* e = node.bytes + 52 + kROIRecordSize * k;
    std::pair<u32, FaceRect> r;
    std::memcpy(&r.first, e, 4);
    std::memcpy(r.second.v, e + 20, 16);
    out.push_back(r);
  }
  return out;
}

void ServicesEnd() {
  delete CProcWindowService::instance;
  delete CROIService::instance;
}

}  // namespace algotest
