#include "filters/DCN/modules/fd/FwDetectorAdPreProc.h"

#include "lumo/CLogger.h"

#define ADPRE_ERR(format, ...) CLogger::Error("ERR: ", FWDETECTOR_SOURCE, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)

// The attention networks' input table as shipped: 128 x 128 crops of the
// 1104 x 1312 infrared frame or of the face network's 216 x 256 frame,
// normalised to -2.5 .. 5 standard deviations.
FwDetectorAdPreProcConfig const gFwDetectorAdPreProcConfig = {
    {'1', '1', '.', '9', 0, 0, 0, 0}, 1, 1, {0, 0}, 1312, 1104, 256, 216, 128, 128, -2.5f, 5.0f, {},
};

namespace {

// Crops of the full frame scale by at least a quarter and at most four.
constexpr float kMinScale = 0.25f;
constexpr float kMaxScale = 4.0f;
constexpr float kCropPerBox = 1.33f;

float Max(float a, float b) { return a > b ? a : b; }
float Min(float a, float b) { return a < b ? a : b; }

bool Finite(sCIspFwDetectorBoundingBox const* b) {
  return isfinite(b->x) && isfinite(b->y) && isfinite(b->w) && isfinite(b->h);
}

u32 Fixed16(float v) { return fwDetectorNearestU32(v); }

}  // namespace

FwDetectorAdPreProc::FwDetectorAdPreProc() { memset(&m_config, 0, sizeof m_config); }

bool FwDetectorAdPreProc::start(FwDetectorAdPreProcConfig const* config, SysPlatformId platform) {
  if (platform == 0) {
    ADPRE_ERR("Unknown platform ID!\n");
    return false;
  }
  if (!(config->rangeHigh > config->rangeLow)) {
    ADPRE_ERR("Invalid input range in FwDetectorAdPreProcConfig!\n");
    return false;
  }
  // Every crop divides by these sizes.
  if (config->srcWidth == 0 || config->srcHeight == 0 || config->downscaledWidth == 0 ||
      config->downscaledHeight == 0 || config->dstWidth == 0 || config->dstHeight == 0) {
    ADPRE_ERR("Invalid image size in FwDetectorAdPreProcConfig!\n");
    return false;
  }
  memcpy(&m_config, config, sizeof m_config);
  return true;
}

bool FwDetectorAdPreProc::generateCropResizeMmsCfgs(sCIspFwDetectorBoundingBox const* box, bool* fullResolution,
                                                    FwDetectorCropResizeCfg* crop,
                                                    FwDetectorAdPreProcMmsCfg* mms) const {
  bool const ok = m_config.aspectRatioChange ? generateCropResizeCfg(box, fullResolution, crop)
                                             : generateCropResizeCfgNoAspectRatioChange(box, fullResolution, crop);
  if (!ok) {
    ADPRE_ERR("AD: generate cropResize config failed\n");
    return false;
  }
  mms->word[0] = 0;
  mms->word[1] = 0;
  mms->word[2] = m_config.dstWidth;
  mms->word[3] = m_config.dstHeight;
  mms->word[4] = 0x0FFF0000;
  return true;
}

