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
#include "host_files.h"
#include "lumo/CSharedMemory.h"

namespace {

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
    memset(buffer, 0, 64);
    gFiles.loaded = d->loadDataFile("cal.bin", 64, buffer, 16);
    gFiles.content.assign(buffer, strnlen(buffer, 16));
    buffer[0] = 'W';
    gFiles.saved = d->saveDataFile("out.bin", 64, buffer, 16);
    gFiles.missing = d->loadDataFile("none.bin", 64, buffer, 16);
    gFiles.dumped = d->fileWrite(buffer, 16, "dump_%d.bin", 3);
    CSharedMemory::FreeSynchronous(buffer);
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
    CDSControllerVuno::imageFlowCreate = fwtest::NewFlow<FileFlow>;
    RemoteCalls::SetUp();
    auto previous = host->onIoT2H;
    host->onIoT2H = [this, previous](host::Slot const& s) {
      if (host::IsHostFileCall(*host, s.address) && host::ServeHostFile(*host, folder, s.address)) return true;
      return previous(s);
    };
  }
  void TearDown() override {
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
  CDSControllerVuno::imageFlowCreate = nullptr;
}

}  // namespace
