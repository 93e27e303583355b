// The table generators' command line and output files, shared by fdnettable
// and dcnnet: `TOOL [-s SEED] -o OUT`, and files written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tablefiles {

// Reads -o OUT and -s SEED (0 to 4294967295; default 1). Returns 0 when the
// line is good, else 2 after naming the bad switch or value and the usage
// ("usage: TOOL [-s SEED] -o OUTNAME") on standard error.
int ParseArgs(int argc, char** argv, char const* tool, char const* outName, char const** out, uint32_t* seed);

// Writes the bytes beside the file and renames it into place, so an
// interrupted run leaves the old file or the new one, never part of one;
// prints "PATH: N bytes", or says on standard error that it cannot write.
bool WriteWhole(char const* tool, std::string const& path, std::vector<uint8_t> const& bytes);

}  // namespace tablefiles
