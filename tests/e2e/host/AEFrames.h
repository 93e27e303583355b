// What the exposure scenarios read of each delivered frame: the preview's
// mean luma, the metadata's exposure and AE report, and what the sensor
// model did for it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "fwtest/stream.h"
#include "host_metadata.h"
#include "imx229.h"

namespace aee2e {

struct AEFrame {
  uint64_t timestamp = 0;  // ISP time code (6 a microsecond)
  double meanLuma = 0;
  uint32_t exposureUs = 0;
  uint16_t gain = 0;                    // 8.8, from the metadata
  uint32_t current = 0, target = 0;     // AE section: brightness estimate and target
  double sensorUs = 0, sensorGain = 0;  // the model's frame; 0 when not matched
  double Eit() const { return sensorUs * sensorGain; }
  double Error() const { return target != 0 ? std::fabs(double(current) - target) / target : 1; }
};

// Fills `out` from a frame with a picture and a record; false without them.
inline bool ReadAEFrame(fwtest::ReceivedFrame const& f, AEFrame* out) {
  if (f.luma == nullptr || f.width == 0 || f.height == 0 || f.metadata == nullptr) return false;
  double sum = 0;
  for (uint32_t y = 0; y < f.height; ++y)
    for (uint32_t x = 0; x < f.width; ++x) sum += f.luma[size_t(y) * f.lumaStride + x];
  out->meanLuma = sum / (double(f.width) * f.height);
  out->timestamp = f.timestamp;
  out->exposureUs = f.exposureUs;
  out->gain = f.gain;
  host::HostMetadata m(f.metadata, f.metadataSize);
  m.Read(2, 0x1C, &out->current);
  m.Read(2, 0x20, &out->target);
  return true;
}

// Each frame's sensor-model frame: the one that started at its time stamp.
template <class Frame>
void MatchSensorFrames(std::vector<Frame>& frames, std::vector<chips::SensorFrame> const& model) {
  for (AEFrame& l : frames)
    for (auto const& sf : model)
      if (std::fabs(double(sf.start) * 6e6 / 1e9 - double(l.timestamp)) <= 600) {
        l.sensorUs = sf.exposureLines * sf.lineTimeSeconds * 1e6;
        l.sensorGain = sf.analogGain * sf.digitalGain;
      }
}

}  // namespace aee2e
