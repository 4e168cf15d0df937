#include <cstdio>

#include "revision.hpp"

int main() {
  std::printf("orvane-cli %s (%s)\n", ORVANE_VERSION_NUMBER, ORVANE_SOURCE_REVISION);
  return 0;
}
