// Lens-shading readers: the grid copied out and its CRC-8 checked. Grids
// sized by the block are checked against the image before any byte is read.
#include <string.h>

#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserColorReaders.h"
#include "drivers/NVMParser/NVMParserDualCameraV2/CNVMParserDualCamera.h"
#include "lumo/CLogger.h"

CNVMParserColorShadingV1::sVariant const CNVMParserColorShadingV1::kV1 = {1, 660, false, 0};
CNVMParserColorShadingV1::sVariant const CNVMParserColorShadingV1::kV2 = {1, 884, false, 0};
CNVMParserColorShadingV1::sVariant const CNVMParserColorShadingV1::kH2V1 = {2, 660, false, 72};
CNVMParserColorShadingV1::sVariant const CNVMParserColorShadingV1::kH2V2 = {2, 0, false, 71};
CNVMParserColorShadingV1::sVariant const CNVMParserColorShadingV1::kH2V3 = {2, 0, true, 75};

CNVMParserColorShadingV1::CNVMParserColorShadingV1(char const* name, CObject* parent, u8 const* block)
    : CNVMParserColorShadingV1(name, parent, block, kV1) {}

CNVMParserColorShadingV1::CNVMParserColorShadingV1(char const* name, CObject* parent, u8 const* block,
                                                   sVariant const& v)
    : CNVMParserColorShadingBase(name, parent, block),
      pColorShading(block),
      pParent(static_cast<CNVMParserBase*>(parent)),
      variant(v) {}

u8 CNVMParserColorShadingV1::Revision() const {
  return variant.generation == 1 ? (u8)(pColorShading[0] >> 2) : (u8)((pColorShading[0] >> 2) & 0x1F);
}

// 1 when the CRC verified, 0 when it did not or there is none to check.
int CNVMParserColorShadingV1::GetLSC(u8* buffer) {
  u8 const* b = pColorShading;
  size_t grid = variant.grid != 0 ? variant.grid : (size_t)4 * b[2] * b[3];
  size_t crcLength = 2 + grid;
  if (variant.project53Crc && pParent->GetBuildInfoCameraProject() == 53 && pParent->GetBuildInfoCameraBuild() == 80)
    crcLength = 642 + grid;
  // The sizes come from the block: the grid and the protected range must lie
  // inside the image.
  size_t limit = blockLimit != 0 ? blockLimit : (size_t)kBlockLength;
  if (4 + grid > limit || 2 + crcLength > limit) {
    LUMO_ERR("%s: %s: shading grid of %zu bytes runs past the image end (%zu bytes left)", name, "GetLSC", grid, limit);
    return 0;
  }
  memcpy(buffer, b + 4, grid);
  if ((b[0] & 0x03) == 0) return 0;
  return CNVMParserDualCamera::ComputeCRC8(b + 2, crcLength, 234) == b[1] ? 1 : 0;
}

int CNVMParserColorShadingV1::GetLSCRevision(u8* buffer) {
  *buffer = Revision();
  if (variant.generation == 2) CLogger::Print("%d,%s, 0x%x\n", variant.line, "GetLSCRevision", *buffer);
  return 0;
}

int CNVMParserColorShadingV1::Info() const {
  infoOutputter("\n");
  infoOutputter("  pColorShading       %p / %3d\n", (void const*)pColorShading,
                pColorShading != nullptr ? pColorShading[0] >> 2 : -1);
  return 0;
}
