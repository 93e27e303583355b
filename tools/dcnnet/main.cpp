// dcnnet: writes the network filters' tables, each network's buffer
// description, operation, action and kernel tables and the face network's
// stored test input, as files in a directory.
//   dcnnet [-s SEED] -o DIRECTORY
#include <string>

#include "DcnNet.h"
#include "TableFiles.h"

int main(int argc, char** argv) {
  char const* dir = nullptr;
  uint32_t seed = 1;
  if (int const rc = tablefiles::ParseArgs(argc, argv, "dcnnet", "DIRECTORY", &dir, &seed)) return rc;
  char const* const names[3] = {"fd2d", "lo", "attn"};
  bool ok = true;
  for (uint32_t k = 0; k < 3; ++k) {
    dcnnet::Network const n = dcnnet::Make(dcnnet::Net(k), 1104, 1312, seed);
    std::string const base = std::string(dir) + "/" + names[k];
    ok = tablefiles::WriteWhole("dcnnet", base + "_bufdesc.bin", n.bufdesc) && ok;
    ok = tablefiles::WriteWhole("dcnnet", base + "_operation.bin", n.primitive) && ok;
    ok = tablefiles::WriteWhole("dcnnet", base + "_action.bin", n.action) && ok;
    ok = tablefiles::WriteWhole("dcnnet", base + "_kernel.bin", n.kernel) && ok;
  }
  ok = tablefiles::WriteWhole("dcnnet", std::string(dir) + "/fd2d_input.bin", dcnnet::StoredInput()) && ok;
  return ok ? 0 : 1;
}
