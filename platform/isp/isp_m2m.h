// The memory-to-memory engine behind the go registers of sources 26 to 34:
// a job latches its bank's words (and the tables its engine reads) at the
// go, its engine computes the outputs from the inputs when the job's DMAs
// run, and the job lasts longer for more work. Each source's engine is
// plugged in here; a source without one copies its bytes as any other job.
// The arithmetic is defined in README.md ("Vision engines").
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "isp_vision.h"

namespace isp::m2m {

constexpr uint32_t kFirstSource = 26, kLastSource = 34;

// A job as its engine sees it: everything latched at the go.
struct Job {
  uint32_t source = 0;
  std::vector<uint32_t> regs;                                   // the bank's words
  std::vector<std::pair<unsigned, std::vector<uint32_t>>> tables;  // table id, its entries
  std::vector<std::pair<unsigned, vision::Plane>> inputs, outputs;  // by DMA id
  // Result tables the engine fills (table id, its first entries): written
  // into the job's bank when the job completes.
  mutable std::vector<std::pair<unsigned, std::vector<uint32_t>>> results;
  // Result registers the engine sets (bank byte offset, word): written into
  // the job's bank when the job completes.
  mutable std::vector<std::pair<uint32_t, uint32_t>> words;
  // Interrupt sources and status bits the engine raises when the job
  // completes (after the source-done bit).
  mutable std::vector<std::pair<uint32_t, uint32_t>> raises;

  vision::Plane const* Input(unsigned dma) const { return Find(inputs, dma); }
  vision::Plane const* Output(unsigned dma) const { return Find(outputs, dma); }
  // A latched table's entries, null when the engine did not ask for it.
  std::vector<uint32_t> const* Table(unsigned table) const;

 private:
  static vision::Plane const* Find(std::vector<std::pair<unsigned, vision::Plane>> const& list, unsigned dma);
};

struct Engine {
  // Writes the job's outputs: false when the engine is not programmed (the
  // job's bytes are then copied).
  bool (*run)(Job const& job) = nullptr;
  // The engine's own time for the job, in nanoseconds, from the bank's
  // words at the go (added to the time its bytes take); may be null.
  uint64_t (*work)(std::vector<uint32_t> const& regs) = nullptr;
  // The tables the engine reads (latched at the go).
  std::vector<unsigned> tables;
};

// Plugs (or replaces) the engine of a source 26 .. 34.
void Plug(uint32_t source, Engine engine);
// The source's engine, null when none is plugged (or outside 26 .. 34).
Engine const* EngineOf(uint32_t source);

// Plugs the engines of sources 26 to 30 (tile warp, vision pipes, key
// points); called once, with the engines of 31, 33 and 34 (isp_m2m_pipes.cpp).
void PlugWarpAndPipes();

// The patch-warp engine of source 33 (registers from 0x199E4, input DMA
// 115, output DMA 116, warp table 123, patch list table 122).
bool PatchWarp(Job const& job);
uint64_t PatchWarpWork(std::vector<uint32_t> const& regs);

}  // namespace isp::m2m
