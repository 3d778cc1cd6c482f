/*
 * Runs one simulated chip as a process: it reads the command line, refuses bad options before any
 * file is changed, then serves a register window file until a stop signal or a bus error. Control
 * goes from run through parse and check to serve, with one Options object filled on the way. serve
 * locks the window, builds the DMA memory region and the chip model over the two files, starts the
 * device thread and waits. It stops that thread before it reads the counts for the summary. Stop
 * signals must be blocked before any thread starts, so that only the waiting main thread takes
 * them.
 */
#include "sim/chipsim/ChipSim.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cmicdma/Version.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"
#include "runtime/Exception.h"
#include "sim/BusOrder.h"
#include "sim/ChipModel.h"

namespace Hardware::Sim::ChipSim {

namespace {

using Kinds::ChipKind;

// This text is also the printf format in run: its one %s takes the list of chip kinds. A literal
// percent sign added here must be doubled.
constexpr char const* kUsage =
    R"(cmicdma-chipsim: one simulated chip as a process, serving a register window file and
reaching a DMA memory file, as a chip on a PCI card serves its BAR
Usage: cmicdma-chipsim --chip KIND --window FILE --dma-memory FILE --dma-bus-base ADDR [OPTIONS]

  --chip KIND               chip kind: %s
  --window FILE             the register window: an existing regular file of at least the
                            chip's window (used as it is, never truncated), or a new one the
                            chipsim creates at that size and removes at the end
  --dma-memory FILE         the host's DMA memory: an existing file, mapped, never resized
  --dma-bus-base ADDR       the bus address of the DMA memory's first byte (0x... or decimal)
  --dma-offset N=0          the byte of --dma-memory that is bus address ADDR
  --dma-bytes N             bytes of DMA memory (default: to the file's end, at most to bus
                            address 2^32 - 1)
  --latency-per-entry S=7e-07  modelled seconds per entry
  --fail-rate P=0           probability that a transfer ends with the error bit
  --stall-rate P=0          probability that a transfer never ends (the host times it out)
  --register-fault F=none   none, allOnes (registers read 0xFFFFFFFF) or reset (they read 0)
  --seed S=1                seed of the fault injection
  --poll-max S=0.001        longest time between two looks at the window while idle
  --json                    print the summary as one JSON object on stdout
  --version, -h, --help     print the version or this help and exit

Ready once "cmicdma-chipsim: serving ..." is on stderr. SIGINT, SIGTERM and SIGHUP stop it
(exit status 0) with a summary of what it served. Exit status 1: the device stopped on a bus
error (a file shrank under it) or the summary could not be written; 2: bad options, nothing
touched.
)";

// Thrown by parse and check, and caught in run, which exits with status 2. Failures after that
// point are caught in serve and give status 1, so the type decides the exit status.
struct BadOption : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Filled by parse and completed by check. Once both have returned, kind, busBase and dmaBytes are
// set, and serve dereferences them without looking again.
struct Options {
  ChipKind const* kind = nullptr;
  std::string window;
  std::string dmaMemory;
  std::optional<Zel::U64> busBase;
  Zel::U64 dmaOffset = 0;
  // Empty means that check works the size out from the file and the room left on the bus.
  std::optional<Zel::U64> dmaBytes;
  ChipModelSettings model;
  RegisterFault fault = RegisterFault::none;
  bool json = false;
  // parse also reads it to refuse a value option given twice and to find a required one that is
  // missing.
  std::map<std::string, std::string> given;  // every option as given, for the summary
};

std::string kindList() {
  std::string list;
  for (std::string const& n : Kinds::chipKindNames()) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// Base 0 lets the prefix choose the base: 0x10 is 16, 10 is ten and 010 is octal 8. Signs are
// refused up front because strtoull accepts "-1" and wraps it to 2^64 - 1.
Zel::U64 wholeNumber(std::string const& option, std::string const& text, Zel::U64 max) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(text[0]) != 0)
    throw BadOption(option + ": '" + text + "' is not a whole number");
  // strtoull sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  unsigned long long const v = std::strtoull(text.c_str(), &end, 0);
  // The end pointer must have moved and must stand at the terminator, so "12k" is refused rather
  // than read as 12.
  if (end == text.c_str() || *end != '\0')
    throw BadOption(option + ": '" + text + "' is not a whole number");
  if (errno == ERANGE || v > max)
    throw BadOption(option + ": " + text + " is too large (at most " + std::to_string(max) + ")");
  return v;
}

