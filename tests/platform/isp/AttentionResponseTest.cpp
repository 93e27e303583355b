// The attention networks' last jobs as the ISP model writes them: only a
// job whose coefficients carry the attention layout of the model's head;
// the bytes a test set; by default the scores head's logit pairs from the
// first face of the scene (a hand turns the attention away, glasses where
// the plane holds them) and a zeroed maps head.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isp_attention_response.h"

namespace {

struct Job {
  std::vector<uint8_t> coef = std::vector<uint8_t>(25, 0), out;
  Job(uint32_t head, uint32_t outBytes) : out(outBytes, 0xEE) {
    uint32_t const l[3] = {isp::AttentionResponse::kMagic, 1, head};
    std::memcpy(coef.data(), l, sizeof l);
  }
  isp::vision::Plane Coef() { return {coef.data(), 25, 1, 64}; }
  isp::vision::Plane Out() { return {out.data(), uint32_t(out.size()), 1, uint32_t(out.size())}; }
};

world::InfraredFace Face(bool hand, bool glasses) {
  world::InfraredFace f{0.3, 0.3, 0.6, 0.7, 450, 0.45, glasses, hand};
  return f;
}

TEST(AttentionResponseModel, WritesOnlyJobsOfItsHead) {
  isp::AttentionResponse scores(isp::AttentionResponse::kScores);
  Job maps(isp::AttentionResponse::kMaps, 64), bad(isp::AttentionResponse::kScores, 64), other(7, 64);
  bad.coef[0] ^= 1;  // not the magic
  EXPECT_FALSE(scores.Write(maps.Coef(), maps.Out()));
  EXPECT_FALSE(scores.Write(bad.Coef(), bad.Out()));
  EXPECT_FALSE(isp::AttentionResponseWrite(other.Coef(), other.Out()));  // no such head
  EXPECT_FALSE(scores.Write({maps.coef.data(), 8, 1, 64}, maps.Out()));  // the layout cut short
  EXPECT_EQ(maps.out[0], 0xEE);
  EXPECT_EQ(bad.out[0], 0xEE);
  EXPECT_EQ(other.out[0], 0xEE);
  EXPECT_EQ(scores.Written(), 0u);
}

TEST(AttentionResponseModel, ScoresFromTheFaceOrTheBytesSet) {
  struct Case {
    bool hand, glasses;
    uint32_t outBytes;
    uint8_t want[4];  // bytes 0, 1, 64, 65 (0xEE: beyond the plane)
  } const cases[] = {
      {false, false, 66, {0, 255, 255, 0}},
      {true, true, 66, {255, 0, 0, 255}},
      {false, true, 64, {0, 255, 0xEE, 0xEE}},  // the glasses pair is not in a 64-byte plane
  };
  for (Case const& c : cases) {
    isp::AttentionResponse scores(isp::AttentionResponse::kScores);
    scores.SetFaces(std::vector<world::InfraredFace>{Face(c.hand, c.glasses)});
    Job j(isp::AttentionResponse::kScores, c.outBytes);
    j.out.resize(66, 0xEE);
    ASSERT_TRUE(scores.Write(j.Coef(), {j.out.data(), c.outBytes, 1, c.outBytes}));
    uint8_t const got[4] = {j.out[0], j.out[1], j.out[64], j.out[65]};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.want[k]) << c.hand << c.glasses << c.outBytes << " byte " << k;
    EXPECT_EQ(j.out[2], 0);
  }
  // No face: a zeroed plane; bytes set win over the face; the maps head
  // stays zero with a face.
  isp::AttentionResponse scores(isp::AttentionResponse::kScores), maps(isp::AttentionResponse::kMaps);
  Job none(isp::AttentionResponse::kScores, 64);
  ASSERT_TRUE(scores.Write(none.Coef(), none.Out()));
  EXPECT_EQ(none.out[1], 0);
  scores.SetFaces(std::vector<world::InfraredFace>{Face(false, false)});
  scores.SetBytes({9, 8});
  Job set(isp::AttentionResponse::kScores, 64);
  ASSERT_TRUE(scores.Write(set.Coef(), set.Out()));
  EXPECT_EQ(set.out[0], 9);
  EXPECT_EQ(set.out[1], 8);
  maps.SetFaces(std::vector<world::InfraredFace>{Face(false, false)});
  Job m(isp::AttentionResponse::kMaps, 2048);
  ASSERT_TRUE(maps.Write(m.Coef(), m.Out()));
  EXPECT_EQ(m.out[1], 0);
  EXPECT_EQ(scores.Written(), 2u);
}

}  // namespace
