#include "host_commands.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <board/sim.h>

#include "controller/target/CDualStreamControllerStrings.h"
#include "controller/target/eCIspCmdID.h"
#include "host_files.h"

namespace {

char const* StatusText(uint16_t status) {
  switch (status) {
    case 0: return "done";
    case 1: return "failed";
    case 2: return "not valid now";
    default: return "?";
  }
}

uint32_t Word(std::vector<uint8_t> const& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string Text(std::vector<uint8_t> const& b, size_t at) {
  std::string s;
  for (size_t i = at; i < at + 32 && i < b.size() && b[i] != 0; ++i) s += (char)b[i];
  return s;
}

// Sends one command and waits up to 100 ms of virtual time for its answer;
// returns the answered buffer (empty when none came).
std::vector<uint8_t> Exchange(hostdrv::Processor& board, uint32_t id, uint32_t length, uint32_t word8) {
  // Set-up (START) takes longer than the default wait.
  std::optional<hostdrv::Answer> a = board.Command(id, length, {word8}, 0, 500 * board::kMillisecond);
  if (!a) return {};
  board.host->Memory().Free(a->address);
  std::printf("  CMD = 0x%04x [%s] -> status %u (%s), %u bytes\n", id, CIspCmdNameOr(id, "UNKNOWN ID"),
              (unsigned)a->Status(), StatusText(a->Status()), a->length);
  return a->bytes;
}

}  // namespace

int HostStartupCommands(hostdrv::Processor& board) {
  struct Step {
    uint32_t id, length, word8;
  } const steps[] = {
      {CISP_CMD_CONFIG_GET, 28, 0},
      {CISP_CMD_BUILDINFO, 168, 0},
      {CISP_CMD_PRINT_ENABLE, 12, 1},
      {CISP_CMD_RPC_ENABLE, 12, 1},
      {CISP_CMD_TRACE_ENABLE, 12, (1u << 8) | (1u << 9)},  // controller events and commands
      {CISP_CMD_START, 12, 0x11},                          // mode 1, channel 0
      {CISP_CMD_STOP, 12, 0x11},
      {CISP_CMD_PRINT_ENABLE, 12, 0},
  };
  int missing = 0;
  std::printf("--- host commands ---\n");
  for (Step const& step : steps) {
    std::vector<uint8_t> a = Exchange(board, step.id, step.length, step.word8);
    if (a.empty()) {
      std::printf("  CMD = 0x%04x [%s] -> no answer\n", step.id, CIspCmdNameOr(step.id, "UNKNOWN ID"));
      ++missing;
      continue;
    }
    if (step.id == CISP_CMD_CONFIG_GET)
      std::printf("    timestamp frequency %u, channels %u, %u, %u, %u\n", Word(a, 8), Word(a, 12), Word(a, 16),
                  Word(a, 20), Word(a, 24));
    if (step.id == CISP_CMD_BUILDINFO)
      std::printf("    build %s, linked %s, release %s, tool chain %s %s\n", Text(a, 8).c_str(), Text(a, 40).c_str(),
                  Text(a, 72).c_str(), Text(a, 104).c_str(), Text(a, 136).c_str());
    if (step.id == CISP_CMD_PRINT_ENABLE) std::printf("    previous print enable %u\n", Word(a, 8));
  }
  // Let the controller's lines reach the terminal.
  board::RunFor(10 * board::kMillisecond);
  std::printf("--- end of host commands ---\n");
  return missing;
}

namespace {

uint32_t At32(uint32_t address, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<uint8_t const*>((uintptr_t)address) + offset, 4);
  return v;
}

}  // namespace

void HostServeRemoteCalls(host::HostDriver& host, std::string folder) {
  host.onIoT2H = [&host, folder](host::Slot const& s) {
    uint16_t id = (uint16_t)At32(s.address, 4);
    host::HostFileRequest file;
    if (host::IsHostFileCall(host, s.address)) {
      if (host::ServeHostFile(host, folder, s.address, &file))
        std::printf("  IO_T2H file %s \"%s\" (%u bytes) -> %s\n",
                    file.procedure == host::kProcedureFileRead ? "read" : "write", file.name.c_str(), file.size,
                    file.result == 0 ? "done" : "refused");
      else
        std::printf("  IO_T2H file request with unusable records\n");
    } else if (id == host::kRemoteCallId) {
      std::printf("  IO_T2H remote call %u, %u arguments\n", At32(s.address, 12), At32(s.address, 64));
    } else if (id == 0x0e05) {
      std::printf("  IO_T2H trace batch of %u records, %u bytes\n", At32(s.address, 12), s.length);
    } else {
      std::printf("  IO_T2H record 0x%04x [%s], %u bytes\n", id, CIspCmdNameOr(id, "UNKNOWN ID"), s.length);
    }
    return true;
  };
}
