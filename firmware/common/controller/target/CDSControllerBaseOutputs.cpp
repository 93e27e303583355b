// The host's back-end outputs and the plane layouts of its pools: output
// configuration into the channel's output table and the matching pool, the
// host's own pool layouts, the description of a channel's pools to the
// host, output buffer geometry and the statistics pixel output.
#include <initializer_list>

#include "common/controller/target/CDSControllerBase.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "filters/IC/CICBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolDynamic.h"
#include "lumo/CLogger.h"

namespace {

u64 RoundUp(u64 v, u64 a) { return (v + a - 1) / a * a; }

struct sPlaneLayout {
  unsigned long planes = 0;
  unsigned long size[4] = {};
  unsigned long stride[4] = {};
};

// Planes of an output's buffers by host pixel format.
sPlaneLayout OutputPlanes(u32 format, u64 h, u64 p, u64 bufferHeight, u32 const r[3]) {
  sPlaneLayout l;
  u64 const e = (bufferHeight - h) / 2;
  u64 const rows = h + p + e;
  switch (format) {
    case 0:
    case 18:
    case 19:
      l.planes = 2;
      l.size[0] = (unsigned long)(rows * r[0]);
      l.size[1] = (unsigned long)(((h + p) / 2 + e / 2) * r[1]);
      l.stride[0] = r[0];
      l.stride[1] = r[1];
      break;
    case 1:
    case 25:
    case 26:
    case 28:
      l.planes = 1;
      l.size[0] = (unsigned long)(rows * r[0]);
      l.stride[0] = r[0];
      break;
    case 2:
      l.planes = 3;
      for (int i = 0; i < 3; ++i) {
        l.size[i] = (unsigned long)(rows * r[i]);
        l.stride[i] = r[i];
      }
      break;
    case 27:
      l.planes = 2;
      l.size[0] = (unsigned long)(rows * r[1]);
      l.size[1] = (unsigned long)(rows * r[2]);
      l.stride[0] = r[1];
      l.stride[1] = r[2];
      break;
    default: break;
  }
  return l;
}

}  // namespace

void CDSControllerBase::FreeBuffersBackIfLayoutGrows(CBufferPoolDynamic* pool, unsigned long planes,
                                                     unsigned long const size[4]) {
  if (pool == nullptr) return;
  bool grows = planes > pool->PlaneCount();
  for (unsigned long i = 0; !grows && i < planes && i < 4; ++i) grows = size[i] > pool->PlaneSize(i);
  if (!grows) return;
  while (CBuffer* b = pool->Get(0)) b->Release();
}

u32 CDSControllerBase::OutputPlaneLayout(u32 format, u32 height, u32 padding, u32 bufferHeight,
                                         u32 const bytesPerRow[3], unsigned long size[4], unsigned long stride[4]) {
  sPlaneLayout const l = OutputPlanes(format, height, padding, bufferHeight, bytesPerRow);
  for (int i = 0; i < 4; ++i) {
    size[i] = l.size[i];
    stride[i] = l.stride[i];
  }
  return (u32)l.planes;
}

