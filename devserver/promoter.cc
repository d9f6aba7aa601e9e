/*
 * One worker thread turns rows of the promotions table that are "InProgress" into releases. Wake
 * sets pending_, Loop reacts by listing the open rows, and each one is delayed by Sleep and
 * carried out by Run. The table is the queue: the flag only says that it should be read again, so
 * waking twice loses nothing. stop_ and pending_ are guarded by mu_. Run copies content files
 * before it writes records, and removes the copies again when the records cannot be written.
 */
#include "promoter.h"

#include <chrono>
#include <utility>
#include <vector>

#include "crypto.h"
#include "records.h"

namespace ork::devserver {

void Promoter::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second Start while the worker exists does nothing; after Stop the joined thread is no longer
  // joinable, so a new one can start.
  if (thread_.joinable()) return;
  stop_ = false;
  pending_ = true;
  thread_ = std::thread([this] { Loop(); });
}

void Promoter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without holding mu_, since the worker needs that mutex to see stop_ and leave.
  if (thread_.joinable()) thread_.join();
}

void Promoter::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Promoter::Sleep(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // A Wake also notifies cv_, but the predicate looks at stop_ alone, so it does not cut the delay
  // short; pending_ stays set and causes another round.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
  return !stop_;
}

void Promoter::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || pending_; });
      if (stop_) return;
      // Cleared before the query, so a promotion queued while this round runs sets it again and is
      // found by the next round.
      pending_ = false;
    }
    auto ids = store_.Tx([](SqliteDb& db) -> ork::Result<std::vector<std::string>> {
      std::vector<std::string> out;
      auto st = db.Query("SELECT id FROM promotions WHERE status = 'InProgress' ORDER BY created");
      while (st.Step()) out.push_back(st.Text(0));
      return out;
    });
    if (!ids) continue;
    for (const auto& id : *ids) {
      // The delay is served one promotion at a time: with 500 ms, the second of two waits at least
      // 1000 ms from the start of the round.
      if (!Sleep(delay_ms_)) return;
      Run(id);
    }
  }
}

namespace {

std::string Reason(const ork::Error& err) {
  ApiError api = AsApiError(err);
  return api.details().empty() ? std::string(ErrorCodeName(api.code())) : api.details().front();
}

}  // namespace

