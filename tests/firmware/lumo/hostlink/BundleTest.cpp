// Dump bundles written by the firmware into host memory and read back by the
// host, as the host driver would save them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwtest/board_test.h"
#include "lumo/CBundle.h"

namespace {

using HostLinkBoard = fwtest::BoardTest;

// The host's reading of a bundle block.
struct ParsedFile {
  std::string name;
  uint32_t reserved, written, offset, directory, self, cleaned;
  std::vector<uint32_t> tags;
  std::vector<uint8_t> data;  // the written part
};
struct Parsed {
  std::string name;
  uint32_t nameLength, blockSize, dirs, files;
  std::vector<std::string> dirNames;
  std::vector<ParsedFile> fileList;
};

uint32_t W(const uint8_t* p) { return host::Load32(p); }
std::string N(const uint8_t* p, uint32_t len) {
  return std::string(reinterpret_cast<const char*>(p), std::min(len, 32u));
}

Parsed Parse(const uint8_t* b, uint32_t dirCapacity, uint32_t fileCapacity) {
  Parsed out;
  out.nameLength = W(b + 32);
  out.name = N(b, out.nameLength);
  out.blockSize = W(b + 36);
  out.dirs = W(b + 44);
  out.files = W(b + 48);
  uint32_t dt = W(b + 116), ft = W(b + 120);
  EXPECT_EQ(dt, 124u);
  EXPECT_EQ(ft, 124u + 48 * dirCapacity);
  for (uint32_t i = 0; i < dirCapacity; ++i) {
    const uint8_t* d = b + dt + 48 * i;
    if (W(d + 44) == 0xFFFFFFFFu) continue;
    EXPECT_EQ(W(d + 44), i);
    out.dirNames.push_back(N(d, W(d + 32)));
  }
  for (uint32_t i = 0; i < fileCapacity; ++i) {
    const uint8_t* f = b + ft + 132 * i;
    if (W(f + 52) == 0xFFFFFFFFu) continue;
    ParsedFile pf{N(f, W(f + 32)), W(f + 36), W(f + 40), W(f + 44), W(f + 48), W(f + 52), W(f + 64), {}, {}};
    for (int t = 0; t < 16; ++t) pf.tags.push_back(W(f + 68 + 4 * t));
    EXPECT_LE(pf.offset + pf.reserved, out.blockSize);
    pf.data.assign(b + pf.offset, b + pf.offset + pf.written);
    out.fileList.push_back(pf);
  }
  return out;
}

struct Results {
  uint32_t block = 0, size = 0;
  std::vector<uint32_t> dirs, files;
  int writeShort = 99, writeBeyond = 99, writeAtEnd = 99, badTag = 99;
} gR;

TEST_F(HostLinkBoard, ABundleIsReadBackByTheHost) {
  RunInTask([] {
    CBundle* b = new CBundle(6, 4, 300, "PipeDump-with-a-name-longer-than-32", 40);
    gR.block = uint32_t(uintptr_t(b->Block()));
    gR.size = b->BlockSize();
    for (int i = 0; i < 7; ++i) {
      char n[8];
      std::snprintf(n, sizeof n, "d%d", i);
      gR.dirs.push_back(b->CreateDir(n, 8, 0));
    }
    gR.files.push_back(b->CreateFile("regs", 4, 100, 0, 0));
    gR.files.push_back(b->CreateFile("dma", 3, 95, 1, 0));
    gR.files.push_back(b->CreateFile("pipe", 4, 105, 2, 0));
    gR.files.push_back(b->CreateFile("late", 4, 1, 2, 0));  // the data area is used up
    uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    gR.writeShort = b->WriteFile(gR.files[1], 10, ten, 90, true);
    gR.writeAtEnd = b->WriteFile(gR.files[0], 10, ten, 100, false);
    gR.writeBeyond = b->WriteFile(gR.files[0], 10, ten, 101, false);
    b->WriteFile(gR.files[0], 4, "ABCD", 0, false);
    b->SetTag(gR.files[2], 15, 0xCAFE);
    gR.badTag = b->SetTag(gR.files[2], 16, 1);
    b->FlushAll();
  });
  EXPECT_EQ(gR.size, CBundle::SizeFor(6, 4, 300));
  EXPECT_EQ(CBundle::SizeFor(6, 1, 100), 704u);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 0xFFFFFFFFu}), gR.dirs);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0xFFFFFFFFu}), gR.files);
  EXPECT_EQ(gR.writeShort, 0);
  EXPECT_EQ(gR.writeAtEnd, 0);
  EXPECT_EQ(gR.writeBeyond, -1);
  EXPECT_EQ(gR.badTag, -1);
  ASSERT_NE(gR.block, 0u);
  EXPECT_EQ(host->Memory().TagOf(gR.block), CBundle::kTag);

  Parsed p = Parse(reinterpret_cast<const uint8_t*>(uintptr_t(gR.block)), 6, 4);
  EXPECT_EQ(p.nameLength, 32u);
  EXPECT_EQ(p.name, "PipeDump-with-a-name-longer-than");
  EXPECT_EQ(p.blockSize, gR.size);
  EXPECT_EQ(p.dirs, 6u);
  EXPECT_EQ(p.files, 3u);
  ASSERT_EQ(p.fileList.size(), 3u);
  EXPECT_EQ(p.fileList[0].offset, 124u + 6 * 48 + 4 * 132);
  EXPECT_EQ(p.fileList[1].offset, p.fileList[0].offset + 100);
  EXPECT_EQ(p.fileList[2].offset, p.fileList[1].offset + 95);
  EXPECT_EQ(p.fileList[1].written, 95u);  // 5 of the 10 bytes fit
  EXPECT_EQ(p.fileList[1].data.size(), 95u);
  EXPECT_EQ(p.fileList[1].data[90], 1);
  EXPECT_EQ(p.fileList[1].data[94], 5);
  EXPECT_EQ(p.fileList[1].cleaned, 1u);
  EXPECT_EQ(p.fileList[0].written, 4u);
  EXPECT_EQ(std::string(p.fileList[0].data.begin(), p.fileList[0].data.end()), "ABCD");
  EXPECT_EQ(p.fileList[2].tags[15], 0xCAFEu);
  EXPECT_EQ(p.fileList[2].directory, 2u);
  EXPECT_EQ(p.dirNames[5], "d5");
}

