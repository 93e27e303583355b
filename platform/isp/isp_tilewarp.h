// The tile warp of the memory-to-memory engine (isp_tilewarp.cpp).
#pragma once

namespace isp::m2m {

// Plugs the engines of sources 26 and 27.
void PlugTileWarp();

}  // namespace isp::m2m
