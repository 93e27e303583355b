/*
 * Turns each request into one scaler job per tile and sends buffers on after the last strip.
 * BufferProcessor finds the descriptor and the tile table in buffer metadata, PicWarpTileProcess
 * checks the table against its byte count, and RunTile programs the scaler and DMAs, starts the
 * source and sleeps until ISRBesProcDone signals the semaphore. Engine builds the client and
 * driver on demand. One scratch block holds the coefficients of each tile in turn, so a tile must
 * finish before the next is set up.
 */
#include "IspEngine/CIspEngineAgentBesVuno.h"

#include <math.h>
#include <string.h>

#include "IspEngine/CIspEngineClientVuno.h"
#include "IspEngine/driver/Vuno/CISPBESScalerDrvVuno.h"
#include "IspEngine/driver/Vuno/CISPLogicalDMAManagerVuno.h"
#include "common/imageflow/ImageFlowTrace.h"
#include "common/misc/IspTimeBase.h"
#include "lumo/CBuffer.h"
#include "lumo/CLogger.h"
#include "lumo/CPipe.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoFormat.h"
#include "lumo/lumoHeap.h"
#include "lumo/lumoMsg.h"
#include "lumo/rtxc/CRTOSObjectPool.h"

namespace {
constexpr u32 kTraceBufferIn = 275;  // KTRACE_EVENT_CBESBUFFERIN
constexpr u32 kDestinationWarp = 546;
constexpr u32 kTagMisc = 0x4D495343;  // 'MISC'
// Logical DMAs of the warp paths.
enum : u32 {
  kDmaSingleLuma = 82,
  kDmaSingleChroma = 84,
  kDmaCoefficients = 86,
  kDmaOutLuma = 87,
  kDmaOutChroma = 89,
  kDmaTwoPassLuma = 91,
  kDmaTwoPassChroma = 92,
};

// Gives the first plane only if it holds at least `bytes` bytes, so a caller may read that many
// without another check; a null buffer, null plane or short plane gives null.
u8 const* Metadata(CBuffer const* b, u32 bytes) {
  return b != nullptr && b->address[0] != nullptr && b->size[0] >= bytes ? static_cast<u8 const*>(b->address[0])
                                                                          : nullptr;
}

// Programs one logical DMA: the 64-byte-aligned address, the remainder as
// its start offset (divided by `remainderDivisor`).
void Program(CISPLogicalDMAManagerVuno* m, u32 id, uintptr_t address, u32 width, u32 height, u32 stride, u32 format,
             u32 remainderDivisor = 1) {
  CISPLogicalDMAVuno* d = m != nullptr ? m->GetDma(id) : nullptr;
  if (d == nullptr) return;
  // Address 0x1234 splits into block 0x1200 and remainder 0x34 = 52; a divisor of 2 makes the
  // start offset 26.
  uintptr_t const aligned = address & ~uintptr_t(63);
  d->width = u16(width), d->height = u16(height), d->stride = stride, d->format = format;
  d->sizeValid = 1;
  d->buffer = u64(aligned);
  d->startOffset = u32(address - aligned) / remainderDivisor;
  // Linear blocks carry their byte size in the plane-offset field.
  u32 const bytes = height * stride;
  // Types 1 and 5 take the byte size shifted by the DMA's own sizeShift, types 3 and 7 keep the
  // plane offset they had, and the others take the size as it is.
  if (d->type == 1 || d->type == 5)
    d->planeOffset = bytes << d->sizeShift;
  else if (d->type != 3 && d->type != 7)
    d->planeOffset = bytes;
  d->Enable(true);
}
}  // namespace

CIspEngineAgentBesVuno::CIspEngineAgentBesVuno(char const* name, CObject* parent, int priority, u32 channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0),
      client(nullptr),
      configIndex(-1),
      dmaIndex(-1),
      driver(nullptr),
      semaphore(0),
      scratchBlock(nullptr),
      scratchHandle(0),
      scratch(nullptr),
      offsetX(0),
      offsetY(0),
      requests(0),
      tilesRun(0),
      firstTime(0),
      warpTime(0),
      lastTime(0),
      stripFrameCount(0),
      outSequence(0) {
  semaphore = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
  long extras[1] = {(long)semaphore};
  Spawn(16384, 1, extras, false);
  Setup();
}

