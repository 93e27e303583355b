// The network filters' networks, made from the project's own data: for the
// face-detection network and the attention filter's lo and attn networks a
// buffer description, operation list, action list and kernel (weights)
// table of each network's sizes, plus the face network's stored test input. Each network is one convolution job over a
// corner of its input whose coefficients begin with the engine model's
// output layout for that network (the model writes the whole output plane
// of the job that carries it); the kernel table is seeded opaque weights the
// job does not read.
#pragma once

#include <cstdint>
#include <vector>

namespace dcnnet {

enum class Net : uint32_t { kFace = 0, kLo = 1, kAttn = 2 };

// The tables' byte sizes the network is made in (the action list and the
// operation list are as large as their one action and one job need here).
struct TableSizes {
  uint32_t bufdesc, kernel;
};
TableSizes SizesOf(Net n);

// The buffer description's four groups (input, internal, output, kernel):
// each a 72-byte description at 16 + 72 x group whose u32 at 20 is the
// buffer's byte size.
constexpr uint32_t kGroupAt = 16, kGroupBytes = 72, kGroupSizeAt = 20;
enum Group : uint32_t { kInput = 0, kInternal = 1, kOutput = 2, kKernel = 3 };

struct Network {
  Net net;
  char name[16];
  std::vector<uint8_t> bufdesc;
  std::vector<uint8_t> primitive;  // one job's host primitive
  std::vector<uint8_t> action;     // one 1,412-byte action
  std::vector<uint8_t> kernel;
  uint32_t inputBytes, outputBytes;
};

// The network's tables; `sourceWidth` x `sourceHeight` is the frame the
// face network's boxes are given in (its decoder table's source size).
Network Make(Net n, uint32_t sourceWidth = 1104, uint32_t sourceHeight = 1312, uint32_t seed = 1);

// The face network's stored test input: 216 x 256 16-bit infrared pixels
// at a stride of 448 bytes (114,688 bytes), a lit face on a dark room.
std::vector<uint8_t> StoredInput();

}  // namespace dcnnet
