/*
 * Turns the quantised feature grid of the face network into a list of faces. Starting copies the
 * weight table into the caller's state memory, lays descriptors and scratch areas over that memory
 * and hands parts of it to the recurrent layer and the decoder, so the state must stay in place
 * while the object is in use. Each frame then passes through fixed stages: dequantisation, one
 * recurrent pass, a linear projection per grid cell, decoding and the distance correction. Every
 * stage up to the decoder reads the area that the stage before it filled, so their order and the
 * scratch offsets belong together.
 */
#include "filters/DCN/modules/fd/FwDetectorFdPostProc.h"

#include <math.h>
#include <string.h>

#include "filters/DCN/modules/fd/FwDetectorKernels.h"
#include "lumo/CLogger.h"

#define FD_ERR(format, ...) CLogger::Error("ERR: ", FWDETECTOR_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The network's feature grid and the recurrent layer's shape.
constexpr u32 kGridWidth = 7;
constexpr u32 kGridHeight = 8;
constexpr u32 kFeatures = 128;
constexpr u32 kHidden = 250;
constexpr u32 kNetInputWidth = 216;
constexpr u32 kNetInputHeight = 256;

// Byte offsets inside the state memory.
constexpr u32 kStateGru = 0;
// The blocks follow one another without gaps: 284,250 GRU floats end at 1,137,000, the 214 x 250
// projection weights take 214,000 bytes, their 214 biases 856 and the 4 x 52 bins 832. That leaves
// 1,024 bytes for the 16 descriptors before the scratch at 1,353,712, or 64 bytes each.
constexpr u32 kStateProjection = 1137000;
constexpr u32 kStateProjectionBias = 1351000;
constexpr u32 kStateBins = 1351856;
constexpr u32 kStateDescriptors = 1352688;
// Byte offsets inside the scratch.
constexpr u32 kScratchGru = 28672;
constexpr u32 kScratchGruBytes = 250000;
// The dequantised grid fills 56 cells x 128 x 4 = 28,672 bytes, the GRU work area 250,000, and the
// recurrent output 56 x 250 x 4 = 56,000, which ends at 334,672. Changing the grid or the hidden
// size moves all the later offsets.
constexpr u32 kScratchRecurrentOutput = 278672;
constexpr u32 kScratchProjected = 334672;

// Weight offsets, in floats, inside the recurrent-layer block: W_r, W_z,
// W_h, U_r, U_z, U_h, b_r, b_z, b_h.
constexpr u32 kGruOffsets[9] = {0, 32000, 64000, 96000, 158500, 221000, 283500, 283750, 284000};
// Rows times the 250 columns give the distance to the next entry of kGruOffsets: 128 x 250 =
// 32,000 for W_r, 250 x 250 = 62,500 for U_r, 250 for a bias.
constexpr u32 kGruRows[9] = {kFeatures, kFeatures, kFeatures, kHidden, kHidden, kHidden, 1, 1, 1};

// Needs no special case: for a very negative v expf becomes infinite and the quotient is 0.
f32 Sigmoid(f32 v) { return 1.0f / (1.0f + expf(-v)); }

f32 Tanh(f32 v) {
  f32 const e = expf(2.0f * v);
  // For v above about 44 the exponential overflows, and infinity over infinity would give NaN
  // instead of the limit 1. At the other end e falls to 0 and the quotient is -1 by itself.
  if (isinf(e)) return 1.0f;
  return (e - 1.0f) / (e + 1.0f);
}

bool SameShape(FwDetectorBuffer const& a, FwDetectorBuffer const& b) {
  return a.height == b.height && a.width == b.width;
}

// The matrix kernels take no stride, so a weight buffer must have its rows packed without padding.
bool Readable(FwDetectorBuffer const& b) {
  return b.data != 0 && b.format == kFwDetectorFormatF32 && b.stride == 4ull * b.width;
}

}  // namespace

// ---------------------------------------------------------------------------
// The gated recurrent layer.

FwDetectorGru::FwDetectorGru() : inputSize_(0), hidden_(0), gridWidth_(0), gridHeight_(0), steps_(0) { stop(); }

