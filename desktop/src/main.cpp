#include "lib.hpp"

int main(int argc, char** argv) {
  orvane::run(argc, argv);
}
