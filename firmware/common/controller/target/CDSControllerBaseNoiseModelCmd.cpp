// The host's sensor noise model of a channel: one entry per sensor
// configuration mode, kept in the channel record (read back by the Get
// command, applied at each channel reset) and given to image capture's
// characterisation table.
#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
constexpr u32 kIndex = 12, kWords = 16;
}  // namespace

u32 CDSControllerBase::NoiseModelCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  u32 const index = UnalignedLoad<u32>(b + kIndex);
  if (index >= sDSCChannelInfo::kNoiseModelEntries) {
    LUMO_ERR("[%s] CH = 0x%x noise model entry %u refused (%u)\n", name, cmd->hdrCh.channel, index,
             (u32)sDSCChannelInfo::kNoiseModelEntries);
    return kFailed;
  }
  u32* const e = record->noiseModelTable[index];
  if (id == CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_GET) {
    // In the host's order: the third and fourth words are stored swapped.
    static u32 const kHostOrder[4] = {0, 1, 3, 2};
    for (u32 i = 0; i < 4; ++i) UnalignedStore<u32>(b + kWords + 4 * i, e[kHostOrder[i]]);
    return 0;
  }
  u32 const a = UnalignedLoad<u32>(b + kWords), bb = UnalignedLoad<u32>(b + kWords + 4);
  u32 const c = UnalignedLoad<u32>(b + kWords + 8), d = UnalignedLoad<u32>(b + kWords + 12);
  e[0] = a, e[1] = bb, e[2] = d, e[3] = c;
  CICBase* ic = record->imageCapture;
  if (ic == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x noise model entry %u: no image capture\n", name, cmd->hdrCh.channel, index);
    return kFailed;
  }
  int const rc = ic->SensorChareterizationSet((unsigned long)record->channel, (u8)index, e);
  if (rc != 0)
    LUMO_ERR("[%s] CH = 0x%x noise model entry %u: image capture refused it (%d)\n", name, cmd->hdrCh.channel, index,
             rc);
  return (u32)rc;
}

const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsNoiseModel[] = {
    {CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_SET, 32, &CDSControllerBase::NoiseModelCommand},
    {CISP_CMD_NORROW_CH_SENSOR_NOISE_MODEL_GET, 32, &CDSControllerBase::NoiseModelCommand},
};
const u32 CDSControllerBase::channelCmdsNoiseModelCount =
    sizeof channelCmdsNoiseModel / sizeof channelCmdsNoiseModel[0];