int CDSControllerBase::BufferOutputConfigure(sDSCChannelInfo* record, sCIspCmdChOutputConfigSet const* cfg,
                                             eBackEndOutput o) {
  if (record == nullptr || cfg == nullptr) return -1;
  if (o > BACKEND_OUTPUT_CAPTURE) {
    LUMO_ERR("[%s] ch=%zu: output %u has no pool\n", name, (size_t)record->channel, (unsigned)o);
    return -1;
  }
  u32 const width = cfg->width, height = cfg->height, bufferHeight = cfg->bufferHeight;
  // Rows below the image come from the buffer height: one below the image
  // height would give planes larger than the host's buffers.
  if (bufferHeight < height) {
    LUMO_ERR("[%s] ch=%zu: output %u buffer height %u below the height %u\n", name, (size_t)record->channel,
             (unsigned)o, bufferHeight, height);
    return -1;
  }
  sDSCOutputEntry& e = record->outputTable[o];
  u32 const padding = o == BACKEND_OUTPUT_SCALER1 ? 0 : cfg->paddingRows;
  e.x = e.y = 0;
  e.width = width;
  e.height = height;
  e.paddingRows = padding;
  e.bufferWidth = cfg->bufferWidth;
  e.bufferHeight = bufferHeight;
  e.compression = cfg->compressionEnable;
  u32 slot;
  if (o == BACKEND_OUTPUT_CAPTURE) {
    slot = DSC_POOL_CAPTURE_OUTPUT;
    e.colourRange = cfg->colorRange;
  } else {
    slot = o == BACKEND_OUTPUT_PREVIEW ? DSC_POOL_PREVIEW : DSC_POOL_PREVIEW_SCL1;
    record->outputTable[0].colourRange = cfg->colorRange;
    record->outputTable[1].colourRange = cfg->colorRange;
  }
  e.pixelFormat = cfg->pixelFormat;
  for (int i = 0; i < 3; ++i) e.bytesPerRow[i] = cfg->bytesPerRow[i];
  sPlaneLayout const l = OutputPlanes(cfg->pixelFormat, height, padding, bufferHeight, cfg->bytesPerRow);
  unsigned long align[4] = {(unsigned long)outputAlignment[0], (unsigned long)outputAlignment[1],
                            (unsigned long)outputAlignment[2], 64};
  int rc = 0;
  CBufferPoolDynamic* pool = record->pools != nullptr ? record->pools[slot] : nullptr;
  FreeBuffersBackIfLayoutGrows(pool, l.planes, l.size);
  if (pool != nullptr) rc = pool->Configure(l.planes, l.size, align, l.stride);
  if (o == BACKEND_OUTPUT_CAPTURE && record->pools != nullptr) {
    unsigned long const row = (unsigned long)RoundUp((u64)width * 2, 64);
    unsigned long size[4] = {row * height, 0, 0, 0}, rawAlign[4] = {(unsigned long)rawAlignment, 0, 0, 0},
                  stride[4] = {row, 0, 0, 0};
    for (u32 s : {DSC_POOL_RENDERED_RAW, DSC_POOL_RENDERED_RAW2})
      if (record->pools[s] != nullptr) {
        FreeBuffersBackIfLayoutGrows(record->pools[s], 1, size);
        rc = record->pools[s]->Configure(1, size, rawAlign, stride);
      }
  }
  return rc;
}

int CDSControllerBase::BufferPoolConfig(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoSet* cmd) {
  if (record == nullptr || cmd == nullptr) return -1;
  u32 const slot = cmd->poolSlot;
  if (slot >= DSC_POOL_SLOTS) {
    LUMO_ERR("[%s] ch=%zu: pool slot %u out of range (%u slots)\n", name, (size_t)record->channel, slot,
             (unsigned)DSC_POOL_SLOTS);
    return -1;
  }
  CBufferPoolDynamic* pool = record->pools != nullptr ? record->pools[slot] : nullptr;
  if (pool == nullptr) {
    LUMO_ERR("[%s] ch=%zu: no pool in slot %u\n", name, (size_t)record->channel, slot);
    return -1;
  }
  unsigned long size[4] = {}, align[4] = {}, stride[4] = {};
  if (slot == DSC_POOL_META || slot == DSC_POOL_SENSOR_RAW || slot == DSC_POOL_FULL_RES_META ||
      slot == DSC_POOL_SPLIT_PD) {
    size[0] = cmd->plane[0].plain.size;
    stride[0] = cmd->plane[0].plain.bytesPerRow;
    align[0] = (unsigned long)rawAlignment;
    FreeBuffersBackIfLayoutGrows(pool, 1, size);
    return pool->Configure(1, size, align, stride);
  }
  u32 type = cmd->compressionType;
  if (type != CISP_COMPRESS_TYPE_NONCOMP && type != CISP_COMPRESS_TYPE_COMP) {
    LUMO_ERR("Driver didn't initialize info->compressionType when non-compressed buffer pool, Forcing "
             "info->compressionType = CISP_COMPRESS_TYPE_NONCOMP\n");
    cmd->compressionType = type = CISP_COMPRESS_TYPE_NONCOMP;
  }
  u32 const planes = cmd->planeCount;
  if (planes > CISP_POOL_PLANES_MAX) {
    LUMO_ERR("[%s] ch=%zu: pool slot %u: %u planes (at most %u)\n", name, (size_t)record->channel, slot, planes,
             (unsigned)CISP_POOL_PLANES_MAX);
    return -1;
  }
  if (type == CISP_COMPRESS_TYPE_NONCOMP) {
    // The pool of a configured output: frames of the output's size are
    // written into its buffers, so a layout with fewer or smaller planes
    // than the output's would have them written past the host's buffers.
    int const output = slot == DSC_POOL_PREVIEW ? 0 : slot == DSC_POOL_PREVIEW_SCL1 ? 1 : slot == DSC_POOL_CAPTURE_OUTPUT ? 2 : -1;
    if (output >= 0 && record->outputTable[output].width != 0 && record->outputTable[output].height != 0) {
      sDSCOutputEntry const& e = record->outputTable[output];
      sPlaneLayout const need = OutputPlanes(e.pixelFormat, e.height, e.paddingRows, e.bufferHeight, e.bytesPerRow);
      for (u32 i = 0; i < need.planes; ++i)
        if (i >= planes || cmd->plane[i].plain.size < need.size[i]) {
          LUMO_ERR("[%s] ch=%zu: pool %u plane %u: %u bytes < %lu of output %d\n", name, (size_t)record->channel,
                   slot, i, i < planes ? cmd->plane[i].plain.size : 0u, need.size[i], output);
          return -1;
        }
    }
    for (u32 i = 0; i < planes; ++i) {
      size[i] = cmd->plane[i].plain.size;
      stride[i] = cmd->plane[i].plain.bytesPerRow;
      align[i] = cmd->alignment;
    }
    FreeBuffersBackIfLayoutGrows(pool, planes, size);
    return pool->Configure(planes, size, align, stride);
  }
  CBufferPool::sCompressBufferConfig compress[4] = {};
  for (u32 i = 0; i < planes; ++i) {
    auto const& c = cmd->plane[i].compressed;
    size[i] = (unsigned long)((u64)c.size1 + c.size2 + c.size3);
    stride[i] = c.bytesPerRow;
    align[i] = cmd->alignment;
    u64 const words[8] = {c.a, c.b, c.size1, c.bytesPerRow, c.size2, c.word2, c.size3, c.word3};
    for (int k = 0; k < 8; ++k) compress[i].param[k] = words[k];
    compress[i].enabled = 1;
  }
  FreeBuffersBackIfLayoutGrows(pool, planes, size);
  return pool->Configure(planes, size, align, stride, compress);
}

