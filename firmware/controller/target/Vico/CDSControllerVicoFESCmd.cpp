// The host's front-end scaler commands: its crop and output size (kept as
// the host's and applied through the direct-crop operations), their
// read-back and the output-size auto-adjust switch.
#include "controller/target/Vico/CDSControllerVico.h"
#include "common/Unaligned.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/AlgoControl/AlgoBESSetup.h"
#include "lumo/CLogger.h"

u32 CDSControllerVico::FESCommand(sDSCChannelInfo* r, uCIspCmd* cmd, u32 length) {
  u8* b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const need = id == CISP_CMD_CH_FES_CROP_SET          ? 28
                   : id == CISP_CMD_CH_FES_OUTPUT_SIZE_SET ? 20
                   : id == CISP_CMD_CH_FES_CROP_SIZE_GET   ? 36
                                                           : 13;
  if (length < need) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed\n", name, cmd->hdrCh.channel, id, length, need);
    return 0xFFFFFFFFu;
  }
  unsigned long const ch = (unsigned long)r->channel;
  switch (id) {
    case CISP_CMD_CH_FES_CROP_SET: {
      sCIspRect rect = {UnalignedLoad<u32>(b + 12), UnalignedLoad<u32>(b + 16), UnalignedLoad<u32>(b + 20),
                        UnalignedLoad<u32>(b + 24)};
      r->hostFesCrop = rect;
      ComputeSinglePipelineMaxFESOutputSize(ch);
      return (u32)ProcessFESCropCommand(ch, &rect);
    }
    case CISP_CMD_CH_FES_OUTPUT_SIZE_SET: {
      u16 const w = (u16)UnalignedLoad<u32>(b + 12), h = (u16)UnalignedLoad<u32>(b + 16);
      // The size becomes the window of every output without a host crop:
      // one that leaves a configured output past the back-end scaler's
      // reach is refused before anything changes.
      for (u32 k = 0; k < 2; k++)
        if (r->outputEnableFlags[3 + k] && !r->cropSetByHost[k] &&
            !AlgoBES::ScaleReachable(w, h, r->outputTable[k].width, r->outputTable[k].height)) {
          LUMO_ERR("[%s] CH = 0x%x FES output %ux%u refused: Scl=%u output %ux%u\n", name, cmd->hdrCh.channel,
                   (unsigned)w, (unsigned)h, k, (unsigned)r->outputTable[k].width,
                   (unsigned)r->outputTable[k].height);
          return 0xFFFFFFFFu;
        }
      r->hostFesSize[0] = w;
      r->hostFesSize[1] = h;
      ComputeSinglePipelineMaxFESOutputSize(ch);
      return (u32)ProcessFESSizeCommand(ch, w, h);
    }
    case CISP_CMD_CH_FES_CROP_SIZE_GET:
      UnalignedStore<u32>(b + 12, r->fesCrop.x);
      UnalignedStore<u32>(b + 16, r->fesCrop.y);
      UnalignedStore<u32>(b + 20, r->fesCrop.width);
      UnalignedStore<u32>(b + 24, r->fesCrop.height);
      UnalignedStore<u32>(b + 28, r->processingSize[0]);
      UnalignedStore<u32>(b + 32, r->processingSize[1]);
      return 0;
    default: r->fesAutoAdjust = b[12]; return 0;
  }
}
