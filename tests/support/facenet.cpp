#include "fwtest/face_network.h"

#include <cstring>

#include "FdNetTable.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "IspEngine/Vuno/CIspOperationVuno_Hog_Res_Conv.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnNetTables.h"
#include "isp_face_response.h"

namespace fwtest {

namespace {
using Op = CIspOperationVuno_Hog_Res_Conv;
// The action reads a 64 x 12 corner of the input (16-bit pixels as bytes)
// and its 5 x 5 filter writes the output's 8 rows; the engine model then
// writes the whole output plane. The filter's 25 coefficient bytes (the
// coefficient DMA's width) hold the 24-byte face-output layout.
constexpr u32 kKernel = 5, kReadWidth = 64, kReadLines = CFDDcnProcVuno::kOutputRows + kKernel - 1;

void Put32(std::vector<uint8_t>& b, u32 at, u32 v) { std::memcpy(&b[at], &v, 4); }
}  // namespace

struct FaceNetwork::Lists {
  sDcnOperationList ops{};
  sDcnActionList acts{};
};

FaceNetwork::FaceNetwork() : desc_(16 + 4 * 72), primitive_(Op::kPrimBytes + 64), table_(fdnet::MakeTable()), lists_(new Lists) {
  u32 const out = CFDDcnProcVuno::kOutputBytes;
  std::memcpy(&desc_[16 + 2 * 72 + 20], &out, 4);
  // One convolution of a single filter whose coefficients begin with the
  // face-output layout: magic, version, network input and source frame
  // sizes.
  auto const* config = reinterpret_cast<FwDetectorFdPostProcConfig const*>(table_.data());
  Put32(primitive_, Op::kPrimFlags, 2), Put32(primitive_, Op::kPrimWidth, kReadWidth);
  Put32(primitive_, Op::kPrimHeight, kReadLines);
  Put32(primitive_, Op::kPrimConv + 0x30, kKernel), Put32(primitive_, Op::kPrimConv + 0x34, kKernel);
  Put32(primitive_, Op::kPrimConv + 0x0C, 4);
  Put32(primitive_, Op::kPrimConv + 0x2DC, kReadWidth), Put32(primitive_, Op::kPrimConv + 0x2E0, kReadLines);
  Put32(primitive_, Op::kPrimConv + 0x40, kReadWidth - kKernel + 1);
  Put32(primitive_, Op::kPrimConv + 0x44, kReadLines - kKernel + 1);
  u16 const line = 64, bytes = kKernel * kKernel;
  std::memcpy(&primitive_[Op::kPrimCoefLine], &line, 2);
  std::memcpy(&primitive_[Op::kPrimCoefBytes], &bytes, 2);
  u32 const layout[6] = {isp::FaceResponse::kMagic, 1, CFDDcnProcVuno::kInputWidth, CFDDcnProcVuno::kInputHeight,
                         config->srcWidth, config->srcHeight};
  std::memcpy(&primitive_[Op::kPrimCoefficients], layout, sizeof layout);
  operations_ = {primitive_.data()};
  operationBytes_ = {u32(primitive_.size())};
  actions_.assign(sizeof(sCIspCmdChGeneralProcessDCNAction), 0);
  auto* a = reinterpret_cast<sCIspCmdChGeneralProcessDCNAction*>(actions_.data());
  a->operation = 0;
  a->referenceCount = 6;
  for (auto& r : a->references) r.kind = 0x7FFFFFFF;
  a->references[0] = {0, 0, u16(CFDDcnProcVuno::kInputStride), u16(kReadLines), u16(kReadWidth), 0, {}};
  a->references[5] = {2, 0, u16(CFDDcnProcVuno::kOutputStride), u16(CFDDcnProcVuno::kOutputRows),
                      u16(CFDDcnProcVuno::kOutputStride), 0, {}};
  lists_->ops = {1, operations_.data(), operationBytes_.data()};
  lists_->acts = {1, a};
  _fd2dBufdescGroup[0] = desc_.data();
  _fd2dOperationGroup[0] = &lists_->ops;
  _fd2dActionGroup[0] = &lists_->acts;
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

}  // namespace fwtest