void CDSControllerBase::MetaDataPoolsLayout(sDSCChannelInfo* record, u64 metaSize) {
  if (record == nullptr || record->pools == nullptr) return;
  u64 const bytes = RoundUp(metaSize, 64);
  unsigned long size[4] = {(unsigned long)bytes, 0, 0, 0}, align[4] = {(unsigned long)metaDataAlignment, 0, 0, 0},
                stride[4] = {(unsigned long)(bytes / metaDataStrideDivider), 0, 0, 0};
  for (u32 slot : {(u32)DSC_POOL_META, (u32)DSC_POOL_FULL_RES_META}) {
    CBufferPoolDynamic* p = record->pools[slot];
    if (p != nullptr && p->PlaneSize(0) != size[0]) p->Configure(1, size, align, stride);
  }
}

u32 CDSControllerBase::BufferPoolInfoGet(sDSCChannelInfo* record, sCIspCmdChBufferPoolInfoGet* cmd) {
  if (record == nullptr || cmd == nullptr) return 0;
  unsigned long const ch = (unsigned long)record->channel;
  CICBase* ic = ImageCapture(record);
  sCICHwInfo hw{};
  sCICConfigurationGet cfg{};
  u64 metaSize = 0;
  if (ic != nullptr) {
    ic->HwInfoGet(ch, &hw, false);
    ic->ConfigurationGet(ch, 0, 0, &cfg);
    ic->MetaDataSizeGet(ch, &metaSize);
  }
  u64 const meta = RoundUp(metaSize, 64);
  u64 const rawW = cfg.outputWidth, rawH = cfg.outputHeight, cfgW = cfg.width, cfgH = cfg.height;
  u64 const raw = RoundUp(rawW * 2, 64) * rawH;
  u64 const ycc2 = RoundUp(cfgW * 2, 64) * cfgH;
  CImageFlowVuno* flow = FlowVuno();
  u32 const wanted = cmd->count;
  u32 written = 0;
  for (u32 slot = 0; slot < DSC_POOL_SLOTS; ++slot) {
    u16 type = (u16)slot, granularity = 64;
    u64 size = 0;
    switch (slot) {
      case 4:
      case 10:
      case 11:
      case 27: continue;
      case 0:
      case 8:
        size = meta;
        granularity = 1;
        break;
      case 2:
        size = flow != nullptr ? flow->FDBufferOutputSize() : 0;
        granularity = 1;
        break;
      case 3:
      case 5: size = raw; break;
      case 12:
      case 13:
      case 14:
      case 15: type = (u16)(slot + 2); break;
      case 16: type = 21; break;
      case 17: type = 18; break;
      case 18:
        type = 12;
        size = RoundUp(cfgW * 8, 64) * cfgH;
        break;
      case 19:
        type = 13;
        size = ycc2;
        break;
      case 20:
        type = 19;
        size = ycc2;
        break;
      case 21: type = 20; break;
      case 22: size = ycc2; break;
      case 23:
        size = hw.sensorNvmSize;
        granularity = 1;
        break;
      case 25:
        size = 512000;
        granularity = 1;
        break;
      case 26:
        size = record->splitPdSize;
        granularity = record->splitPdAlignment;
        break;
      case 28:
        size = RoundUp(flow != nullptr ? flow->GetDepthMetaDataBufferSize(ch) : 0, 64);
        granularity = 1;
        break;
      default: break;
    }
    if (written >= CISP_POOL_INFO_ENTRIES_MAX) break;
    sCIspCmdChBufferPoolInfoEntry& e = cmd->entry[written++];
    e.poolType = type;
    e.hostPoolIndex = (u16)DSCHostPoolIndex(ch, slot);
    e.sixtyFour = 64;
    e.granularity = granularity;
    e.bufferSize = (u32)size;
    e.word = 0x100000;
    if (written > wanted) {
      if (DbgLevelGet() >= 10) CLogger::Log("Not all the supported pools are reported!\n");
      break;
    }
  }
  return written;
}

