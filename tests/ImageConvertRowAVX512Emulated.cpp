// The AVX-512 row kernels built over portable emulations of their
// intrinsics, as kEmulatedAvx512RowKernels, so that the fast-path tests
// check their arithmetic, their lane order and their reach on any machine.
#define RAVOZEVE_EMULATED_AVX512 1
#include "ravozeve/ImageConvert/ImageConvertRowAVX512.cpp"
