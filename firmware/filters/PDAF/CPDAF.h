// The phase-detection auto-focus filter: input (0, 0) focus-pixel data,
// outputs (0, 0) and (0, 1), pool (0, 0). It keeps each channel's
// focus-pixel description from the configuration and says whether the
// channel's phase detection is on, and holds the regions and the focus-now
// request the host gives it; the per-frame phase measurement and its
// commands are not built yet (their operations answer -1).
#pragma once

#include "lumo/CMultiFilter.h"
#include "lumo/lumoTypes.h"
#include "pdaf/PDAFISPPDP.h"
#include "service/CProcWindowService.h"

class CPDAF : public CMultiFilter {
 public:
  enum : u32 { kInputs = 3, kOutputs = 2, kPools = 1, kChannels = 4, kUserWindows = 16, kFocusNowBytes = 44 };

  // A rectangle on the sensor's pixel array.
  struct PixelRect {
    i32 x, y, width, height;
  };

  // What the host last gave a channel, in thousandths of the frame.
  struct Regions {
    sCIspRectNormalized userWindow[kUserWindows];  // the AF windows as given
    u8 userEnable[kUserWindows];                   // their enable bytes as given
    bool userActive[kUserWindows];                 // enabled and not empty
    bool userFlag;                                 // the caller's flag with the set
    u32 userSets;                                  // sets taken
    sCIspRectNormalized visible;                   // the visible rectangle
    bool visibleWait;                              // whether its caller waited
    u32 visibleSets;                               // visible rectangles taken
    u8 focusNowCommand[kFocusNowBytes];            // the last focus-now request
    u32 focusNowRequests;                          // requests taken
  };

  CPDAF(char const* name, CObject* parent, int priority, u32 channels);
  ~CPDAF() override;
  static int rpcSetupChanged();
  // Posts the filter's debug command (10) for a channel.
  int setDebug(unsigned long channel, u32 kind, bool on);
  // Takes the channel's focus-pixel description (a `PDAF::Sensor`, copied):
  // one with a layout turns the channel's phase detection on, one without
  // turns it off; 0. A channel beyond the filter's or a null description is
  // logged and refused (-1), the channel unchanged.
  virtual int configure(unsigned long channel, void const* sensor);
  // The description the channel was configured with (null beyond the
  // filter's channels).
  PDAF::Sensor const* SensorGet(unsigned long channel) const;
  // The host's focus-pixel control, focus hint and property writes, and
  // whether the channel's phase detection runs; not built: -1 (false).
  virtual int control(unsigned long channel, u32 control, void const* data);
  virtual int focusHint(unsigned long channel);
  virtual int PropertyWrite(unsigned long channel, u32 property, u32 value, int timeout);
  virtual bool isEnabled(unsigned long channel);

  // The host's AF windows and their enable bytes for a channel whose phase
  // detection is on: an enabled window with an empty size is held inactive;
  // an enabled one that leaves the frame refuses the whole set (-1, logged,
  // the windows in force kept). 0 when held.
  virtual int setUserDefinedROI(unsigned long channel, sCIspRectNormalized const* windows, u8 const* enables,
                                bool flag);
  // The visible rectangle of a channel whose phase detection is on: 0 when
  // held; an empty one or one that leaves the frame is logged and refused
  // (-1), the rectangle in force kept. It is taken on the caller's thread,
  // so it is in force on return whether or not the caller asked to wait.
  virtual int setVisibleRect(unsigned long channel, sCIspRectNormalized const* rect, bool wait);
  // A focus-now request (the host's 44-byte command) for a channel whose
  // phase detection is on: the request is held, but without a phase
  // measurement there is nothing to focus with: -1 always.
  virtual int focusNow(unsigned long channel, void const* command);
  // The regions and request held for a channel (null beyond the filter's
  // channels), and a rectangle of thousandths of the frame placed on the
  // channel's read-out on the pixel array (its description's origin and
  // size); false beyond the filter's channels.
  Regions const* RegionsGet(unsigned long channel) const;
  bool SensorRect(unsigned long channel, sCIspRectNormalized const& rect, PixelRect* out) const;

 private:
  struct Channel {
    PDAF::Sensor sensor;
    bool enabled = false;
    Regions regions{};
  };
  // The channel's state when its phase detection is on, else null (logged
  // for the operation `what`).
  Channel* On(unsigned long channel, char const* what);
  Channel channel[kChannels];
};
