// The run-time estimate of one convolution or match stage of the vision
// convolution engine, from the stage's 440-word register image alone: an
// analytic model of the engine's tiling, buffering and pipelining, in ISP
// clocks. It never touches hardware.
#pragma once

#include <rtxcapi.h>

#include "lumo/CObject.h"

class CIspConvPerfModelVuno : public CObject {
 public:
  struct Config {
    u32 v[27];  // enable, W, H, KW, KH, NF, A6 .. A12, X0, Y0, OW, OH, B17 .. B26
    void Info(u32) const {}
  };
  struct State {
    i64 total;
    double throughput, fill;  // H x W / total x 0.9, M / Y
    void Update(Config const& c);
  };
  explicit CIspConvPerfModelVuno(u32 mode);
  ~CIspConvPerfModelVuno() override;
  bool Ready() const { return InTree(); }
  static CIspConvPerfModelVuno* instance;

  // The estimate for a stage image of a width x height input; -1 for a
  // kernel height outside 1..31 (the model's range), 0 for a stage that is
  // off.
  int Estimate(u32 const* image, u32 width, u32 height);
  Config const& LastConfig() const { return config; }
  State const& LastState() const { return state; }

  // The least common multiple of u and k, and 2 to the power of the lowest
  // set bit of (u | k) (1 for 0).
  static i64 Lcm(i64 u, i64 k);
  static i64 P2(i64 u, i64 k);

 private:
  RESOURCE lock;
  Config config;
  State state;
};
