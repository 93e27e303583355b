#include <gtest/gtest.h>

#include "Devicedesc/Devicedesc.h"
#include "Devwerk/Devwerk.h"
#include "Plinthlib/BqFiles.h"

namespace {
void describe(const char* registry) {
  std::string err;
  ASSERT_TRUE(devdesc::loadText(std::string(R"({"registry": )") + registry + "}", "t.json", &err)) << err;
}
}  // namespace

TEST(DevwerkRegistry, MatchingByClassNamePropertyAndExtraKeys) {
  describe(R"([
    {"name": "a", "class": "Leaf", "classes": ["Base"], "properties": {"Kind": "x", "N": 0}},
    {"name": "b", "names": ["alias"], "class": "Leaf", "properties": {"Kind": "y", "N": 1}}])");
  struct Case {
    const char* json;
    dw_service_t want;
  } cases[] = {{R"({"DwProviderClass": "Leaf"})", 1},
               {R"({"DwProviderClass": "Base"})", 1},
               {R"({"DwNameMatch": "alias"})", 2},
               {R"({"DwNameMatch": {"b": true, "alias": true}})", 2},
               {R"({"DwProviderClass": "Leaf", "Kind": "y"})", 2},
               {R"({"DwPropertyMatch": {"N": 0}})", 1},
               {R"({"DwProviderClass": "Other"})", 0},
               {R"({"DwNameMatch": 7})", 0}};
  for (auto& c : cases) {
    std::string err;
    Id m = BqPropertyListFromJSON(c.json, &err);
    EXPECT_EQ(DwServiceGetMatchingService(m), c.want) << c.json;
  }
}

TEST(DevwerkRegistry, IteratorsPlanesAndInvalidation) {
  describe(R"([{"name": "s", "planes": ["DwService"]}, {"name": "t", "planes": ["DwDeviceTree"]}, {"name": "both"}])");
  dw_iterator_t it = 0;
  ASSERT_EQ(DwRegistryCreateIterator("DwDeviceTree", kDwRegistryIterateRecursively, &it), kDwReturnSuccess);
  EXPECT_EQ(DwIteratorNext(it), 2u);
  DwRegistrySimulateChange();
  EXPECT_EQ(DwIteratorNext(it), 0u);
  EXPECT_FALSE(DwIteratorIsValid(it));
  DwIteratorReset(it);
  EXPECT_EQ(DwIteratorNext(it), 2u);
  EXPECT_EQ(DwIteratorNext(it), 3u);
  EXPECT_EQ(DwIteratorNext(it), 0u);
  EXPECT_NE(DwRegistryCreateIterator("NoSuchPlane", 0, &it), kDwReturnSuccess);
  // Every entry carries its name as NUL-ended bytes.
  Id name = DwRegistryEntryCopyProperty(1, "name");
  EXPECT_EQ(AsData(name)->bytes(), (std::vector<uint8_t>{'s', 0}));
}

TEST(DevwerkRegistry, RawPropertyReadsCheckTheBuffer) {
  describe(R"([{"name": "r", "properties": {"flags": "$hex:00000300", "long": "$hex:0102030405"}}])");
  uint8_t buf[4];
  uint32_t size = sizeof buf;
  EXPECT_EQ(DwRegistryEntryGetProperty(1, "flags", buf, &size), kDwReturnSuccess);
  EXPECT_EQ(buf[2], 3);
  size = sizeof buf;
  EXPECT_NE(DwRegistryEntryGetProperty(1, "long", buf, &size), kDwReturnSuccess);  // 5 bytes do not fit
  EXPECT_NE(DwRegistryEntryGetProperty(1, "missing", buf, &size), kDwReturnSuccess);
  EXPECT_NE(DwRegistryEntryGetProperty(99, "flags", buf, &size), kDwReturnSuccess);
}

TEST(DevwerkUserClient, MethodsByInputAndBounds) {
  describe(R"([{"name": "e", "class": "E", "userClient": {"methods": {
    "2": {"byInput": {"0": {"scalars": [32]}}}, "1": {"struct": "$hex:0102030405"}, "3": {"status": 5}}}},
    {"name": "closed", "class": "C", "userClient": {"openStatus": -536870201}}, {"name": "none", "class": "N"}])");
  dw_connect_t c = 0;
  ASSERT_EQ(DwServiceOpen(1, 0, &c), kDwReturnSuccess);
  uint64_t in = 0, out = 0;
  uint32_t n = 1;
  EXPECT_EQ(DwConnectCallScalarMethod(c, 2, &in, 1, &out, &n), kDwReturnSuccess);
  EXPECT_EQ(out, 32u);
  in = 1;
  EXPECT_NE(DwConnectCallScalarMethod(c, 2, &in, 1, &out, &n), kDwReturnSuccess);
  uint8_t buf[3];
  size_t sz = sizeof buf;
  n = 0;
  EXPECT_EQ(DwConnectCallMethod(c, 1, nullptr, 0, nullptr, 0, nullptr, &n, buf, &sz), kDwReturnSuccess);
  EXPECT_EQ(sz, 3u);  // no more than the caller's buffer
  EXPECT_EQ(DwConnectCallScalarMethod(c, 3, nullptr, 0, nullptr, &n), 5);
  EXPECT_EQ(DwServiceClose(c), kDwReturnSuccess);
  EXPECT_EQ(DwConnectCallScalarMethod(c, 2, &in, 1, &out, &n), kDwReturnNotOpen);
  EXPECT_NE(DwServiceOpen(2, 0, &c), kDwReturnSuccess);
  EXPECT_NE(DwServiceOpen(3, 0, &c), kDwReturnSuccess);
}
