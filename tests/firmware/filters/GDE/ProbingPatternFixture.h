// The probing pattern detector's rendered frames: the projector's spots
// drawn where the displacement maps put them, the spot database that names
// them, and a calibration whose triangulation gives 40,000 / dx mm. Shared
// by the detector's tests and its bench.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "filters/GDE/ProbingPatternDetection.h"

namespace probing_fixture {

// Values of word 3 of book 0 and word 5 of book 1, and another word of
// book 0.
constexpr uint32_t kWord0 = 0x354, kWord1 = 0x0CD, kOtherWord0 = 0x2AA;
constexpr uint32_t kSpotsPerChip = 12;
constexpr uint32_t kW = 640, kH = 480, kMapW = 320, kMapH = 240;

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8 & 0xFF);
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Reference position of spot k of chip c (chips c and c + 10 share a row).
inline double SpotX(uint32_t k) { return 40.0 + 22.0 * k; }
inline double SpotY(uint32_t c) { return 40.0 + 40.0 * (c % 10); }

// One section of pattern type 2 with `entries` entries of 20 x 108 records
// (S = 20), the first kSpotsPerChip spots of every chip present.
inline std::vector<uint8_t> Database(uint32_t pair, uint32_t entries = 2, uint32_t version = 1) {
  std::vector<uint8_t> b;
  Put32(b, version);
  Put32(b, pair);
  b.push_back(1);
  Put32(b, 2);
  b.push_back(static_cast<uint8_t>(entries));
  for (uint32_t e = 0; e < entries; ++e) {
    Put16(b, 2160);
    for (uint32_t r = 0; r < 2160; ++r) {
      uint32_t c = r % 20, k = r / 20;
      bool present = k < kSpotsPerChip;
      Put16(b, present ? static_cast<uint32_t>(SpotX(k) * 32) : 0xFFFF);
      Put16(b, present ? static_cast<uint32_t>(SpotY(c) * 32) : 0);
      Put16(b, 0);
    }
  }
  return b;
}

// Pinhole geometry with unit focal lengths, reference plane at 1, and a
// baseline term U = 40,000: a spot displaced by dx pixels lies at
// 40,000 / dx mm.
inline std::unique_ptr<sCIspCmdChGlentCalibration> Calibration() {
  auto c = std::make_unique<sCIspCmdChGlentCalibration>();
  std::memset(c.get(), 0, sizeof(*c));
  auto* b = reinterpret_cast<uint8_t*>(c.get());
  auto put = [&](uint32_t off, double v) { std::memcpy(b + off, &v, 8); };
  put(0x20, 1.0);     // F
  put(0x21E0, 1.0);   // D
  put(0x21F8, 1.0);   // Nz
  put(0x2228, 1.0);   // K
  put(0x2230, 1.0);   // P
  for (int i = 0; i < 3; ++i) put(0x32D0 + 8 * (4 * i), 1.0);  // R = I
  put(0x3318, 40000.0);  // U
  return c;
}

struct Frame {
  std::vector<uint16_t> ir, shift, vertical;
  Image irImage() const { return {ir.data(), kW, kH, kW * 2}; }
  Image shiftImage() const { return {shift.data(), kMapW, kMapH, kMapW * 2}; }
  Image verticalImage() const { return {vertical.data(), kMapW, kMapH, kMapW * 2}; }
};

// The frame of probing type t showing `word`: a bright 3 x 3 dot for every
// lit chip, a faint one for every dark chip (stray light of its
// neighbours), nothing for `dead`. dx is the displacement in pixels.
inline Frame Render(uint32_t word, uint32_t t, double dx = 100.0, int dead = -1) {
  Frame f;
  f.ir.assign(kW * kH, 1600);
  // Pattern types 2 and 3: scale 1, shift offset -72, correction 0.5.
  f.shift.assign(kMapW * kMapH, static_cast<uint16_t>(std::lround((dx + 72.5) * 32)));
  f.vertical.assign(kMapW * kMapH, 16);  // + 0.5 pixel against the correction
  uint32_t first = t == 0 ? 10 : 0;
  for (uint32_t i = 0; i < 10; ++i) {
    bool lit = word >> (9 - i) & 1;
    if (static_cast<int>(i) == dead) continue;
    for (uint32_t k = 0; k < kSpotsPerChip; ++k) {
      int x = static_cast<int>(std::lround(SpotX(k) + dx)), y = static_cast<int>(SpotY(first + i));
      if (lit) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int ddx = -1; ddx <= 1; ++ddx) f.ir[(y + dy) * kW + x + ddx] = 8000;
      } else {
        f.ir[y * kW + x] = 1800;
      }
    }
  }
  return f;
}

}  // namespace probing_fixture