// Drops only the descriptors. The sizes stay, and the memory belongs to whoever supplied it.
// H_.data is what process tests before it touches the work arrays.
void FwDetectorGru::stop() {
  for (auto& w : weights_) w = fwDetectorBufferEmpty();
  H_ = R_ = Z_ = C_ = fwDetectorBufferEmpty();
}

// Checks everything before storing anything, so a refused call leaves the previous set-up
// unchanged. The input size is taken from the height of W_r and the hidden size from its width.
// Weights and scratch are referenced, not copied.
bool FwDetectorGru::start(FwDetectorGruConfigInternal const& config, FwDetectorBuffer const& W_r,
                          FwDetectorBuffer const& W_z, FwDetectorBuffer const& W_h, FwDetectorBuffer const& U_r,
                          FwDetectorBuffer const& U_z, FwDetectorBuffer const& U_h, FwDetectorBuffer const& b_r,
                          FwDetectorBuffer const& b_z, FwDetectorBuffer const& b_h, FwDetectorBuffer const& scratch) {
  if (!SameShape(W_r, W_z) || !SameShape(W_r, W_h) || !SameShape(U_r, U_z) || !SameShape(U_r, U_h)) {
    FD_ERR("%s\n", "Weight sizes mismatch!");
    return false;
  }
  // The recurrent weights map the hidden state onto itself.
  if (W_r.width != U_r.width || U_r.height != U_r.width) {
    FD_ERR("%s\n", "Weight sizes mismatch!");
    return false;
  }
  if (!SameShape(b_r, b_z) || !SameShape(b_r, b_h) || b_r.height != 1 || b_r.width != W_r.width) {
    FD_ERR("%s\n", "Bias sizes mismatch!");
    return false;
  }
  // Pairs each W with its U, unlike the parameter order. process indexes weights_ by this order: 0
  // and 1 for R, 2 and 3 for Z, 4 and 5 for the candidate, then the three biases.
  FwDetectorBuffer const* const all[9] = {&W_r, &U_r, &W_z, &U_z, &W_h, &U_h, &b_r, &b_z, &b_h};
  for (auto const* w : all)
    if (!Readable(*w) || w->width == 0) {
      FD_ERR("%s\n", "Weight sizes mismatch!");
      return false;
    }
  u64 const input = W_r.height, hidden = W_r.width;
  u64 const cells = static_cast<u64>(config.gridWidth) * config.gridHeight;
  // b is the room for the four work arrays of cells x hidden floats. For 128 inputs, 250 hidden
  // values and 56 cells, a is 250 x 250 x 4 = 250,000 and b is 250 x 56 x 16 = 224,000, so 250,000
  // bytes are required.
  u64 const a = (input > hidden ? input : hidden) * hidden * 4, b = hidden * cells * 16;
  u64 const need = a > b ? a : b;
  u64 const have = fwDetectorBufferBytes(scratch);
  if (have < need || scratch.data == 0 || cells == 0 || config.steps == 0) {
    FD_ERR("GRU scratch buffer too small (%d < %d)!\n", static_cast<int>(have), static_cast<int>(need));
    return false;
  }
  inputSize_ = static_cast<u32>(input);
  hidden_ = static_cast<u32>(hidden);
  gridWidth_ = config.gridWidth;
  gridHeight_ = config.gridHeight;
  steps_ = config.steps;
  for (unsigned i = 0; i < 9; ++i) weights_[i] = *all[i];
  u8* p = fwDetectorBufferData<u8>(scratch);
  u32 const rowBytes = hidden_ * 4;
  u64 const bytes = cells * rowBytes;
  FwDetectorBuffer* const work[4] = {&H_, &R_, &Z_, &C_};
  for (unsigned i = 0; i < 4; ++i)
    *work[i] = fwDetectorBufferOf(p + i * bytes, static_cast<u32>(cells), hidden_, rowBytes, kFwDetectorFormatF32);
  return true;
}

