// The host's data files (one, or several in one command) and the check of a
// channel's hardware configuration (projector, sensor, power supply).
#include <string.h>

#include "common/controller/target/CIspCmd.h"
#include "controller/target/Vico/CDSControllerVico.h"
#include "controller/target/eCIspCmdID.h"
#include "filters/IC/CICBase.h"
#include "lumo/CLogger.h"
#include "lumo/CSharedMemory.h"
#include "lumo/lumoHostWindow.h"
#include "rtxcapi.h"

namespace {

// A single data-file command: the header, then type, address and size.
constexpr u32 kDataFileBytes = 24;
constexpr u32 kDataFileEntryBytes = 12;
// Property 0x5A2's torch bit: the projector is lit while it is checked.
constexpr u32 kValidateTorchBit = 1u << 19;

}  // namespace

// One data file: the host area is made visible to the processor and the
// controller's handler of its kind takes it. An area outside the host's
// window is refused before anything is wired. Answers the handler's result
// (`wired` the wiring's).
int CDSControllerVico::DataFileWireAndProcess(sDSCChannelInfo* record, uCIspCmd* single, int* wired) {
  u32 const address = CIspCmdRead32(single, 16), size = CIspCmdRead32(single, 20);
  eLumoHostRegion const where = lumoHostMemoryCheck(address, size, 0);
  *wired = 0;
  if (where != LUMO_HOST_REGION_OK) {
    LUMO_ERR("[%s] CH = 0x%x data file %u at %#x [%u bytes] refused: %s\n", name, (unsigned)single->hdrCh.channel,
             (unsigned)CIspCmdRead32(single, 12), (unsigned)address, (unsigned)size, lumoHostRegionString(where));
    *wired = -1;
    return -1;
  }
  if (CMMU::instance != nullptr) *wired = CMMU::instance->WireShared(address, size, 1, __LINE__, false);
  int const rc = ProcessDataFile(record, single);
  if (CMMU::instance != nullptr && *wired == 0) CMMU::instance->UnwireShared(address, size, 1, __LINE__);
  return rc;
}

u32 CDSControllerVico::DataFileCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length) {
  u32 const id = cmd->hdrCh.cmdID;
  u32 const word = cmd->hdrCh.channel;
  if (id == CISP_CMD_CH_DATA_FILE_LOAD) {
    if (length < kDataFileBytes) {
      Print("[%s] CH = 0x%x CMD = %#04x: %u bytes, %u needed %s\n", name, word, id, length, kDataFileBytes,
            "--- FAILED!!!");
      return 0xFFFFFFFFu;
    }
    int wired;
    return DataFileWireAndProcess(record, cmd, &wired) == 0 ? 0 : 0xFFFFFFFFu;
  }
  // Several files: a count, then the entries, all inside the command.
  if (length < 16) {
    Print("[%s] CH = 0x%x CMD = %#04x: %u bytes, 16 needed %s\n", name, word, id, length, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  u32 const count = CIspCmdRead32(cmd, 12);
  if ((u64)count * kDataFileEntryBytes > length - 16) {
    Print("[%s] CH = 0x%x CMD = %#04x: %u files do not fit in %u bytes %s\n", name, word, id, count, length,
          "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  u8 const* const b = reinterpret_cast<u8 const*>(cmd);
  int rc = 0, wired = 0;
  for (u32 i = 0; i < count; ++i) {
    // The answer is the last file's; an earlier failure is logged here.
    if (i > 0 && (rc != 0 || wired != 0))
      LUMO_ERR("[%s] CH = 0x%x data file %u of %u failed (%d, wiring %d)\n", name, word, i - 1, count, rc, wired);
    alignas(8) u8 single[kDataFileBytes];
    memcpy(single, b, 12);
    memcpy(single + 12, b + 16 + i * kDataFileEntryBytes, kDataFileEntryBytes);
    rc = DataFileWireAndProcess(record, reinterpret_cast<uCIspCmd*>(single), &wired);
  }
  return (rc | wired) == 0 ? 0 : 0xFFFFFFFFu;
}

// The channel's projector, sensor and power supply each check their part
// of the configuration; the projector is lit (the torch bit of property
// 0x5A2) for four frame times while it is checked. Answers valid (+12) and
// the ORed words (+16); the command itself always succeeds.
u32 CDSControllerVico::ValidateConfigCommand(sDSCChannelInfo* record, uCIspCmd* cmd, u32 length) {
  u32 const word = cmd->hdrCh.channel;
  CICBase* ic = record->imageCapture;
  if (length < 20 || ic == nullptr) {
    Print("[%s] CH = 0x%x CMD = %#04x: %u bytes, 20 needed, or no capture %s\n", name, word,
          (unsigned)cmd->hdrCh.cmdID, length, "--- FAILED!!!");
    return 0xFFFFFFFFu;
  }
  unsigned long const ch = record->channel;
  sCICInfo info{};
  if (ic->InfoGet(ch, &info) != 0) LUMO_ERR("[%s] CH = 0x%x validate: no capture information\n", name, word);
  u32 option = 0;
  ic->PropertyRead(ch, 0x5A2, &option);
  ic->PropertyWrite(ch, 0x5A2, option | kValidateTorchBit);
  ic->PropertyRead(ch, 0x5A2, &option);
  // The capture information has no frame rate: the channel's configuration
  // gives it (u8.8). A rate of 0 gives no frame time to wait for.
  u32 const rate = record->configurationInformation.nativeFrameRate;
  if ((option & kValidateTorchBit) != 0 && rate != 0) KS_delay(0, 1024000u / rate);
  // A check that cannot run counts as a part found invalid.
  auto check = [&](int rc, u32* w, char const* part) {
    if (rc == 0) return;
    LUMO_ERR("[%s] CH = 0x%x validate: the %s check failed\n", name, word, part);
    if (*w == 0) *w = 1;
  };
  u32 p = 0, s = 0, ps = 0;
  check(ic->ProjectorValidateConfig(ch, info.resultWord, &p), &p, "projector");
  ic->PropertyWrite(ch, 0x5A2, option & ~kValidateTorchBit);
  check(ic->SensorValidateConfig(ch, &s), &s, "sensor");
  check(ic->PowerSupplyValidateConfig(ch, &ps), &ps, "power supply");
  u32 const valid = (p | s | ps) == 0 ? 1u : 0u;
  Print("[%s] CH = 0x%x Validate:%d (Projector=%d Sensor=%d PowerSupply=%d)\n", name, word, (int)valid, (int)p, (int)s,
        (int)ps);
  u32 const answer[2] = {valid, p | s | ps};
  memcpy(reinterpret_cast<u8*>(cmd) + 12, answer, sizeof answer);
  return 0;
}
