// FakeDmaEngine: a stand-in for a chip's DMA engine and table, for the workload client's tests.
//
// It serves the request directory the way the engine's contract says a client will see it:
// a new config or a changed `request` raises `configVersion`, every version is queued, the head
// is served (status version first, then the result), a blocking request is served before the
// call that asked for it returns. Transfers copy bytes between a host buffer and a table held
// here, synchronously. Faults corrupt what a transfer moves, so that a test can show the
// client's verification catching them. It runs on a virtual clock.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "runtime/Clock.h"

namespace Agent::Test {

namespace Sand = Hardware::Sand;

class FakeDmaEngine {
 public:
  enum class Fault { none, corruptRead, writeTooFar, readTooFar, failWrites };

  FakeDmaEngine(Zel::Ptr<Sand::CmicDmaRequestConfigDir> dir,
                Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir, Zel::Ptr<Zel::Clock> clock,
                std::uint8_t* host, std::uint32_t bus, std::size_t tableBytes)
      : dir_(dir), statusDir_(statusDir), host_(host), bus_(bus), table_(tableBytes) {
    dirWatch_ = Zel::Ptr<DirWatch>(new DirWatch(this));
    dirWatch_->notifierIs(dir);
    tick_ = Zel::Ptr<Tick>(new Tick(this));
    tick_->notifierIs(clock);
  }
  ~FakeDmaEngine() {
    dirWatch_->engine = nullptr;
    tick_->engine = nullptr;
    for (auto& [k, w] : watches_) w->engine = nullptr;
  }

  Fault fault = Fault::none;
  // While set, queued requests wait: nothing is served (to hold requests in flight).
  bool paused = false;
  void resume() {
    paused = false;
    tick_->timeMinIs(Zel::now());
  }
  std::vector<std::uint8_t>& table() { return table_; }
  // Blocking requests that arrived while others were pending (the client must send none).
  unsigned blockingWhileBusy = 0;
  unsigned servedBlocking = 0;
  unsigned maxPending = 0;
  std::map<Sand::CmicDmaRequestKey, Zel::U32> highestVersion;

 private:
  struct ConfigWatch : Sand::CmicDmaRequestConfig::NotifieeConst {
    FakeDmaEngine* engine;
    Sand::CmicDmaRequestKey key;
    ConfigWatch(FakeDmaEngine* e, Sand::CmicDmaRequestKey k) : engine(e), key(std::move(k)) {}
    void onRequest() override {
      if (engine) engine->dir_->requestConfig(key)->configVersionInc(1);
    }
    void onConfigVersion() override {
      if (engine) engine->queued(key);
    }
  };
  struct DirWatch : Sand::CmicDmaRequestConfigDir::NotifieeConst {
    FakeDmaEngine* engine;
    explicit DirWatch(FakeDmaEngine* e) : engine(e) {}
    void onRequestConfig(Sand::CmicDmaRequestKey const& key) override {
      if (engine) engine->configChanged(key);
    }
  };
  struct Tick : Zel::Clock::NotifieeConst {
    FakeDmaEngine* engine;
    explicit Tick(FakeDmaEngine* e) : engine(e) {}
    void onTime() override {
      if (engine) engine->serveHead();
    }
  };

  void configChanged(Sand::CmicDmaRequestKey const& key) {
    auto config = dir_->requestConfig(key);
    if (!config) {
      watches_.erase(key);
      statusDir_->statusDel(key);
      return;
    }
    auto w = Zel::Ptr<ConfigWatch>(new ConfigWatch(this, key));
    w->notifierIs(config);
    watches_[key] = w;
    config->configVersionInc(1);
  }

  void queued(Sand::CmicDmaRequestKey const& key) {
    auto config = dir_->requestConfig(key);
    highestVersion[key] = config->configVersion();
    if (config->request().blocking()) {
      if (!queue_.empty()) ++blockingWhileBusy;
      ++servedBlocking;
      queue_.push_front(key);
      serveHead();
      return;
    }
    queue_.push_back(key);
    maxPending = std::max<unsigned>(maxPending, static_cast<unsigned>(queue_.size()));
    tick_->timeMinIs(Zel::now() + 0.000010);
  }

  void serveHead() {
    tick_->timeMinIs(Zel::kNever);
    if (paused) return;
    while (!queue_.empty()) {
      Sand::CmicDmaRequestKey key = queue_.front();
      queue_.pop_front();
      auto config = dir_->requestConfig(key);
      if (!config) continue;
      auto status = statusDir_->status(key);
      if (status && status->statusVersion() == config->configVersion()) continue;
      if (!status) status = statusDir_->statusIs(key, config->configVersion());
      status->statusVersionIs(config->configVersion());
      status->startTimeIs(Zel::now());
      status->resultIs(Sand::dmaInProgress());
      status->resultIs(transfer(config->request()));
      if (!queue_.empty()) tick_->timeMinIs(Zel::now() + 0.000010);
      return;
    }
  }

  Sand::CmicDmaOperResult transfer(Sand::CmicDmaRequest const& r) {
    std::size_t const bytes = std::size_t{r.numEntries()} * r.entrySizeBytes();
    std::uint8_t* host = host_ + (r.dmaBufAddr() - bus_);
    std::uint8_t* table = table_.data() + std::size_t{r.sbusAddr().address()} * r.entrySizeBytes();
    if (r.operation() == Sand::dmaWrite()) {
      if (fault == Fault::failWrites) return Sand::dmaFailed();
      std::memcpy(table, host, bytes + (fault == Fault::writeTooFar ? r.entrySizeBytes() : 0));
    } else {
      std::memcpy(host, table, bytes + (fault == Fault::readTooFar ? 1 : 0));
      if (fault == Fault::corruptRead) host[bytes / 2] ^= 0x10;
    }
    return Sand::dmaSucceeded();
  }

  Zel::Ptr<Sand::CmicDmaRequestConfigDir> dir_;
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir_;
  std::uint8_t* host_;
  std::uint32_t bus_;
  std::vector<std::uint8_t> table_;
  Zel::Ptr<DirWatch> dirWatch_;
  Zel::Ptr<Tick> tick_;
  std::map<Sand::CmicDmaRequestKey, Zel::Ptr<ConfigWatch>> watches_;
  std::deque<Sand::CmicDmaRequestKey> queue_;
};

}  // namespace Agent::Test
