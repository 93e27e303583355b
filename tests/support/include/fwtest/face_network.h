// The face network's tables installed in the image the tests run: the
// buffer description of its 14,336-byte output, one convolution action over
// its input that writes the output (the network's last operation, whose
// coefficients carry the engine model's face-output layout), the decoder's
// generated weight table, and the encoder the engine model uses to place the
// world's infrared faces in the output through that table. The image itself
// carries no network; installed before the flow's filters start, the face
// network filter registers this one.
#pragma once

#include <cstdint>
#include <vector>

namespace fwtest {

class FaceNetwork {
 public:
  FaceNetwork();
  ~FaceNetwork();
  FaceNetwork(FaceNetwork const&) = delete;
  FaceNetwork& operator=(FaceNetwork const&) = delete;

 private:
  std::vector<uint8_t> table_;
  struct Lists;
  Lists* lists_;
};

// The attention filter's two networks installed the same way: the lo
// network (landmark and occlusion maps, 16 x 128 bytes) and the attn
// network (the scores, 64 bytes), each one convolution over the 128 x 128
// network input whose coefficients carry the engine model's attention
// layout for its head, so the engine model writes each output.
class AttentionNetworks {
 public:
  AttentionNetworks();
  ~AttentionNetworks();
  AttentionNetworks(AttentionNetworks const&) = delete;
  AttentionNetworks& operator=(AttentionNetworks const&) = delete;

 private:
  struct Lists;
  Lists* lists_;
};

}  // namespace fwtest
