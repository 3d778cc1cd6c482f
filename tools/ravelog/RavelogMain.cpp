// cmicdma-ravelog: prints the records of a Ravelog ring file, oldest first, one per line as
// "seq time file:line text". Works on the file a crashed process left behind.
#include <cstdio>
#include <exception>

#include "runtime/Ravelog.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: cmicdma-ravelog RING_FILE\n");
    return 2;
  }
  try {
    for (Zel::RavelogRecord const& r : Zel::ravelogRead(argv[1])) {
      std::printf("%llu %.6f %s:%d %s\n", static_cast<unsigned long long>(r.seq), r.time,
                  r.file.c_str(), r.line, r.text.c_str());
    }
  } catch (std::exception const& e) {
    std::fprintf(stderr, "cmicdma-ravelog: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