TEST_F(HostLinkBoard, ABundleGivesItsBlockBack) {
  RunInTask([] {
    CBundle* b = new CBundle(6, 1, 100, "FDConfig", 6);
    gR.block = uint32_t(uintptr_t(b->Block()));
    delete b;
  });
  ASSERT_NE(gR.block, 0u);
  EXPECT_FALSE(host->Memory().Owns(gR.block));
  ASSERT_GE(host->memoryRequests.size(), 2u);
  const auto& last = host->memoryRequests.back();
  EXPECT_EQ(last.address, gR.block);
  EXPECT_EQ(last.length, 0u);
}

TEST_F(HostLinkBoard, ABundleWithoutHostMemoryRefusesEverything) {
  host::Config c;
  c.refuseAllocations = true;
  RunInTask(
      [] {
        CBundle* b = new CBundle(2, 2, 100, "Config", 6);
        gR.block = uint32_t(uintptr_t(b->Block()));
        gR.dirs = {b->CreateDir("x", 1, 0)};
        gR.files = {b->CreateFile("y", 1, 10, 0, 0)};
        gR.writeShort = b->WriteFile(0, 1, "z", 0, false);
        delete b;
      },
      c);
  EXPECT_EQ(gR.block, 0u);
  EXPECT_EQ(gR.dirs[0], 0xFFFFFFFFu);
  EXPECT_EQ(gR.files[0], 0xFFFFFFFFu);
  EXPECT_EQ(gR.writeShort, -1);
}

}  // namespace
