#include "common/math/dMatrix.h"

#include "lumo/CLogger.h"

void dMatrixMult(dMatrix const* A, dMatrix const* B, dMatrix* C) {
  if (A == nullptr || B == nullptr || C == nullptr) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", (void const*)A, (void const*)B, (void const*)C);
    return;
  }
  if (A->columns != B->rows || C->rows != A->rows || C->columns != B->columns) {
    CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", A->rows, A->columns, B->rows,
                   B->columns, C->rows, C->columns);
    return;
  }
  for (i32 i = 0; i < A->rows; ++i)
    for (i32 j = 0; j < B->columns; ++j) {
      double sum = 0.0;
      for (i32 k = 0; k < A->columns; ++k) sum += A->data[i * A->columns + k] * B->data[k * B->columns + j];
      C->data[i * C->columns + j] = sum;
    }
}
