// The finger-occlusion kind of a frame's record, in processing control's
// share.
#include "filters/Algorithm/FingerOcclusionDetection/FODFrameMeta.h"

#include "filters/AlgoControl/AlgoVunoFrame.h"

void FODKindSet(sMetaData* m, u8 kind) {
  if (m != nullptr) AlgoVunoFrameMeta(m)->fodKind = kind;
}
