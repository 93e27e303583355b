#include "common/math/dMatrix.h"

#include "lumo/CLogger.h"

void dMatrixMult(dMatrix const* A, dMatrix const* B, dMatrix* C) {
  if (A == nullptr || B == nullptr || C == nullptr) {
    CLogger::Print("ERROR: NULL input! %p %p %p\n", (void const*)A, (void const*)B, (void const*)C);
    return;
  }
  if (A->cols != B->rows || C->rows != A->rows || C->cols != B->cols) {
    CLogger::Print("ERROR: Matrix size not match! %d x %d, %d x %d, %d x %d\n", A->rows, A->cols, B->rows,
                   B->cols, C->rows, C->cols);
    return;
  }
  for (i32 i = 0; i < A->rows; ++i)
    for (i32 j = 0; j < B->cols; ++j) {
      double sum = 0.0;
      for (i32 k = 0; k < A->cols; ++k) sum += A->data[i * A->cols + k] * B->data[k * B->cols + j];
      C->data[i * C->cols + j] = sum;
    }
}
