// Row-major double matrices and their product.
#pragma once

#include "lumo/lumoTypes.h"

struct dMatrix {
  i32 rows;
  i32 cols;
  double* data;
};

// C = A·B. Prints an error and leaves C alone for a null descriptor or
// shapes that do not match. C must not alias A or B.
void dMatrixMult(dMatrix const* A, dMatrix const* B, dMatrix* C);
