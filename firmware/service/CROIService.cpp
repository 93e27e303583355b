/*
 * Keeps detector results in one ring per kind and channel, plus one display node per display id
 * and channel, and paints both into frame buffers as rectangles and labels. Nodes are raw bytes,
 * read at fixed offsets. The draw calls first test the enable mask and filters, then copy the node
 * into a scratch member under the lock and paint with the lock released, so writers wait only for
 * the copy. Because the scratch members are shared, two draw calls of the same sort must not
 * overlap. Painting ends in a single bounds-checked byte write.
 */
#include "service/CROIService.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/lumoHeap.h"

CROIService* CROIService::instance = nullptr;
u8 CROIService::dumpDrawBufferY = 0;

sROIColour const CROIService::kColours[kROIColours] = {
    {0, 0, 0},      {240, 240, 240}, {240, 0, 0},     {240, 0, 240},   {240, 240, 0},   {240, 128, 128},
    {67, 111, 178}, {92, 103, 201},  {104, 99, 213},  {110, 98, 219},  {88, 96, 162},   {123, 81, 178},
    {140, 73, 187}, {149, 69, 191},  {107, 86, 149},  {150, 66, 159},  {171, 56, 164},  {182, 51, 166},
    {65, 140, 180}, {88, 145, 204},  {100, 148, 216}, {106, 149, 222}, {82, 159, 80},   {114, 173, 57},
    {129, 181, 46}, {137, 185, 40},  {75, 142, 172},  {103, 149, 193}, {118, 152, 203}, {125, 154, 208},
    {65, 169, 146}, {87, 189, 154},  {99, 198, 159},  {105, 203, 160}, {93, 118, 72},   {129, 113, 45},
    {148, 111, 32}, {157, 110, 25},  {72, 165, 112},  {99, 182, 104},  {112, 191, 100}, {119, 195, 98},
    {25, 128, 128}, {76, 128, 128},  {153, 128, 128}, {203, 128, 128},
};

namespace {
// Copies the value out with memcpy, so the offset needs no alignment and the byte array is not
// read through another type. The caller must keep offset plus size inside the node.
template <typename T>
T Field(void const* base, u32 offset) {
  T v;
  memcpy(&v, static_cast<u8 const*>(base) + offset, sizeof v);
  return v;
}

// An index of 46 or more falls back to entry 0, so colour words taken from nodes cannot read past
// the table.
sROIColour const& Colour(u32 index) { return CROIService::kColours[index < kROIColours ? index : 0]; }

// Every overlay byte ends here. The offset is 64 bits wide so that row times stride is compared
// with the plane size before it could wrap; a null plane swallows the write.
void Put(u8* plane, u32 size, u64 offset, u8 value) {
  if (plane != nullptr && offset < size) plane[offset] = value;
}

// One pixel of colour c (both views keep the chroma of its pixel pair).
void Pixel(sROIFrame const& f, s32 x, s32 y, sROIColour const& c) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return;
  if (f.packed) {
    // Two bytes per pixel: luma first, then U on an even x or V on an odd one, so both pixels of a
    // pair must be drawn to set its full chroma.
    u64 at = (u64)y * f.stride + 2ull * (u32)x;
    Put(f.luma, f.lumaSize, at, c.y);
    Put(f.luma, f.lumaSize, at + 1, (x & 1) ? c.v : c.u);
  } else {
    Put(f.luma, f.lumaSize, (u64)y * f.stride + (u32)x, c.y);
    // One chroma pair serves a 2 by 2 block and uses the luma stride. With stride 64, pixel (5, 3)
    // has luma at 197 and chroma at 68 and 69.
    u64 ca = (u64)(y / 2) * f.stride + (u32)(x & ~1);
    Put(f.chroma, f.chromaSize, ca, c.u);
    Put(f.chroma, f.chromaSize, ca + 1, c.v);
  }
}

// Packed frames: the pixel pair at byte b (a multiple of 4) of row r.
void PackedPair(sROIFrame const& f, s32 r, u32 b, sROIColour const& c) {
  if (r < 0 || r >= f.height || b + 3 >= 2u * (u32)f.width) return;
  u64 at = (u64)r * f.stride + b;
  Put(f.luma, f.lumaSize, at, c.y);
  Put(f.luma, f.lumaSize, at + 1, c.u);
  Put(f.luma, f.lumaSize, at + 2, c.y);
  Put(f.luma, f.lumaSize, at + 3, c.v);
}

