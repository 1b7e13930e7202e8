// The lockstep FNV-1a kernels behind hashTiles, one per instruction set.
// Each takes any number of lanes; the vector ones pad the last group.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane::kernels {

void hashLanesPortable(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                       std::size_t rows, std::size_t pitch, std::uint64_t* out);
void hashLanesAvx2(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                   std::size_t rows, std::size_t pitch, std::uint64_t* out);
void hashLanesAvx512(const std::uint8_t* const* starts, std::size_t count, std::size_t rowBytes,
                     std::size_t rows, std::size_t pitch, std::uint64_t* out);

}  // namespace tolvane::kernels