bool FwDetectorAdPreProc::generateCropResizeCfg(sCIspFwDetectorBoundingBox const* box, bool* fullResolution,
                                                FwDetectorCropResizeCfg* crop) const {
  float const W = static_cast<float>(m_config.srcWidth);
  float const H = static_cast<float>(m_config.srcHeight);
  float const ratio = static_cast<float>(m_config.downscaledWidth) / Max(W, 1.0f);
  float const side = kCropPerBox * Max(box->w, box->h);
  float const cx = box->x + box->w / 2.0f;
  float const cy = box->y + box->h / 2.0f;
  float left = Min(Max(cx - side / 2.0f, 0.0f), W);
  float top = Min(Max(cy - side / 2.0f, 0.0f), H);
  float const right = Min(Max(cx + side / 2.0f, 0.0f), W);
  float const bottom = Min(Max(cy + side / 2.0f, 0.0f), H);
  float const cw = right - left;
  float const ch = bottom - top;
  if (!Finite(box) || !(cw > 0.0f) || !(ch > 0.0f)) {
    ADPRE_ERR("Null source ROI, or source ROI completely out of bounds!\n");
    return false;
  }
  float sx = static_cast<float>(m_config.dstWidth) / Max(cw, 1.0f);
  float sy = static_cast<float>(m_config.dstHeight) / Max(ch, 1.0f);
  if (sx > kMaxScale || sy > kMaxScale) {
    ADPRE_ERR("Scaling factor over 4!\n");
    return false;
  }
  *fullResolution = sx >= kMinScale && sy >= kMinScale;
  if (!*fullResolution) {
    sx /= ratio;
    sy /= ratio;
    if (sx < kMinScale || sx > kMaxScale || sy < kMinScale || sy > kMaxScale) {
      ADPRE_ERR("Scaling factor (%f, %f) out of bounds!\n", static_cast<double>(sx), static_cast<double>(sy));
      return false;
    }
    left *= ratio;
    top *= ratio;
  }
  crop->srcX = fwDetectorNearestI32(8.0f * left);
  crop->srcY = fwDetectorNearestI32(8.0f * top);
  crop->stepX = Fixed16(65536.0f / sx);
  crop->stepY = Fixed16(65536.0f / sy);
  crop->scaleX = Fixed16(sx * 65536.0f);
  crop->scaleY = Fixed16(sy * 65536.0f);
  crop->dstX = 0;
  crop->dstY = 0;
  crop->dstWidth = m_config.dstWidth;
  crop->dstHeight = m_config.dstHeight;
  u8 const up = (sx > 1.0f || sy > 1.0f) ? 1 : 0;
  crop->upscaleX = up;
  crop->upscaleY = up;
  return true;
}

bool FwDetectorAdPreProc::generateCropResizeCfgNoAspectRatioChange(sCIspFwDetectorBoundingBox const* box,
                                                                   bool* fullResolution,
                                                                   FwDetectorCropResizeCfg* crop) const {
  float const ratio = static_cast<float>(m_config.downscaledWidth) / Max(static_cast<float>(m_config.srcWidth), 1.0f);
  float side = kCropPerBox * Max(box->w, box->h);
  float cx = box->x + box->w / 2.0f;
  float cy = box->y + box->h / 2.0f;
  if (!Finite(box)) {
    ADPRE_ERR("Null source ROI, or source ROI completely out of bounds!\n");
    return false;
  }
  float s = static_cast<float>(m_config.dstWidth) / Max(side, 1.0f);
  if (s > kMaxScale) {
    ADPRE_ERR("Scaling factor over 4!\n");
    return false;
  }
  *fullResolution = s >= kMinScale;
  float W = static_cast<float>(m_config.srcWidth);
  float H = static_cast<float>(m_config.srcHeight);
  if (!*fullResolution) {
    s /= ratio;
    if (s < kMinScale || s > kMaxScale) {
      ADPRE_ERR("Scaling factor (%f) out of bounds!\n", static_cast<double>(s));
      return false;
    }
    side *= ratio;
    cx *= ratio;
    cy *= ratio;
    W = static_cast<float>(m_config.downscaledWidth);
    H = static_cast<float>(m_config.downscaledHeight);
  }
  u32 const step = Fixed16(65536.0f / s);
  u32 const scale = Fixed16(s * 65536.0f);
  crop->stepX = crop->stepY = step;
  crop->scaleX = crop->scaleY = scale;
  float const left = cx - side / 2.0f;
  float const top = cy - side / 2.0f;
  float const cl = Max(left, 0.0f);
  float const ct = Max(top, 0.0f);
  float const cr = Min(left + side, W);
  float const cb = Min(top + side, H);
  if (!(cr > cl) || !(cb > ct)) {
    ADPRE_ERR("Null source ROI, or source ROI completely out of bounds!\n");
    return false;
  }
  crop->srcX = fwDetectorNearestI32(8.0f * cl);
  crop->srcY = fwDetectorNearestI32(8.0f * ct);
  u32 const dx = fwDetectorNearestU32((cl - left) / side * static_cast<float>(m_config.dstWidth));
  u32 const dy = fwDetectorNearestU32((ct - top) / side * static_cast<float>(m_config.dstHeight));
  crop->dstX = dx;
  crop->dstY = dy;
  if (dx < m_config.dstWidth && dy < m_config.dstHeight) {
    crop->dstWidth = m_config.dstWidth - dx;
    crop->dstHeight = m_config.dstHeight - dy;
    u8 const up = s > 1.0f ? 1 : 0;
    crop->upscaleX = up;
    crop->upscaleY = up;
    return true;
  }
  ADPRE_ERR("Destination ROI completely out of bounds!\n");
  return false;
}