// Lower-case letters borrow the capital's glyph, except x, which is looked up as itself. Null
// means the table has no such character.
sROIGlyph const* GlyphOf(char ch) {
  if (ch >= 'a' && ch <= 'z' && ch != 'x') ch = (char)(ch - 'a' + 'A');
  for (sROIGlyph const& g : gROIGlyphs)
    if (g.character == ch) return &g;
  return nullptr;
}

// "F %u"
void Label(char* out, u32 number) {
  // Digits come out lowest first and are read back in reverse: 305 is stored as 5, 0, 3 and gives
  // "F 305". The do loop makes 0 print one digit. Ten digits at most need 13 bytes with prefix and
  // terminator.
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + number % 10);
    number /= 10;
  } while (number != 0);
  int k = 0;
  out[k++] = 'F';
  out[k++] = ' ';
  while (n > 0) out[k++] = digits[--n];
  out[k] = '\0';
}
}  // namespace

CROIService::CROIService(char const* name, CObject* parent, u32 entries, u32 margin)
    : CObject(name, parent),
      histories{},
      displays(nullptr),
      saliency(nullptr),
      enableMask(0),
      secondRect(0),
      saliencyControl(0),
      channelFilter(0),
      streamFilter(0) {
  for (u32 k = 0; k < kROIKinds; ++k)
    for (u32 c = 0; c < kROIChannels; ++c) histories[k][c] = new CHistoryRing<_sROIInfoNode>(entries, margin);
  displays = static_cast<sROIDisplayNode*>(_lumoCalloc(kROIDisplayIds * kROIChannels, sizeof(sROIDisplayNode)));
  saliency = static_cast<sROISaliencyNode*>(_lumoCalloc(kROIChannels, sizeof(sROISaliencyNode)));
  memset(&scratch, 0, sizeof scratch);
  memset(&displayScratch, 0, sizeof displayScratch);
  instance = this;
}

CROIService::~CROIService() {
  for (auto& row : histories)
    for (auto* h : row) delete h;
  _lumoFree(displays);
  _lumoFree(saliency);
  if (instance == this) instance = nullptr;
}

