// The vision pipes of the memory-to-memory engine (isp_vispipes.cpp).
#pragma once

namespace isp::m2m {

// Plugs the engines of sources 28 and 29 (vision pipes) and 30 (key points).
void PlugVisionPipes();

}  // namespace isp::m2m
