// The firmware's formatter gives what the C library gives for every
// conversion the firmware's texts use.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "lumo/lumoFormat.h"

namespace {

#define EXPECT_SAME_FORMAT(...)                             \
  do {                                                      \
    char want[256], got[256];                               \
    int wn = std::snprintf(want, sizeof want, __VA_ARGS__); \
    int gn = lumo_snprintf(got, sizeof got, __VA_ARGS__);   \
    EXPECT_STREQ(want, got) << "format " << #__VA_ARGS__;   \
    EXPECT_EQ(wn, gn) << "format " << #__VA_ARGS__;         \
  } while (0)

TEST(LumoFormat, IntegersMatchTheCLibrary) {
  EXPECT_SAME_FORMAT("%d|%i|%u", -42, 17, 4000000000u);
  EXPECT_SAME_FORMAT("%d %d", INT_MIN, INT_MAX);
  EXPECT_SAME_FORMAT("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
  EXPECT_SAME_FORMAT("%zu %zx %#zx", (size_t)4096, (size_t)4096, (size_t)4096);
  EXPECT_SAME_FORMAT("%hd %hu %hhd %hhu", (short)-3, (unsigned short)65535, (signed char)-1, (unsigned char)255);
  EXPECT_SAME_FORMAT("%x %X %#x %#X %#x", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 0u);
  EXPECT_SAME_FORMAT("%08x|%#08x|%#010x|%#04x|%#04x", 0x1234u, 0x1234u, 0x1234u, 0x5u, 0x123456u);
  EXPECT_SAME_FORMAT("%02d|%02d|%02d|%03x|%04u", 3, 100, -5, 0x2au, 7u);
  EXPECT_SAME_FORMAT("%5d|%-5d|%+d|% d|%+5d|%-+5d|", 42, 42, 42, 42, -42, 42);
  EXPECT_SAME_FORMAT("%.3d|%.0d|%5.3d|%-8.4x|", 7, 0, -7, 0xau);
  EXPECT_SAME_FORMAT("%o %#o %#o", 8u, 8u, 0u);
  EXPECT_SAME_FORMAT("%*d|%-*d|%*d", 6, 1, 6, 2, -6, 3);
  EXPECT_SAME_FORMAT("%jd %td", (intmax_t)-9, (ptrdiff_t)-10);
}

TEST(LumoFormat, TextsCharactersAndPointersMatchTheCLibrary) {
  EXPECT_SAME_FORMAT("[%s] [%10s] [%-10s] [%.2s] [%*s] [%-*s]", "ab", "ab", "ab", "abcdef", 5, "x", 4, "y");
  EXPECT_SAME_FORMAT("%c%c%3c%-3c|", 'a', 'B', 'c', 'd');
  EXPECT_SAME_FORMAT("100%% %s", "done");
  EXPECT_SAME_FORMAT("%p %p", (void*)0x1000, (void*)0xdeadbeef0ull);
  EXPECT_SAME_FORMAT("%p", (void*)nullptr);
  EXPECT_SAME_FORMAT("    %-5s _ %-10s _ %-3s _ %-6s _ %-10s %-6s %-6s _ %-s\n", "Task", "Ctrl Block", "Pri", "State",
                     "Stack Base", "Size", "Max", "Name");
}

TEST(LumoFormat, FloatsMatchTheCLibrary) {
  EXPECT_SAME_FORMAT("%f %f %f %f", 0.0, 1.5, -2.25, 123456.789);
  EXPECT_SAME_FORMAT("%.0f %.1f %.3f %10.2f %-10.2f| %+.2f %08.3f", 2.5, 0.05, 3.14159, 2.0, 2.0, 1.0, -1.5);
  EXPECT_SAME_FORMAT("%f", 0.000001);
  EXPECT_SAME_FORMAT("%e %E %.2e", 12345.678, 0.00012, 1.0);
  EXPECT_SAME_FORMAT("%g %g %g %g %G", 100000.0, 1000000.0, 0.0001, 0.5, 1e-5);
}

TEST(LumoFormat, TruncatesLikeSnprintfAndReportsTheFullLength) {
  char buf[8];
  EXPECT_EQ(lumo_snprintf(buf, sizeof buf, "%s", "0123456789"), 10);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(lumo_snprintf(buf, 1, "abc"), 3);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(lumo_snprintf(nullptr, 0, "%d", 12345), 5);
  // The firmware's pool listing prints "%d" followed by the letters "zun".
  EXPECT_EQ(lumo_snprintf(buf, sizeof buf, "%dzun", 7), 4);
  EXPECT_STREQ(buf, "7zun");
}

}  // namespace