// Files the node in the ring chosen by kind and the channel word at offset 32. The time stamp at
// offset 8 must be later than the newest one held: after 1000, another 1000 is refused and 1001 is
// taken. This keeps each ring in ascending time order for GetIndexByTs.
u32 CROIService::AddROI(u32 kind, _sROIInfoNode const* node) {
  if (node == nullptr) return 0xFFFFFFFFu;
  CHistoryRing<_sROIInfoNode>* h = History(kind, Field<u32>(node, 32));
  if (h == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  _sROIInfoNode const* newest = h->Newest();
  if (newest != nullptr && Field<u64>(node, 8) <= Field<u64>(newest, 8)) return 0xFFFFFFFFu;
  h->Add(*node);
  return 0;
}

// Clearing also lifts the time order rule of AddROI, so the channel may start again from an
// earlier time stamp.
void CROIService::ResetROIByChannel(u32 channel) {
  if (channel >= kROIChannels) return;
  CServiceLockHold held(lock);
  for (u32 k = 0; k < kROIKinds; ++k)
    if (histories[k][channel] != nullptr) histories[k][channel]->Clear();
}

// The entry is copied while the lock is held, so a later AddROI cannot change what the caller
// reads.
u32 CROIService::GetByIndex(u32 kind, u64 index, _sROIInfoNode* node, u32 channel, bool check) {
  CHistoryRing<_sROIInfoNode>* h = History(kind, channel);
  if (h == nullptr || node == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  _sROIInfoNode const* e = h->At(index);
  if (e == nullptr || (check && Field<u32>(e, 4) != channel)) return 0xFFFFFFFFu;
  memcpy(node, e, sizeof *node);
  return 0;
}

u32 CROIService::GetIndexByTs(u32 kind, u64 t, u64* lower, u64* upper, u8* hold, u32 channel) {
  CHistoryRing<_sROIInfoNode>* h = History(kind, channel);
  if (h == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  // The search runs wholly under the lock, so the indices in the counters stay valid while time
  // stamps are fetched. The last function accepts every entry as a candidate.
  return HistoryIndexByTs(
      h->Counters(), t, lower, upper, hold, kHistorySingleHold, [h](u64 i) { return Field<u64>(h->At(i), 8); },
      [](u64) { return true; });
}

void CROIService::DisplaySetNode(u32 channel, u32 id, sROIDisplayNode const* node) {
  if (channel >= kROIChannels || id >= kROIDisplayIds || node == nullptr || displays == nullptr) return;
  CServiceLockHold held(lock);
  // Nodes lie by display id first, then channel: id 2 on channel 3 is element 11. The new node
  // replaces the old one entirely.
  displays[id * kROIChannels + channel] = *node;
}

bool CROIService::DisplayNodeGet(u32 channel, u32 id, sROIDisplayNode* node) {
  if (channel >= kROIChannels || id >= kROIDisplayIds || node == nullptr || displays == nullptr) return false;
  CServiceLockHold held(lock);
  *node = displays[id * kROIChannels + channel];
  return true;
}

// Display ids 0 to 4 use mask bits 8 to 12; the detector kinds use bits 0 to 2, as DrawLatestRect
// passes the kind itself to Gated.
void CROIService::DisplayEnable(u32 id, bool on) {
  if (id >= kROIDisplayIds) return;
  if (on)
    enableMask |= 1u << (8 + id);
  else
    enableMask &= ~(1u << (8 + id));
}

// Replaces the whole mask, including bits set earlier by DisplayEnable. For example, 0x31200101
// enables kind 0 and display 0, sets channel filter 2 and stream filter 3, and turns second
// rectangles on.
void CROIService::DisplayControlSet(u32 word) {
  enableMask = word & 0xFFFFFu;
  channelFilter = (word >> 20) & 0xF;
  secondRect = ((word >> 24) & 0xF) != 0 ? 1 : 0;
  streamFilter = (word >> 28) & 0xF;
}

u32 CROIService::SaliencyGetNode(u32 channel, sROISaliencyNode* node) {
  if (channel >= kROIChannels || node == nullptr || saliency == nullptr) return 0xFFFFFFFFu;
  CServiceLockHold held(lock);
  *node = saliency[channel];
  return 0;
}

// Nothing sets the saliency control word: the overlay is inert.
void CROIService::SaliencyDisplay(u32, CBuffer*, s32, s32, u32, s32, s32) {
  if (!(saliencyControl & 1u)) return;
}

// A filter of 0 passes whatever the channel filter is, but the stream must match exactly; with the
// initial stream filter of 0 only stream 0 is drawn.
bool CROIService::Gated(u32 bit, CBuffer* buffer, u32 filter, u32 stream) const {
  return (enableMask & (1u << bit)) && (filter == 0 || filter == channelFilter) && buffer != nullptr &&
         stream == streamFilter;
}

bool CROIService::FrameOf(CBuffer* b, s32 width, s32 height, sROIFrame* f) {
  if (b == nullptr || f == nullptr || b->planes == 0 || b->address[0] == nullptr || width <= 0 || height <= 0)
    return false;
  f->luma = static_cast<u8*>(b->address[0]);
  f->lumaSize = b->size[0];
  bool chroma = b->planes > 1 && b->address[1] != nullptr;
  f->chroma = chroma ? static_cast<u8*>(b->address[1]) : nullptr;
  f->chromaSize = chroma ? b->size[1] : 0;
  f->stride = b->stride[0];
  f->width = width;
  f->height = height;
  // Without a second plane the stride decides the layout. At width 640, a stride of 1280 or more
  // means packed; a smaller one leaves a luma-only frame, whose chroma writes Put drops.
  f->packed = !chroma && f->stride >= 2u * (u32)width;
  return true;
}

void CROIService::DrawRect(sROIFrame const& f, float x, float y, float w, float h, u32 colour, s32 xOff, s32 yOff) {
  sROIColour const& c = Colour(colour);
  if (x < 0.0f) x = 0.0f;
  if (y < 0.0f) y = 0.0f;
  // Positions and sizes are fractions of the frame. The test is written as a negated conjunction
  // so that a NaN fails it too. A width or height of exactly 1 is refused.
  if (!(x < 1.0f && y < 1.0f && w > 0.0f && w < 1.0f && h > 0.0f && h < 1.0f)) return;
  s32 row = (s32)floorf(y * (float)f.height) + yOff, col = (s32)floorf(x * (float)f.width) + xOff;
  s32 wp = (s32)floorf(w * (float)f.width), hp = (s32)floorf(h * (float)f.height);
  if (!(row < f.height - 4 && col < f.width - 4 && row >= 0 && col >= 0 && wp >= 0 && hp >= 0)) return;
  // Shortens the rectangle so the far edge starts two pixels before the frame ends. At height 480,
  // row 400 with 100 rows becomes 78, putting the bottom edge at 478. The check above leaves at
  // least 3 here, so the clamp never goes negative.
  if (hp > f.height - row - 2) hp = f.height - row - 2;
  if (wp > f.width - col - 2) wp = f.width - col - 2;
  if (f.packed) {
    // Rounds both sides down to a whole pixel pair: column 101 gives byte 200, which is pixel 100.
    u32 b0 = (2u * (u32)col) & ~3u, b1 = (2u * (u32)(col + wp)) & ~3u;
    // Edge rows past the last row of the frame are left out.
    for (s32 r : {row, row + hp})
      for (s32 k = 0; k < 3; ++k)
        for (u32 b = b0; b <= b1; b += 4) PackedPair(f, r + k, b, c);
    for (s32 r = row; r <= row + hp; ++r) {
      PackedPair(f, r, b0, c);
      PackedPair(f, r, b1, c);
    }
    return;
  }
  // Even coordinates align each two-pixel edge with whole chroma blocks, so the colour does not
  // bleed into neighbouring pixels.
  s32 top = row & ~1, bottom = (row + hp) & ~1, left = col & ~1, right = (col + wp) & ~1;
  for (s32 r0 : {top, bottom})
    for (s32 cx = left; cx <= right; cx += 2)
      for (s32 k = 0; k < 2; ++k) {
        Pixel(f, cx, r0 + k, c);
        Pixel(f, cx + 1, r0 + k, c);
      }
  for (s32 r = top; r <= bottom + 1; ++r)
    for (s32 cx : {left, right}) {
      Pixel(f, cx, r, c);
      Pixel(f, cx + 1, r, c);
    }
}

// Draws left to right with y as the bottom of the text. Each lit glyph cell becomes a square of
// cell by cell pixels, and one blank column follows each glyph. A character without a glyph leaves
// a gap of six cells; text stops at the first glyph that would reach the right border.
void CROIService::DrawText(sROIFrame const& f, char const* text, s32 x, s32 y, s32 cell, u32 colour) {
  sROIColour const& c = Colour(colour);
  if (text == nullptr || cell <= 0) return;
  for (char const* p = text; *p != '\0'; ++p) {
    sROIGlyph const* g = GlyphOf(*p);
    if (g == nullptr) {
      x += 6 * cell;
      continue;
    }
    if (x + g->width * cell >= f.width) break;
    // Rows stand above the label point; cells outside the frame are left out.
    s32 top = y - g->height * cell;
    for (s32 r = 0; r < g->height; ++r)
      for (s32 k = 0; k < g->width; ++k) {
        char lit = g->rows[r][k];
        if (lit == ' ' || lit == '\0') continue;
        for (s32 dy = 0; dy < cell; ++dy)
          for (s32 dx = 0; dx < cell; ++dx) Pixel(f, x + k * cell + dx, top + r * cell + dy, c);
      }
    x += (g->width + 1) * cell;
  }
}

void CROIService::DrawLatestRect(u32 kind, CBuffer* buffer, s32 width, s32 height, u32 channel, u32 filter, s32 xOff,
                                 s32 yOff, u32 stream) {
  CHistoryRing<_sROIInfoNode>* h = History(kind, channel);
  if (h == nullptr || !Gated(kind, buffer, filter, stream)) return;
  sROIFrame f;
  if (!FrameOf(buffer, width, height, &f)) return;
  {
    CServiceLockHold held(lock);
    _sROIInfoNode const* newest = h->Newest();
    if (newest == nullptr) return;
    scratch = *newest;
  }
  u64 now = IspTimeCodeGet();
  // The subtraction is unsigned, so a time stamp later than now becomes a huge age and is rejected
  // along with nodes 6,000,000 counts old or more.
  if (!((double)(now - Field<u64>(&scratch, 8)) / 6000.0 < 1000.0) || Field<u32>(&scratch, 32) != channel) return;
  // Text grows with the frame: height 1080 gives cells of 5 pixels, 480 gives 2, and anything
  // below 360 gives 1.
  s32 cell = height + 120 >= 480 ? (height + 120) / 240 : 1;
  u32 count = Field<u32>(&scratch, 20);
  // Sixteen records of 100 bytes from offset 52 end at 1652, inside the 1728-byte node, whatever
  // count the node carries.
  if (count > kROIRecordsMax) count = kROIRecordsMax;
  u8 layout = scratch.bytes[0];
  for (u32 k = 0; k < count; ++k) {
    u8 const* r = scratch.bytes + 52 + kROIRecordSize * k;
    if (Field<float>(r, 56) < -200.0f) continue;
    char text[16];
    Label(text, Field<u32>(r, 0));
    s32 lx = (s32)(Field<float>(r, 36) * (float)width) + xOff, ly = (s32)(Field<float>(r, 40) * (float)height) + yOff;
    DrawText(f, text, lx, ly, cell, Field<u32>(r, 88));
    DrawRect(f, Field<float>(r, 4), Field<float>(r, 8), Field<float>(r, 12), Field<float>(r, 16), Field<u32>(r, 88),
             xOff, yOff);
    if (secondRect && r[54] != 0) {
      // The layout byte at the start of the node selects where the second rectangle's four floats
      // begin; its colour is a separate word at 92.
      u32 at = layout == 0 ? 20 : 36;
      DrawRect(f, Field<float>(r, at), Field<float>(r, at + 4), Field<float>(r, at + 8), Field<float>(r, at + 12),
               Field<u32>(r, 92), xOff, yOff);
    }
  }
  // One write-back covers everything painted above; the early returns all come before the first
  // pixel is touched.
  buffer->WriteBack();
}

void CROIService::Display(u32 id, u32 channel, CBuffer* buffer, s32 width, s32 height, u32 filter, s32 xOff, s32 yOff,
                          u32 stream) {
  if (id >= kROIDisplayIds || channel >= kROIChannels || displays == nullptr || !Gated(8 + id, buffer, filter, stream))
    return;
  sROIFrame f;
  if (!FrameOf(buffer, width, height, &f)) return;
  {
    CServiceLockHold held(lock);
    displayScratch = displays[id * kROIChannels + channel];
  }
  u64 ts = Field<u64>(&displayScratch, 0), now = IspTimeCodeGet();
  // A zero time stamp marks a node with nothing to show, and one from the future is ignored.
  if (ts == 0 || ts > now) return;
  // A node is shown for less than one second after its time stamp, so its owner must keep setting
  // it with fresh stamps to keep it visible.
  if (ClockToMicroSecondConvert((u32)now) - ClockToMicroSecondConvert((u32)ts) > 999999u) return;
  u32 count = Field<u32>(&displayScratch, 16);
  // Thirty-two rectangles of 20 bytes from offset 24 end exactly at the node's 664 bytes.
  if (count > kROIDisplayRectsMax) count = kROIDisplayRectsMax;
  for (u32 k = 0; k < count; ++k) {
    u8 const* r = displayScratch.bytes + 24 + 20 * k;
    float w = Field<float>(r, 8), h = Field<float>(r, 12);
    // Entries with zero width or height are skipped. A negative colour turns into a large index
    // and so draws with entry 0.
    if (w != 0.0f && h != 0.0f)
      DrawRect(f, Field<float>(r, 0), Field<float>(r, 4), w, h, (u32)Field<s32>(r, 16), xOff, yOff);
  }
  buffer->WriteBack();
}

void CROIService::DisplayAll(u32 channel, CBuffer* buffer, s32 width, s32 height, u32 filter, s32 xOff, s32 yOff,
                             u32 stream) {
  // Each display passes its own gate and age test, so one stale or disabled display does not stop
  // the others.
  for (u32 id = 0; id < kROIDisplayIds; ++id) Display(id, channel, buffer, width, height, filter, xOff, yOff, stream);
  SaliencyDisplay(channel, buffer, width, height, filter, xOff, yOff);
}
