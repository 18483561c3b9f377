/*
 * Prints one line and exits with 0, needing only the standard library.
 */
#include <cstdio>

int main() {
  std::puts("environment ok");
  return 0;
}
