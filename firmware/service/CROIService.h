// The region-of-interest service: per kind and camera channel the recent
// regions the detectors found, fetched by time stamp; display rectangles
// other subsystems want shown; and the overlay that draws both, with their
// labels, into output frames.
#pragma once

#include "lumo/CObject.h"
#include "service/CHistoryRing.h"
#include "service/CServiceLock.h"

class CBuffer;

enum {
  kROIKinds = 3,
  kROIChannels = 4,
  kROIDisplayIds = 5,
  kROINodeSize = 1728,
  kROIRecordSize = 100,
  kROIRecordsMax = 16,
  kROIDisplayNodeSize = 664,
  kROIDisplayRectsMax = 32,
  kROISaliencyNodeSize = 5200,
  kROIColours = 46,
  kROIGlyphCount = 61,
};

struct _sROIInfoNode {
  u8 bytes[kROINodeSize];
};
struct sROIDisplayNode {
  u8 bytes[kROIDisplayNodeSize];
};
struct sROISaliencyNode {
  u8 bytes[kROISaliencyNodeSize];
};

struct sROIGlyph {
  char character;
  u8 width, height;
  char const* rows[7];
};
extern sROIGlyph const gROIGlyphs[kROIGlyphCount];

struct sROIColour {
  u8 y, u, v;
};

// A frame as the overlay writes it: packed (Y U Y V per pixel pair) or
// bi-planar (luma, then interleaved U V at half height). Writes stay inside
// the plane sizes.
struct sROIFrame {
  u8* luma;
  u8* chroma;
  u32 lumaSize, chromaSize;
  u32 stride;
  s32 width, height;
  bool packed;
};

class CROIService : public CObject {
 public:
  CROIService(char const* name, CObject* parent, u32 entries, u32 margin);
  ~CROIService() override;

  u32 AddROI(u32 kind, _sROIInfoNode const* node);
  void ResetROIByChannel(u32 channel);
  u32 GetByIndex(u32 kind, u64 index, _sROIInfoNode* node, u32 channel, bool checkChannel);
  u32 GetIndexByTs(u32 kind, u64 timeStamp, u64* lower, u64* upper, u8* hold, u32 channel);
  void DisplaySetNode(u32 channel, u32 displayId, sROIDisplayNode const* node);
  // A copy of the node kept for a display and channel; false out of range.
  bool DisplayNodeGet(u32 channel, u32 displayId, sROIDisplayNode* node);
  void DisplayEnable(u32 displayId, bool on);
  void DrawLatestRect(u32 kind, CBuffer* buffer, s32 width, s32 height, u32 channel, u32 filter, s32 xOffset,
                      s32 yOffset, u32 stream);
  void Display(u32 displayId, u32 channel, CBuffer* buffer, s32 width, s32 height, u32 filter, s32 xOffset, s32 yOffset,
               u32 stream);
  void DisplayAll(u32 channel, CBuffer* buffer, s32 width, s32 height, u32 filter, s32 xOffset, s32 yOffset,
                  u32 stream);
  u32 SaliencyGetNode(u32 channel, sROISaliencyNode* node);
  void SaliencyDisplay(u32 channel, CBuffer* buffer, s32 width, s32 height, u32 filter, s32 xOffset, s32 yOffset);
  // The detector's debug property: enable mask bits 0-19, channel filter
  // 20-23, second rectangles when 24-27 are not all 0, stream filter 28-31.
  void DisplayControlSet(u32 word);

  // Overlay drawing on a frame, as pure functions.
  static void DrawRect(sROIFrame const& f, float x, float y, float w, float h, u32 colour, s32 xOffset, s32 yOffset);
  static void DrawText(sROIFrame const& f, char const* text, s32 x, s32 y, s32 cell, u32 colour);
  static bool FrameOf(CBuffer* buffer, s32 width, s32 height, sROIFrame* f);
  static sROIColour const kColours[kROIColours];

  static CROIService* instance;
  // Frames of the preview whose displayed buffer the frame flow writes to a
  // host file (one a frame, counting down).
  static u8 dumpDrawBufferY;

 private:
  bool Gated(u32 bit, CBuffer* buffer, u32 filter, u32 stream) const;
  CHistoryRing<_sROIInfoNode>* History(u32 kind, u32 channel) const {
    return kind < kROIKinds && channel < kROIChannels ? histories[kind][channel] : nullptr;
  }

  CHistoryRing<_sROIInfoNode>* histories[kROIKinds][kROIChannels];
  sROIDisplayNode* displays;   // [display id][channel]
  sROISaliencyNode* saliency;  // [channel]
  u32 enableMask;
  u8 secondRect;
  u32 saliencyControl;
  u32 channelFilter;
  u32 streamFilter;
  _sROIInfoNode scratch;  // the node being drawn (the flow's task only)
  sROIDisplayNode displayScratch;
  CServiceLock lock;
};
