/*
 * Puts generated networks into the firmware's global network tables for as long as an object
 * lives. FaceNetwork fills the face tables and also teaches the face response model to encode its
 * faces the way the decoder table expects; AttentionNetworks fills the two attention slots. The
 * destructors null the globals before freeing what they point to. Keep one object of each kind at
 * a time, since destroying one clears the tables for any other.
 */
#include "fwtest/face_network.h"

#include <cstring>
#include <utility>

#include "DcnNet.h"
#include "FdNetTable.h"
#include "IspEngine/CIspEngineAgentVuno.h"
#include "filters/DCN/CDcnAttnVuno.h"
#include "filters/DCN/CFDDcnProcVuno.h"
#include "filters/DCN/DcnNetTables.h"
#include "isp_attention_response.h"
#include "isp_face_response.h"

namespace fwtest {

namespace {
// One generated network as the agent takes it: its tables and the lists
// that point into them.
struct InstalledNetwork {
  dcnnet::Network n;
  uint8_t* operation = nullptr;
  u32 operationBytes = 0;
  sDcnOperationList ops{};
  sDcnActionList acts{};
  // ops points at this object's own operation and operationBytes members, and acts into n's action
  // data, so the object must stay where it was built. That is why copying is deleted below.
  explicit InstalledNetwork(dcnnet::Network net) : n(std::move(net)) {
    operation = n.primitive.data();
    operationBytes = u32(n.primitive.size());
    ops = {1, &operation, &operationBytes};
    acts = {1, reinterpret_cast<sCIspCmdChGeneralProcessDCNAction const*>(n.action.data())};
  }
  InstalledNetwork(InstalledNetwork const&) = delete;
  InstalledNetwork& operator=(InstalledNetwork const&) = delete;
};
}  // namespace

struct FaceNetwork::Lists {
  InstalledNetwork net;
};

FaceNetwork::FaceNetwork() : table_(fdnet::MakeTable()), lists_(nullptr) {
  // The generated face network, its boxes given in the decoder table's
  // source frame.
  auto const* config = reinterpret_cast<FwDetectorFdPostProcConfig const*>(table_.data());
  // InstalledNetwork can't be copied or moved; it is constructed directly in its place inside
  // Lists, which keeps its inner pointers valid.
  lists_ = new Lists{InstalledNetwork(dcnnet::Make(dcnnet::Net::kFace, config->srcWidth, config->srcHeight))};
  InstalledNetwork& n = lists_->net;
  _fd2dBufdescGroup[0] = n.n.bufdesc.data();
  _fd2dOperationGroup[0] = &n.ops;
  _fd2dActionGroup[0] = &n.acts;
  _fd2dKernelGroup[0] = n.n.kernel.data();
  // Points into table_, so the table must not be resized or replaced while the network is
  // installed.
  _fd2dPostProcConfig = config;
  // The world's faces in the output, through this table's encoding.
  isp::FaceResponseModel().SetEncoder([](std::vector<isp::FaceCell> const& faces, uint32_t columns, uint32_t rows) {
    fdnet::CellTarget cells[56];
    for (isp::FaceCell const& f : faces) {
      // The grid is 7 columns by 8 rows, giving cells 0 to 55. A face outside it, or any face on
      // another grid size, is left out; cells without a face keep their default target.
      if (f.cell >= 56 || columns != 7 || rows != 8) continue;
      // Two faces in the same cell don't add up: the later one overwrites the earlier.
      fdnet::CellTarget& t = cells[f.cell];
      t.face = true, t.dx = f.dx, t.dy = f.dy, t.w = f.w, t.h = f.h, t.z = f.z;
    }
    std::vector<uint16_t> const words = fdnet::EncodeOutput(cells);
    // Each 16-bit word becomes two bytes in the host's byte order.
    std::vector<uint8_t> bytes(words.size() * 2);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
  });
}

FaceNetwork::~FaceNetwork() {
  _fd2dBufdescGroup[0] = nullptr, _fd2dOperationGroup[0] = nullptr, _fd2dActionGroup[0] = nullptr;
  _fd2dKernelGroup[0] = nullptr, _fd2dPostProcConfig = nullptr;
  isp::FaceResponseModel().SetEncoder(nullptr);
  delete lists_;
}

struct AttentionNetworks::Lists {
  // The lo network writes the maps head, the attn network the scores head.
  InstalledNetwork net[2] = {InstalledNetwork(dcnnet::Make(dcnnet::Net::kLo)),
                             InstalledNetwork(dcnnet::Make(dcnnet::Net::kAttn))};
};

AttentionNetworks::AttentionNetworks() : lists_(new Lists) {
  // Slot 0 is the lo network and slot 1 the attn network, following the order of net.
  for (u32 i = 0; i < 2; ++i) {
    _mtBufdescGroup[i] = lists_->net[i].n.bufdesc.data();
    _mtOperationGroup[i] = &lists_->net[i].ops;
    _mtActionGroup[i] = &lists_->net[i].acts;
    _mtKernelGroup[i] = lists_->net[i].n.kernel.data();
  }
}

AttentionNetworks::~AttentionNetworks() {
  for (u32 i = 0; i < 2; ++i)
    _mtBufdescGroup[i] = nullptr, _mtOperationGroup[i] = nullptr, _mtActionGroup[i] = nullptr, _mtKernelGroup[i] = nullptr;
  delete lists_;
}

}  // namespace fwtest
