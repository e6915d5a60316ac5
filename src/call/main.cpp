// Program entry of uucico.
#include <cstdio>

int main() {
  std::fputs("uucico: not yet able to run\n", stderr);
  return 69;
}
