// Shared by the module EEPROM tests: what image capture does with the part
// (classify the first 64 bytes, create the four sections, fill them bank by
// bank until each passes its check), and the getters checked against the
// generator's description.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/NVMParser/CNVStorage.h"
#include "nvmimage.h"

namespace eepromtest {

struct Sections {
  CNVStorageSerialNumber* serial = nullptr;
  CNVStorageColorCal* colour = nullptr;
  CNVStorageLscCal* lsc = nullptr;
  CNVStorageDpc* dpc = nullptr;
  u32 format = 255;
  bool valid[4] = {};
  bool initialised = false;
  ~Sections() {
    delete serial;
    delete colour;
    delete lsc;
    delete dpc;
  }
  CNVStorageSection* At(int i) const {
    CNVStorageSection* s[4] = {serial, colour, lsc, dpc};
    return s[i];
  }
};

using ReadFn = std::function<bool(int offset, u8* buffer, u32 length)>;

// Sections are created only for formats 1 to 4; `out.format` tells which.
// Lean on stack (it runs on the board's small test task too): no assertions
// here, `out.initialised` tells whether every Init succeeded.
template <class Read>
void Load(Read const& read, Sections& out) {
  std::vector<u8> bytes(1024);
  u8* bank = bytes.data();
  if (!read(0, bank, 64)) return;
  out.format = DetermineNVMFormat(bank, 64);
  if (out.format == 0 || out.format == 255) return;
  out.serial = new CNVStorageSerialNumber("CaptureSerialNumber", nullptr, nullptr, 0, 4);
  out.colour = new CNVStorageColorCal("CaptureColorCal", nullptr, nullptr, 0, 4);
  out.lsc = new CNVStorageLscCal("CaptureLscCal", nullptr, nullptr, 0, 4);
  out.dpc = new CNVStorageDpc("CaptureDpc", nullptr, nullptr, 0, 4);
  u32 const sizes[4] = {30, 18, 477, out.format == 4 ? 369u : 465u};
  u32 const offsets[4] = {0, 31, 49, out.format == 4 ? 654u : 558u};
  out.initialised = true;
  for (int i = 0; i < 4; ++i) out.initialised &= out.At(i)->Init(sizes[i]) == 1;
  for (u32 b = 0; b < 4; ++b) {
    if (!read(int(b * 1024), bank, 1024)) return;
    for (int i = 0; i < 4; ++i) {
      if (out.valid[i]) continue;
      CNVStorageSection* s = out.At(i);
      s->SetBank(b);
      s->Write(0, bank + offsets[i], sizes[i]);
      out.valid[i] = s->Validate();
    }
    if (out.valid[0] && out.valid[1] && out.valid[2] && out.valid[3]) return;
  }
}

// Every getter of the valid sections against the description.
inline void ExpectDescribed(Sections& s, nvmgen::Json const& d) {
  using nvmgen::Json;
  int format = d.value("format", 2);
  Json const sn = d.value("serialNumber", Json::object());
  Json const cc = d.value("colorCal", Json::object());
  ASSERT_TRUE(s.initialised);
  ASSERT_TRUE(s.valid[0] && s.valid[1] && s.valid[2] && s.valid[3]);
  EXPECT_EQ(s.serial->GetNVMRevision(), format);
  u8 config[9];
  ASSERT_TRUE(s.serial->GetModuleConfig(config));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(config[i], sn.contains("config") ? sn["config"][i].get<int>() : 0) << i;
  sNVStorageDate date{};
  ASSERT_TRUE(s.serial->GetDate(&date));
  if (format == 1) {
    EXPECT_EQ(s.serial->GetSerialNumString(), nullptr);
    EXPECT_EQ(s.serial->GetModuleID(), sn.value("moduleId", 0));
    EXPECT_EQ(date.year, sn.value("year", 2010));
    EXPECT_EQ(date.week, sn.value("week", 0));
    EXPECT_EQ(date.dayOfWeek, sn.value("day", 0));
  } else {
    // Independent of the firmware's decode: the text's own characters.
    std::string text = sn.value("serial", std::string(17, '0'));
    ASSERT_NE(s.serial->GetSerialNumString(), nullptr);
    EXPECT_EQ(std::string(s.serial->GetSerialNumString()), text);
    auto value = [](char c) {
      return int(std::strchr("0123456789ABCDEFGHJKLMNPQRSTUVWXYZ", c) - "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ");
    };
    EXPECT_EQ(date.year, 2010 + value(text[3]));
    EXPECT_EQ(date.week, u8(34 * value(text[4]) + value(text[5])));
    EXPECT_EQ(date.dayOfWeek, value(text[6]));
    EXPECT_EQ(s.serial->GetModuleID(),
              ((34 * value(text[7]) + value(text[8])) * 34 + value(text[9])) * 34 + value(text[10]));
  }
  EXPECT_EQ(s.colour->GetMode(), cc.value("mode", 0));
  EXPECT_EQ(s.colour->GetRgA(), cc.value("rgA", 0));
  EXPECT_EQ(s.colour->GetBgA(), cc.value("bgA", 0));
  EXPECT_EQ(s.colour->GetRgD50(), cc.value("rgD50", 0));
  EXPECT_EQ(s.colour->GetBgD50(), cc.value("bgD50", 0));
  EXPECT_EQ(s.colour->GetScaleFactor(), 3u);
  Json const dpc = d.value("dpc", Json::object());
  EXPECT_EQ(s.dpc->GetCount(), dpc.value("count", 0u));
  ASSERT_NE(s.dpc->GetPixelArray(), nullptr);
  if (dpc.contains("entries")) {
    for (size_t i = 0; i < dpc["entries"].size(); ++i)
      EXPECT_EQ(s.dpc->GetPixelArray()[i], dpc["entries"][i].get<int>());
  }
}

}  // namespace eepromtest
