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
  std::vector<uint8_t> desc_, primitive_, table_;
  std::vector<uint8_t*> operations_;
  std::vector<uint32_t> operationBytes_;
  std::vector<uint8_t> actions_;
  struct Lists;
  Lists* lists_;
};

}  // namespace fwtest