int CDSControllerBase::OutputBufferInfoGet(sDSCChannelInfo* record, sCIspCmdNorrowBufferInfoSetGet* req) {
  if (record == nullptr || req == nullptr) return -1;
  u32 const W = record->sensorCrop.width, H = record->sensorCrop.height;
  u32 const f = req->pixelFormat;
  u32 s = 1, u = 2, w = W, h = H;
  bool host = false;
  switch (f) {
    case 0:
    case 1:
    case 18:
    case 25: w = h = 0; break;
    case 3:
    case 13:
    case 20:
    case 21:
    case 23:
    case 24: break;
    case 2:
    case 17:
    case 22: u = 8; break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: s = 4, u = 4; break;
    case 9:
    case 10: s = 2, u = 1; break;
    case 11:
    case 12: s = 4, u = 1; break;
    case 14:
    case 15: s = 2, u = 2; break;
    case 28: u = 1; break;
    default: host = true; break;  // 16, 19, 26, 27 and 29 or more
  }
  req->sixtyFour = 64;
  if (host) {
    u32 const sx = req->subsampling[0], sy = req->subsampling[1];
    req->width = (u16)(sx != 0 ? W / sx : 0);
    req->height = (u16)(sy != 0 ? H / sy : 0);
    return 0;
  }
  if (s != 1) w = W / s, h = H / s;
  req->subsampling[0] = req->subsampling[1] = (u16)s;
  req->unitSize = (u16)u;
  req->width = (u16)w;
  req->height = (u16)h;
  return 0;
}

u32 CDSControllerBase::StatPixelOutputSrcConvert(u32 source) {
  return source >= 1 && source <= 9 ? source - 1 : 0xFFFFFFFFu;
}

int CDSControllerBase::StatPixelOutputWidthRatioGet(sDSCChannelInfo* record, u32 source, sDSCStatPixelOutputInfo* info) {
  if (record == nullptr || info == nullptr) return -1;
  if (source >= 1 && source <= 5) {
    info->horizontalRatio = info->verticalRatio = 4;
    info->bytesPerPixel = 4;
  } else if (source == 6 || source == 7) {
    info->horizontalRatio = info->verticalRatio = 2;
    info->bytesPerPixel = 1;
  } else if (source == 8 || source == 9) {
    info->horizontalRatio = info->verticalRatio = 4;
    info->bytesPerPixel = 1;
  }
  info->width = (u16)(info->horizontalRatio != 0 ? record->sensorCrop.width / info->horizontalRatio : 0);
  info->height = (u16)(info->verticalRatio != 0 ? record->sensorCrop.height / info->verticalRatio : 0);
  return 0;
}

int CDSControllerBase::StatPixelOutputBufferConfigure(sDSCChannelInfo* record, sDSCChannelInfo* target, u32 source) {
  if (record == nullptr || target == nullptr) return -1;
  sDSCStatPixelOutputInfo info{};
  StatPixelOutputWidthRatioGet(record, source, &info);
  CBufferPoolDynamic* pool = target->pools != nullptr ? target->pools[DSC_POOL_STAT_PIXEL] : nullptr;
  if (pool == nullptr) {
    LUMO_ERR("[%s] ch=%zu: no statistics pixel pool\n", name, (size_t)target->channel);
    return -1;
  }
  unsigned long const row = (unsigned long)RoundUp((u64)info.width * info.bytesPerPixel, 64);
  unsigned long size[4] = {row * info.height, 0, 0, 0}, align[4] = {(unsigned long)rawAlignment, 0, 0, 0},
                stride[4] = {row, 0, 0, 0};
  return pool->Configure(1, size, align, stride);
}
