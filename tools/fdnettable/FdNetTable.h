// The face network's post-processing table, made from the project's own
// data: weights packed in the kernels' panel orders, and a network output
// that places faces on the grid through that table.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/DCN/modules/fd/FwDetectorFdPostProc.h"

namespace fdnet {

// W (N outputs by K inputs, row-major) in the output-panel order of the
// matrix-vector kernel, group after group.
std::vector<float> PackOutputPanels(float const* W, uint64_t N, uint64_t K, uint64_t groups = 1);
// B (K rows by N columns, row-major) in the column-panel order of the
// matrix-matrix kernel.
std::vector<float> PackColumnPanels(float const* B, uint32_t K, uint32_t N);

// What one cell of the 7 by 8 grid holds: a face or not, its box in network
// pixels relative to the cell centre, its pose in degrees and its distance.
struct CellTarget {
  bool face = false;
  float logit = 8;  // face logit l1 - l0 when face (score 0.99966); cells without a face get -13
  float dx = 0, dy = 0, w = 0, h = 0;
  float pose[3] = {0, 0, 0};
  float z = 0;
};

// Ranges the table can carry (larger values are clamped to them).
struct Ranges {
  static constexpr float kOffset = 20;          // |dx|, |dy| up to about 19 network pixels
  static constexpr float kWidthCentre = 110;    // w from about 4 to 216
  static constexpr float kHeightCentre = 128;   // h from about 5 to 251
  static constexpr float kLogit = 14;           // face logit up to about 13.5
  static constexpr float kPose = 90;            // pose angles up to about +-86 degrees
  static constexpr float kDistanceCentre = 600; // z from about 22 to 1178
};

// The whole table (1,352,888 bytes). The recurrent layer passes nine
// features of each cell through its candidate gate to the projection, which
// turns them into box, logits and bin distributions whose expectations are
// the targets; every other weight is seeded noise that the first step of the
// layer does not reach.
std::vector<uint8_t> MakeTable(uint32_t seed = 1);
// A 16-bit network output (8 rows of 896 elements) for the cells, row-major
// (cell c of row r at r * 7 + c), read through a table of MakeTable.
std::vector<uint16_t> EncodeOutput(CellTarget const (&cells)[56]);

}  // namespace fdnet
