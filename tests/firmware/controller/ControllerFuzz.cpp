// Feeds arbitrary command buffers through the host driver model into a
// booted firmware and checks that every command is answered exactly once
// (or never, for the ids that are not handed back) and that nothing crashes.
//
// Input: a first byte (bit 0: start all channels first, on a stand-in flow
// whose steps succeed), then a sequence of commands, each a u16 length (capped at
// 2 KB) followed by that many bytes of command buffer. A power-down ends the
// input: the firmware serves nothing after it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <board/board_devices.h>
#include <board/sim.h>

#include "controller/target/eCIspCmdID.h"
#include "fwtest/board.h"
#include "fwtest/flows.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoHeap.h"

namespace {

bool NeverAnswered(uint16_t id) {
  return id == 0x300a || id == 0x300b || id == CISP_CMD_POWER_DOWN || id == CISP_CMD_CH_MC_SNC_ISP_INFO_SET;
}

fwtest::Board* gBoard = nullptr;

// CTRL_LOG=1 in the environment prints the terminal before the failure.
void Fail(char const* what, uint32_t id, uint32_t length) {
  if (getenv("CTRL_LOG") != nullptr) {
    if (gBoard != nullptr) fputs(gBoard->TerminalText().c_str(), stderr);
    fprintf(stderr, "%s: id %#x length %u\n", what, id, length);
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool start = data[0] & 1;
  ++data;
  --size;
  // With the start bit, a stand-in flow whose steps succeed and whose
  // channels all have sensors, so that commands reach set-up and streaming
  // channels too.
  fwtest::UseWorkingFlow(start, ~0u);
  fwtest::Board b;
  gBoard = &b;
  // The host answers every record the firmware sends it.
  b.prepareHost = [](host::HostDriver& h) { h.onIoT2H = [](host::Slot const&) { return true; }; };
  b.BootFromReset();
  if (!b.RunToReady()) Fail("no CTRL READY", 0, 0);
  auto& host = b.host;
  bool poweredDown = false;
  auto exchange = [&](std::vector<uint8_t> const& cmd, uint32_t length) {
    size_t before = host->ioAnswers.size();
    if (host->SendCommand(cmd.data(), length, length) == 0) return;  // the host has no room for it
    uint16_t id = length >= 8 ? (uint16_t)(cmd[4] | cmd[5] << 8) : 0;
    size_t expected = length >= 8 && NeverAnswered(id) ? 0 : 1;
    board::RunUntil([&] { return host->ioAnswers.size() > before; }, 100 * board::kMillisecond);
    if (getenv("CTRL_LOG") != nullptr)
      fprintf(stderr, "command %#x: heap %llu allocated, %llu free\n", id, (unsigned long long)heap_space_allocated(),
              (unsigned long long)heap_space_free());
    if (host->ioAnswers.size() - before != expected) Fail("answers", id, length);
    // Powered down, the firmware serves no channel any more.
    if (length >= 8 && id == CISP_CMD_POWER_DOWN) poweredDown = true;
    // A suspend parks the core after its answer: the host resumes it.
    if (length >= 8 && id == CISP_CMD_SUSPEND) {
      board::RunUntil([] { return board::CoreHalted(); }, 100 * board::kMillisecond);
      if (!board::CoreHalted()) Fail("suspend", id, length);
      board::Mailbox().HostWriteMailbox(7, ~kLumoReadyCode);
      board::CoreReset();
      board::RunUntil([] { return board::Mailbox().HostReadMailbox(7) == kLumoReadyCode; },
                      100 * board::kMillisecond);
      if (board::Mailbox().HostReadMailbox(7) != kLumoReadyCode) Fail("resume", id, length);
    }
  };
  if (start) {
    std::vector<uint8_t> s(12, 0);
    s[8] = 0xf1;
    exchange(s, 12);
  }
  size_t at = 0;
  while (at + 2 <= size && !poweredDown) {
    uint32_t length = (uint32_t)(data[at] | data[at + 1] << 8) & 0x7FF;
    at += 2;
    uint32_t n = (uint32_t)(size - at < length ? size - at : length);
    std::vector<uint8_t> cmd(data + at, data + at + n);
    at += n;
    if (n == 0) continue;
    exchange(cmd, n);
  }
  b.Shutdown();
  gBoard = nullptr;
  return 0;
}
