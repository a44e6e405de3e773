/*
 * Program entry point: passes the command line to orvane::run, after which main returns 0.
 */
#include "startup.hpp"

int main(int argc, char** argv) {
  orvane::run(argc, argv);
}
