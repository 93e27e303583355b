// The keypoint output filter's work: the detector's control loop per frame
// (KeypointControl.h), the configuration buffer sent back on the channel's
// output, the keypoint section of the frame's destination buffer, and the
// filter's properties.
#include <string.h>

#include "filters/FD/CFaceDetection.h"
#include "filters/FD/KeypointControl.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPool.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"

using namespace keypoint;

namespace {
// The command payload: u64 channel, u8 1, u32 property at 16, value at 20.
struct sKeyCmd {
  u64 channel;
  u8 one;
  u8 reserved[7];
  u32 property, value;
};
static_assert(sizeof(sKeyCmd) == 24);
constexpr u32 kPayloadBytes = 28;
constexpr u32 kCameraIndexAt = 60;  // of the frame's metadata record
}  // namespace

CKeypointVuno::CKeypointVuno(char const* name, CObject* parent, int priority, u32, u32)
    : CVisionDetector(name, parent, priority, 1, 1, 1),
      control(_lumoCalloc(kChannels, sizeof(sControl))),
      configBuffer(nullptr),
      configAddress(nullptr),
      sequence(0),
      framesUsed(0) {
  if (control == nullptr) {
    LUMO_ERR("%s: no memory for its control records\n", name);
    return;
  }
  for (u32 c = 0; c < kChannels; ++c) ControlDefaults(static_cast<sControl*>(control) + c);
}

CKeypointVuno::~CKeypointVuno() { _lumoFree(control); }

u32 CKeypointVuno::ConfigurationId(u32 channel) const {
  return control != nullptr && channel < kChannels ? static_cast<sControl const*>(control)[channel].configurationId
                                                   : 0;
}

int CKeypointVuno::PropertyWrite(unsigned long channel, u32 property, u32 value) {
  if (channel >= kChannels) return -1;
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  sKeyCmd k{channel, 1, {}, property, value};
  memcpy(c.args, &k, sizeof k);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | ((4 + kPayloadBytes) & 0xFF);
  c.id = 0;
  return Cmd(&c, -1);
}

int CKeypointVuno::PropertyRead(unsigned long channel, u32 property, u32* value) {
  if (channel >= kChannels) return -1;
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  sKeyCmd k{channel, 1, {}, property, value != nullptr ? *value : 0};
  memcpy(c.args, &k, sizeof k);
  c.header = (u32)((sequence++ << 8) & 0xFFFF00) | 0x04000000u | ((4 + kPayloadBytes) & 0xFF);
  c.id = 1;
  int rc = Cmd(&c, -1);
  if (rc == 0 && value != nullptr) memcpy(value, c.args + 20, 4);
  return rc;
}

int CKeypointVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if ((long)id < 0) return 0;
  if ((id != 0 && id != 1) || args == nullptr || size < sizeof(sKeyCmd) || control == nullptr) return -1;
  sKeyCmd k;
  memcpy(&k, args, sizeof k);
  if (k.channel >= kChannels) return -1;
  sControl& r = static_cast<sControl*>(control)[k.channel];
  u32 const v = k.value;
  if (id == 0) {
    switch (k.property) {
      case 0x1280: r.debugPrint = v; break;
      case 0x1281:
        CLogger::Print("ISP_PROPERTY_KEYPOINT_RESET_THRESH\n");
        r.resetRequest = 1;
        break;
      case 0x1283: r.responseShiftOverride = v; break;
      case 0x1284: r.keyOutShiftOverride = v; break;
      case 0x1285: r.manualThreshold = v, r.manualOn = 1; break;
      // The debug overlay's display is not built yet: only the setting is kept.
      case 0x1286: r.overlayOn = v != 0; break;
      case 0x1287: r.lowMagnitude = v; break;
      case 0x1288: r.highMagnitude = v; break;
      case 0x1289: r.adaptiveOn = v != 0; break;
      case 0x1290: r.adaptiveKeyOutShiftOn = v != 0; break;
      default: break;
    }
    return 0;
  }
  u32 out = v;
  bool known = true;
  switch (k.property) {
    case 0x1280: out = r.debugPrint; break;
    case 0x1281: out = r.resetRequest; break;
    case 0x1283: out = r.responseShiftOverride; break;
    case 0x1284: out = r.keyOutShiftOverride; break;
    case 0x1285: out = r.manualThreshold; break;
    case 0x1286: out = r.overlayOn; break;
    case 0x1287: out = r.lowMagnitude; break;
    case 0x1288: out = r.highMagnitude; break;
    case 0x1289: out = r.adaptiveOn; break;
    case 0x1290: out = r.adaptiveKeyOutShiftOn; break;
    default: known = false; break;
  }
  if (known) memcpy(static_cast<u8*>(args) + 20, &out, 4);
  return 0;
}

