// The auto-focus result record's fields, as the filter and the core's
// writers fill them.
#pragma once

#include <stddef.h>

#include "drivers/Algorithm/3A/sAFMetaData.h"
#include "lumo/lumoTypes.h"

// The result record's layout in field order, naturally aligned; the bytes
// auto-focus does not write stay unnamed.
struct sAFResultLayout {
  // Field order and width fix the offsets: natural alignment puts lensMoveId at byte 6,
  // lensPosition at 8, flashAfComplete at 12 and oneShotState at 16, after two padding bytes.
  // Inserting or widening a field moves those behind it.
  u16 lensMoveRequest, unused0[2], lensMoveId, lensPosition;
  u8 valid, searchDone, flashAfComplete, searchEnded;
  u32 oneShotState, peakTrackingState, pdafState;
  u8 pdafActive;
  float pdafConfidence, pdafTarget, pdafFiltered;
  u16 pdafPosition;
  u32 pdafTail[4];
  u16 pdafAuxWord, pdafTailWord;
  u32 widestWindow;
  // The 64-bit scores need 8-byte alignment; the fields ahead end at byte 72, so no gap arises
  // here.
  u64 windowScore[16], windowBand2Score[16], windowBand3Score[16];
  float channelMean[5][16];
  u8 windowWeight[16];
  u16 oneShotActive, peakTrackingActive, pdafDriving, searchIdle, previousLensPosition, firstSearchPosition;
  u8 cafEnabled, pdafEnabled;
  u32 focusRect[4];
  u64 primaryWindowScore;
  u32 focusStatus, focusMode;
  u16 primaryWindow;
  u32 manualState;
  u16 manualActive;
  u32 manualRequestId;
  u8 suspendedForBracket, panning, pdafEngineDebugPresent, bInFlash, anyChannelSearching;
  u32 slaveWindow;
  u16 reportSearching;
  u32 reserved;
  u8 newCBAFStats, cbafSearchOptionA, adaptiveStep, cbafSearchOptionC, focusHintV2, useAFTiles, blurMInUse,
      lowLight, cubrixEnable, searchStarted;
  u16 savedSecondaryWindow[5];
  u8 singleShotRestartMark;
  s16 tuningWindowA, tuningWindowB, tuningWindowC;
  u8 cbafDebugPresent, blurDebugPresent;
  u32 focusNowKind;
  // One array per coordinate, whereas UpdateBlurWindows returns x, y, width and height together
  // for each window; a straight block copy between the two would mix the coordinates.
  u16 blurWindowX[16], blurWindowY[16], blurWindowWidth[16], blurWindowHeight[16];
  u16 gridOf15, secondaryInGrid, nestedLayout;
  u32 windowsTop;
  s32 roiType;
  u16 roiNormalized[4];
};
// The size includes tail padding, so even a small added field can grow the record by a whole
// alignment step.
static_assert(sizeof(sAFResultLayout) <= kAFMetaDataSize, "the result record holds its fields");
// These pin just four offsets; a shift further back in the record compiles without complaint.
static_assert(offsetof(sAFResultLayout, lensMoveId) == kAFTag && offsetof(sAFResultLayout, lensPosition) == kAFTarget &&
                  offsetof(sAFResultLayout, oneShotState) == kAFMoveType &&
                  offsetof(sAFResultLayout, flashAfComplete) == kAFFlashAfComplete,
              "the fields image capture reads");


// A field's byte offset in the record.
#define AF_RESULT_AT(field) offsetof(sAFResultLayout, field)