// Takes what strtod takes, as long as the whole text is used and the value lies in lo to hi, both
// ends included.
double number(std::string const& option, std::string const& text, double lo, double hi) {
  errno = 0;
  char* end = nullptr;
  double const v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || std::isspace(text[0]) != 0)
    throw BadOption(option + ": '" + text + "' is not a number");
  // strtod also accepts "nan" and "inf". A NaN would pass both comparisons, since each is false
  // for it, so isfinite has to catch it.
  if (!std::isfinite(v) || v < lo || v > hi) {
    char bounds[96];
    std::snprintf(bounds, sizeof bounds, "%g to %g", lo, hi);
    throw BadOption(option + ": " + text + " is out of range (" + bounds + ")");
  }
  return v;
}

// What --help or --version asked for, or nothing: the options to serve with.
enum class Action { serve, help, version };

// Goes from left to right and stops at the first help or version option, so those work without the
// required options. A bad option standing before them still throws first.
Action parse(int argc, char** argv, Options& o) {
  // Accepts both "--seed=5" and "--seed 5". In the second form it moves the caller's index on, so
  // the loop does not read the value as an option. "--seed=" yields an empty text, which the
  // option's own check must refuse.
  auto value = [&](int& i, std::string const& name, std::string_view arg) -> std::string {
    if (auto eq = arg.find('='); eq != std::string_view::npos)
      return std::string(arg.substr(eq + 1));
    if (i + 1 >= argc) throw BadOption(name + ": a value is missing");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg = argv[i];
    // Without an equals sign find returns npos, and substr then takes the whole argument.
    std::string const name(arg.substr(0, arg.find('=')));
    bool const hasValue = arg.find('=') != std::string_view::npos;
    if (name == "-h" || name == "--help") return Action::help;
    if (name == "--version") return Action::version;
    // Handled before the table of value options, since it must not use up the next argument.
    if (name == "--json") {
      if (hasValue) throw BadOption("--json takes no value");
      o.json = true;
      o.given[name] = "true";
      continue;
    }
    static constexpr std::string_view kTaking[] = {"--chip",
                                                   "--window",
                                                   "--dma-memory",
                                                   "--dma-bus-base",
                                                   "--dma-offset",
                                                   "--dma-bytes",
                                                   "--latency-per-entry",
                                                   "--fail-rate",
                                                   "--stall-rate",
                                                   "--register-fault",
                                                   "--seed",
                                                   "--poll-max"};
    bool known = false;
    for (std::string_view const k : kTaking) known = known || name == k;
    // The argument is cut to 64 characters, which keeps the message short for any input.
    if (!known) throw BadOption("unknown option '" + std::string(arg.substr(0, 64)) + "'");
    if (o.given.count(name) != 0) throw BadOption(name + ": given twice");
    std::string const v = value(i, name, arg);
    o.given[name] = v;
    if (name == "--chip") {
      o.kind = Kinds::chipKind(v);
      if (o.kind == nullptr)
        throw BadOption("--chip: unknown chip '" + v.substr(0, 64) + "' (one of " + kindList() +
                        ")");
    } else if (name == "--window") {
      if (v.empty()) throw BadOption("--window: an empty file name");
      o.window = v;
    } else if (name == "--dma-memory") {
      if (v.empty()) throw BadOption("--dma-memory: an empty file name");
      o.dmaMemory = v;
    } else if (name == "--dma-bus-base") {
      // The largest base is one below 0xFFFFFFFF, so check finds room for at least one byte:
      // 0xFFFFFFFF - 0xFFFFFFFE = 1.
      o.busBase = wholeNumber(name, v, 0xFFFFFFFEull);
    } else if (name == "--dma-offset") {
      // With an offset of at most 2^62 and a size below 2^32, their sum cannot overflow 64 bits
      // where it is compared with a file size.
      o.dmaOffset = wholeNumber(name, v, (1ull << 62));
    } else if (name == "--dma-bytes") {
      o.dmaBytes = wholeNumber(name, v, 0xFFFFFFFFull);
      if (*o.dmaBytes == 0) throw BadOption("--dma-bytes: 0 bytes of DMA memory");
    } else if (name == "--latency-per-entry") {
      o.model.latencyPerEntry = number(name, v, 0.0, 1.0);
    } else if (name == "--fail-rate") {
      o.model.failureRate = number(name, v, 0.0, 1.0);
    } else if (name == "--stall-rate") {
      o.model.stallRate = number(name, v, 0.0, 1.0);
    } else if (name == "--register-fault") {
      if (v == "none") {
        o.fault = RegisterFault::none;
      } else if (v == "allOnes") {
        o.fault = RegisterFault::allOnes;
      } else if (v == "reset") {
        o.fault = RegisterFault::reset;
      } else {
        throw BadOption("--register-fault: '" + v.substr(0, 64) +
                        "' is not one of none, allOnes, reset");
      }
    } else if (name == "--seed") {
      o.model.seed = wholeNumber(name, v, ~0ull);
    } else if (name == "--poll-max") {
      o.model.pollInterval = number(name, v, ChipModel::kPollFloor, 1.0);
    }
  }
  // Goes by what was given, not by the field values, because a bus base of 0 is valid.
  for (char const* required : {"--chip", "--window", "--dma-memory", "--dma-bus-base"})
    if (o.given.count(required) == 0) throw BadOption(std::string(required) + " is required");
  return Action::serve;
}

