// The regions and the focus-now request the host gives phase detection.
// They are held as given, in thousandths of the frame; the read-out of the
// channel's focus-pixel description places them on the pixel array.
#include <string.h>

#include "filters/PDAF/CPDAF.h"
#include "lumo/CLogger.h"

namespace {

constexpr u32 kFrame = 1000;

bool Empty(sCIspRectNormalized const& r) { return r.width == 0 || r.height == 0; }
bool LeavesFrame(sCIspRectNormalized const& r) { return u32(r.x) + r.width > kFrame || u32(r.y) + r.height > kFrame; }

// origin + size x thousandths / 1000, without overflow.
i32 Place(i32 origin, i32 size, u16 thousandths) { return i32(origin + i64(size) * thousandths / kFrame); }

}  // namespace

CPDAF::Channel* CPDAF::On(unsigned long ch, char const* what) {
  if (ch >= kChannels || !channel[ch].enabled) {
    LUMO_WRN("%s: %s for channel %lu refused: no phase detection on it\n", name, what, ch);
    return nullptr;
  }
  return &channel[ch];
}

int CPDAF::setUserDefinedROI(unsigned long ch, sCIspRectNormalized const* windows, u8 const* enables, bool flag) {
  Channel* c = On(ch, "AF windows");
  if (c == nullptr) return -1;
  if (windows == nullptr || enables == nullptr) {
    LUMO_ERR("%s: AF windows for channel %lu refused: none given\n", name, ch);
    return -1;
  }
  for (u32 i = 0; i < kUserWindows; ++i) {
    sCIspRectNormalized const& w = windows[i];
    if (enables[i] != 0 && !Empty(w) && LeavesFrame(w)) {
      LUMO_ERR("%s: AF windows for channel %lu refused: window %u [%u, %u, %u, %u] leaves the frame\n", name, ch, i,
               w.x, w.y, w.width, w.height);
      return -1;
    }
  }
  Regions& r = c->regions;
  for (u32 i = 0; i < kUserWindows; ++i) {
    r.userWindow[i] = windows[i];
    r.userEnable[i] = enables[i];
    r.userActive[i] = enables[i] != 0 && !Empty(windows[i]);
  }
  r.userFlag = flag;
  ++r.userSets;
  return 0;
}

int CPDAF::setVisibleRect(unsigned long ch, sCIspRectNormalized const* rect, bool wait) {
  Channel* c = On(ch, "visible rectangle");
  if (c == nullptr) return -1;
  if (rect == nullptr || Empty(*rect) || LeavesFrame(*rect)) {
    sCIspRectNormalized const n = rect != nullptr ? *rect : sCIspRectNormalized{};
    LUMO_ERR("%s: visible rectangle [%u, %u, %u, %u] for channel %lu refused: empty or outside the frame\n", name,
             n.x, n.y, n.width, n.height, ch);
    return -1;
  }
  c->regions.visible = *rect;
  c->regions.visibleWait = wait;
  ++c->regions.visibleSets;
  return 0;
}

int CPDAF::focusNow(unsigned long ch, void const* command) {
  Channel* c = On(ch, "focus-now");
  if (c == nullptr) return -1;
  if (command == nullptr) {
    LUMO_ERR("%s: focus-now for channel %lu refused: no request\n", name, ch);
    return -1;
  }
  memcpy(c->regions.focusNowCommand, command, kFocusNowBytes);
  ++c->regions.focusNowRequests;
  // Held; the phase measurement that would act on it is not built yet.
  return -1;
}

CPDAF::Regions const* CPDAF::RegionsGet(unsigned long ch) const { return ch < kChannels ? &channel[ch].regions : nullptr; }

bool CPDAF::SensorRect(unsigned long ch, sCIspRectNormalized const& n, PixelRect* out) const {
  if (ch >= kChannels || out == nullptr) return false;
  PDAF::Sensor const& s = channel[ch].sensor;
  out->x = Place(s.originX, s.width, n.x);
  out->y = Place(s.originY, s.height, n.y);
  out->width = Place(0, s.width, n.width);
  out->height = Place(0, s.height, n.height);
  return true;
}
