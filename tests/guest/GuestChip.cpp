// The guest test's chip on the host: one chip model, in thread mode, over the register window
// file that QEMU gives the guest as an ivshmem BAR and over the guest's RAM file (a bus address
// is the guest-physical address, which is the file's offset). It serves until SIGINT or SIGTERM
// and then prints what it did. It stands in for cmicdma-chipsim in the test; only the FE1600,
// whose end shares the start's register, is served right by a model that polls its window.
//
//   cmicdma-guest-chip KIND WINDOW_FILE RAM_FILE RAM_BYTES
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"

namespace {
volatile sig_atomic_t stopped = 0;
void onStop(int) {
  stopped = 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cmicdma-guest-chip KIND WINDOW_FILE RAM_FILE RAM_BYTES\n");
    return 2;
  }
  Hardware::Kinds::ChipKind const* kind = Hardware::Kinds::chipKind(argv[1]);
  if (kind == nullptr) {
    std::fprintf(stderr, "cmicdma-guest-chip: unknown chip %s\n", argv[1]);
    return 2;
  }
  signal(SIGINT, onStop);
  signal(SIGTERM, onStop);
  try {
    Hardware::DmaMemoryRegion::Settings ram;
    ram.path = argv[3];
    ram.busBase = 0;
    ram.bytes = static_cast<Zel::U32>(std::strtoul(argv[4], nullptr, 0));
    auto const dma = Hardware::DmaMemoryRegion::DmaMemoryRegionIs(ram);
    auto const model = kind->model(argv[2], dma, {});
    model->deviceThreadIs(true);
    std::printf("guest-chip: serving %s\n", kind->name);
    std::fflush(stdout);
    while (stopped == 0) ::usleep(10000);
    model->deviceThreadIs(false);
    auto const c = model->counts();
    std::printf("guest-chip: %llu transfers started, %llu succeeded\n",
                static_cast<unsigned long long>(c.started),
                static_cast<unsigned long long>(c.succeeded));
  } catch (std::exception const& e) {
    std::fprintf(stderr, "cmicdma-guest-chip: %s\n", e.what());
    return 1;
  }
  return 0;
}