std::string signalName(int s) {
  switch (s) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(s);
}

std::string hex(Zel::U64 v) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// The checks that touch nothing: every refusal is made here, before any file is opened for
// writing. Fills in the DMA memory's size when it was not given.
void check(Options& o, bool& windowExists) {
  // stat follows symbolic links, so a link to a regular file is accepted.
  struct stat dma {};
  if (::stat(o.dmaMemory.c_str(), &dma) != 0)
    throw BadOption("--dma-memory: " + o.dmaMemory + ": " + std::strerror(errno) +
                    " (the host's DMA memory file must exist)");
  if (!S_ISREG(dma.st_mode))
    throw BadOption("--dma-memory: " + o.dmaMemory + " is not a regular file");
  if (::access(o.dmaMemory.c_str(), R_OK | W_OK) != 0)
    throw BadOption("--dma-memory: " + o.dmaMemory + ": " + std::strerror(errno));
  auto const fileBytes = static_cast<Zel::U64>(dma.st_size);
  // This also refuses an empty file, since 0 >= 0, and keeps the subtraction fileBytes - dmaOffset
  // below from wrapping.
  if (o.dmaOffset >= fileBytes)
    throw BadOption("--dma-offset: " + std::to_string(o.dmaOffset) + " is not inside " +
                    o.dmaMemory + " (" + std::to_string(fileBytes) + " bytes)");
  // The memory may end at bus address 0xFFFFFFFF at most, end excluded. A base of 0xFFFFF000
  // leaves 0xFFF, that is 4095 bytes.
  Zel::U64 const busRoom = 0xFFFFFFFFull - *o.busBase;
  if (o.dmaBytes) {
    if (*o.dmaBytes > fileBytes - o.dmaOffset)
      throw BadOption("--dma-bytes: " + std::to_string(*o.dmaBytes) + " bytes from offset " +
                      std::to_string(o.dmaOffset) + " pass the end of " + o.dmaMemory + " (" +
                      std::to_string(fileBytes) + " bytes)");
    if (*o.dmaBytes > busRoom)
      throw BadOption("--dma-bytes: " + std::to_string(*o.dmaBytes) + " bytes at bus address " +
                      hex(*o.busBase) + " pass the end of the 32-bit bus");
  } else {
    // Both terms are at least 1 here, and busRoom fits in 32 bits, so serve can narrow the result
    // to U32 without loss.
    o.dmaBytes = std::min(fileBytes - o.dmaOffset, busRoom);
  }

  struct stat win {};
  windowExists = ::stat(o.window.c_str(), &win) == 0;
  if (windowExists) {
    if (!S_ISREG(win.st_mode)) throw BadOption("--window: " + o.window + " is not a regular file");
    // The file has to hold the registers and the bus-order page behind them, so the register size
    // alone is not enough.
    if (static_cast<Zel::U64>(win.st_size) < BusOrder::windowFileBytes(o.kind->windowBytes))
      throw BadOption("--window: " + o.window + " holds " + std::to_string(win.st_size) +
                      " bytes, the " + o.kind->name + " registers and the bus-order page need " +
                      std::to_string(BusOrder::windowFileBytes(o.kind->windowBytes)));
    if (::access(o.window.c_str(), R_OK | W_OK) != 0)
      throw BadOption("--window: " + o.window + ": " + std::strerror(errno));
    // Device and inode are compared instead of paths, so two names for one file, through a hard or
    // symbolic link, are found as well.
    if (win.st_dev == dma.st_dev && win.st_ino == dma.st_ino)
      throw BadOption("--window: " + o.window + " is the DMA memory file too; they must differ");
  } else {
    // errno still comes from the stat of the window; a call placed between the two would spoil
    // this test. ENOENT alone means that serve may create the file.
    if (errno != ENOENT) throw BadOption("--window: " + o.window + ": " + std::strerror(errno));
    struct stat link {};
    // stat follows a link and lstat does not, so success here after ENOENT means a link whose
    // target is absent.
    if (::lstat(o.window.c_str(), &link) == 0)
      throw BadOption("--window: " + o.window + " is a symbolic link to nothing");
    // The last slash is kept so that the root folder works: "/w" gives "/", "run/w" gives "run/",
    // and a bare "w" gives ".".
    std::string const folder =
        o.window.find('/') == std::string::npos ? "." : o.window.substr(0, o.window.rfind('/') + 1);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      throw BadOption("--window: cannot create " + o.window + ": " + std::strerror(errno));
  }
}

