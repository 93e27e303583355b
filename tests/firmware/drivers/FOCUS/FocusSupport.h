// Shared pieces of the actuator tests: a bus on master 0, a sensor
// description with the words discovery reads, the ROHM64293 model's calibration.
#pragma once

#include <rtxcapi.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "drivers/FOCUS/CAutoFocusProbe.h"
#include "drivers/I2C/CSMBusController.h"
#include "drivers/NVMParser/NVMCalData.h"
#include "i2c.h"
#include "lumo/rtxc/CEnvironment.h"

namespace focustest {

inline CSMBusController* NewBus() {
  auto* bus = new CSMBusController("Smb00", CEnvironment::instance, (void*)(uintptr_t)chips::kI2cBase, 0, 20);
  KS_delay(0, 2);
  return bus;
}

// A sensor description with the three words discovery reads (the rest 0).
struct InfoBuffer {
  alignas(8) u16 words[512];
  sCImageSensorInfo const* get() const { return reinterpret_cast<sCImageSensorInfo const*>(words); }
};

inline InfoBuffer Info(u16 present, u16 code, u16 ois = 0) {
  InfoBuffer info;
  memset(&info, 0, sizeof info);
  info.words[kInfoWordFocusPresent] = present;
  info.words[kInfoWordFocusCode] = code;
  info.words[kInfoWordOisPresent] = ois;
  return info;
}

namespace rohm64293 {

// The chip model's lens: 300 um over codes 0..1023, so 2.5 um a mA from
// 150.15 um at zero current; face down it sags 10 um.
inline constexpr float kRest = float(512.0 * 300.0 / 1023.0), kUmPerMa = 2.5f, kSag = 10.0f;

inline sApsCalData Calibration() {
  sApsCalData c;
  memset(&c, 0, sizeof c);
  c.aps_vcm_c0_ummA = kRest, c.aps_vcm_c1_ummA = kUmPerMa;
  c.aps_vcm_c0_mAum = -kRest / kUmPerMa, c.aps_vcm_c1_mAum = 1.0f / kUmPerMa;
  c.aps_vcm_down_c0_ummA = kRest - kSag, c.aps_vcm_down_c1_ummA = kUmPerMa;
  c.aps_vcm_down_c0_mAum = -(kRest - kSag) / kUmPerMa, c.aps_vcm_down_c1_mAum = 1.0f / kUmPerMa;
  c.linear_Bottom_Delta_DAC = 100, c.linear_Top_Delta_DAC = 1000;
  c.linear_Bottom_down_DAC = 120, c.linear_Top_down_DAC = 980;
  c.aps_bottomEndStop_zPos = 5.0f, c.aps_topEndStop_zPos = 295.0f;
  c.aps_down_bottomEndStop_zPos = 1.0f, c.aps_down_topEndStop_zPos = 285.0f;
  c.Bottom_endStop_DAC = 20, c.Top_endStop_DAC = 1010;
  c.infdPeak = 132, c.mcupPeak = 732;
  c.EFL = 3 << 16, c.EFL_Model_Temp_COE = 1.0f;
  return c;
}

}  // namespace rohm64293

// How closely a stabilised lens follows a 5 Hz circle of 20 microns, the
// wanted position moved and read every 2 ms through the asynchronous
// measurement read (`done` the driver's stream-completion semaphore): the
// worst distance of a reading from the wanted position and from where the
// chip had the lens (`lensUm`, X then Y) at the reading, in microns, over
// the readings after the first 100, in which the lens joins the motion.
struct CircleFollow {
  double worstFollow = 0, worstSense = 0;
  unsigned samples = 0;
};
template <class Driver>
CircleFollow FollowCircle(Driver& af, SEMA done, double const* lensUm) {
  CircleFollow r;
  for (int k = 0; k < 400; ++k) {
    double t = k * 0.002;
    double wx = 20.0 * std::cos(2 * M_PI * 5 * t), wy = 20.0 * std::sin(2 * M_PI * 5 * t);
    af.OisMoveToPosition(i32(wx * 256), i32(wy * 256));
    KS_delay(0, 2);
    KS_pend(done);
    af.OisTriggerPositionRead();
    KS_wait(done);
    i32 x, y;
    af.OisGetPosition(&x, &y);
    if (k < 100) continue;
    ++r.samples;
    r.worstFollow = std::max(r.worstFollow, std::hypot(x / 256.0 - wx, y / 256.0 - wy));
    r.worstSense = std::max(r.worstSense, std::hypot(x / 256.0 - lensUm[0], y / 256.0 - lensUm[1]));
  }
  return r;
}

}  // namespace focustest
