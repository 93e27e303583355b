#include "FdNetTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace fdnet {

std::vector<float> PackOutputPanels(float const* W, uint64_t N, uint64_t K, uint64_t groups) {
  std::vector<float> out;
  out.reserve(N * K);
  uint64_t const per = N / groups;
  for (uint64_t g = 0; g < groups; ++g) {
    uint64_t const base = g * per;
    uint64_t j = 0;
    auto panel = [&](uint64_t P) {
      for (uint64_t k = 0; k < K; ++k)
        for (uint64_t p = 0; p < P; ++p) out.push_back(W[(base + j + p) * K + k]);
      j += P;
    };
    while (per - j >= 16) panel(16);
    if (per - j >= 8) panel(8);
    if (per - j >= 4) panel(4);
    uint64_t const r = per - j;
    if (r == 1) {
      for (uint64_t k = 0; k < K; ++k) out.push_back(W[(base + j) * K + k]);
    } else if (r > 1) {
      uint64_t k = 0;
      for (; k + 4 <= K; k += 4)
        for (uint64_t o = 0; o < r; ++o)
          for (uint64_t i = 0; i < 4; ++i) out.push_back(W[(base + j + o) * K + k + i]);
      for (uint64_t width : {2u, 1u}) {
        if (K - k < width) continue;
        for (uint64_t o = 0; o < r; ++o)
          for (uint64_t i = 0; i < width; ++i) out.push_back(W[(base + j + o) * K + k + i]);
        k += width;
      }
    }
  }
  return out;
}

std::vector<float> PackColumnPanels(float const* B, uint32_t K, uint32_t N) {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(K) * N);
  uint32_t c = 0;
  auto panel = [&](uint32_t P) {
    for (uint32_t k = 0; k < K; ++k)
      for (uint32_t p = 0; p < P; ++p) out.push_back(B[static_cast<size_t>(k) * N + c + p]);
    c += P;
  };
  while (N - c >= 8) panel(8);
  for (uint32_t width : {4u, 2u, 1u})
    if ((N - c) & width) panel(width);
  return out;
}

namespace {

constexpr uint32_t kFeatures = 128, kHidden = 250, kOutputs = 214, kBins = 52;
constexpr float kLow = 0.0f, kHigh = 4.1353598f;
constexpr float kCentre = (kLow + kHigh) / 2;
constexpr float kGain = 2.0f / kCentre;  // a feature's full range spans tanh(-2)..tanh(2)
constexpr float kReach = 0.96f;          // |u| kept inside tanh(2)

// The nine carried quantities and the hidden unit (= feature) of each.
enum Quantity { kDx, kDy, kW, kH, kLogitQ, kPose0, kPose1, kPose2, kZ, kQuantities };

float PoseBin(uint32_t k) { return -127.5f + 5.0f * k; }
float DistanceBin(uint32_t k) { return -442.5f + 35.0f * k; }

// A value of quantity q as u * scale + centre.
void Affine(int q, float& scale, float& centre) {
  switch (q) {
    case kDx: case kDy: scale = Ranges::kOffset, centre = 0; return;
    case kW: scale = Ranges::kWidthCentre, centre = Ranges::kWidthCentre; return;
    case kH: scale = Ranges::kHeightCentre, centre = Ranges::kHeightCentre; return;
    case kLogitQ: scale = Ranges::kLogit, centre = 0; return;
    case kZ: scale = Ranges::kDistanceCentre, centre = Ranges::kDistanceCentre; return;
    default: scale = Ranges::kPose, centre = 0; return;
  }
}

}  // namespace

