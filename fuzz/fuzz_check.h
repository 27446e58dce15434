// Shared by the net fuzz targets: a property that must hold for every input.
#ifndef ORVIK_FUZZ_NET_FUZZ_CHECK_H_
#define ORVIK_FUZZ_NET_FUZZ_CHECK_H_

#define FUZZ_CHECK(cond)      \
  do {                        \
    if (!(cond)) __builtin_trap(); \
  } while (0)

#endif  // ORVIK_FUZZ_NET_FUZZ_CHECK_H_
