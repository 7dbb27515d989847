#pragma once

#include <cstdint>

namespace sonvexa::runtime {

struct ConvGeometry {
  int64_t batch = 1, cin = 1, cout = 1, groups = 1;
  int64_t inH = 1, inW = 1, outH = 1, outW = 1;      // 1-D convolutions use H = 1
  int64_t kH = 1, kW = 1, strideH = 1, strideW = 1;
  int64_t dilH = 1, dilW = 1, padTop = 0, padLeft = 0;
};

// The numeric building blocks the ops run on. Two sets exist: a plain reference written for
// clarity, which the tests compare against, and the optimised one the runtime uses.
struct KernelSet {
  // C[M,N] = op(A)·op(B) (+ C when accumulate); op transposes when the flag is set. Row-major,
  // leading dimensions as stored.
  void (*gemm)(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, bool transA,
               const float* b, int64_t ldb, bool transB, float* c, int64_t ldc, bool accumulate,
               int threads);
  // y[M,N] = x[M,K]·Wᵀ + bias with W stored [N,K] (the linear layout); bias may be null.
  void (*linear)(int64_t m, int64_t n, int64_t k, const float* x, const float* w,
                 const float* bias, float* y, int threads);
  // y[N] = W1·x1 + W2·x2 + bias, W1 [N,K1], W2 [N,K2] (a recurrent step); W2/x2/bias may be null.
  void (*gemv2)(int64_t n, const float* w1, const float* x1, int64_t k1, const float* w2,
                const float* x2, int64_t k2, const float* bias, float* y, int threads);
  // As gemv2 with the weights given as fp16 values.
  void (*gemv2h)(int64_t n, const uint16_t* w1, const float* x1, int64_t k1, const uint16_t* w2,
                 const float* x2, int64_t k2, const float* bias, float* y, int threads);
  void (*softmax)(const float* x, float* y, int64_t rows, int64_t n, int threads);
  void (*layerNorm)(const float* x, float* y, int64_t rows, int64_t n, const float* gamma,
                    const float* beta, float epsilon, int threads);
  // y[N,Cout,outH,outW] from x[N,Cin,inH,inW], w[Cout,Cin/groups,kH,kW]; bias may be null.
  void (*conv)(const ConvGeometry& g, const float* x, const float* w, const float* bias, float* y,
               int threads);
};

const KernelSet& referenceKernels();
const KernelSet& optimisedKernels();

}  // namespace sonvexa::runtime
