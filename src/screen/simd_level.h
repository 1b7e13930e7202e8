// Which vector instructions the hot kernels may use. The agent runs on
// ordinary PCs, so the choice is made at run time from the CPU's features.
#pragma once

namespace tolvane {

enum class simdLevel { portable, avx2, avx512 };

// True when this CPU (and this build) can run kernels of that level.
bool simdAvailable(simdLevel level);
// The best level this CPU runs.
simdLevel bestSimd();
const char* simdName(simdLevel level);

}  // namespace tolvane