int CKeypointVuno::Started() {
  if (control != nullptr)
    for (u32 c = 0; c < kChannels; ++c) ControlDefaults(static_cast<sControl*>(control) + c);
  configBuffer = nullptr;
  configAddress = nullptr;
  return CVisionDetector::Started();
}

bool CKeypointVuno::RequestOutputBuffer(unsigned long) {
  // The configuration buffers come from pool 0, whichever channel the frame
  // belongs to.
  if (CBufferPool* pool = Pool(PoolIndexCompose(0, 0, 0))) {
    configBuffer = pool->Get(0);
  }
  if (configBuffer == nullptr || configBuffer->address[0] == nullptr || configBuffer->size[0] < kConfigBytes) {
    configBuffer = nullptr;
    return false;
  }
  configBuffer->PayloadSet(kConfigBytes);
  configAddress = static_cast<u8*>(configBuffer->address[0]);
  return true;
}

void CKeypointVuno::ReleaseOutputBuffer() {
  if (configBuffer != nullptr) configBuffer->Release();
  configBuffer = nullptr;
  configAddress = nullptr;
}

int CKeypointVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                                   void* extra) {
  unsigned long const ch = IndexChannel(pin);
  CPipe* out = OutputPipe(OutputIndexCompose(0, 0, 0));
  auto release = [&] {
    for (unsigned long i = 0; i < count; ++i)
      if (buffers[i] != nullptr) buffers[i]->Release();
  };
  if (control == nullptr || ch >= kChannels || out == nullptr || !RequestOutputBuffer(ch)) {
    release();
    return 0;
  }
  sControl& r = static_cast<sControl*>(control)[ch];
  // The processing control's list: the frame's image, its metadata, its
  // host metadata (the destination) and the detector's output record.
  CBuffer* meta = count > 1 ? buffers[1] : nullptr;
  CBuffer* dest = count > 2 ? buffers[2] : nullptr;
  CBuffer* keys = count > 3 ? buffers[3] : nullptr;
  sOutput o;
  bool const present = keys != nullptr && keys->address[0] != nullptr &&
                       ReadOutput(static_cast<u8 const*>(keys->address[0]), keys->size[0], &o);
  if (present && o.configurationId == r.configurationId && o.offsetValid) {
    sConfig cfg{};
    u8 const S = o.responseShift, K = o.keyOutShift;
    NextConfig(&r, o, &cfg);
    if (r.debugPrint != 0) {
      r.debugPrint = 0;
      CLogger::Print("CKeypointVuno::%s keyCount = %d clipCount = %d keyOut %p keyOutOffset %d maxMag %d\n",
                     "BufferProcessor", (int)o.keyCount, (int)o.clipCount, keys->address[0],
                     (int)(o.keys != nullptr ? reinterpret_cast<u8 const*>(o.keys) -
                                                   static_cast<u8 const*>(keys->address[0]) - kKeyListAt
                                             : 0),
                     (int)MaxMagnitude(o));
      CLogger::Print("responseShift %d keyOutShift %d\n", (int)S, (int)K);
      for (u32 i = 0; i < kRegions; ++i)
        CLogger::Print("thresh[%2d %2d] = %d\n", (int)(i / 5), (int)(i % 5), (int)cfg.next[i]);
    }
    // The keypoint section of the destination buffer (its u32 at byte 128
    // is the section's offset, 0 for none).
    if (dest != nullptr && dest->address[0] != nullptr && dest->size[0] >= 132) {
      u32 at;
      memcpy(&at, static_cast<u8 const*>(dest->address[0]) + 128, 4);
      if (at != 0 && u64(at) + kSectionBytes <= dest->size[0])
        WriteSection(o, static_cast<u8*>(dest->address[0]) + at);
      else if (at != 0)
        LUMO_ERR("%s: keypoint section at %u beyond the %u-byte buffer\n", Name(), at, dest->size[0]);
    }
    cfg.configurationId = ++r.configurationId;
    PackConfig(cfg, configAddress);
    lumoMsgBuffRef m{};
    m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, sequence++, LUMO_MSG_BUFFREF_BASE);
    m.count = 1;
    m.buffers[0] = configBuffer;
    if (out->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0)
      LUMO_ERR("%s: configuration %u not sent (pipe full)\n", Name(), cfg.configurationId);
    framesUsed++;
  }
  // The overlay follows the record of the frame's camera index; it is not
  // drawn yet, and an index beyond the channels picks no record.
  if (present && meta != nullptr && meta->address[0] != nullptr && meta->size[0] > kCameraIndexAt) {
    u8 const camera = static_cast<u8 const*>(meta->address[0])[kCameraIndexAt];
    if (camera >= kChannels) LUMO_ERR("%s: frame of camera index %u: no overlay record\n", Name(), (u32)camera);
  }
  (void)extraSize, (void)extra;
  ReleaseOutputBuffer();
  release();
  return 0;
}