// Runs every cell as an independent row of one matrix, with the same input at each step. The
// hidden state starts at zero on each call, so nothing carries over from one frame to the next.
bool FwDetectorGru::process(FwDetectorBuffer const& input, FwDetectorBuffer const* outputs) {
  // The input must be packed, because 8 rows of 7 x 128 floats are read as one matrix of 56 rows
  // of 128.
  if (H_.data == 0 || input.data == 0 || input.height != gridHeight_ ||
      input.width != static_cast<u64>(gridWidth_) * inputSize_ || input.stride != 4ull * input.width) {
    FD_ERR("%s\n", "Incorrect input size!");
    return false;
  }
  u32 const cells = gridWidth_ * gridHeight_;
  u64 const n = static_cast<u64>(cells) * hidden_;
  f32* const H = fwDetectorBufferData<f32>(H_);
  f32* const R = fwDetectorBufferData<f32>(R_);
  f32* const Z = fwDetectorBufferData<f32>(Z_);
  f32* const C = fwDetectorBufferData<f32>(C_);
  f32 const* const X = fwDetectorBufferData<f32 const>(input);
  memset(H, 0, n * 4);
  memset(R, 0, n * 4);
  // The matrix product adds to its target, so copying the bias into each cell's row first both
  // clears old values and applies the bias.
  auto broadcast = [&](f32* to, FwDetectorBuffer const& bias) {
    f32 const* b = fwDetectorBufferData<f32 const>(bias);
    for (u32 c = 0; c < cells; ++c) memcpy(to + static_cast<u64>(c) * hidden_, b, hidden_ * 4u);
  };
  auto weights = [&](unsigned i) { return fwDetectorBufferData<f32 const>(weights_[i]); };
  for (u32 t = 0; t < steps_; ++t) {
    FwDetectorBuffer const& out = outputs[t];
    // Each output is checked only when its step begins, so a failure at a later step leaves the
    // earlier outputs written. Padding after a row is allowed here, since rows are copied one by
    // one.
    if (out.data == 0 || out.height != gridHeight_ || out.width != static_cast<u64>(gridWidth_) * hidden_ ||
        out.stride < 4ull * out.width) {
      FD_ERR("%s\n", "Incorrect output size!");
      return false;
    }
    broadcast(R, weights_[6]);
    blaslite_lstm_sgemm_arm64(cells, hidden_, inputSize_, weights(0), X, R);
    // At the first step H is all zero and its product would add nothing, so it is skipped.
    if (t > 0) blaslite_lstm_sgemm_arm64(cells, hidden_, hidden_, weights(1), H, R);
    broadcast(Z, weights_[7]);
    blaslite_lstm_sgemm_arm64(cells, hidden_, inputSize_, weights(2), X, Z);
    if (t > 0) blaslite_lstm_sgemm_arm64(cells, hidden_, hidden_, weights(3), H, Z);
    for (u64 i = 0; i < n; ++i) R[i] = Sigmoid(R[i]), Z[i] = Sigmoid(Z[i]);
    // R now becomes the gated hidden state that feeds the candidate product below. H itself must
    // stay unchanged until that product is done.
    if (t > 0)
      for (u64 i = 0; i < n; ++i) R[i] *= H[i];
    broadcast(C, weights_[8]);
    blaslite_lstm_sgemm_arm64(cells, hidden_, inputSize_, weights(4), X, C);
    if (t > 0) blaslite_lstm_sgemm_arm64(cells, hidden_, hidden_, weights(5), R, C);
    for (u64 i = 0; i < n; ++i) C[i] = Tanh(C[i]);
    // Z is the share of the old state that is kept, and the candidate fills the rest. With H =
    // 0.8, Z = 0.25 and C = -0.4 the new value is 0.2 + 0.75 x -0.4 = -0.1.
    if (t > 0)
      for (u64 i = 0; i < n; ++i) H[i] *= Z[i];
    for (u64 i = 0; i < n; ++i) H[i] += (1.0f - Z[i]) * C[i];
    u64 const rowFloats = static_cast<u64>(gridWidth_) * hidden_;
    for (u32 r = 0; r < gridHeight_; ++r)
      memcpy(fwDetectorBufferData<u8>(out) + static_cast<u64>(r) * out.stride, H + r * rowFloats, rowFloats * 4);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The face post-processing.

FwDetectorFdPostProc::FwDetectorFdPostProc()
    : version_{}, distanceCorrectionDisabled_(0), outputFormat_(0), dequantLow_(0.0f), dequantHigh_(0.0f),
      channels_(0), projection_(fwDetectorBufferEmpty()), projectionBias_(fwDetectorBufferEmpty()),
      recurrentInput_(fwDetectorBufferEmpty()), recurrentOutput_(fwDetectorBufferEmpty()),
      projectedOutput_(fwDetectorBufferEmpty()), distanceScale_(1.0f), distanceOffset_(0.0f), platform_(0) {}

// Leaves the projection descriptors and the distance correction as they are; process tests
// recurrentInput_.data before it reads a frame.
void FwDetectorFdPostProc::stop() {
  gru_.stop();
  recurrentInput_ = recurrentOutput_ = projectedOutput_ = fwDetectorBufferEmpty();
  decoder_.stop();
}

void FwDetectorFdPostProc::setOnlineCustomization(FwDetectorOcStorage const& oc) {
  // Resets to the identity first, so storage that is rejected below also removes an earlier
  // correction.
  distanceScale_ = 1.0f, distanceOffset_ = 0.0f;
  if (distanceCorrectionDisabled_ || oc.words[0] != 0 || oc.words[1] != 512) return;
  f32 scale, offset;
  // Words 3 and 4 hold the bit patterns of floats, so they are copied rather than converted.
  memcpy(&scale, &oc.words[3], 4);
  memcpy(&offset, &oc.words[4], 4);
  // A correction that is not a number would turn every distance into one.
  if (!isfinite(scale) || !isfinite(offset)) {
    FD_ERR("Distance correction not finite, ignored!\n");
    return;
  }
  distanceScale_ = scale, distanceOffset_ = offset;
}

// Fills the state memory, then builds every descriptor, then starts the recurrent layer and the
// decoder. The weight descriptors point into the state and not into config.
bool FwDetectorFdPostProc::start(FwDetectorFdPostProcConfig const& config, FwDetectorOcStorage const& oc,
                                 FwDetectorFdPostProcState& state, bool singleFrameMode,
                                 sCIspFwDetectorFdFov const& fov, SysPlatformId platform) {
  if (platform == 0) {
    FD_ERR("Unknown platform ID!\n");
    return false;
  }
  if ((reinterpret_cast<uintptr_t>(&state) & 3) != 0) {
    FD_ERR("State memory not aligned!\n");
    return false;
  }
  platform_ = platform;
  memcpy(version_, config.version, sizeof version_);
  u8* const base = state.bytes;
  memcpy(base + kStateGru, config.gru, sizeof config.gru);
  // Always copies the full 214 rows, whatever the channel counts add up to. The biases follow
  // directly behind the weights in the table.
  memcpy(base + kStateProjection, config.projection, kStateProjectionBias - kStateProjection);
  memcpy(base + kStateProjectionBias, config.projection + 214 * kHidden, 214 * 4);
  memcpy(base + kStateBins, config.bins, sizeof config.bins);

  u64 total = 0;
  for (u32 c : config.channels) total += c;

  FwDetectorBuffer* const d = reinterpret_cast<FwDetectorBuffer*>(base + kStateDescriptors);
  f32 const* const gru = reinterpret_cast<f32 const*>(base + kStateGru);
  for (unsigned i = 0; i < 9; ++i)
    d[i] = fwDetectorBufferOf(gru + kGruOffsets[i], kGruRows[i], kHidden, kHidden * 4, kFwDetectorFormatF32);
  // The sum is kept in 64 bits and clamped here so that the 32-bit sizes built from n cannot wrap.
  // The scratch check further down uses the unclamped total, so an oversized table is still
  // refused.
  u32 const n = total <= 0xFFFFu ? static_cast<u32>(total) : 0xFFFFu;
  d[9] = fwDetectorBufferOf(base + kStateProjection, n, kHidden, kHidden * 4, kFwDetectorFormatF32);
  d[10] = fwDetectorBufferOf(base + kStateProjectionBias, 1, n, n * 4, kFwDetectorFormatF32);
  // d[11] to d[14] hold the bins of channel groups 2 to 5, 52 floats or 208 bytes apart.
  for (unsigned g = 0; g < 4; ++g)
    d[11 + g] = fwDetectorBufferOf(base + kStateBins + g * 208, 1, config.channels[g + 2],
                                   config.channels[g + 2] * 4, kFwDetectorFormatF32);
  u8* const scratch = base + FwDetectorFdPostProcState::kScratchOffset;
  d[15] = fwDetectorBufferOf(scratch, 1, FwDetectorFdPostProcState::kScratchBytes,
                             FwDetectorFdPostProcState::kScratchBytes, kFwDetectorFormatU8);
  projection_ = d[9];
  projectionBias_ = d[10];

  distanceCorrectionDisabled_ = config.distanceCorrectionDisabled;
  outputFormat_ = config.outputFormat;
  dequantLow_ = config.dequantLow;
  dequantHigh_ = config.dequantHigh;
  channels_ = n;
  recurrentInput_ = fwDetectorBufferOf(scratch, kGridHeight, kGridWidth * kFeatures, kGridWidth * kFeatures * 4,
                                       kFwDetectorFormatF32);
  recurrentOutput_ = fwDetectorBufferOf(scratch + kScratchRecurrentOutput, kGridHeight, kGridWidth * kHidden,
                                        kGridWidth * kHidden * 4, kFwDetectorFormatF32);
  projectedOutput_ = fwDetectorBufferOf(scratch + kScratchProjected, kGridHeight, kGridWidth * n,
                                        kGridWidth * n * 4, kFwDetectorFormatF32);
  // One channel needs 7 x 8 x 4 = 224 bytes. With 214 channels the projected grid takes 47,936
  // bytes and ends at 382,608, leaving 4,768 of the 387,376 for the decoder.
  if (kScratchProjected + 224 * total + FwDetectorFdDecoder::kScratchBytes > FwDetectorFdPostProcState::kScratchBytes) {
    FD_ERR("Scratch buffer overrun!\n");
    return false;
  }
  // Each bin vector of the table holds 52 values.
  for (unsigned g = 2; g < 6; ++g)
    if (config.channels[g] > FwDetectorFdPostProcConfig::kBins) {
      FD_ERR("Bin count %u of group %u exceeds the table!\n", config.channels[g], g);
      return false;
    }
  // With a single step the U products and the reset gate never contribute, and each output is (1 -
  // Z) * C.
  FwDetectorGruConfigInternal const gruConfig{kGridWidth, kGridHeight, 1};
  FwDetectorBuffer const gruScratch =
      fwDetectorBufferOf(scratch + kScratchGru, 1, kScratchGruBytes, kScratchGruBytes, kFwDetectorFormatU8);
  if (!gru_.start(gruConfig, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], gruScratch)) {
    FD_ERR("FD GRU start failed!\n");
    return false;
  }
  FwDetectorFdDecoderConfig dc;
  dc.srcWidth = config.srcWidth;
  dc.srcHeight = config.srcHeight;
  dc.netWidth = kNetInputWidth;
  dc.netHeight = kNetInputHeight;
  dc.selectionThreshold = config.selectionThreshold;
  dc.selectionThresholdHigh = config.selectionThresholdHigh;
  dc.candidateThreshold = config.candidateThreshold;
  memcpy(dc.channels, config.channels, sizeof dc.channels);
  FwDetectorBuffer const decoderScratch = fwDetectorBufferOf(scratch + kScratchProjected + 224 * n, 1,
                                                             FwDetectorFdDecoder::kScratchBytes,
                                                             FwDetectorFdDecoder::kScratchBytes, kFwDetectorFormatU8);
  // The bins are passed as groups 3, 2, 4, 5, not in index order.
  if (!decoder_.start(dc, d[12], d[11], d[13], d[14], decoderScratch, singleFrameMode, fov)) {
    FD_ERR("FD decoder start failed!\n");
    return false;
  }
  // Has to follow the assignment of distanceCorrectionDisabled_, which decides whether the stored
  // correction is used.
  setOnlineCustomization(oc);
  return true;
}

bool FwDetectorFdPostProc::process(FwDetectorBuffer& netOutput, u64 timestamp,
                                   eCIspFwDetectorFdSensitivity sensitivity, sCIspFwDetectorFDResults& results) {
  // These fields are filled before any check, so they are present even when the call fails. The
  // checkpoint is taken before the decoder sees this frame.
  FwDetectorFdDecoderConfig const& dc = decoder_.config();
  results.selectionThreshold = dc.selectionThreshold;
  results.candidateThreshold = dc.candidateThreshold;
  results.singleFrameMode = decoder_.singleFrameMode() ? 1 : 0;
  results.distanceScale = distanceScale_;
  results.distanceOffset = distanceOffset_;
  decoder_.checkpoint(results.checkpoint);
  memcpy(results.configVersion, version_, sizeof results.configVersion);

  if (outputFormat_ != kFwDetectorFormatU16) {
    FD_ERR("Unsupported net output pixel format (%d)!\n", static_cast<int>(outputFormat_));
    return false;
  }
  if (netOutput.format != kFwDetectorFormatU16) {
    FD_ERR("Unexpected net output pixel format (%d)!\n", static_cast<int>(netOutput.format));
    return false;
  }
  // The output fills the recurrent input exactly: a larger one would run past it.
  if (recurrentInput_.data == 0 || netOutput.data == 0 || netOutput.height != recurrentInput_.height ||
      netOutput.width != recurrentInput_.width || netOutput.stride < 2ull * netOutput.width) {
    FD_ERR("Unexpected net output size (%u x %u, stride %u)!\n", netOutput.height, netOutput.width, netOutput.stride);
    return false;
  }
  // Maps 0 to dequantLow_ and 65535 to dequantHigh_. The factors are written into the caller's
  // descriptor, which therefore changes.
  netOutput.offset = dequantLow_;
  netOutput.scale = (dequantHigh_ - dequantLow_) / 65535.0f;
  for (u32 r = 0; r < netOutput.height; ++r) {
    u8 const* row = fwDetectorBufferData<u8 const>(netOutput) + static_cast<u64>(r) * netOutput.stride;
    f32* to = reinterpret_cast<f32*>(fwDetectorBufferData<u8>(recurrentInput_) + static_cast<u64>(r) * recurrentInput_.stride);
    for (u32 i = 0; i < netOutput.width; ++i) {
      u16 v;
      // Copying the two bytes places no alignment demand on the row or its stride.
      memcpy(&v, row + 2 * i, 2);
      to[i] = netOutput.offset + netOutput.scale * static_cast<f32>(v);
    }
  }
  // One output descriptor is enough because the layer was started with one step.
  if (!gru_.process(recurrentInput_, &recurrentOutput_)) {
    FD_ERR("GRU process failed!\n");
    return false;
  }
  f32 const* const W = fwDetectorBufferData<f32 const>(projection_);
  f32 const* const bias = fwDetectorBufferData<f32 const>(projectionBias_);
  for (u32 r = 0; r < kGridHeight; ++r) {
    f32 const* in = reinterpret_cast<f32 const*>(fwDetectorBufferData<u8 const>(recurrentOutput_) +
                                                 static_cast<u64>(r) * recurrentOutput_.stride);
    f32* out = reinterpret_cast<f32*>(fwDetectorBufferData<u8>(projectedOutput_) +
                                      static_cast<u64>(r) * projectedOutput_.stride);
    for (u32 c = 0; c < kGridWidth; ++c) {
      f32* cell = out + static_cast<u64>(c) * channels_;
      // This kernel overwrites the cell instead of adding to it, so the bias can only be added
      // afterwards. The weights are read in packed panel order, while the biases are in plain
      // channel order.
      blaslite_lstm_sdot_arm64(kHidden, channels_, 1, W, in + static_cast<u64>(c) * kHidden, cell);
      for (u32 j = 0; j < channels_; ++j) cell[j] += bias[j];
    }
  }
  if (!decoder_.process(projectedOutput_, timestamp, sensitivity, results, results.selectionThreshold)) {
    FD_ERR("FD decoder failed!\n");
    return false;
  }
  // Applied only once the decoder has returned. With scale 1.02 and offset -5 a z of 400 becomes
  // 403; the defaults 1 and 0 change nothing.
  if (!distanceCorrectionDisabled_)
    for (u32 i = 0; i < results.faceCount; ++i)
      results.faces[i].z = distanceOffset_ + distanceScale_ * results.faces[i].z;
  return true;
}
