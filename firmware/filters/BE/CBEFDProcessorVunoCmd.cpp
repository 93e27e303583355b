// The face detector's commands: the proxies other tasks call, and their
// handlers on the detector's task, which keep the kit's configuration
// record, the orientation, the detection frequency and the mapping region.
#include <string.h>

#include "common/misc/IspTimeBase.h"
#include "filters/FD/CFaceDetection.h"
#include "lumo/CLogger.h"

namespace {

// The angle codes the kit keeps faces locked to, 0-terminated.
u32 const kLockAngles[] = {1, 2, 4, 3, 5, 6, 0};

template <typename T>
T Arg(u8 const* a, u32 at) {
  T v;
  memcpy(&v, a + at, sizeof v);
  return v;
}

// Argument bytes (after the now flag's word) each command needs.
u32 const kArgBytes[12] = {16, 4, 4, 4, 4, sizeof(sCBEFDProcMappingRegion), 8, 4, 16, 8, 12, 4};

}  // namespace

void CBEFDProcessorVuno::ConfigDefaults() {
  memset(&config, 0, sizeof config);
  config.size = sizeof config;
  config.flag = kFlagsInitial;
  config.workWidth = 448;
  config.workHeight = 336;
  config.minFaceSize = 16;
  config.lockAngles = u64(uintptr_t(kLockAngles));
  config.smoothing = 50;
  config.maxFaceCountForFeatures = u32(maxFaces);
  config.maxFaceCount = u32(maxFaces);
  config.boostFDvsFP = 5;
}

int CBEFDProcessorVuno::Send(u32 id, bool now, void const* data, u32 bytes, bool wait) {
  sCIOObjectCmd c;
  memset(&c, 0, sizeof c);
  if (4 + bytes > sizeof c.args) return -1;
  c.id = i32(id);
  c.args[0] = now ? 1 : 0;
  if (data != nullptr) memcpy(c.args + 4, data, bytes);
  c.header = lumoMsgHeader(LUMO_MSG_CMD, cmdSequence++, 4 + 4 + bytes);
  return wait ? Cmd(&c, -1) : CmdDetached(&c);
}

int CBEFDProcessorVuno::SetConfigurationFlags(bool a, bool b, bool c, u32 faces, bool now) {
  u32 const d[4] = {a, b, c, faces};
  return Send(kCmdConfigurationFlags, now, d, sizeof d, false);
}
int CBEFDProcessorVuno::SetImageOrientation(i32 degrees, bool now) {
  i32 const v = degrees < -179 ? -179 : degrees > 180 ? 180 : degrees;
  return Send(kCmdImageOrientation, now, &v, sizeof v, false);
}
int CBEFDProcessorVuno::SetDetectionMode(bool on, bool now) {
  u32 const v = on;
  return Send(kCmdDetectionMode, now, &v, sizeof v, true);
}
int CBEFDProcessorVuno::SetRectMappingRegion(sCBEFDProcMappingRegion const& r, bool now) {
  return Send(kCmdSetRectMappingRegion, now, &r, sizeof r, false);
}
int CBEFDProcessorVuno::GetRectMappingRegion(sCBEFDProcMappingRegion* r) {
  if (r == nullptr) return -1;
  u64 const to = u64(uintptr_t(r));
  return Send(kCmdGetRectMappingRegion, true, &to, sizeof to, true);
}
int CBEFDProcessorVuno::SetDetectionFreq(u32 frames, bool now) {
  return Send(kCmdDetectionFreq, now, &frames, sizeof frames, true);
}
int CBEFDProcessorVuno::SetInputImageSize(u16 width, u16 height, u16 mapWidth, u16 mapHeight, bool now) {
  u32 const d[4] = {width, height, mapWidth, mapHeight};
  return Send(kCmdInputImageSize, now, d, sizeof d, true);
}
int CBEFDProcessorVuno::PropertyWrite(u32 property, u32 value) {
  u32 const d[2] = {property, value};
  return Send(kCmdPropertyWrite, true, d, sizeof d, true);
}
int CBEFDProcessorVuno::PropertyRead(u32 property, u32* value) {
  if (value == nullptr) return -1;
  u32 const d[1] = {property};
  u64 const to = u64(uintptr_t(value));
  u8 buf[12];
  memcpy(buf, d, 4);
  memcpy(buf + 4, &to, 8);
  return Send(kCmdPropertyRead, true, buf, sizeof buf, true);
}
int CBEFDProcessorVuno::MaxProcessingTimeSet(u32 microseconds) {
  return Send(kCmdMaxProcessTime, true, &microseconds, sizeof microseconds, true);
}