CIspEngineAgentBesVuno::~CIspEngineAgentBesVuno() {
  Stop();
  // The driver was built on the client's configuration and DMA manager, so it goes before their
  // indexes are returned and the client is deleted.
  delete driver;
  if (client != nullptr) {
    if (dmaIndex >= 0) client->DmaIndexReturn(dmaIndex);
    if (configIndex >= 0) client->ConfigIndexReturn(configIndex);
    client->Mask(kIspIrqSourceDone);
    delete client;
  }
  if (scratchBlock != nullptr) CSharedMemory::Free(scratchBlock, scratchHandle);
}

CISPLogicalDMAManagerVuno* CIspEngineAgentBesVuno::DmaManager() const {
  return client != nullptr && dmaIndex >= 0 ? client->DmaManager((u32)dmaIndex) : nullptr;
}

int CIspEngineAgentBesVuno::Started() { return 0; }
int CIspEngineAgentBesVuno::Stopped() { return 0; }

// Works from userValue alone, the semaphore that RunTile hands to SourceGo, and leaves the agent's
// fields untouched. Sources 26 and 27 report in bits 12 and 13; a status with neither wakes
// nobody.
int CIspEngineAgentBesVuno::ISRBesProcDone(void*, u32 status, u32, u32, u32 userValue) {
  // Data sources 26 and 27.
  if (status & (1u << 12 | 1u << 13)) KS_signal((SEMA)userValue);
  return 1;
}

// The client, its configuration and DMA manager and the scaler driver are
// made with the first request: an agent that never warps holds none.
bool CIspEngineAgentBesVuno::Engine() {
  // The driver is stored last, so its presence means the whole chain is up. After a failure midway
  // the scratch block and client stay, and the next request carries on from there.
  if (driver != nullptr) return true;
  if (scratchBlock == nullptr) {
    // The coefficients are read by the warp's DMA: host-shared memory.
    scratchBlock = static_cast<u8*>(CSharedMemory::Malloc(kScratchBytes, kTagMisc, 0, &scratchHandle, 0, "warp", 1));
    if (scratchBlock == nullptr) {
      LUMO_ERR("%s: no memory for its warp coefficients\n", Name());
      return false;
    }
    // Rounding up skips at most 63 bytes, so at least 1791 - 63 = 1728 of them stay usable, well
    // above the 432 bytes given to one tile's coefficients.
    scratch = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(scratchBlock) + 63) & ~uintptr_t(63));
  }
  if (client == nullptr) {
    char n[64];
    lumo_snprintf(n, sizeof(n), "%sIspEngClient", Name());
    auto* c = new CIspEngineClientVuno(n, this, 2);
    if (!c->Ready() || c->Connection() < 0) {
      LUMO_ERR("%s: no engine client\n", Name());
      delete c;
      return false;
    }
    configIndex = c->ConfigIndexGet();
    dmaIndex = c->DmaIndexGet();
    // The handler is registered before its source is unmasked, so the first completion finds it.
    c->InterruptRegister(kIspIrqSourceDone, &ISRBesProcDone, this);
    c->Unmask(kIspIrqSourceDone);
    client = c;
  }
  CISPLogicalDMAManagerVuno* m = dmaIndex >= 0 ? client->DmaManager((u32)dmaIndex) : nullptr;
  CIspHWRegConfigVuno* cfg = configIndex >= 0 ? client->Config((u32)configIndex) : nullptr;
  if (m == nullptr || cfg == nullptr) {
    LUMO_ERR("%s: no configuration or DMA manager for the warp\n", Name());
    return false;
  }
  m->DisableAllDMABySource(31);
  m->DisableAllDMABySource(34);
  m->DisableAllDMAByDestination(552);
  m->DisableAllDMAByDestination(558);
  auto* d = new CISPBESScalerDrvVuno("IspBesProcDrv", this, cfg, m);
  if (!d->Ready()) {
    delete d;
    LUMO_ERR("%s: no scaler driver\n", Name());
    return false;
  }
  driver = d;
  return true;
}

