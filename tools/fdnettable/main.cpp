// fdnettable: writes the face network's post-processing table.
//   fdnettable [-s SEED] -o FILE
#include "FdNetTable.h"
#include "TableFiles.h"

int main(int argc, char** argv) {
  char const* path = nullptr;
  uint32_t seed = 1;
  if (int const rc = tablefiles::ParseArgs(argc, argv, "fdnettable", "FILE", &path, &seed)) return rc;
  return tablefiles::WriteWhole("fdnettable", path, fdnet::MakeTable(seed)) ? 0 : 1;
}