int CBEFDProcessorVuno::CmdProcessor(unsigned long id, unsigned long size, unsigned long, void* args) {
  if (long(id) < 0) return 0;
  u8 const* a = static_cast<u8 const*>(args);
  if (id >= sizeof kArgBytes / sizeof kArgBytes[0] || a == nullptr || size < 4 + kArgBytes[id]) {
    LUMO_ERR("%s: command %lu refused (%lu argument bytes)\n", Name(), id, size);
    return -1;
  }
  a += 4;  // past the now flag
  bool changed = false;
  switch (id) {
    case kCmdConfigurationFlags: {
      u32 const bits = (Arg<u32>(a, 0) != 0 ? 8u : 0u) | (Arg<u32>(a, 4) != 0 ? 16u : 0u) |
                       (Arg<u32>(a, 8) != 0 ? 32u : 0u);
      config.flag = (config.flag & ~0x138u) | bits | (bits != 0 ? 0x100u : 0u);
      config.maxFaceCount = config.maxFaceCountForFeatures = Arg<u32>(a, 12);
      changed = true;
      break;
    }
    case kCmdTuningParameter:
    case kCmdMinFaceSize:
      config.minFaceSize = Arg<u32>(a, 0);
      changed = true;
      break;
    case kCmdImageOrientation:
      orientation = Arg<i32>(a, 0);
      if (tracker != nullptr && tracker->ops != nullptr && tracker->ops->setOrientation != nullptr)
        tracker->ops->setOrientation(tracker, orientation);
      break;
    case kCmdDetectionMode:
      config.flag = (config.flag & ~1u) | (Arg<u32>(a, 0) != 0 ? 1u : 0u);
      changed = true;
      break;
    case kCmdSetRectMappingRegion:
      // A new region (a lent frame's crop, or none again for live maps)
      // starts the kit afresh: tracks of the old region's pictures are not
      // the new ones' faces.
      changed = memcmp(&region, a, sizeof region) != 0;
      memcpy(&region, a, sizeof region);
      regionSet = true;
      break;
    case kCmdGetRectMappingRegion: {
      auto* to = reinterpret_cast<sCBEFDProcMappingRegion*>(uintptr_t(Arg<u64>(a, 0)));
      if (to != nullptr) *to = region;
      break;
    }
    case kCmdDetectionFreq: detectionFreq = Arg<u32>(a, 0); break;
    case kCmdInputImageSize: {
      u32 const w = Arg<u32>(a, 0), h = Arg<u32>(a, 4);
      if (w != config.workWidth || h != config.workHeight) {
        config.workWidth = w, config.workHeight = h;
        changed = true;
      }
      break;
    }
    case kCmdPropertyWrite: {
      u32 const p = Arg<u32>(a, 0), v = Arg<u32>(a, 4);
      if (p == kPropSmoothing) config.smoothing = v, changed = true;
      if (p == kPropBoost) config.boostFDvsFP = v, changed = true;
      break;
    }
    case kCmdPropertyRead: {
      u32 const p = Arg<u32>(a, 0);
      auto* to = reinterpret_cast<u32*>(uintptr_t(Arg<u64>(a, 4)));
      if (to != nullptr && p == kPropBoost) *to = config.boostFDvsFP;
      if (to != nullptr && p == kPropSmoothing) *to = config.smoothing;
      break;
    }
    case kCmdMaxProcessTime:
      maxProcessingTime = u32(u64(Arg<u32>(a, 0)) * IspTimestampFrequency() / 1000000u);
      break;
  }
  // A configuration change takes effect with a new start of the kit, under a
  // new feedback generation (maps of the old one are then dropped); also
  // after a configuration the kit refused, so that a good one brings it back.
  if (changed && started) {
    StopFDLibrary();
    StartFDLibrary();
  }
  return 0;
}

int CBEFDProcessorVuno::Info() const {
  CObject::Info();
  lumoPrintFn out = infoOutputter;
  out("  flag %d\n", int(config.flag));
  out("  workRes W = %d H = %d\n", int(config.workWidth), int(config.workHeight));
  out("  minFaceSize %d\n", int(config.minFaceSize));
  u32 const* angles = reinterpret_cast<u32 const*>(uintptr_t(config.lockAngles));
  for (u32 i = 0; angles != nullptr && angles[i] != 0; ++i) out("  lockAngles[%d] = %d\n", int(i), int(angles[i]));
  out("  smoothing %d\n", int(config.smoothing));
  out("  boostFDvsFP %d\n", int(config.boostFDvsFP));
  out("  maxFaceCount %d\n", int(config.maxFaceCount));
  out("  maxFaceCountForFeatures %d\n", int(config.maxFaceCountForFeatures));
  out("  m_imageOrientation %d\n", int(orientation));
  if (tracker != nullptr)
    out("  Version = %#x\n", kitVersion);
  else
    out("  Version = NOT AVAILABLE, THE LIBRARY MUST BE INSTANCIATED.\n");
  return 0;
}