int CIspEngineAgentBesVuno::BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers,
                                            unsigned long extraSize, void* extra) {
  ImageFlowTracePoint(kTraceBufferIn);
  u64 const now = IspTimeCodeGet();
  if (requests++ == 0) firstTime = now;
  CBuffer* b[5] = {};
  // Buffers missing from a short list stay null and are caught by the checks below; those past the
  // fifth are only released.
  for (unsigned long i = 0; i < count && i < 5; ++i) b[i] = buffers[i];
  auto const* desc = reinterpret_cast<sCBesWarpDescriptor const*>(Metadata(b[3], sizeof(sCBesWarpDescriptor)));
  u8 flag = 0;
  // Without a descriptor the flag is 0 and the old strip frame count stays; tiles may still run,
  // but no results are posted.
  if (desc != nullptr) {
    stripFrameCount = desc->stripFrameCount;
    flag = desc->flag;
  } else {
    LUMO_ERR("%s: request without its warp descriptor\n", Name());
  }
  // The tile description sits in the third buffer's metadata, at the offset
  // its fifth word gives (none for an offset of 0).
  u8 const* meta = Metadata(b[2], 20);
  u32 offset = 0;
  if (meta != nullptr) memcpy(&offset, meta + 16, 4);
  _sCBesWarpPicTileInfo const* tiles = nullptr;
  u32 tileBytes = 0;
  if (meta != nullptr && offset != 0) {
    // An offset equal to the size leaves nothing to read and is refused too. In a 1000-byte buffer
    // an offset of 900 leaves a 100-byte table, which PicWarpTileProcess measures again.
    if (offset >= b[2]->size[0]) {
      LUMO_ERR("%s: tile description at %u beyond its %u-byte buffer: no tiles run\n", Name(), offset, b[2]->size[0]);
    } else {
      tiles = reinterpret_cast<_sCBesWarpPicTileInfo const*>(meta + offset);
      tileBytes = b[2]->size[0] - offset;
    }
  }
  u64 const start = IspTimeCodeGet();
  if (tiles != nullptr) PicWarpTileProcess(b[0], b[1], tiles, tileBytes, flag);
  warpTime += IspTimeCodeGet() - start;
  u8 const* payload = static_cast<u8 const*>(extra);
  unsigned long const ch = IndexChannel(pin);
  // Byte 37 of the extra data must be 3, and extraSize must exceed 37 for that byte to exist.
  // Other strips run their tiles and post nothing.
  if (payload != nullptr && extraSize > 37 && payload[37] == 3 && desc != nullptr) {
    // The last strip: the results go out.
    CPipe* out = OutputPipe(OutputIndexCompose(ch, 0, 0));
    // The first received buffer, the first result, the fifth received
    // buffer and the other five results (none attached: empty places).
    CBuffer* list[8] = {b[0], nullptr, b[4], nullptr, nullptr, nullptr, nullptr, nullptr};
    if (out != nullptr) {
      lumoMsgBuffRef m{};
      m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, outSequence++, LUMO_MSG_BUFFREF_BASE);
      m.count = 8;
      for (u32 i = 0; i < 8; ++i) m.buffers[i] = list[i];  // the pipe holds its own references
      if (out->Post(reinterpret_cast<lumoMsg const*>(&m), 0) != 0)
        LUMO_ERR("%s: warp results of channel %lu dropped (pipe full)\n", Name(), ch);
    }
  }
  // All `count` buffers are released, whatever happened above, and only after the post, whose
  // message names two of them.
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i] != nullptr) buffers[i]->Release();
  lastTime = IspTimeCodeGet();
  return 0;
}

