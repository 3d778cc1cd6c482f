// The request and status directories: which change notifies what, what a reactor sees of the
// directory while it is notified, and that configs and statuses notify only on real changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"

namespace {

using namespace Hardware::Sand;
using Zel::Ptr;
using Lines = std::vector<std::string>;

// Watchers built on the notifiee classes append one line of text per callback to a Lines vector,
// and the tests compare that vector with the exact lines they expect. A test attaches a watcher
// with notifierIs, changes a directory or record and then reads the log, so a missing, extra or
// misordered notification fails the comparison. Setup steps notify too, so the log is emptied
// before the step under test. The watchers keep a raw pointer to the log, which must outlive them.
std::string keyText(CmicDmaRequestKey const& k) {
  return k.name() + ":" + std::to_string(k.id());
}

class DirWatcher : public CmicDmaRequestConfigDir::NotifieeConst {
 public:
  explicit DirWatcher(Lines* log) : log_(log) {}
  void onRequestConfig(CmicDmaRequestKey const& key) override {
    // What the directory holds under the key while its change is delivered.
    log_->push_back(keyText(key) + (notifier()->requestConfig(key) ? " held" : " gone"));
  }
  // This overload has no key: it reports a change to the whole collection, after the lines of the
  // members.
  void onRequestConfig() override { log_->push_back("all"); }
  void onRequestConfigzelImmediate() override { log_->push_back("immediate"); }

 private:
  Lines* log_;
};

class ConfigWatcher : public CmicDmaRequestConfig::NotifieeConst {
 public:
  explicit ConfigWatcher(Lines* log) : log_(log) {}
  // The line carries only the entry count, so requests that differ in another field would log
  // alike.
  void onRequest() override {
    log_->push_back("request " + std::to_string(notifier()->request().numEntries()));
  }
  // The version is read back from the config during delivery, so the line shows the value already
  // stored.
  void onConfigVersion() override {
    log_->push_back("version " + std::to_string(notifier()->configVersion()));
  }

 private:
  Lines* log_;
};

class StatusDirWatcher : public CmicDmaRequestStatusDir::NotifieeConst {
 public:
  explicit StatusDirWatcher(Lines* log) : log_(log) {}
  // The lookup runs inside the callback, so the suffix tells whether the status was in the
  // directory at that moment.
  void onStatus(CmicDmaRequestKey const& key) override {
    log_->push_back("status " + keyText(key) + (notifier()->status(key) ? " held" : " gone"));
  }

 private:
  Lines* log_;
};

class StatusWatcher : public CmicDmaRequestStatus::NotifieeConst {
 public:
  explicit StatusWatcher(Lines* log) : log_(log) {}
  void onStatusVersion() override {
    log_->push_back("statusVersion " + std::to_string(notifier()->statusVersion()));
  }
  // The line shows that a notification came, not which time was set.
  void onStartTime() override { log_->push_back("startTime"); }
  // The result must be a named one: cmicDmaOperResultName gives nullptr for other values, and
  // appending a null pointer to a string is undefined.
  void onResult() override {
    log_->push_back(std::string("result ") + cmicDmaOperResultName(notifier()->result()));
  }

 private:
  Lines* log_;
};

// Only numEntries varies, so two results are equal exactly when their counts are.
CmicDmaRequest request(U32 numEntries) {
  return CmicDmaRequest(dmaWrite(), 0x2000, CmicSbusAddr(0x40, 3), numEntries, 4, false);
}

class ConfigDirTest : public ::testing::Test {
 protected:
  // All members are initialised before this body runs, so dir and watcher both exist when they are
  // joined.
  ConfigDirTest() { watcher->notifierIs(dir); }
  // Hands over the lines so far and leaves the log empty, so each call covers only what happened
  // since the previous one.
  Lines take() { return std::exchange(log, {}); }

