#include "DcnNet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "FdNetTable.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "isp_attention_response.h"
#include "isp_face_response.h"

namespace dcnnet {

namespace {

using Op = CIspOperationVuno_Hog_Res_Conv;
// The job's 5 x 5 filter over a 64-byte-wide corner of the input; its 25
// coefficient bytes (the coefficient DMA's width) hold the output layout
// (24 bytes at most).
constexpr uint32_t kSide = 5, kReadWidth = 64;

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// The stored input's face: a box of 64 x 80 network pixels centred at
// (104, 112).
struct StoredFace {
  float cx, cy, w, h;
};
constexpr StoredFace kStoredFace{104, 112, 64, 80};

struct Shape {
  std::vector<uint32_t> layout;
  uint32_t inStride, inLines, outRows, outStride;
};

}  // namespace

TableSizes SizesOf(Net n) {
  switch (n) {
    case Net::kFace: return {320, 348160};
    case Net::kLo: return {288, 1168512};
    default: return {320, 573696};
  }
}

Network Make(Net n, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t seed) {
  Shape s;
  switch (n) {
    case Net::kFace:
      s = {{isp::FaceResponse::kMagic, 1, CFDDcnProcVuno::kInputWidth, CFDDcnProcVuno::kInputHeight, sourceWidth,
            sourceHeight},
           CFDDcnProcVuno::kInputStride,
           CFDDcnProcVuno::kInputHeight,
           CFDDcnProcVuno::kOutputRows,
           CFDDcnProcVuno::kOutputStride};
      break;
    case Net::kLo:
      s = {{isp::AttentionResponse::kMagic, 1, isp::AttentionResponse::kMaps},
           CDcnAttnVuno::kSide,
           CDcnAttnVuno::kSide,
           CDcnAttnVuno::kLoRows,
           CDcnAttnVuno::kLoColumns};
      break;
    default:
      s = {{isp::AttentionResponse::kMagic, 1, isp::AttentionResponse::kScores},
           CDcnAttnVuno::kSide,
           CDcnAttnVuno::kSide,
           1,
           CDcnAttnVuno::kAttnStride};
      break;
  }
  TableSizes const sizes = SizesOf(n);
  Network w;
  w.net = n;
  std::memset(w.name, 0, sizeof w.name);
  std::strcpy(w.name, n == Net::kFace ? "FDNet" : "Net");
  w.inputBytes = s.inStride * s.inLines;
  w.outputBytes = s.outRows * s.outStride;

  w.bufdesc.assign(sizes.bufdesc, 0);
  uint32_t const groups[4] = {w.inputBytes, 0, w.outputBytes, sizes.kernel};
  for (uint32_t g = 0; g < 4; ++g) Put32(w.bufdesc, kGroupAt + kGroupBytes * g + kGroupSizeAt, groups[g]);

  uint32_t const lines = s.outRows + kSide - 1;
  w.primitive.assign(Op::kPrimBytes + 64, 0);
  Put32(w.primitive, Op::kPrimFlags, 2), Put32(w.primitive, Op::kPrimWidth, kReadWidth);
  Put32(w.primitive, Op::kPrimHeight, lines);
  Put32(w.primitive, Op::kPrimConv + 0x30, kSide), Put32(w.primitive, Op::kPrimConv + 0x34, kSide);
  Put32(w.primitive, Op::kPrimConv + 0x0C, 4);
  Put32(w.primitive, Op::kPrimConv + 0x2DC, kReadWidth), Put32(w.primitive, Op::kPrimConv + 0x2E0, lines);
  Put32(w.primitive, Op::kPrimConv + 0x40, kReadWidth - kSide + 1);
  Put32(w.primitive, Op::kPrimConv + 0x44, lines - kSide + 1);
  Put16(w.primitive, Op::kPrimCoefLine, 64), Put16(w.primitive, Op::kPrimCoefBytes, kSide * kSide);
  std::memcpy(&w.primitive[Op::kPrimCoefficients], s.layout.data(), 4 * s.layout.size());

  w.action.assign(sizeof(sCIspCmdChGeneralProcessDCNAction), 0);
  auto* a = reinterpret_cast<sCIspCmdChGeneralProcessDCNAction*>(w.action.data());
  a->operation = 0;
  a->referenceCount = 6;
  for (auto& r : a->references) r.kind = 0x7FFFFFFF;
  a->references[0] = {0, 0, uint16_t(s.inStride), uint16_t(lines), uint16_t(kReadWidth), 0, {}};
  a->references[5] = {2, 0, uint16_t(s.outStride), uint16_t(s.outRows), uint16_t(s.outStride), 0, {}};

  // Opaque weights, seeded per network.
  w.kernel.resize(sizes.kernel);
  std::mt19937 rng(seed * 3 + uint32_t(n));
  for (size_t i = 0; i < w.kernel.size(); i += 4) {
    uint32_t const v = rng();
    std::memcpy(&w.kernel[i], &v, std::min<size_t>(4, w.kernel.size() - i));
  }
  return w;
}

std::vector<uint8_t> StoredInput() {
  uint32_t const w = CFDDcnProcVuno::kInputWidth, h = CFDDcnProcVuno::kInputHeight,
                 stride = CFDDcnProcVuno::kInputStride;
  std::vector<uint8_t> b(size_t(stride) * h, 0);
  StoredFace const f = kStoredFace;
  float const cx = f.cx, cy = f.cy;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float const u = (float(x) + 0.5f - cx) / (f.w / 2), v = (float(y) + 0.5f - cy) / (f.h / 2);
      float const r2 = u * u + v * v;
      // Ambient room at 6 % of full scale, the flood-lit face at 70 %
      // falling off towards its edge.
      float const level = r2 < 1 ? 0.70f - 0.25f * r2 : 0.06f + 0.01f * float((x * 7 + y * 13) % 5);
      uint16_t const p = uint16_t(std::lround(level * 65535.0f));
      std::memcpy(&b[size_t(y) * stride + 2 * x], &p, 2);
    }
  return b;
}

}  // namespace dcnnet
