#include <cstdio>

int main() {
  std::puts("  Tolvane is being built.");
  return 0;
}