int CIspEngineAgentBesVuno::PicWarpTileProcess(CBuffer* source, CBuffer* destination,
                                               _sCBesWarpPicTileInfo const* d, u32 bytes, u8 flag) {
  if (d == nullptr || bytes < 4) return 0;
  u32 const n = d->count;
  if (n == 0) return 0;
  // The count is a byte and can exceed the table, and the data may be shorter than the full
  // struct, so the size is checked for n entries: 3 tiles need 4 + 20 x 3 = 64 bytes.
  if (n > _sCBesWarpPicTileInfo::kMaxTiles || 4 + 20ull * n > bytes) {
    LUMO_ERR("%s: %u tiles: beyond the table of %u or the %u bytes given, no tiles run\n", Name(), n,
             _sCBesWarpPicTileInfo::kMaxTiles, bytes);
    return -1;
  }
  u64 matrices = 0;
  for (u32 t = 0; t < n; ++t) matrices += d->tiles[t].matrixCount;
  // Matrices start at byte 644 however few tiles there are: two tiles with 3 and 4 matrices need
  // 644 + 7 x 36 = 896 bytes. Summing over all tiles first means a table that is too short runs
  // none of them.
  if (_sCBesWarpPicTileInfo::kMatrixBase + matrices * _sCBesWarpPicTileInfo::kMatrixBytes > bytes) {
    LUMO_ERR("%s: %u tiles of %llu matrices beyond the %u bytes given: no tiles run\n", Name(), n,
             (unsigned long long)matrices, bytes);
    return -1;
  }
  // Engine is tested last, so engine resources are claimed only for a valid table with both
  // pictures.
  if (source == nullptr || destination == nullptr || !Engine()) {
    LUMO_ERR("%s: warp without its pictures or engine: no tiles run\n", Name());
    return -1;
  }
  u8 const* base = reinterpret_cast<u8 const*>(d) + _sCBesWarpPicTileInfo::kMatrixBase;
  u64 used = 0;
  for (u32 t = 0; t < n; ++t) {
    sCBesWarpTile tile;
    memcpy(&tile, &d->tiles[t], sizeof tile);
    float m[9 * 12];
    u32 const k = tile.matrixCount > 12 ? 12 : tile.matrixCount;
    memcpy(m, base + used * _sCBesWarpPicTileInfo::kMatrixBytes, k * _sCBesWarpPicTileInfo::kMatrixBytes);
    // Moves on by the full count, also for a tile that is skipped: after one of 14 matrices the
    // next tile still starts at its own, the fifteenth.
    used += tile.matrixCount;
    if (tile.matrixCount > 12) {
      LUMO_ERR("%s: tile %u of %u matrices: more than its coefficients hold, skipped\n", Name(), t,
               u32(tile.matrixCount));
      continue;
    }
    RunTile(source, destination, d, tile, m, flag);
  }
  return int(n);
}

