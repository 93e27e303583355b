// Host file access: a stand-in image flow reads a calibration file from the
// host and writes one back through the debug utility when the host starts
// channel 0; the host serves the files from a folder of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <board/sim.h>

#include "HostCommandFixture.h"
#include "common/Debug/CDebugUtility.h"
#include "controller/target/Vuno/CDSControllerVuno.h"
#include "controller/target/eCIspCmdID.h"
#include "common/imageflow/CImageFlowVuno.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "host_files.h"
#include "lumo/CSharedMemory.h"

namespace {

// The flow fills this record inside SetupHardware and the test reads it once the board has run. A
// field still at -1 means its call was not reached, which stays distinct from the 0 and 1 the test
// expects from the calls.
struct FileResults {
  int loaded = -1, saved = -1, missing = -1, dumped = -1;
  std::string content;
} gFiles;

class FileFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  int SetupHardware(unsigned long) override {
    CDebugUtility* d = CDebugUtility::instance;
    if (d == nullptr) return -1;
    char* buffer = static_cast<char*>(CSharedMemory::MallocSynchronous(64, 0x54455354u));
    // Zeroing first means a load that writes nothing leaves an empty string in content.
    memset(buffer, 0, 64);
    gFiles.loaded = d->loadDataFile("cal.bin", 64, buffer, 16);
    // The bound of 16 matters because cal.bin holds exactly 16 characters and brings no
    // terminator.
    gFiles.content.assign(buffer, strnlen(buffer, 16));
    // Changing one byte makes out.bin differ from cal.bin, so the test can tell written data from
    // a copy of the input.
    buffer[0] = 'W';
    gFiles.saved = d->saveDataFile("out.bin", 64, buffer, 16);
    gFiles.missing = d->loadDataFile("none.bin", 64, buffer, 16);
    // The name is built from the format, here dump_3.bin. The test expects 0 from this call, where
    // a successful load or save gives 1.
    gFiles.dumped = d->fileWrite(buffer, 16, "dump_%d.bin", 3);
    CSharedMemory::FreeSynchronous(buffer);
    return 0;
  }
};

// The neural-network agent's debugging property 0x5501 on the flow's task.
int gPioSaved = -1;
class DcnFileFlow : public CImageFlowVuno {
 public:
  using CImageFlowVuno::CImageFlowVuno;
  int SetupHardware(unsigned long) override {
    // Holds only an agent created here, so the delete below leaves an existing instance alone and
    // does nothing when null.
    CIspEngineDCNAgentVuno* own = nullptr;
    CIspEngineDCNAgentVuno* a = CIspEngineDCNAgentVuno::pInstance;
    if (a == nullptr) a = own = new CIspEngineDCNAgentVuno("TestDcnAgent", nullptr, 40, 96, 4);
    a->PropertyWrite(0, 0x5501, 0);
    gPioSaved = int(a->PioFilesSaved());
    delete own;
    return 0;
  }
};

class HostFiles : public RemoteCalls {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("vunoisp-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string((uintptr_t)this));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "cal.bin", std::ios::binary) << "calibration-0123";
    // Flow() is virtual and called from SetUp, so a derived fixture's override picks the flow.
    CDSControllerVuno::imageFlowCreate = Flow();
    RemoteCalls::SetUp();
    auto previous = host->onIoT2H;
    // Wraps the handler the base set-up installed, so this must follow it. Slots that are not file
    // calls, or that ServeHostFile declines, still reach the earlier handler.
    host->onIoT2H = [this, previous](host::Slot const& s) {
      if (host::IsHostFileCall(*host, s.address) && host::ServeHostFile(*host, folder, s.address)) return true;
      return previous(s);
    };
  }
  using FlowMaker = decltype(CDSControllerVuno::imageFlowCreate);
  virtual FlowMaker Flow() { return fwtest::NewFlow<FileFlow>; }
  void TearDown() override {
    // The base goes down first because the host handler uses folder.
    RemoteCalls::TearDown();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
};

TEST_F(HostFiles, AHostFileIsReadAndWritten) {
  gFiles = FileResults();
  // Before the host enables the client, nothing is read.
  Command(CISP_CMD_START, 12, {0x11});
  EXPECT_EQ(gFiles.loaded, 0);
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_STOP, 12, {0});
  // Cleared again so that the values checked below can only come from the second start.
  gFiles = FileResults();
  Command(CISP_CMD_START, 12, {0x11});
  board::RunFor(10 * board::kMillisecond);
  EXPECT_EQ(gFiles.loaded, 1);
  EXPECT_EQ(gFiles.content, "calibration-0123");
  EXPECT_EQ(gFiles.saved, 1);
  EXPECT_EQ(gFiles.missing, 0);
  std::ifstream out(folder / "out.bin", std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "Walibration-0123");
  EXPECT_EQ(gFiles.dumped, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "dump_3.bin"));
  // The factory is static and outlives the fixture, so a flow left here would carry over to later
  // tests.
  CDSControllerVuno::imageFlowCreate = nullptr;
}

// The network files give three actions; the third one's PIO list lies beyond
// the configuration words and is not saved, the others are their slices.
class DcnHostFiles : public HostFiles {
 protected:
  FlowMaker Flow() override { return fwtest::NewFlow<DcnFileFlow>; }
  void SetUp() override {
    HostFiles::SetUp();
    auto put = [&](char const* name, std::string const& bytes) {
      std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    std::string count(4, 0), setup(1152, 0), config(132012, 0);
    count[0] = 3;
    // The i / 251 term breaks the 256-byte period of i * 7, so a slice taken at a wrong offset is
    // unlikely to match.
    for (size_t i = 0; i < config.size(); ++i) config[i] = char((i * 7 + i / 251) & 0xFF);
    // Words are 4 bytes: the second list covers bytes 4000 to 4399, while the third starts at
    // 132000 and would end at 132064, past the 132012 bytes of config.
    struct {
      uint64_t word, bytes;
    } const entries[3] = {{10, 64}, {1000, 400}, {33000, 64}};
    for (int k = 0; k < 3; ++k) {
      // The word index takes the low 18 bits and the byte length sits above it: 10 and 64 give
      // 16777226.
      uint64_t e = entries[k].word | entries[k].bytes << 18;
      std::memcpy(&setup[16 + 32 * k], &e, 8);
    }
    put("actionNbr_3.bin", count), put("bufInfo_3.bin", std::string(48, 0)), put("commSetup_3.bin", std::string(64, 0));
    put("setup_3.bin", setup), put("staCfg_3.bin", config), put("staDma_3.bin", std::string(3024, 0));
    configWords = config;
  }
  // A file that cannot be opened reads as an empty string, which fails the comparison with a
  // slice.
  std::string Read(char const* name) {
    std::ifstream in(folder / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string configWords;
};

TEST_F(DcnHostFiles, PioListsOfANetworkAreSavedWithinTheirFiles) {
  gPioSaved = -1;
  Command(CISP_CMD_RPC_ENABLE, 12, {1});
  Command(CISP_CMD_START, 12, {0x11});
  board::RunFor(50 * board::kMillisecond);
  EXPECT_EQ(gPioSaved, 2);
  // Word 10 is byte 40.
  EXPECT_EQ(Read("piodma0.bin"), configWords.substr(40, 64));
  EXPECT_EQ(Read("piodma1.bin"), configWords.substr(4000, 400));
  EXPECT_FALSE(std::filesystem::exists(folder / "piodma2.bin"));
  CDSControllerVuno::imageFlowCreate = nullptr;
}

}  // namespace
