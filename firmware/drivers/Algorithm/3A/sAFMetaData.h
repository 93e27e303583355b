// The focus result the auto-focus filter posts to image capture on "AF2IC":
// a 1,144-byte record with fixed offsets.
#pragma once

#include "drivers/Algorithm/3A/sAEMetaData.h"

enum eAFMetaOffset : u32 {
  kAFUpdate = 0,     // u32: non-zero asks for a move
  kAFTag = 6,        // u16
  kAFTarget = 8,     // u16 target lens position
  kAFFlashAfComplete = 12,  // u8: the focus under the flash is done (this result only)
  kAFSplit = 15,     // u8 split-move flag
  kAFMoveType = 16,  // u32 (4: one frame more)
  kAFFlags = 20,     // u32, OR-ed into the frame's focus flags
};

enum : u32 { kAFMetaDataSize = 1144 };

struct sAFMetaData : sRecordBytes<kAFMetaDataSize> {};
