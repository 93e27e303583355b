// The host's lens-shading and adaptive lens-shading commands of a channel
// (group 0x0a): they reach the channel's lens-shading filter, applied at once.
#include <string.h>

#include "common/Unaligned.h"
#include "common/controller/target/CDSControllerBase.h"
#include "common/controller/target/CDSControllerBaseFilters.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "filters/LSC/CLSC2.h"
#include "lumo/CLogger.h"

using namespace dscfilters;

namespace {
constexpr u32 kFailed = 0xFFFFFFFFu;
// Byte offset of a command's first argument. A one-byte argument therefore ends at 13, a 32-bit
// word at 16 and two words at 20.
constexpr u32 kArg = 12;
// The polynomial commands carry the table number at kArg, then these. Coefficients take 8 bytes
// each, so a full set of four ends at 24 + 8 * 4 = 56.
constexpr u32 kPolyCount = 16, kPolyCct = 20, kPolyCoefficients = 24;

// Every nonzero filter code becomes the same kFailed, so the particular error does not reach the
// caller.
u32 Result(int rc) { return rc == 0 ? 0 : kFailed; }
}  // namespace

u32 CDSControllerBase::ShadingCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length, u32*) {
  u8* const b = reinterpret_cast<u8*>(cmd);
  u32 const id = cmd->hdrCh.cmdID;
  unsigned long const ch = (unsigned long)record->channel;
  // This command and the next are handled before the filter lookup because neither uses the
  // lens-shading filter; they work even on a channel without one.
  if (id == CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET) {
    CICBase* ic = record->imageCapture;
    return ic != nullptr ? Result(ic->LSCTableSourceSet(ch, b[kArg])) : kFailed;
  }
  if (id == CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET) {
    // Kept in the channel's record: the words at +16 and +18 first.
    static u8 const kFrom[4] = {16, 18, 12, 14};
    // The halfwords at +12 and +14 land in description[2] and [3]. The furthest read ends at byte
    // 20, the number in this command's table row.
    for (u32 i = 0; i < 4; ++i) record->fullResolutionLSCTable.description[i] = UnalignedLoad<u16>(b + kFrom[i]);
    record->fullResolutionLSCTable.set = 1;
    return 0;
  }
  CLSC2* lsc = LSC(imageFlow, ch);
  if (lsc == nullptr) {
    LUMO_ERR("[%s] CH = 0x%x CMD = %#04x: no lens-shading filter\n", name, cmd->hdrCh.channel, id);
    return kFailed;
  }
  switch (id) {
    case CISP_CMD_CH_LSC_MODULATION_ENABLE_SET: return Result(lsc->LSCModulationEnableSet(b[kArg] != 0, true));
    case CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET: return Result(lsc->LSCModulationSuspendSet(b[kArg] != 0, true));
    case CISP_CMD_CH_FLASH_LSC_ENABLE: return Result(lsc->FlashLSCEnable(b[kArg] != 0, true));
    case CISP_CMD_CH_ALS_ENABLE: return Result(lsc->ALSEnableSet(true, UnalignedLoad<u32>(b + kArg), true));
    // Disabling carries no argument, so a fixed 1 fills the second parameter instead of bytes the
    // command may not have.
    case CISP_CMD_CH_ALS_DISABLE: return Result(lsc->ALSEnableSet(false, 1, true));
    case CISP_CMD_CH_ALS_MODE_SET: {
      u8 const m = b[kArg];
      // Modes 1 and 2 pass through; any other value, 3 or 255 for instance, selects mode 0 rather
      // than being refused.
      return Result(lsc->ALSCOperationModeSet(m == 1 || m == 2 ? m : 0, true));
    }
    case CISP_CMD_CH_ALS_CCT_MANUAL:
      return Result(lsc->ALSManualCCTSet(UnalignedLoad<u32>(b + kArg), UnalignedLoad<u32>(b + kArg + 4), true));
    case CISP_CMD_CH_ALS_POLYNOMIAL_SET: {
      // Four coefficients a table: a table above 3, a count above 4 or a
      // command too short for its coefficients is refused.
      u8 const table = b[kArg], count = b[kPolyCount];
      // The table row only covers the 24 fixed bytes, so the variable part is checked here: three
      // coefficients need 48 bytes. The count limit also keeps the copy below inside c.
      if (table > 3 || count > 4 || length < kPolyCoefficients + 8u * count) {
        LUMO_ERR("[%s] CH = 0x%x: polynomial table %u of %u coefficients refused\n", name, cmd->hdrCh.channel,
                 unsigned(table), unsigned(count));
        return kFailed;
      }
      // Zeroed first, so with a count of 2 the filter sees c[2] and c[3] as 0.
      i64 c[4] = {};
      memcpy(c, b + kPolyCoefficients, 8u * count);
      return Result(lsc->ALSPolynomialTableSet(table, count, UnalignedLoad<u32>(b + kPolyCct), c, true));
    }
    case CISP_CMD_CH_ALS_POLYNOMIAL_GET: {
      u8 const table = b[kArg];
      u8 count = 0;
      u32 cct = 0;
      i64 c[4] = {};
      if (table > 3 || lsc->ALSPolynomialTableGet(table, &count, &cct, c) != 0) return kFailed;
      // The answer is written into the command itself, so its length must hold the coefficients
      // the filter reported. Up to here b is untouched, and a refusal leaves it as it came.
      if (length < kPolyCoefficients + 8u * count) return kFailed;
      b[kPolyCount] = count;
      UnalignedStore<u32>(b + kPolyCct, cct);
      memcpy(b + kPolyCoefficients, c, 8u * count);
      return 0;
    }
    // Only the value 1 selects the pattern; 2 gives 0, unlike the enable switches, where any
    // nonzero byte counts as on.
    case CISP_CMD_CH_ALS_TEST_PATTERN_SET: return Result(lsc->ALSTestPatternSet(b[kArg] == 1 ? 1 : 0, true));
    case CISP_CMD_CH_ALS_CCT_LIMIT_SET:
      return Result(lsc->ALSCCTLimitSet(UnalignedLoad<u32>(b + kArg), UnalignedLoad<u32>(b + kArg + 4), true));
    case CISP_CMD_CH_ALS_SUSPEND: return Result(lsc->ALSSuspend(true));
    case CISP_CMD_CH_ALS_RESUME: return Result(lsc->ALSResume(true));
    case CISP_CMD_CH_ALS_FASTMODE_ENABLE: return Result(lsc->ALSFastmodeEnable(b[kArg] != 0, true));
    default: return kFailed;
  }
}

// Each row's number is the end of the last fixed argument its case reads. Apart from the
// polynomial cases the handler does not test length itself, so a case that starts reading further
// needs its number raised too.
const CDSControllerBase::sChannelCmd CDSControllerBase::channelCmdsShading[] = {
    {CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, 20, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_LSC_MODULATION_ENABLE_SET, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_FLASH_LSC_ENABLE, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_ENABLE, 16, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_DISABLE, 12, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_MODE_SET, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_CCT_MANUAL, 20, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_POLYNOMIAL_SET, 24, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_POLYNOMIAL_GET, 24, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_CCT_LIMIT_SET, 20, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_SUSPEND, 12, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_RESUME, 12, &CDSControllerBase::ShadingCommand},
    {CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13, &CDSControllerBase::ShadingCommand},
};
// Derived from the array, so a new row is counted without a second edit.
const u32 CDSControllerBase::channelCmdsShadingCount = sizeof channelCmdsShading / sizeof channelCmdsShading[0];
