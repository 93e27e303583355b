// Host files under bad input: the firmware reads and writes files through
// its remote-call client (the debug utility's data files, the file
// information record), the host model serves them from a folder of its own
// whose files hold the input's bytes, and the host may then spoil what it
// wrote back (the file record's result and fields, the call's result).
//
// Input: a sequence of ops, by op byte modulo 6:
//   0  a file of the host's folder: u8 number (modulo 4), u16 length and its
//      bytes;
//   1  the firmware loads a data file: u8 number (a name of the folder's, or
//      with bit 7 a name of u8 length from the input), u8 name limit, u16
//      buffer length;
//   2  the firmware saves a data file: as 1;
//   3  the firmware asks for a file's information: a 208-byte record whose
//      name and words 192, 196, 200 come from the input (u8 name length,
//      bytes, three u32);
//   4  how the host answers the next file calls: u8 mode (0 as served, 1 the
//      file record's result replaced by a u32, 2 the record's words 192-207
//      replaced by four u32, 3 the call's result replaced by a u32, 4 the
//      call left unanswered) and its u32 values;
//   5  the remote-call client switched off (u8 bit 0 clear) or on.
// Every buffer the firmware hands the host lies in shared memory with a
// pattern behind it: nothing may be written past it. At the end the
// firmware must still answer a command.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzBoard.h"
#include "common/Debug/CDebugUtility.h"
#include "common/framework/CRPCClient.h"
#include "controller/target/eCIspCmdID.h"
#include "host_files.h"
#include "lumo/CSharedMemory.h"

namespace {

constexpr uint32_t kRecordSize = 208;

struct HostAnswer {
  uint8_t mode = 0;
  uint32_t values[4] = {};
};

std::string FileName(uint8_t n) { return "f" + std::to_string(n % 4) + ".bin"; }

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool Command(fuzz::Board& board, uint16_t id, uint32_t word) {
  uint8_t cmd[12] = {};
  cmd[4] = uint8_t(id);
  cmd[5] = uint8_t(id >> 8);
  Put32(cmd + 8, word);
  return board.Command(cmd, sizeof cmd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::BoardOptions options;
  options.firmwareTask = true;
  return fuzz::Run(data, size, options, [&](fuzz::Board& board) {
    if (!board.Ready()) fuzz::Fail("no CTRL READY");
    fuzz::Input in(data, size);
    host::HostDriver& h = board.Host();
    char folderTemplate[] = "/tmp/vunoisp-fuzz-files-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) fuzz::Fail("no folder for the host's files");
    std::filesystem::path const folder = folderTemplate;
    HostAnswer answer;
    bool const verbose = getenv("FUZZ_VERBOSE") != nullptr;
    auto previous = h.onIoT2H;
    h.onIoT2H = [&](host::Slot const& s) -> bool {
      if (!host::IsHostFileCall(h, s.address)) return previous(s);
      if (answer.mode % 5 == 4) return false;
      host::HostFileRequest served;
      if (!host::ServeHostFile(h, folder, s.address, &served)) return true;
      if (verbose)
        fprintf(stderr, "host file call %u \"%s\" %u bytes: %u\n", served.procedure, served.name.c_str(), served.size,
                served.result);
      uint8_t* call = reinterpret_cast<uint8_t*>(uintptr_t(s.address));
      uint32_t record = 0;
      std::memcpy(&record, call + 68, 4);
      uint8_t* file = reinterpret_cast<uint8_t*>(uintptr_t(record));
      switch (answer.mode % 5) {
        case 1: Put32(file + 204, answer.values[0]); break;
        case 2:
          for (int i = 0; i < 4; ++i) Put32(file + 192 + 4 * i, answer.values[i]);
          break;
        case 3: Put32(call + 24, answer.values[0]); break;
        default: Put32(call + 24, 0); break;
      }
      return true;
    };
    if (!Command(board, CISP_CMD_RPC_ENABLE, 1)) fuzz::Fail("CISP_CMD_RPC_ENABLE unanswered");
    // The firmware's buffers: shared memory with a pattern behind the length.
    auto buffer = [&](uint32_t length, fuzz::Guarded* g) {
      uint8_t* b = nullptr;
      uint32_t const room = (length + 64 + 4095) & ~4095u;
      board.InTask([&] { b = static_cast<uint8_t*>(CSharedMemory::MallocSynchronous(room, 0x46494C45u)); });
      if (b == nullptr) return false;
      *g = fuzz::Guarded::At(uint32_t(uintptr_t(b)), length, room);
      std::memset(b, 0, length);
      return true;
    };
    auto release = [&](fuzz::Guarded const& g, char const* what) {
      g.Check(what);
      board.InTask([&] { CSharedMemory::FreeSynchronous(g.Data()); });
    };
    while (in.More() && board.Left() != 0) {
      uint8_t const op = in.U8() % 6;
      if (op == 0) {
        std::string name = FileName(in.U8());
        std::vector<char> bytes(in.U16() & 0x3FFF);
        bytes.resize(in.Bytes(bytes.data(), bytes.size()));
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
      } else if (op == 1 || op == 2) {
        uint8_t const which = in.U8();
        std::string name = FileName(which);
        if (which & 0x80) {
          name.assign(in.U8(), '\0');
          name.resize(in.Bytes(name.data(), name.size()));
        }
        unsigned long const limit = in.U8();
        uint32_t const length = in.U16();
        fuzz::Guarded g;
        if (!buffer(length, &g)) continue;
        board.InTask([&] {
          if (CDebugUtility::instance == nullptr) return;
          if (op == 1)
            CDebugUtility::instance->loadDataFile(name.c_str(), limit, g.Data(), length);
          else
            CDebugUtility::instance->saveDataFile(name.c_str(), limit, g.Data(), length);
        });
        release(g, op == 1 ? "data file read" : "data file written");
      } else if (op == 3) {
        fuzz::Guarded g;
        if (!buffer(kRecordSize, &g)) continue;
        uint32_t const n = in.U8();
        in.Bytes(g.Data(), n < 192 ? n : 192);
        for (int i = 0; i < 3; ++i) Put32(g.Data() + 192 + 4 * i, in.U32());
        board.InTask([&] {
          if (CRPCClient::instance != nullptr) CRPCClient::instance->FileInfo(g.Data());
        });
        release(g, "file information record");
      } else if (op == 4) {
        answer.mode = in.U8();
        for (uint32_t& v : answer.values) v = in.U32();
      } else {
        Command(board, CISP_CMD_RPC_ENABLE, in.U8() & 1);
      }
    }
    std::filesystem::remove_all(folder);
    uint8_t cmd[28] = {};
    cmd[4] = uint8_t(CISP_CMD_CONFIG_GET);
    if (!board.PoweredDown() && board.Left() != 0 && !board.Command(cmd, sizeof cmd))
      fuzz::Fail("CONFIG_GET unanswered after the file calls");
  });
}
