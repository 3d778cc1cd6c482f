// WithdrawingClient: a client that withdraws a config from inside a status notification, as a
// client reacting to its statuses may: when a watched key's status first appears, or when it
// shows a final result. It withdraws the watched key's own config, or the engine's queue head or
// the member behind it at that moment (from a final status, the next queued request). The trap
// is armed once and fires once.
//
// ClientWatch plays such a client on a status directory and also records each final result
// written, by key and statusVersion: a second final result for the same version is a violation.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CmicDmaSm.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"

namespace Hardware::Test {

inline bool isFinalResult(Sand::CmicDmaOperResult r) {
  return r != Sand::dmaNotStarted() && r != Sand::dmaInProgress();
}

// A client's withdrawal from inside a status notification.
struct WithdrawalTrap {
  enum class Event { firstStatus, finalResult };
  // Which config goes: the watched key's own, the queue's head or the one behind it at the
  // moment of the notification (the next queued request, seen from a final status).
  enum class Target { watched, head, behindHead };
  Event event;
  Sand::CmicDmaRequestKey watched;
  Target target;
};

class ClientWatch : public Sand::CmicDmaRequestStatusDir::NotifieeConst {
 public:
  ClientWatch(Zel::Ptr<Sand::CmicDmaRequestStatusDir> const& statuses,
              Zel::Ptr<Sand::CmicDmaRequestConfigDir> const& configs)
      : statuses_(statuses), configs_(configs) {
    notifierIs(statuses);
  }

  // The engine whose queue a trap's target is read from; nullptr disarms every trap.
  void engineIs(Sand::CmicDmaSm const* engine) { engine_ = engine; }
  void trapIs(WithdrawalTrap const& trap) { trap_ = trap; }
  void trapDel() { trap_.reset(); }
  std::size_t trapsFired() const { return fired_; }

  void onStatus(Sand::CmicDmaRequestKey const& key) override {
    watches_.erase(key);
    for (auto it = finals_.lower_bound({key, 0}); it != finals_.end() && it->first == key;)
      it = finals_.erase(it);
    Zel::Ptr<Sand::CmicDmaRequestStatus> const s = statuses_->status(key);
    if (!s) return;
    watches_[key] = Zel::Ptr<Watch>(new Watch(this, s));
    fire(WithdrawalTrap::Event::firstStatus, key);
  }

  std::vector<std::string> const& violations() const { return violations_; }

 private:
  class Watch : public Sand::CmicDmaRequestStatus::NotifieeConst {
   public:
    Watch(ClientWatch* owner, Zel::Ptr<Sand::CmicDmaRequestStatus> const& s) : owner_(owner) {
      notifierIs(s);
    }
    void onResult() override {
      Sand::CmicDmaRequestStatus const& s = *notifier();
      if (!isFinalResult(s.result())) return;
      Sand::CmicDmaRequestKey const key = s.key();
      if (!owner_->finals_.insert({key, s.statusVersion()}).second) {
        std::ostringstream os;
        os << "a second final result " << s.result() << " for " << key << " at version "
           << s.statusVersion();
        owner_->violations_.push_back(os.str());
      }
      // Last: the withdrawal may drop this watch.
      owner_->fire(WithdrawalTrap::Event::finalResult, key);
    }

   private:
    ClientWatch* owner_;
  };

  void fire(WithdrawalTrap::Event event, Sand::CmicDmaRequestKey const& key) {
    if (!trap_ || engine_ == nullptr || trap_->event != event || !(trap_->watched == key)) return;
    WithdrawalTrap const t = *trap_;
    trap_.reset();
    ++fired_;
    std::vector<Sand::CmicDmaRequestKey> queue;
    for (auto it = engine_->pendingDmaRequestIterator(); !it.atEnd() && queue.size() < 2; ++it)
      queue.push_back(*it);
    std::optional<Sand::CmicDmaRequestKey> target;
    switch (t.target) {
      case WithdrawalTrap::Target::watched:
        target = key;
        break;
      case WithdrawalTrap::Target::head:
        if (!queue.empty()) target = queue[0];
        break;
      case WithdrawalTrap::Target::behindHead:
        if (queue.size() > 1) target = queue[1];
        break;
    }
    if (target && configs_->requestConfig(*target)) configs_->requestConfigDel(*target);
  }

  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statuses_;
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configs_;
  Sand::CmicDmaSm const* engine_ = nullptr;
  std::optional<WithdrawalTrap> trap_;
  std::size_t fired_ = 0;
  std::map<Sand::CmicDmaRequestKey, Zel::Ptr<Watch>> watches_;
  std::set<std::pair<Sand::CmicDmaRequestKey, Zel::U32>> finals_;
  std::vector<std::string> violations_;
};

}  // namespace Hardware::Test
