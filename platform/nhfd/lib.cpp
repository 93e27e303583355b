/*
 * Serves the kit's tables of operations out of one buffer the caller owns. HeapCreate places a
 * Heap at the buffer's aligned start and Create carves Instances behind it; the handles given out
 * are the first members of these records, which HeapOf and InstanceOf turn back after checking a
 * magic word. TrackerDetect runs Step with AskNorm and ReleaseNorm as its patch source, then
 * copies the reported tracks into the instance's `faces`, which TrackerNext walks. The caller must
 * set the state's input before a detect.
 */
#include "nhfd/lib.h"

namespace nhfd {

namespace {

enum : uint32_t {
  kHeapMagic = 0x4E484850,      // "NHHP"
  kInstanceMagic = 0x4E48494E,  // "NHIN"
  kAlign = 16,
  kMaxTmeEntries = 6 * 512,  // six scales of at most 512 faces
};

// Rounds up to a multiple of 16: 17 becomes 32, and 32 stays 32.
uint64_t AlignUp(uint64_t v) { return (v + kAlign - 1) & ~uint64_t(kAlign - 1); }

void Zero(void* p, uint64_t bytes) {
  uint8_t* b = static_cast<uint8_t*>(p);
  for (uint64_t i = 0; i < bytes; ++i) b[i] = 0;
}

struct Instance;

struct Heap {
  sNhfdHeap base;  // first: the handle the caller holds
  uint32_t magic;
  uint8_t* begin;
  uint64_t size, used;
  Instance* instances;  // made in this heap, newest first
};

struct Instance {
  sNhfdTracker base;  // first: the handle the caller holds
  uint32_t magic;
  Instance* nextInHeap;
  // Create hands out this member's address, so the caller writes the input straight into the
  // instance, which must therefore stay where it is.
  sNhfdState state;
  sNhfdConfig config;
  int32_t orientation;
  uint8_t scan[kScanBytes];
  uint8_t tmeConfig[kTmeConfigBytes];
  uint8_t cascades[2][kCascadeBytes];
  Tracker tracker;
  // The result of the last step; entries from TrackerNext point in here, and the next step
  // overwrites them.
  sNhfdFace faces[kMaxTracks];
  uint32_t faceCount;
  // The NORM request of the step under way.
  sNhipRoi rois[kMaxCandidates];
  void* request;
  StepCounts counts;
};

// Gives null for a null handle and once HeapDestroy has cleared the magic. The word is read
// through the pointer, so the memory must still be readable.
Heap* HeapOf(sNhfdHeap* h) {
  Heap* const heap = reinterpret_cast<Heap*>(h);
  return heap != nullptr && heap->magic == kHeapMagic ? heap : nullptr;
}

Instance* InstanceOf(sNhfdTracker* t) {
  Instance* const in = reinterpret_cast<Instance*>(t);
  return in != nullptr && in->magic == kInstanceMagic ? in : nullptr;
}

// Create and MemorySize share this test, so a configuration that gets a size is also accepted. A
// face count of 0 must stop here, because TrackerInit would take it as the full 32.
bool ConfigOk(sNhfdConfig const* c) {
  return c != nullptr && c->size == kConfigBytes && c->workWidth != 0 && c->workHeight != 0 &&
         c->workWidth <= kMaxWorkSide && c->workHeight <= kMaxWorkSide && c->maxFaceCount != 0;
}

NhfdScanMaps ScanMaps(Instance const* in) {
  NhfdScanMaps m;
  uint8_t* d = reinterpret_cast<uint8_t*>(&m);
  // Copied byte by byte because `scan` is a plain byte array with no alignment promised for 32-bit
  // fields.
  for (uint32_t i = 0; i < sizeof m; ++i) d[i] = in->scan[kNhfdScanMaps + i];
  return m;
}

// Work-image 1/256 pixel to map 1/256 pixel.
int64_t ToMap(int64_t v, uint32_t map, uint32_t work) { return v * map / work; }

// The candidates' patches from NORM: one request over map 0 for all of
// them, upright and raw, each patch spanning its candidate's box.
int AskNorm(void* context, Candidate const* c, uint32_t n, uint32_t side, uint8_t const** patches) {
  Instance* const in = static_cast<Instance*>(context);
  sNhfdInput const* const input = in->state.input;
  NhfdScanMaps const m = ScanMaps(in);
  // The bound on n keeps the loop within `rois`.
  if (n == 0 || n > kMaxCandidates || side < 2 || input == nullptr || input->maps[0] == 0) return -1;
  for (uint32_t i = 0; i < n; ++i) {
    // x * 2 + w is twice the centre, so 512 brings it to whole map pixels without losing the half
    // of an odd width. With equal map and work widths, x = 2560 and w = 5120 give 20.
    int64_t const x = ToMap(int64_t(c[i].r.x) * 2 + c[i].r.w, m.mapWidth, in->config.workWidth) / 512;
    int64_t const y = ToMap(int64_t(c[i].r.y) * 2 + c[i].r.h, m.mapHeight, in->config.workHeight) / 512;
    int64_t const w = ToMap(c[i].r.w, m.mapWidth, in->config.workWidth);
    sNhipRoi& r = in->rois[i];
    Zero(&r, sizeof r);
    r.x = uint32_t(x < 0 ? 0 : x);
    r.y = uint32_t(y < 0 ? 0 : y);
    // The width alone sets the scale. For side 32 and a box 64 map pixels wide, w is 16384 and the
    // scale 256 + 16384 * 31 / 32 = 16128.
    r.scale = uint32_t(256 + (w < 0 ? 0 : w) * (side - 1) / side);
  }
  sNhipFrame const frame = {m.mapWidth, m.mapHeight, m.stride1, 0, input->maps[0]};
  sNhipBatch const batch = {side, 1, n, 0, 0, uint64_t(uintptr_t(in->rois))};
  in->request = nullptr;
  if (NhipNormSubmitRequest(&frame, &batch, &in->request) != 0) {
    in->request = nullptr;
    return -1;
  }
  uint64_t const* maps = nullptr;
  // The request stays set on failure here: Step calls release whether or not the patches came, and
  // ReleaseNorm frees it then.
  if (NhipNormGetResult(in->request, &maps) != 0 || maps == nullptr || maps[0] == 0) return -1;
  uint8_t const* const raw = reinterpret_cast<uint8_t const*>(uintptr_t(maps[0]));
  // Patches lie back to back: at side 32, patch 2 starts at byte 2048. Step finishes reading them
  // before it calls release.
  for (uint32_t i = 0; i < n; ++i) patches[i] = raw + uint64_t(i) * side * side;
  return 0;
}

void ReleaseNorm(void* context) {
  Instance* const in = static_cast<Instance*>(context);
  if (in->request != nullptr) NhipNormFreeRequest(in->request);
  in->request = nullptr;
}

int TrackerDestroy(sNhfdTracker* t) {
  Instance* const in = InstanceOf(t);
  if (in == nullptr) return -1;
  // Only the handle is invalidated. The heap's `used` does not go down, so the room is not given
  // to a later instance.
  in->magic = 0;
  return 0;
}

int TrackerDetect(sNhfdTracker* t) {
  Instance* const in = InstanceOf(t);
  if (in == nullptr) return -1;
  sNhfdInput const* const input = in->state.input;
  // Returning before Step leaves the tracks unaged and the face list of the previous step in
  // place.
  if (input == nullptr || input->size != kInputBytes) return -1;
  NhfdScanMaps const m = ScanMaps(in);
  Scale const scale = {m.mapWidth, m.mapHeight, in->config.workWidth, in->config.workHeight};
  // Bounds the length passed to Step to 8 + 3072 * 8 bytes; ReadTmeCandidates then also applies
  // the record's own count.
  uint32_t const entries = input->tmeFaces > kMaxTmeEntries ? uint32_t(kMaxTmeEntries) : input->tmeFaces;
  uint8_t const* const record = reinterpret_cast<uint8_t const*>(uintptr_t(input->tmeResult));
  PatchSource const source = {in, &AskNorm, &ReleaseNorm};
  int const status =
      Step(&in->tracker, record, kTmeHeaderBytes + entries * kTmeEntryBytes, scale, source, &in->counts);
  in->faceCount = 0;
  // `faceCount` is both the index asked for and the place written. The tracker holds at most
  // kMaxTracks tracks, so `faces` cannot overflow. This runs after a failed step too, as the faces
  // have aged.
  for (Track const* k; (k = TrackerReported(&in->tracker, in->faceCount)) != nullptr;)
    FaceEntryFill(*k, &in->faces[in->faceCount++]);
  return status;
}

sNhfdFace const* TrackerNext(sNhfdTracker* t, sNhfdFace const* after) {
  Instance* const in = InstanceOf(t);
  if (in == nullptr) return nullptr;
  uint32_t i = 0;
  if (after != nullptr) {
    uintptr_t const a = uintptr_t(after), first = uintptr_t(in->faces);
    // Only the exact start of an entry is accepted. With 96-byte entries, offset 192 is entry 2
    // and the walk goes on at 3.
    if (a < first || a >= first + sizeof in->faces || (a - first) % sizeof(sNhfdFace) != 0) return nullptr;
    i = uint32_t((a - first) / sizeof(sNhfdFace)) + 1;
  }
  return i < in->faceCount ? &in->faces[i] : nullptr;
}

int TrackerReserved(sNhfdTracker*) { return -1; }

int TrackerOrientation(sNhfdTracker* t, int32_t degrees) {
  Instance* const in = InstanceOf(t);
  if (in == nullptr) return -1;
  in->orientation = degrees;
  return 0;
}

sNhfdTrackerOps const kTrackerOps = {&TrackerDestroy, &TrackerDetect, &TrackerNext, &TrackerReserved,
                                     &TrackerOrientation};

int HeapDestroy(sNhfdHeap* h) {
  Heap* const heap = HeapOf(h);
  if (heap == nullptr) return -1;
  // Instances made in it go with it.
  for (Instance* in = heap->instances; in != nullptr; in = in->nextInHeap) in->magic = 0;
  heap->magic = 0;
  return 0;
}

sNhfdHeapOps const kHeapOps = {&HeapDestroy};

sNhfdInfo const kInfo = {{'n', 'h', 'f', 'd', ' ', 'f', 'a', 'c', 'e', ' ', 'k', 'i', 't'}, kVersion, 0};

sNhfdInfo const* Info() { return &kInfo; }

int HeapCreate(void* memory, uint64_t bytes, sNhfdHeap** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (memory == nullptr || bytes < kMinHeapBytes) return -1;
  uintptr_t const start = uintptr_t(memory), aligned = uintptr_t(AlignUp(start));
  uint64_t const header = AlignUp(sizeof(Heap));
  // Counts the bytes skipped for alignment as well, so the subtraction that sets `size` below
  // cannot wrap.
  if (bytes < (aligned - start) + header) return -1;
  Heap* const heap = reinterpret_cast<Heap*>(aligned);
  Zero(heap, sizeof *heap);
  heap->base.ops = &kHeapOps;
  heap->magic = kHeapMagic;
  heap->begin = reinterpret_cast<uint8_t*>(aligned + header);
  heap->size = bytes - (aligned - start) - header;
  *out = &heap->base;
  return 0;
}

int Create(sNhfdHeap* h, sNhfdConfig const* config, sNhfdState** state, sNhfdTracker** tracker) {
  if (state != nullptr) *state = nullptr;
  if (tracker != nullptr) *tracker = nullptr;
  Heap* const heap = HeapOf(h);
  if (heap == nullptr || state == nullptr || tracker == nullptr || !ConfigOk(config)) return -2;
  uint64_t const bytes = AlignUp(sizeof(Instance));
  // `used` never exceeds `size`, so the difference cannot wrap.
  if (heap->size - heap->used < bytes) return -8;
  Instance* const in = reinterpret_cast<Instance*>(heap->begin + heap->used);
  heap->used += bytes;
  // Later code relies on these zeros: a null input makes detect answer -1, and a null request
  // gives ReleaseNorm nothing to free.
  Zero(in, sizeof *in);
  in->base.ops = &kTrackerOps;
  in->magic = kInstanceMagic;
  in->nextInHeap = heap->instances;
  heap->instances = in;
  in->config = *config;
  in->state.scan = in->scan;
  in->state.tmeConfig = in->tmeConfig;
  for (uint32_t k = 0; k < 2; ++k) {
    uint64_t const a = uint64_t(uintptr_t(in->cascades[k]));
    // Stores each cascade's address low byte first, whatever the host's order: 0x1234 begins 0x34,
    // 0x12.
    for (uint32_t b = 0; b < 8; ++b) in->tmeConfig[kNhfdCascadePointers + 8 * k + b] = uint8_t(a >> (8 * b));
  }
  uint32_t const smoothing = config->smoothing > 100 ? 100 : config->smoothing;
  // Only the tracker gets the held values; the instance's copy of the configuration keeps the
  // caller's.
  uint32_t const faces = config->maxFaceCount > kMaxTracks ? uint32_t(kMaxTracks) : config->maxFaceCount;
  TrackerInit(&in->tracker, smoothing, faces);
  *state = &in->state;
  *tracker = &in->base;
  return 0;
}

uint64_t MemorySize(sNhfdConfig const* config) {
  if (!ConfigOk(config)) return 0;
  // The extra kAlign covers the bytes HeapCreate may skip at the start of an unaligned buffer.
  uint64_t const need = kAlign + AlignUp(sizeof(Heap)) + AlignUp(sizeof(Instance));
  return need < kMinHeapBytes ? uint64_t(kMinHeapBytes) : need;
}

sNhfdLibOps const kLibOps = {&Info, &HeapCreate, &Create, &MemorySize};
sNhfdLibDescriptor const kDescriptor = {&kLibOps};

}  // namespace

}  // namespace nhfd

extern "C" sNhfdLibDescriptor const* NhfdLibGet() { return &nhfd::kDescriptor; }
