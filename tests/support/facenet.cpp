#include "fwtest/face_network.h"

#include <cstring>

#include "FdNetTable.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnNetTables.h"
#include "isp_attention_response.h"
#include "isp_face_response.h"

namespace fwtest {

namespace {
using Op = CIspOperationVuno_Hog_Res_Conv;
// Each network's action reads a 64-byte-wide corner of its input and its
// 5 x 5 filter writes the output's rows; the engine model then writes the
// whole output plane. The filter's 25 coefficient bytes (the coefficient
// DMA's width) hold the engine model's output layout (24 bytes at most).
constexpr u32 kKernel = 5, kReadWidth = 64;

void Put32(std::vector<uint8_t>& b, u32 at, u32 v) { std::memcpy(&b[at], &v, 4); }

// One network of a single engine job: a convolution over a corner of the
// input (`readWidth` bytes of `outRows` + 4 lines, at `inStride`) whose
// coefficients begin with `layout`, writing the network's output plane of
// `outRows` rows at `outStride`; the buffer description gives the output's
// size.
struct OneJobNetwork {
  std::vector<uint8_t> desc = std::vector<uint8_t>(16 + 4 * 72), primitive = std::vector<uint8_t>(Op::kPrimBytes + 64);
  std::vector<uint8_t> action = std::vector<uint8_t>(sizeof(sCIspCmdChGeneralProcessDCNAction), 0);
  uint8_t* operation = nullptr;
  u32 operationBytes = 0;
  sDcnOperationList ops{};
  sDcnActionList acts{};
  OneJobNetwork(OneJobNetwork const&) = delete;
  OneJobNetwork& operator=(OneJobNetwork const&) = delete;
  OneJobNetwork(std::vector<u32> const& layout, u32 inStride, u32 readWidth, u32 outRows, u32 outStride) {
    u32 const out = outRows * outStride, lines = outRows + kKernel - 1;
    std::memcpy(&desc[16 + 2 * 72 + 20], &out, 4);
    Put32(primitive, Op::kPrimFlags, 2), Put32(primitive, Op::kPrimWidth, readWidth);
    Put32(primitive, Op::kPrimHeight, lines);
    Put32(primitive, Op::kPrimConv + 0x30, kKernel), Put32(primitive, Op::kPrimConv + 0x34, kKernel);
    Put32(primitive, Op::kPrimConv + 0x0C, 4);
    Put32(primitive, Op::kPrimConv + 0x2DC, readWidth), Put32(primitive, Op::kPrimConv + 0x2E0, lines);
    Put32(primitive, Op::kPrimConv + 0x40, readWidth - kKernel + 1);
    Put32(primitive, Op::kPrimConv + 0x44, lines - kKernel + 1);
    u16 const line = 64, bytes = kKernel * kKernel;
    std::memcpy(&primitive[Op::kPrimCoefLine], &line, 2);
    std::memcpy(&primitive[Op::kPrimCoefBytes], &bytes, 2);
    std::memcpy(&primitive[Op::kPrimCoefficients], layout.data(), 4 * layout.size());
    operation = primitive.data();
    operationBytes = u32(primitive.size());
    auto* a = reinterpret_cast<sCIspCmdChGeneralProcessDCNAction*>(action.data());
    a->operation = 0;
    a->referenceCount = 6;
    for (auto& r : a->references) r.kind = 0x7FFFFFFF;
    a->references[0] = {0, 0, u16(inStride), u16(lines), u16(readWidth), 0, {}};
    a->references[5] = {2, 0, u16(outStride), u16(outRows), u16(outStride), 0, {}};
    ops = {1, &operation, &operationBytes};
    acts = {1, a};
  }
};
}  // namespace

struct FaceNetwork::Lists {
  OneJobNetwork net;
};

FaceNetwork::FaceNetwork() : table_(fdnet::MakeTable()), lists_(nullptr) {
  // One convolution of a single filter whose coefficients begin with the
  // face-output layout: magic, version, network input and source frame
  // sizes.
  auto const* config = reinterpret_cast<FwDetectorFdPostProcConfig const*>(table_.data());
  lists_ = new Lists{OneJobNetwork({isp::FaceResponse::kMagic, 1, CFDDcnProcVuno::kInputWidth,
                                    CFDDcnProcVuno::kInputHeight, config->srcWidth, config->srcHeight},
                                   CFDDcnProcVuno::kInputStride, kReadWidth, CFDDcnProcVuno::kOutputRows,
                                   CFDDcnProcVuno::kOutputStride)};
  OneJobNetwork& n = lists_->net;
  _fd2dBufdescGroup[0] = n.desc.data();
  _fd2dOperationGroup[0] = &n.ops;
  _fd2dActionGroup[0] = &n.acts;
  _fd2dPostProcConfig = config;
  // The world's faces in the output, through this table's encoding.
  isp::FaceResponseModel().SetEncoder([](std::vector<isp::FaceCell> const& faces, uint32_t columns, uint32_t rows) {
    fdnet::CellTarget cells[56];
    for (isp::FaceCell const& f : faces) {
      if (f.cell >= 56 || columns != 7 || rows != 8) continue;
      fdnet::CellTarget& t = cells[f.cell];
      t.face = true, t.dx = f.dx, t.dy = f.dy, t.w = f.w, t.h = f.h, t.z = f.z;
    }
    std::vector<uint16_t> const words = fdnet::EncodeOutput(cells);
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
  });
}

FaceNetwork::~FaceNetwork() {
  _fd2dBufdescGroup[0] = nullptr, _fd2dOperationGroup[0] = nullptr, _fd2dActionGroup[0] = nullptr;
  _fd2dPostProcConfig = nullptr;
  isp::FaceResponseModel().SetEncoder(nullptr);
  delete lists_;
}

struct AttentionNetworks::Lists {
  // The lo network (mode 2) writes the maps head, the attn network (mode 3)
  // the scores head; both read the 128 x 128 network input.
  OneJobNetwork net[2] = {
      OneJobNetwork({isp::AttentionResponse::kMagic, 1, isp::AttentionResponse::kMaps}, CDcnAttnVuno::kSide,
                    kReadWidth, CDcnAttnVuno::kLoRows, CDcnAttnVuno::kLoColumns),
      OneJobNetwork({isp::AttentionResponse::kMagic, 1, isp::AttentionResponse::kScores}, CDcnAttnVuno::kSide,
                    kReadWidth, 1, CDcnAttnVuno::kAttnStride)};
};

AttentionNetworks::AttentionNetworks() : lists_(new Lists) {
  for (u32 i = 0; i < 2; ++i) {
    _mtBufdescGroup[i] = lists_->net[i].desc.data();
    _mtOperationGroup[i] = &lists_->net[i].ops;
    _mtActionGroup[i] = &lists_->net[i].acts;
  }
}

AttentionNetworks::~AttentionNetworks() {
  for (u32 i = 0; i < 2; ++i) _mtBufdescGroup[i] = nullptr, _mtOperationGroup[i] = nullptr, _mtActionGroup[i] = nullptr;
  delete lists_;
}

}  // namespace fwtest