void CIspEngineAgentBesVuno::RunTile(CBuffer* src, CBuffer* dst, _sCBesWarpPicTileInfo const* d,
                                     sCBesWarpTile const& t, float const* matrices, u8 flag) {
  CISPLogicalDMAManagerVuno* m = client->DmaManager((u32)dmaIndex);
  bool const twoPass = d->path == 0;
  u32 const source = twoPass ? 26 : 27;
  u32 const mode = ScalerMode(t.warpMode), widthClass = WidthClass(t.inputWidth);
  u32 words = 0;
  // The bands cover the output, each a whole number of 32-line tile rows.
  u32 const bands = t.matrixCount == 0 ? 1 : t.matrixCount;
  // For 1080 output lines and 4 matrices, (1080 + 3) / 4 = 270 is rounded up to 288: three bands
  // cover 864 lines and the last the remaining 216. A tile without matrices counts as one band,
  // which also avoids dividing by zero.
  u32 const bandHeight = ((t.outputHeight + bands - 1) / bands + 31) & ~31u;
  // Fills scratch and reports its length in words. A failure becomes 0 words: the tile still runs,
  // with `present` false and no coefficient DMA.
  if (driver->SetWarperM3DmaBuffer(matrices, t.matrixCount, bandHeight, t.inputWidth, t.inputHeight, t.outputWidth,
                                   t.outputHeight, 0, 1, t.warpMode, scratch, kCoefficientBytes, &words) != 0)
    words = 0;
  driver->SetOutputPictureSizeFormat(t.inputWidth, t.inputHeight, t.outputWidth, t.outputHeight, 0, 4, flag, 0, 0,
                                     true, 0, 0, false);
  bool const present = words != 0;
  if (twoPass) {
    driver->SetOutputPictureSizeFormat(t.inputWidth, t.inputHeight, t.outputWidth, t.outputHeight, 0, 4, flag, 0, 1,
                                       true, 0, 0, false);
    driver->SetSrcSize(t.inputWidth, t.inputHeight, 0);
    driver->SetSrcSize(t.inputWidth, t.inputHeight, 1);
    driver->SetupWarpConfig(mode, 1, 1, 7, widthClass, 0, 0, 0, present, 0, mode, 0);
    driver->SetupWarpConfig(mode, 1, 1, 7, widthClass, 0, 0, 1, present, 0, mode, 0);
    driver->ConfigInputSource(0, 2);
    driver->ConfigInputSource(1, 2);
    driver->EnableScaler(true, 0);
    driver->EnableScaler(false, 1);
  } else {
    driver->SetSrcSize(t.inputWidth, t.inputHeight, 0);
    // The offsets go in as rounded sixteenths: 1.5 becomes 24, and -0.25 becomes -4 in two's
    // complement. The two-pass path passes zeros instead.
    driver->SetupWarpConfig(mode, 1, 1, 7, widthClass, u32(lroundf(offsetX * 16)), u32(lroundf(offsetY * 16)), 0,
                            present, 0, mode, 0);
    driver->ConfigInputSource(0, 3);
    driver->EnableScaler(true, 0);
  }
  // Cleared before Program enables this tile's set, because the set differs by path and layout: an
  // interleaved two-pass tile, for one, uses no chroma input DMA.
  m->DisableAllDMABySection(24);
  m->DisableAllDMABySection(39);
  uintptr_t const p0 = reinterpret_cast<uintptr_t>(src->address[0]);
  uintptr_t const p1 = reinterpret_cast<uintptr_t>(src->address[1]);
  u32 const s0 = src->stride[0], s1 = src->stride[1];
  if (twoPass && d->layout == 1) {
    Program(m, kDmaTwoPassLuma, p0 + 2u * t.sourceX + uintptr_t(s0) * t.sourceY, t.inputWidth, t.inputHeight, s0,
            16);
  } else if (twoPass) {
    Program(m, kDmaTwoPassLuma, p0 + t.sourceX + uintptr_t(s0) * t.sourceY, t.inputWidth, t.inputHeight, s0, 20);
    Program(m, kDmaTwoPassChroma, p1 + t.sourceX + uintptr_t(s1) * (t.sourceY / 2), t.inputWidth,
            t.inputHeight / 2, s1, 20, 2);
  } else {
    uintptr_t const a = p0 + t.sourceX + uintptr_t(s0) * t.sourceY;
    Program(m, kDmaSingleLuma, a, t.inputWidth, t.inputHeight, s0, 18);
    Program(m, kDmaSingleChroma, a, t.inputWidth, t.inputHeight, s0, 18);
  }
  uintptr_t const o0 = reinterpret_cast<uintptr_t>(dst->address[0]);
  uintptr_t const o1 = reinterpret_cast<uintptr_t>(dst->address[1]);
  u32 const d0 = dst->stride[0], d1 = dst->stride[1];
  Program(m, kDmaOutLuma, o0 + t.destinationX + uintptr_t(d0) * t.destinationY, t.outputWidth, t.outputHeight, d0,
          20);
  Program(m, kDmaOutChroma, o1 + t.destinationX + uintptr_t(d1) * (t.destinationY / 2), t.outputWidth,
          t.outputHeight / 2, d1, 20, 2);
  // The coefficients go as a single line: 108 words are 432 bytes, with the stride rounded up to
  // 448.
  if (words != 0)
    Program(m, kDmaCoefficients, reinterpret_cast<uintptr_t>(scratch), words * 4, 1, (words * 4 + 63) & ~63u, 9);
  // The DMAs are enabled and the destination is set before the source starts. A failed start
  // returns without waiting, as no completion would follow.
  if (client->DataDestinationConfig(source, kDestinationWarp, (u32)configIndex) != 0 ||
      client->SourceGo(source, (u32)configIndex, (u32)dmaIndex, (u32)semaphore, 0, twoPass ? 2 : 0, false) != 0) {
    LUMO_ERR("%s: tile not started on source %u\n", Name(), source);
    return;
  }
  // Waiting here for each tile is what lets the next one overwrite scratch, the scaler settings
  // and the DMAs.
  KS_wait(semaphore);
  tilesRun++;
}
