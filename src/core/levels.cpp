/*
 * Maps a level name to its rank by its position in LevelOrder, then maps that rank to a label and
 * a capability set kept in arrays of the same order.
 */
#include "core/levels.h"

namespace tolvane {
namespace {

constexpr std::array<std::string_view, 4> labels{"VIEW ONLY", "LIMITED (mouse only)",
                                                 "STANDARD (mouse + keyboard)", "FULL CONTROL"};

using capSet = std::set<std::string, std::less<>>;

const std::array<capSet, 4>& capsByRank() {
  // Each rank's set holds every capability of the ranks below it, plus its own.
  static const std::array<capSet, 4> caps{
      capSet{},
      capSet{"mouse"},
      capSet{"mouse", "keyboard"},
      capSet{"mouse", "keyboard", "system_keys", "text"},
  };
  return caps;
}

}  // namespace

int LevelIndex(std::string_view level) {
  for (std::size_t i = 0; i < LevelOrder.size(); ++i) {
    if (LevelOrder[i] == level) return static_cast<int>(i);
  }
  return -1;
}

std::string MinLevel(std::string_view a, std::string_view b) {
  int ia = LevelIndex(a);
  int ib = LevelIndex(b);
  // Unknown texts drop to rank 0, so MinLevel("full", "admin") gives "view".
  if (ia < 0) ia = 0;
  if (ib < 0) ib = 0;
  return std::string(LevelOrder[static_cast<std::size_t>(ia < ib ? ia : ib)]);
}

std::string_view LevelLabels(std::string_view level) {
  int i = LevelIndex(level);
  return i < 0 ? std::string_view{} : labels[static_cast<std::size_t>(i)];
}

const std::set<std::string, std::less<>>& LevelCaps(std::string_view level) {
  // Unknown levels get a reference to this static empty set, which lives for the whole program.
  static const capSet none;
  int i = LevelIndex(level);
  return i < 0 ? none : capsByRank()[static_cast<std::size_t>(i)];
}

}  // namespace tolvane
