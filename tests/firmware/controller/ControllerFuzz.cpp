// Feeds arbitrary command buffers through the host driver model into a
// booted firmware and checks that every command is answered exactly once
// (or never, for the ids that are not handed back) and that nothing crashes.
//
// Input: a first byte (bit 0: start all channels first, on a stand-in flow
// whose steps succeed), then a sequence of commands, each a u16 length (capped at
// 2 KB) followed by that many bytes of command buffer. A power-down ends the
// input: the firmware serves nothing after it. Each input starts from a board
// booted to "CTRL READY" (tests/firmware/fuzz/FuzzBoard.h: one boot per
// process and flow, a fork per input).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <board/board_devices.h>
#include <board/sim.h>

#include "FuzzBoard.h"
#include "controller/target/eCIspCmdID.h"
#include "lumo/CDbgBase.h"
#include "lumo/lumoHeap.h"

namespace {

bool NeverAnswered(uint16_t id) {
  return id == 0x300a || id == 0x300b || id == CISP_CMD_POWER_DOWN || id == CISP_CMD_CH_MC_SNC_ISP_INFO_SET;
}

host::HostDriver* gHost = nullptr;

// CTRL_LOG=1 in the environment prints the terminal before the failure.
void Fail(char const* what, uint32_t id, uint32_t length) {
  if (getenv("CTRL_LOG") != nullptr) {
    if (gHost != nullptr) fputs(gHost->TerminalText().c_str(), stderr);
    fprintf(stderr, "%s: id %#x length %u\n", what, id, length);
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize == 0) return 0;
  bool start = input[0] & 1;
  const uint8_t* data = input + 1;
  size_t size = inputSize - 1;
  // With the start bit, a stand-in flow whose steps succeed and whose
  // channels all have sensors, so that commands reach set-up and streaming
  // channels too.
  fuzz::BoardOptions options;
  options.workingFlow = start;
  options.flowSensors = ~0u;
  return fuzz::Run(input, inputSize, options, [&](fuzz::Board& b) {
    if (!b.Ready()) Fail("no CTRL READY", 0, 0);
    host::HostDriver* host = &b.Host();
    gHost = host;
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
    gHost = nullptr;
  });
}