  // Declared before watcher, which takes its address: members are destroyed in reverse order, so
  // the log is still there when the fixture lets go of the watcher.
  Lines log;
  Ptr<CmicDmaRequestConfigDir> dir = CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("reqDir");
  Ptr<DirWatcher> watcher{new DirWatcher(&log)};
  // k1 and k2 share a name, k1 and k3 an id, so a lookup that used only half of the key would mix
  // them up.
  CmicDmaRequestKey const k1{"client", 1}, k2{"client", 2}, k3{"other", 1};
};

TEST_F(ConfigDirTest, AddingAConfigNotifiesOnceAndKeepsAnExistingOne) {
  EXPECT_EQ(dir->name(), "reqDir");
  EXPECT_FALSE(dir->requestConfig(k1));  // absence is normal
  Ptr<CmicDmaRequestConfig> const c = dir->requestConfigIs(k1, request(3));
  EXPECT_EQ(take(), Lines{"client:1 held"});
  EXPECT_EQ(c->key(), k1);
  EXPECT_EQ(c->name(), "client");
  EXPECT_EQ(c->request(), request(3));
  EXPECT_EQ(c->configVersion(), 0u);
  EXPECT_EQ(c->parent(), dir.ptr());
  EXPECT_TRUE(dir->requestConfig(k1) == c);

  // Adding under a used key returns the config there, unchanged and unnotified.
  EXPECT_TRUE(dir->requestConfigIs(k1, request(9)) == c);
  EXPECT_EQ(c->request(), request(3));
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(dir->requestConfigs(), 1u);
}

TEST_F(ConfigDirTest, PuttingAConfigReplacesWhateverWasThere) {
  Ptr<CmicDmaRequestConfig> const first = dir->requestConfigIs(k1, request(1));
  Ptr<CmicDmaRequestConfig> const second =
      CmicDmaRequestConfig::CmicDmaRequestConfigIs(k1, request(2));
  // A config made on its own has no parent until a directory takes it in.
  EXPECT_EQ(second->parent(), nullptr);
  take();
  dir->requestConfigIs(second);
  // A replacement gives a single line for the key; the displaced config gets no "gone" line of its
  // own.
  EXPECT_EQ(take(), Lines{"client:1 held"});
  EXPECT_TRUE(dir->requestConfig(k1) == second);
  EXPECT_EQ(second->parent(), dir.ptr());
  EXPECT_EQ(first->parent(), nullptr);

  dir->requestConfigIs(second);  // already there
  // A null config is ignored: no notification, and the count stays at 1.
  dir->requestConfigIs(Ptr<CmicDmaRequestConfig>());
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(dir->requestConfigs(), 1u);
}

TEST_F(ConfigDirTest, RemovingAConfigNotifiesAfterItIsGone) {
  Ptr<CmicDmaRequestConfig> const c = dir->requestConfigIs(k1, request(1));
  dir->requestConfigIs(k2, request(2));
  take();
  EXPECT_TRUE(dir->requestConfigDel(k1) == c);
  EXPECT_EQ(take(), Lines{"client:1 gone"});
  EXPECT_EQ(c->parent(), nullptr);
  // Removing an absent key returns null and notifies nobody.
  EXPECT_FALSE(dir->requestConfigDel(k1));
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(dir->requestConfigs(), 1u);
}

TEST_F(ConfigDirTest, RemovingByTheDirectorysOwnKeyIsSafe) {
  dir->requestConfigIs(k3, request(1));
  take();
  // A client walking the map removes a member by the key the map itself holds.
  CmicDmaRequestKey const& held = dir->requestConfigMap().begin()->first;
  // held refers to storage inside the entry being removed, yet the notification that follows the
  // removal still needs the key. The removal therefore has to keep the key alive until the
  // callbacks are done.
  dir->requestConfigDel(held);
  EXPECT_EQ(take(), Lines{"other:1 gone"});
}

TEST_F(ConfigDirTest, RemovingAllNotifiesEachMemberThenTheCollection) {
  for (auto const& k : {k1, k2, k3}) dir->requestConfigIs(k, request(k.id()));
  take();
  dir->requestConfigDelAll();
  Lines got = take();
  // Three members give three lines, and the collection adds two more.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ((Lines{got[3], got[4]}), (Lines{"all", "immediate"}));
  got.resize(3);
  std::sort(got.begin(), got.end());  // member order is the directory's own
  EXPECT_EQ(got, (Lines{"client:1 gone", "client:2 gone", "other:1 gone"}));
  EXPECT_EQ(dir->requestConfigs(), 0u);

  // With nothing left to remove there are no member lines, but both collection callbacks still
  // come.
  dir->requestConfigDelAll();
  EXPECT_EQ(take(), (Lines{"all", "immediate"}));
}

TEST_F(ConfigDirTest, ConfigNotifiesRequestAndVersionOnRealChanges) {
  Ptr<CmicDmaRequestConfig> const c = dir->requestConfigIs(k1, request(1));
  Ptr<ConfigWatcher> const w(new ConfigWatcher(&log));
  w->notifierIs(c);
  take();
  // An equal request, the version it already has and an increment of zero all leave the config as
  // it was, so none of them notifies.
  c->requestIs(request(1));
  c->configVersionIs(0);
  c->configVersionInc(0);
  EXPECT_EQ(take(), Lines{});
  // Setting a request leaves the version alone; the caller raises it separately. From 0, the
  // increments of 1 and 2 give 1 and 3, and then 7 is set outright.
  c->requestIs(request(5));
  c->configVersionInc(1);
  c->configVersionInc(2);
  c->configVersionIs(7);
  EXPECT_EQ(take(), (Lines{"request 5", "version 1", "version 3", "version 7"}));
  // The version wraps as a U32 does.
  c->configVersionIs(0xFFFFFFFF);
  c->configVersionInc(1);
  EXPECT_EQ(c->configVersion(), 0u);
}

TEST(StatusDirTest, StatusIsCreatesOrBringsTheVersionAndSettersNotifyOnChange) {
  Lines log;
  Ptr<CmicDmaRequestStatusDir> const dir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statusDir");
  Ptr<StatusDirWatcher> const dw(new StatusDirWatcher(&log));
  dw->notifierIs(dir);
  CmicDmaRequestKey const k("client", 4);

  Ptr<CmicDmaRequestStatus> const s = dir->statusIs(k, 3);
  EXPECT_EQ(log, Lines{"status client:4 held"});
  EXPECT_EQ(s->key(), k);
  EXPECT_EQ(s->statusVersion(), 3u);
  EXPECT_EQ(s->startTime(), 0.0);
  EXPECT_EQ(s->result(), dmaNotStarted());
  EXPECT_TRUE(dir->status(k) == s);
  EXPECT_EQ(s->parent(), dir.ptr());

  // Both watchers now write to one log, so the next comparison also shows that the directory stays
  // silent while a member changes.
  Ptr<StatusWatcher> const sw(new StatusWatcher(&log));
  sw->notifierIs(s);
  log.clear();
  EXPECT_TRUE(dir->statusIs(k, 4) == s);  // existing: version brought, no new member
  dir->statusIs(k, 4);
  s->startTimeIs(1.5);
  s->startTimeIs(1.5);
  s->resultIs(dmaInProgress());
  s->resultIs(dmaInProgress());
  s->resultIs(dmaSucceeded());
  // Each repeated setter call adds nothing: seven calls leave four lines.
  EXPECT_EQ(log,
            (Lines{"statusVersion 4", "startTime", "result dmaInProgress", "result dmaSucceeded"}));
  EXPECT_EQ(dir->statuses(), 1u);

  log.clear();
  EXPECT_TRUE(dir->statusDel(k) == s);
  EXPECT_FALSE(dir->statusDel(k));
  EXPECT_FALSE(dir->status(k));
  EXPECT_EQ(s->parent(), nullptr);
  EXPECT_EQ(log, Lines{"status client:4 gone"});

  // A status that outlives its directory holds no dangling parent.
  Ptr<CmicDmaRequestStatusDir> other = CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("other");
  Ptr<CmicDmaRequestStatus> const kept = other->statusIs(k, 1);
  // This drops the test's only Ptr to the directory, while kept still holds the status.
  other = nullptr;
  EXPECT_EQ(kept->parent(), nullptr);
}

TEST(StatusDirTest, RemovingByTheDirectorysOwnKeyIsSafe) {
  Lines log;
  Ptr<CmicDmaRequestStatusDir> const dir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statusDir");
  Ptr<StatusDirWatcher> const dw(new StatusDirWatcher(&log));
  dw->notifierIs(dir);
  dir->statusIs(CmicDmaRequestKey("a", 1), 1);
  log.clear();
  // The reference comes straight from the map entry that the call erases, and the "gone" line is
  // built from the key after that.
  dir->statusDel(dir->statusMap().begin()->first);
  EXPECT_EQ(log, Lines{"status a:1 gone"});
}

}  // namespace
