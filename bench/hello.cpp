// The reference of the start-up figure: a C++ program that prints one line with std::cout.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