// The reverse of the words parse accepts for --register-fault; a new fault needs a word in both
// places.
char const* faultName(RegisterFault f) {
  switch (f) {
    case RegisterFault::none:
      return "none";
    case RegisterFault::allOnes:
      return "allOnes";
    case RegisterFault::reset:
      return "reset";
  }
  return "none";
}

// Units are powers of 1024 with one decimal above plain bytes: 512 gives "512 B" and 1536 gives
// "1.5 KiB".
std::string sizeText(Zel::U64 bytes) {
  char b[48];
  if (bytes < 1024) {
    std::snprintf(b, sizeof b, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < (1u << 20)) {
    std::snprintf(b, sizeof b, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / (1u << 20));
  }
  return b;
}

// Which of the two files ended before the device's part of it, after a bus error.
std::string busErrorCause(Options const& o, int windowFd) {
  // The window is measured through the locked descriptor, which stays with the served file even if
  // its path is renamed. The DMA memory has no descriptor here and is looked up by path.
  struct stat st {};
  if (::fstat(windowFd, &st) == 0 &&
      static_cast<Zel::U64>(st.st_size) < BusOrder::windowFileBytes(o.kind->windowBytes))
    return "the register window " + o.window + " shrank to " + std::to_string(st.st_size) +
           " bytes";
  if (::stat(o.dmaMemory.c_str(), &st) == 0 &&
      static_cast<Zel::U64>(st.st_size) < o.dmaOffset + *o.dmaBytes)
    return "the DMA memory " + o.dmaMemory + " shrank to " + std::to_string(st.st_size) + " bytes";
  return "a bus error in the window or the DMA memory";
}

// The device serving: from the window's lock to the summary. Returns the exit status.
int serve(Options& o, bool windowExists, sigset_t const& stops) {
  // Prints the reason and yields status 1, so that an error path can report and return in one
  // statement.
  auto fail = [](std::string const& why) {
    std::fprintf(stderr, "cmicdma-chipsim: %s\n", why.c_str());
    return 1;
  };
  bool created = false;
  int fd = -1;
  if (windowExists) {
    // Without O_CREAT, a window deleted since check makes the open fail instead of silently
    // becoming a new, empty file.
    fd = ::open(o.window.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  } else {
    // O_EXCL makes the open fail if the name has appeared since check. So created is true only for
    // a file this process made, and unlinkCreated can never remove someone else's window.
    fd = ::open(o.window.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    created = fd >= 0;
  }
  if (fd < 0) return fail("window " + o.window + ": " + std::strerror(errno));
  auto unlinkCreated = [&] {
    if (created) ::unlink(o.window.c_str());
  };
  // The lock belongs to this open descriptor and lasts until it is closed, so fd stays open while
  // the device serves. LOCK_NB reports a window in use at once instead of waiting for it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int const e = errno;
    ::close(fd);
    // Treated as a bad option, hence status 2. The file is left in place, because another process
    // holds it.
    if (e == EWOULDBLOCK) {
      std::fprintf(stderr,
                   "cmicdma-chipsim: --window: %s is served by another process (it holds the "
                   "window's lock)\n",
                   o.window.c_str());
      return 2;
    }
    return fail("window " + o.window + ": cannot lock: " + std::strerror(e));
  }
  if (created) {
    Zel::U32 const bytes = BusOrder::windowFileBytes(o.kind->windowBytes);
    // A file just created is empty and needs its room before the model is told to take the window
    // as an existing file.
    if (int const e = reserveFileBlocks(fd, bytes); e != 0) {
      unlinkCreated();
      ::close(fd);
      return fail("window " + o.window + ": cannot reserve " + std::to_string(bytes) +
                  " bytes: " + std::strerror(e));
    }
  }

  int status = 0;
  try {
    DmaMemoryRegion::Settings region;
    region.path = o.dmaMemory;
    // Both narrowing casts keep the value: parse limits the base and check the size to below 2^32.
    region.busBase = static_cast<Zel::U32>(*o.busBase);
    region.bytes = static_cast<Zel::U32>(*o.dmaBytes);
    region.existing = true;
    region.fileOffset = o.dmaOffset;
    Zel::Ptr<DmaMemoryRegion> const dma = DmaMemoryRegion::DmaMemoryRegionIs(region);
    ChipModelSettings settings = o.model;
    // Set for a new window too, because by now serve itself has created and sized the file.
    settings.windowExisting = true;
    settings.guardBusErrors = true;
    settings.busOrderPage = true;
    Zel::Ptr<ChipModel> const model = o.kind->model(o.window, dma, settings);
    struct stat locked {};
    struct stat mapped {};
    // The model is given the window by path, while the lock is on fd. If the path now names
    // another file, the device would serve one that this process has not locked.
    if (::fstat(fd, &locked) != 0 || ::stat(o.window.c_str(), &mapped) != 0 ||
        locked.st_ino != mapped.st_ino || locked.st_dev != mapped.st_dev)
      throw Zel::RangeException("window " + o.window + " was replaced while the chipsim started");
    // The reset and the register fault come before the device thread starts, so its first look
    // already finds them in effect.
    model->doReset();
    model->registerFaultIs(o.fault);
    auto const start = std::chrono::steady_clock::now();
    model->deviceThreadIs(true);
    // This line is the ready signal the help text promises, so it is printed only after the device
    // thread was started. The bus range is shown with its end excluded: base 0x1000 with 0x1000
    // bytes reads 0x1000-0x2000.
    std::fprintf(stderr,
                 "cmicdma-chipsim: serving %s on %s (%u bytes of registers, the bus-order page at "
                 "%u), DMA memory %s at bus %s-%s\n",
                 o.kind->name, o.window.c_str(), o.kind->windowBytes,
                 BusOrder::pageOffset(o.kind->windowBytes), o.dmaMemory.c_str(),
                 hex(*o.busBase).c_str(), hex(*o.busBase + *o.dmaBytes).c_str());
    std::fflush(stderr);

    // Stop signals are blocked in every thread and taken here; a bus error ends the device
    // thread by itself, which is looked for between two waits.
    int signal = 0;
    while (signal == 0 && !model->busError()) {
      // 50 ms per wait, which bounds how long a bus error goes unnoticed.
      timespec const tick{0, 50'000'000};
      int const s = ::sigtimedwait(&stops, nullptr, &tick);
      // A timeout or an interrupted wait returns -1 and leaves signal at 0, so the loop goes on.
      if (s > 0) signal = s;
    }
    // The thread is stopped before the counts are read, so that the summary shows final numbers.
    model->deviceThreadIs(false);
    double const elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ChipModelCounts const c = model->counts();
    // Asked again after the stop: a bus error that came up while a signal was ending the loop
    // still counts, and it then takes the signal's place as the reason.
    bool const busError = model->busError();
    std::string const stoppedBy = busError ? busErrorCause(o, fd) : signalName(signal);
    if (busError) {
      std::fprintf(stderr, "cmicdma-chipsim: the device stopped: %s\n", stoppedBy.c_str());
      status = 1;
    }
    Zel::U64 const moved = c.bytesToHost + c.bytesToTable;
    if (o.json) {
      // The ordered variant keeps the keys in the order they are added here.
      nlohmann::ordered_json j;
      j["version"] = CMICDMA_VERSION_STRING;
      j["chip"] = o.kind->name;
      j["window"] = o.window;
      j["dma_memory"] = o.dmaMemory;
      j["dma_bus_base"] = *o.busBase;
      j["dma_bytes"] = *o.dmaBytes;
      nlohmann::ordered_json options;
      // Written from the parsed values, so options left out appear with their defaults.
      options["register-fault"] = faultName(o.fault);
      options["latency-per-entry"] = o.model.latencyPerEntry;
      options["fail-rate"] = o.model.failureRate;
      options["stall-rate"] = o.model.stallRate;
      options["seed"] = o.model.seed;
      options["poll-max"] = o.model.pollInterval;
      options["dma-offset"] = o.dmaOffset;
      j["options"] = options;
      // Holds a fixed text for a bus error, so that a reader can compare it; the cause with its
      // file and size goes into bus_error.
      j["stopped_by"] = busError ? "bus error" : stoppedBy;
      if (busError) j["bus_error"] = stoppedBy;
      j["ok"] = !busError;
      j["transfers"] = {{"started", c.started}, {"succeeded", c.succeeded},
                        {"failed", c.failed},   {"rejected", c.rejected},
                        {"aborted", c.aborted}, {"stalled", c.stalled}};
      j["bytes_to_host"] = c.bytesToHost;
      j["bytes_to_table"] = c.bytesToTable;
      j["bytes_moved"] = moved;
      j["looks"] = model->deviceLooks();
      j["elapsed_s"] = elapsed;
      std::printf("%s\n", j.dump().c_str());
    } else {
      std::printf(
          "%s: %llu transfers started: %llu succeeded, %llu failed, %llu rejected, %llu aborted "
          "(%llu stalled); %s moved (%s to host memory, %s to the table) in %.3f s; stopped by "
          "%s\n",
          o.kind->name, static_cast<unsigned long long>(c.started),
          static_cast<unsigned long long>(c.succeeded), static_cast<unsigned long long>(c.failed),
          static_cast<unsigned long long>(c.rejected), static_cast<unsigned long long>(c.aborted),
          static_cast<unsigned long long>(c.stalled), sizeText(moved).c_str(),
          sizeText(c.bytesToHost).c_str(), sizeText(c.bytesToTable).c_str(), elapsed,
          busError ? "a bus error" : stoppedBy.c_str());
    }
    // Output is buffered, so a full disk or a closed pipe may show only at this flush. ferror also
    // catches a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "cmicdma-chipsim: cannot write the summary: %s\n", std::strerror(errno));
      status = 1;
    }
  } catch (std::exception const& e) {
    status = fail(e.what());
  }
  // The name is removed while the lock is still held. With the close first, another process could
  // lock the file and begin to serve it just before its name went away.
  unlinkCreated();
  ::close(fd);
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  Options o;
  // Set before parse so that --poll-max can replace it; it is the default the help text states.
  o.model.pollInterval = 0.001;
  bool windowExists = false;
  try {
    switch (parse(argc, argv, o)) {
      case Action::help:
        std::printf(kUsage, kindList().c_str());
        // Even help and version return 1 when their text could not be written.
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
      case Action::version:
        std::printf("cmicdma-chipsim %s\n", CMICDMA_VERSION_STRING);
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
      case Action::serve:
        break;
    }
    check(o, windowExists);
  } catch (BadOption const& e) {
    std::fprintf(stderr, "cmicdma-chipsim: %s (see cmicdma-chipsim --help)\n", e.what());
    return 2;
  }
  // Before any thread: the stop signals wait for the main thread's sigtimedwait, and a closed
  // stdout is a failed write, not a death.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return serve(o, windowExists, stops);
}

}  // namespace Hardware::Sim::ChipSim
