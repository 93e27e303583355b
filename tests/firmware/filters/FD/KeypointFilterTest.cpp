// The keypoint output filter on a firmware task: frames of keypoint output
// records in, configuration buffers out under the configuration-id
// handshake, the keypoint section written, and records beyond their limits
// or frames without an output taken safely.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/FD/CFaceDetection.h"
#include "fwtest/board_test.h"
#include "lumo/CBuffer.h"
#include "lumo/CBufferPoolStatic.h"
#include "lumo/CPipe.h"

namespace {

using KeypointFilter = fwtest::BoardTest;

u32 Key(u32 x, u32 y, u32 mag, bool negative = false) { return x | y << 11 | (negative ? 1u : 0u) << 22 | mag << 23; }

// A buffer over `bytes` of test memory, retained once.
struct Buf {
  std::vector<u8> mem;
  CBuffer b{nullptr, false};
  explicit Buf(u32 bytes) : mem(bytes) {
    void* a[1] = {mem.data()};
    unsigned long s[1] = {bytes}, st[1] = {bytes}, pl[1] = {bytes};
    b.Link(0, 1, a, s, st, pl);
  }
  void U32(u32 at, u32 v) { std::memcpy(&mem[at], &v, 4); }
  void U16(u32 at, u16 v) { std::memcpy(&mem[at], &v, 2); }
  u32 R32(u32 at) const { u32 v; std::memcpy(&v, &mem[at], 4); return v; }
  u16 R16(u32 at) const { u16 v; std::memcpy(&v, &mem[at], 2); return v; }
};

// A keypoint output record of configuration `id`.
void Record(Buf& r, u32 id, u32 clip, u8 S, u8 K, std::vector<u32> const& keys, u32 keyCount) {
  std::fill(r.mem.begin(), r.mem.end(), 0);
  r.U32(4, clip), r.U32(8, keyCount), r.U32(124, id), r.U32(128, 0);
  r.mem[120] = S, r.mem[121] = K;
  for (u32 i = 0; i < keys.size(); ++i) r.U32(132 + 4 * i, keys[i]);
}

struct Seen {
  std::vector<std::vector<u8>> configs;
  u32 idAfter = 0, sectionKeys = 0, clampedKeys = 0;
  u16 x0 = 0, y0 = 0;
  i32 mag0 = 0, mag1 = 0;
  u32 readAdaptive = 0, readManual = 1;
  bool released = false;
};

TEST_F(KeypointFilter, ConfigurationHandshakeSectionAndLimits) {
  Seen s;
  ASSERT_TRUE(RunInTask(
      [&] {
        CKeypointVuno k("FlowKey", nullptr, 55, 96, 4);
        unsigned long size[1] = {128};
        CBufferPoolStatic pool("KeyCfg", nullptr, 4, 1, size, nullptr, nullptr);
        CPipe in("In", nullptr, 8), out("Out", nullptr, 8);
        k.Setup();
        k.BindInput(1, 0, 0, &in);
        k.BindOutput(0, 0, 0, &out);
        out.AttachFilter(CRoot::Instance());
        k.BindBufferPool(0, 0, 0, &pool);
        k.Start();
        k.ChannelStart(1);
        k.PropertyWrite(1, 0x1289, 1);  // adaptive thresholds
        k.PropertyRead(1, 0x1289, &s.readAdaptive);
        k.PropertyWrite(2, 0x1285, 0);  // manual threshold 0 (another channel)
        k.PropertyRead(2, 0x1285, &s.readManual);
        Buf image(64), meta(128), dest(256 + 244 + 8 * 4096), rec(132 + 4 * 5000);
        meta.mem[60] = 9;  // a camera index beyond the channels
        dest.U32(128, 256);
        auto frame = [&](u32 entries) {
          lumoMsgBuffRef m{};
          m.header = lumoMsgHeader(LUMO_MSG_BUFFREF, 0, LUMO_MSG_BUFFREF_BASE);
          m.count = entries;
          CBuffer* list[4] = {&image.b, &meta.b, &dest.b, &rec.b};
          for (u32 i = 0; i < entries; ++i) m.buffers[i] = list[i];
          in.Post(reinterpret_cast<lumoMsg const*>(&m), -1);
          KS_delay(0, 2);
          lumoMsg back{};
          while (out.Pend(&back, 0) == 0) {
            CBuffer* c = reinterpret_cast<lumoMsgBuffRef*>(&back)->buffers[0];
            u8 const* p = static_cast<u8 const*>(c->address[0]);
            s.configs.emplace_back(p, p + 108);
            c->Release();
          }
        };
        // Accepted: regions (150 keys, threshold 80), (600, 65500), (300, 1000).
        Record(rec, 0, 0, 4, 2, {Key(5, 7, 300), Key(9, 3, 20, true)}, 2);
        rec.U16(12, 150), rec.U16(14, 600), rec.U16(16, 300);
        rec.U16(62, 80), rec.U16(64, 65500), rec.U16(66, 1000);
        frame(4);
        s.sectionKeys = dest.R32(256 + 240);
        s.x0 = dest.R16(256 + 244), s.y0 = dest.R16(256 + 246);
        s.mag0 = i32(dest.R32(256 + 248)), s.mag1 = i32(dest.R32(256 + 256));
        // A stale id: nothing sent.
        frame(4);
        // The current id with 5,000 keys named: the section keeps 4,096.
        Record(rec, 1, 0, 4, 2, {}, 5000);
        frame(4);
        s.clampedKeys = dest.R32(256 + 240);
        // No keypoint output: only released.
        frame(3);
        s.idAfter = k.ConfigurationId(1);
        s.released = image.b.retain == 1 && meta.b.retain == 1 && dest.b.retain == 1 && rec.b.retain == 1;
        k.ChannelStop(1, -1);
        k.Stop();
        k.BindInput(1, 0, 0, nullptr);
        k.BindOutput(0, 0, 0, nullptr);
        k.BindBufferPool(0, 0, 0, nullptr);
      },
      {}, 2 * board::kSecond));
  EXPECT_EQ(s.readAdaptive, 1u);
  EXPECT_EQ(s.readManual, 0u);
  ASSERT_EQ(s.configs.size(), 2u);
  auto u16at = [](std::vector<u8> const& c, u32 at) {
    u16 v;
    std::memcpy(&v, &c[at], 2);
    return v;
  };
  u32 id0;
  std::memcpy(&id0, s.configs[0].data(), 4);
  EXPECT_EQ(id0, 1u);
  EXPECT_EQ(u16at(s.configs[0], 4), 0u);       // few keys: 80 - 100 stops at 0
  EXPECT_EQ(u16at(s.configs[0], 6), 65535u);   // many keys: clamped at the top
  EXPECT_EQ(u16at(s.configs[0], 8), 1000u);    // in band: kept
  EXPECT_EQ(u16at(s.configs[0], 54 + 2), 65500u);  // reported thresholds copied
  EXPECT_EQ(s.configs[0][104], 4u);  // maxMag 300: no response-shift change
  EXPECT_EQ(s.configs[0][106], 4u);
  u32 id1;
  std::memcpy(&id1, s.configs[1].data(), 4);
  EXPECT_EQ(id1, 2u);
  EXPECT_EQ(s.idAfter, 2u);
  EXPECT_EQ(s.sectionKeys, 2u);
  EXPECT_EQ(s.x0, 5u);
  EXPECT_EQ(s.y0, 7u);
  EXPECT_EQ(s.mag0, 300);
  EXPECT_EQ(s.mag1, -20);
  EXPECT_EQ(s.clampedKeys, 4096u);
  EXPECT_TRUE(s.released);
  EXPECT_NE(TerminalText().find("camera index 9"), std::string::npos);
}

}  // namespace
