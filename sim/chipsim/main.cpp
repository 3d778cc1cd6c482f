/*
 * Passes the command line to the chip simulator and returns its status.
 */
#include "sim/chipsim/ChipSim.h"

int main(int argc, char** argv) {
  return Hardware::Sim::ChipSim::run(argc, argv);
}