void Promoter::Run(const std::string& id) {
  struct Source {
    std::string version, path, hash;
    int64_t size;
    std::optional<std::string> type, labels, metadata;
  };
  struct Plan {
    std::string from_release, to_bucket, user;
    std::optional<std::string> notes;
    std::vector<Source> sources;
  };
  auto fail = [&](const std::string& why) {
    store_.Tx([&](SqliteDb& db) -> ork::Result<bool> {
      db.Exec("UPDATE promotions SET status = 'Failed', error = ?2 WHERE id = ?1", id, why);
      return true;
    });
  };
  // Reads all that the copying needs in one transaction, so that no transaction is open during the
  // file work.
  auto plan = store_.Tx([&](SqliteDb& db) -> ork::Result<Plan> {
    Plan p;
    auto st = db.Query(
        "SELECT from_release_id, to_bucket_id, notes, created_by FROM promotions WHERE id = ?1",
        id);
    if (!st.Step()) return NotFound("promotion vanished");
    p.from_release = st.Text(0);
    p.to_bucket = st.Text(1);
    p.notes = st.OptText(2);
    p.user = st.Text(3);
    auto rel = db.Query("SELECT notes FROM releases WHERE id = ?1", p.from_release);
    if (!rel.Step()) return NotFound("the source release no longer exists");
    // Notes given with the promotion win; those of the source release stand in only when it has
    // none.
    if (!p.notes) p.notes = rel.OptText(0);
    if (!db.Query("SELECT 1 FROM buckets WHERE id = ?1", p.to_bucket).Step()) {
      return NotFound("the target bucket no longer exists");
    }
    auto items = db.Query(
        "SELECT v.id, v.path, v.content_hash, v.content_size, v.content_type, v.labels, "
        "v.metadata FROM release_entries re JOIN versions v ON v.id = re.version_id "
        "WHERE re.release_id = ?1 ORDER BY re.ord",
        p.from_release);
    while (items.Step()) {
      Source s;
      s.version = items.Text(0);
      s.path = items.Text(1);
      s.hash = items.Text(2);
      s.size = items.Int(3);
      s.type = items.OptText(4);
      s.labels = items.OptText(5);
      s.metadata = items.OptText(6);
      p.sources.push_back(std::move(s));
    }
    return p;
  });
  if (!plan) {
    fail(Reason(plan.error()));
    return;
  }
  // Content first (hard links), then one transaction for the records.
  std::vector<std::string> copies;
  for (const auto& src : plan->sources) {
    // The new id names the copied file and later becomes the version's id, so copies[i] must stay
    // matched to sources[i].
    std::string copy = NewUuid();
    if (auto err = store_.CopyContent(src.version, copy)) {
      for (const auto& c : copies) store_.RemoveFile(store_.ContentPath(c));
      fail("cannot copy the content of " + src.path + ": " + Reason(err));
      return;
    }
    copies.push_back(copy);
  }
  std::vector<std::string> unused;
  auto done = store_.Tx([&](SqliteDb& db) -> ork::Result<bool> {
    // Checked again because the bucket may have been deleted while the files were being copied.
    if (!db.Query("SELECT 1 FROM buckets WHERE id = ?1", plan->to_bucket).Step()) {
      return NotFound("the target bucket no longer exists");
    }
    std::vector<ReleaseItem> items;
    std::string now = NowTimestamp();
    for (size_t i = 0; i < plan->sources.size(); ++i) {
      const Source& src = plan->sources[i];
      auto st = db.Query(
          "SELECT e.id, v.id, v.content_hash, v.content_size, v.complete FROM entries e "
          "JOIN versions v ON v.id = e.current_version "
          "WHERE e.bucket_id = ?1 AND e.path = ?2 AND e.deleted = 0",
          plan->to_bucket, src.path);
      std::string entry;
      if (st.Step()) {
        entry = st.Text(0);
        // The target already holds this content in full: the release points at its current
        // version, the entry stays untouched and the fresh copy is put aside for removal.
        if (st.Text(2) == src.hash && st.Int(3) == src.size && st.Int(4) != 0) {
          items.push_back({entry, st.Text(1)});
          unused.push_back(copies[i]);
          continue;
        }
      } else {
        entry = NewUuid();
        db.Exec("INSERT INTO entries(id, bucket_id, path) VALUES(?1, ?2, ?3)", entry,
                plan->to_bucket, src.path);
      }
      db.Exec(
          "INSERT INTO versions(id, entry_id, path, content_hash, content_size, content_type, "
          "labels, metadata, complete, received_hash, received_size, created, updated, "
          "modified_by) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?4, ?5, ?9, ?9, ?10)",
          copies[i], entry, src.path, src.hash, src.size, src.type, src.labels, src.metadata, now,
          plan->user);
      db.Exec("UPDATE entries SET current_version = ?1 WHERE id = ?2", copies[i], entry);
      items.push_back({entry, copies[i]});
    }
    auto meta =
        db.Query("SELECT metadata, bucket_id FROM releases WHERE id = ?1", plan->from_release);
    if (!meta.Step()) return NotFound("the source release no longer exists");
    std::optional<std::string> metadata = meta.OptText(0);
    std::string from_bucket = meta.Text(1);
    auto release = InsertRelease(db, {.bucket = plan->to_bucket,
                                      .items = std::move(items),
                                      .notes = plan->notes,
                                      .metadata = metadata,
                                      .user = plan->user,
                                      .from_bucket = from_bucket,
                                      .from_release = plan->from_release});
    if (!release) return release.error();
    // Set in the same transaction as the release, so "Complete" is stored together with the
    // release id.
    db.Exec("UPDATE promotions SET status = 'Complete', to_release_id = ?2 WHERE id = ?1", id,
            *release);
    return true;
  });
  if (!done) {
    for (const auto& c : copies) store_.RemoveFile(store_.ContentPath(c));
    fail(Reason(done.error()));
    return;
  }
  for (const auto& c : unused) store_.RemoveFile(store_.ContentPath(c));
}

}  // namespace ork::devserver
