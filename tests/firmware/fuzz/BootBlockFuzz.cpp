// The boot handshake's boot block under bad input: the host writes its boot
// block as usual, then the input overwrites it (first byte bit 0 clear) or is
// XOR-ed onto it (bit 0 set, so that most fields stay sound), from the second
// byte on, up to the block's 320 bytes. The firmware must refuse what it
// cannot use and must not crash; when it comes up, it must still answer a
// command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool xorOnto = data[0] & 1;
  auto bytes = std::make_shared<std::vector<uint8_t>>(data + 1, data + std::min<size_t>(size, 1 + host::boot::kSize));
  fuzz::BoardOptions options;
  options.prepare = [bytes, xorOnto](host::HostDriver& h) {
    h.editBootBlock = [bytes, xorOnto](uint8_t* b) {
      for (size_t i = 0; i < bytes->size(); ++i) b[i] = xorOnto ? b[i] ^ (*bytes)[i] : (*bytes)[i];
    };
  };
  // Each input starts where the firmware has announced its table and waits
  // for the boot block.
  options.start = fuzz::BoardOptions::Start::kAnnounce;
  options.noWait = true;
  // A firmware that refuses the block stops before the table: the host polls
  // for it less often than usual, and for 100 ms (a sound boot takes microseconds).
  options.config.pollInterval = 10 * board::kMicrosecond;
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    host::HostDriver& h = board.Host();
    bool ready = board::RunUntil([&] { return h.TerminalHas("[ISP] CTRL READY"); },
                                 100 * board::kMillisecond);
    if (getenv("FUZZ_VERBOSE") != nullptr)
      fprintf(stderr, "ready %d at %.3f ms, host phase %d\n", ready, board::Now() / 1e6, int(h.phase()));
    if (ready) {
      uint8_t cmd[16] = {};
      cmd[4] = 0x03;  // CONFIG_GET
      (void)board.Command(cmd, sizeof cmd);
    }
  });
}
