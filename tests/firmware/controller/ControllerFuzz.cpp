// Feeds arbitrary command buffers to a booted top controller through its
// host channel and checks that every command is answered exactly once (or
// never, for the ids that are not handed back) and that nothing crashes.
//
// Input: a sequence of commands, each a u16 length (capped at 2 KB)
// followed by that many bytes of command buffer. A first byte with bit 0 set
// starts the firmware (all channels, sensors present) before the commands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CtrlHarness.h"
#include "controller/target/eCIspCmdID.h"

namespace {

bool NeverAnswered(uint16_t id) {
  return id == 0x300a || id == 0x300b || id == CISP_CMD_POWER_DOWN || id == CISP_CMD_CH_MC_SNC_ISP_INFO_SET;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool start = data[0] & 1;
  ++data;
  --size;
  ctrl::UseRecordingFlow(start ? 0x0f : 0);
  bool ok = true;
  bool finished = ctrl::RunController([&](CDualStreamController*) {
    if (start) {
      ctrl::Cmd s(CISP_CMD_START);
      s.SetU32(8, 0xf1);
      ctrl::Exchange(s, 12, 12);
    }
    size_t at = 0;
    while (at + 2 <= size) {
      uint32_t length = (uint32_t)(data[at] | data[at + 1] << 8) & 0x7FF;
      at += 2;
      uint32_t n = (uint32_t)(size - at < length ? size - at : length);
      ctrl::Cmd cmd(0, n < 16 ? 16 : n);
      memcpy(cmd.data, data + at, n);
      at += n;
      uint16_t id = n >= 8 ? cmd.Id() : 0;
      std::vector<ctrl::Answer> a = ctrl::Exchange(cmd, n, n);
      size_t expected = n >= 8 && NeverAnswered(id) ? 0 : 1;
      if (a.size() != expected) {
        ok = false;
        if (getenv("CTRL_LOG") != nullptr) fprintf(stderr, "id %#x length %u: %zu answers\n", id, n, a.size());
      }
      ctrl::Host().answers.clear();
    }
  });
  if (!finished || !ok) {
    if (getenv("CTRL_LOG") != nullptr) fprintf(stderr, "finished %d ok %d\n", finished, ok);
    abort();
  }
  return 0;
}
