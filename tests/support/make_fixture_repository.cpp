// make_fixture_repository FILE [SQL...]: the tests' repository for the end-to-end tests, built
// as the unit tests build theirs.
#include <exception>
#include <iostream>

#include "support/fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_fixture_repository FILE [SQL...]\n";
    return 2;
  }
  try {
    vorpane::test::make_repository(argv[1], std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "make_fixture_repository: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