std::vector<uint8_t> MakeTable(uint32_t seed) {
  std::vector<uint8_t> bytes(sizeof(FwDetectorFdPostProcConfig), 0);
  auto* t = reinterpret_cast<FwDetectorFdPostProcConfig*>(bytes.data());
  std::memcpy(t->version, "11.0", 5);
  t->srcHeight = 1312, t->srcWidth = 1104;
  t->distanceCorrectionDisabled = 0, t->unused = 5, t->outputFormat = 5;
  t->selectionThreshold = 0.7199597f, t->selectionThresholdHigh = 0.35f, t->candidateThreshold = 0.7199597f;
  std::strcpy(t->inputName, "input0");
  std::strcpy(t->outputName, "isp_output0");
  t->dequantLow = kLow, t->dequantHigh = kHigh;
  uint32_t const channels[6] = {4, 2, kBins, kBins, kBins, kBins};
  std::memcpy(t->channels, channels, sizeof channels);
  for (uint32_t k = 0; k < kBins; ++k) {
    t->bins[0][k] = t->bins[1][k] = t->bins[2][k] = PoseBin(k);
    t->bins[3][k] = DistanceBin(k);
  }

  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  auto random = [&](size_t n) {
    std::vector<float> v(n);
    for (auto& x : v) x = noise(rng);
    return v;
  };
  // Gates: reset gate and every recurrent matrix seeded noise; the update
  // gate shut (its bias far negative, so 1 - Z is 1); the candidate gate
  // passes feature q to hidden unit q as tanh(gain * (x - centre)).
  std::vector<float> const Wr = random(kFeatures * kHidden);
  std::vector<float> const Wz(kFeatures * kHidden, 0.0f);
  std::vector<float> Wh(kFeatures * kHidden, 0.0f);
  for (int q = 0; q < kQuantities; ++q) Wh[q * kHidden + q] = kGain;
  std::vector<float> const Ur = random(kHidden * kHidden), Uz = random(kHidden * kHidden),
                           Uh = random(kHidden * kHidden);
  std::vector<float> const br = random(kHidden);
  std::vector<float> const bz(kHidden, -30.0f);
  std::vector<float> bh(kHidden, 0.0f);
  for (int q = 0; q < kQuantities; ++q) bh[q] = -kGain * kCentre;
  float* out = t->gru;
  for (std::vector<float> const* m : {&Wr, &Wz, static_cast<std::vector<float> const*>(&Wh)}) {
    auto const packed = PackColumnPanels(m->data(), kFeatures, kHidden);
    out = std::copy(packed.begin(), packed.end(), out);
  }
  for (std::vector<float> const* m : {&Ur, &Uz, &Uh}) {
    auto const packed = PackColumnPanels(m->data(), kHidden, kHidden);
    out = std::copy(packed.begin(), packed.end(), out);
  }
  for (std::vector<float> const* b : {&br, &bz, static_cast<std::vector<float> const*>(&bh)}) out = std::copy(b->begin(), b->end(), out);

  // Projection: hidden units past the nine carry nothing (their weights are
  // noise); box and logit channels are affine in their unit; each bin k of
  // a binned group gets the logit (bin * v - bin^2 / 2) / sigma^2 of a value
  // v affine in its unit, a discretised Gaussian around v.
  std::vector<float> P = random(static_cast<size_t>(kOutputs) * kHidden);
  std::vector<float> bias(kOutputs, 0.0f);
  for (uint32_t o = 0; o < kOutputs; ++o)
    for (int q = 0; q < kQuantities; ++q) P[o * kHidden + q] = 0.0f;
  auto affine = [&](uint32_t o, int q) {
    float s, c;
    Affine(q, s, c);
    P[o * kHidden + q] = s, bias[o] = c;
  };
  affine(0, kDx), affine(1, kDy), affine(2, kW), affine(3, kH);
  affine(5, kLogitQ);  // l0 = 0 on channel 4
  int const binned[4] = {kPose0, kPose1, kPose2, kZ};
  for (int g = 0; g < 4; ++g) {
    float s, c;
    Affine(binned[g], s, c);
    float const sigma = g < 3 ? 5.0f : 35.0f;
    for (uint32_t k = 0; k < kBins; ++k) {
      float const b = g < 3 ? PoseBin(k) : DistanceBin(k);
      uint32_t const o = 6 + g * kBins + k;
      P[o * kHidden + binned[g]] = b * s / (sigma * sigma);
      bias[o] = (b * c - b * b / 2) / (sigma * sigma);
    }
  }
  auto const packed = PackOutputPanels(P.data(), kOutputs, kHidden);
  out = std::copy(packed.begin(), packed.end(), t->projection);
  std::copy(bias.begin(), bias.end(), out);
  return bytes;
}

std::vector<uint16_t> EncodeOutput(CellTarget const (&cells)[56]) {
  std::vector<uint16_t> raw(8 * 7 * kFeatures, 32768);
  auto put = [&](uint32_t cell, int q, float value) {
    float s, c;
    Affine(q, s, c);
    float const u = std::clamp((value - c) / s, -kReach, kReach);
    float const x = kCentre + std::atanh(u) / kGain;
    long const v = std::lround((x - kLow) / (kHigh - kLow) * 65535.0f);
    raw[cell * kFeatures + q] = static_cast<uint16_t>(std::clamp(v, 0L, 65535L));
  };
  for (uint32_t i = 0; i < 56; ++i) {
    CellTarget const& t = cells[i];
    put(i, kLogitQ, t.face ? t.logit : -Ranges::kLogit);
    if (!t.face) continue;
    put(i, kDx, t.dx), put(i, kDy, t.dy), put(i, kW, t.w), put(i, kH, t.h);
    put(i, kPose0, t.pose[0]), put(i, kPose1, t.pose[1]), put(i, kPose2, t.pose[2]), put(i, kZ, t.z);
  }
  return raw;
}

}  // namespace fdnet
