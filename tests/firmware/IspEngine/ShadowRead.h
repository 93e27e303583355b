// Reading a shadow register configuration back in the block-driver tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "IspEngine/CIspHWRegConfigVuno.h"
#include "fwtest/board_test.h"

// The word at a register offset of the shadow image.
inline u32 Word(CIspHWRegConfigVuno& c, u32 offset) {
  u32 v = 0;
  c.ReadRegValue(offset, &v);
  return v;
}

// `count` entries of a table instance, read as T and widened.
template <typename T>
std::vector<u32> TableWords(CIspHWRegConfigVuno& c, u32 table, u32 count, u32 instance) {
  std::vector<T> v(count);
  EXPECT_EQ(c.AccessTable(table, v.data(), count, 0, instance, false), 0);
  return std::vector<u32>(v.begin(), v.end());
}

// `body(shadow, driver)` on a task of the board (10 s at most): the register
// banks initialised, a shadow configuration and a block driver `Drv` named
// `name` over it, its constructor given `args` after the shadow.
template <typename Drv, typename F, typename... Args>
void WithShadowDriver(fwtest::BoardTest* t, char const* name, F body, Args... args) {
  ASSERT_TRUE(t->RunInTask(
      [&] {
        ASSERT_EQ(CIspHWRegConfigVuno::Init(4, 6), 0);
        CIspHWRegConfigVuno shadow("S", nullptr, 0, 0);
        Drv d(name, nullptr, &shadow, args...);
        body(shadow, d);
      },
      {}, 10 * board::kSecond));
}