void FwDetectorAdPreProc::generateGocParam(float mean, float stddev, FwDetectorBufferPixelFormatType format,
                                           FwDetectorAdPreProcGocCfg* goc) const {
  float const full = format == FWDETECTOR_PIXEL_U8 ? 255.0f : format == FWDETECTOR_PIXEL_U14 ? 16320.0f : 65280.0f;
  float const range = m_config.rangeHigh - m_config.rangeLow;
  float const gain = Min(full / (range * stddev) * 4096.0f, 65535.0f);
  // A spread of 0 gives the largest gain; a negative or undefined one none.
  goc->gain = gain > 0.0f ? static_cast<u32>(gain) : 0u;
  goc->inputOffset = fwDetectorNearestI32(-mean);
  goc->outputOffset = fwDetectorNearestI32(-(full * m_config.rangeLow) / range);
  goc->clipLow = 0;
  goc->clipHigh = format == FWDETECTOR_PIXEL_U8 ? 255 : format == FWDETECTOR_PIXEL_U14 ? 16383 : 65535;
}

void FwDetectorAdPreProc::computeMeanStddev(unsigned count, u64 sum, u64 sumOfSquares, f32* mean, f32* stddev) {
  if (count < 2) {
    *mean = 4.0f * (count == 1 ? static_cast<float>(sum) : 0.0f);
    *stddev = 1e-7f;
    return;
  }
  float const m = static_cast<float>(sum) / static_cast<float>(count);
  float variance = static_cast<float>(sumOfSquares) / static_cast<float>(count - 1) - m * m;
  if (variance < 0.0f) variance = 0.0f;
  *mean = 4.0f * m;
  *stddev = 4.0f * sqrtf(variance);
}

void FwDetectorAdPreProc::rotateUpright(FwDetectorBuffer const* src, eCIspFwDetectorFaceOrientation orientation,
                                        FwDetectorBuffer const* dst) const {
  u32 const rows = dst->height;
  u32 const cols = dst->width;
  if (rows == 0 || cols == 0) return;
  bool const copy = orientation == FWDETECTOR_FACE_ORIENTATION_UPRIGHT || !m_config.rotateUpright;
  if (!copy && orientation != FWDETECTOR_FACE_ORIENTATION_ROLLED_POS &&
      orientation != FWDETECTOR_FACE_ORIENTATION_ROLLED_NEG)
    return;
  // The source must hold every pixel the destination takes: the same rows
  // and columns for a copy, rows and columns exchanged for a turn.
  u32 const needRows = copy ? rows : cols;
  u32 const needCols = copy ? cols : rows;
  if (src->data == 0 || dst->data == 0 || src->height < needRows || src->width < needCols ||
      src->stride < 2u * src->width || dst->stride < 2u * cols) {
    ADPRE_ERR("Upright turn: source %ux%u cannot fill destination %ux%u!\n", src->width, src->height, cols, rows);
    return;
  }
  u8 const* s = fwDetectorData<u8 const>(*src);
  u8* d = fwDetectorData<u8>(*dst);
  auto at = [&](u32 r, u32 c) -> u16 {
    u16 v;
    memcpy(&v, s + static_cast<size_t>(r) * src->stride + 2u * c, 2);
    return v;
  };
  for (u32 r = 0; r < rows; ++r) {
    u8* out = d + static_cast<size_t>(r) * dst->stride;
    if (copy) {
      memcpy(out, s + static_cast<size_t>(r) * src->stride, 2u * cols);
      continue;
    }
    for (u32 c = 0; c < cols; ++c) {
      u16 const v = orientation == FWDETECTOR_FACE_ORIENTATION_ROLLED_POS ? at(src->height - 1 - c, r)
                                                                         : at(c, src->width - 1 - r);
      memcpy(out + 2u * c, &v, 2);
    }
  }
}
