#include <gtest/gtest.h>

#include <cmath>

#include "Plinthlib/Plinthlib.h"

TEST(Plinthlib, Base64RoundTripsAndHasNoLineBreaks) {
  struct Case {
    std::vector<uint8_t> in;
    const char* out;
  } cases[] = {{{}, ""}, {{'f'}, "Zg=="}, {{'f', 'o'}, "Zm8="}, {{'f', 'o', 'o'}, "Zm9v"}, {{3, 2, 1}, "AwIB"}};
  for (auto& c : cases) {
    BqData d(c.in);
    EXPECT_EQ(d.base64(), c.out);
    EXPECT_EQ(BqData::fromBase64(c.out).value(), c.in);
  }
  std::vector<uint8_t> big(200, 0xAB);
  EXPECT_EQ(BqData(big).base64().find('\n'), std::string::npos);
  EXPECT_FALSE(BqData::fromBase64("Zm9v!").has_value());
}

TEST(Plinthlib, UTF8Validation) {
  const uint8_t ok[] = {'a', 0xC3, 0xA9};
  const uint8_t bad[] = {'a', 0xFF, 'b'};
  const uint8_t cut[] = {0xE2, 0x82};
  const uint8_t overlong[] = {0xC0, 0xAF};
  EXPECT_TRUE(BqString::validUTF8(ok, 3).has_value());
  EXPECT_FALSE(BqString::validUTF8(bad, 3).has_value());
  EXPECT_FALSE(BqString::validUTF8(cut, 2).has_value());
  EXPECT_FALSE(BqString::validUTF8(overlong, 2).has_value());
}

TEST(Plinthlib, DictionarySubscriptNilRemovesAndSetObjectNilIsIgnored) {
  auto d = BqMutDict();
  d->setObject("a", BqStr("1"));
  d->setObject("b", nullptr);
  EXPECT_EQ(d->count(), 1u);
  d->setObjectForKeyedSubscript("a", nullptr);
  EXPECT_FALSE(d->hasKey("a"));
  d->setObject("z", BqNum(1));
  d->setObject("y", BqNum(2));
  d->setObject("z", BqNum(3));
  EXPECT_EQ(d->allKeys(), (std::vector<std::string>{"z", "y"}));
  EXPECT_TRUE(BqEqual(d->objectForKey("z"), BqNum(3)));
}

TEST(Plinthlib, NullIsSharedAndJSONValidity) {
  EXPECT_EQ(BqNull::null(), BqNull::null());
  EXPECT_TRUE(IsNull(BqNull::null()));
  EXPECT_FALSE(IsNull(nullptr));
  EXPECT_TRUE(BqJSONSerialization::isValidJSONObject(BqDict({{"a", BqArr({BqNum(1), BqNull::null()})}})));
  EXPECT_FALSE(BqJSONSerialization::isValidJSONObject(BqDict({{"a", BqDataOf({1})}})));
  EXPECT_FALSE(BqJSONSerialization::isValidJSONObject(BqArr({BqDateOf(0)})));
  EXPECT_FALSE(BqJSONSerialization::isValidJSONObject(BqNumD(NAN)));
}

TEST(Plinthlib, FormatHandlesObjectsAndCConversions) {
  EXPECT_EQ(BqFormat("Running [%@]", BqStr("ComponentStorage")), "Running [ComponentStorage]");
  EXPECT_EQ(BqFormat("%3ld ", 5L), "  5 ");
  EXPECT_EQ(BqFormat("0x%0x %d%%", 255u, -3), "0xff -3%");
  EXPECT_EQ(BqFormat("%llx", 0x1234abcdULL), "1234abcd");
  EXPECT_EQ(BqFormat("%x", -1), "ffffffff");
  EXPECT_EQ(BqFormat("%c%c", 'T', 'G'), "TG");
  EXPECT_EQ(BqFormat("%s %@", "a", Id()), "a (null)");
}

TEST(Plinthlib, ClassLookupAndConformance) {
  auto* base = BqRegisterClass("TBase", nullptr, [] { return std::make_shared<BqObject>(); }, {"Proto"});
  BqRegisterClass("TSub", base, [] { return std::make_shared<BqObject>(); });
  BqRegisterClass("TOther", nullptr, [] { return std::make_shared<BqObject>(); });
  ASSERT_NE(BqClassFromString("TSub"), nullptr);
  EXPECT_TRUE(BqClassFromString("TSub")->conformsToProtocol("Proto"));
  EXPECT_FALSE(BqClassFromString("TOther")->conformsToProtocol("Proto"));
  EXPECT_EQ(BqClassFromString("TMissing"), nullptr);
  Id o = BqClassFromString("TSub")->make();
  EXPECT_EQ(o->bqClass()->name(), "TSub");
}

TEST(Plinthlib, UUIDsAreVersion4AndDistinct) {
  auto a = BqUUID::newUUIDString(), b = BqUUID::newUUIDString();
  EXPECT_NE(a, b);
  EXPECT_TRUE(BqUUID::isValidUUIDString(a));
  EXPECT_EQ(a[14], '4');
  EXPECT_FALSE(BqUUID::isValidUUIDString("not-a-uuid"));
}

TEST(Plinthlib, NumbersKeepTheirKind) {
  Id v_held = BqNumD(1.5);
  EXPECT_TRUE(AsNumber(v_held)->isFloat());
  EXPECT_EQ(Describe(BqNumD(1.5)), "1.5");
  Id b_held = BqBool(true);
  EXPECT_EQ(AsNumber(b_held)->byteSize(), 1u);
  EXPECT_EQ(Describe(BqNumU(UINT64_MAX)), "18446744073709551615");
  EXPECT_TRUE(BqEqual(BqNum(5), BqNumU(5)));
  EXPECT_FALSE(BqEqual(BqNum(5), BqStr("5")));
}
