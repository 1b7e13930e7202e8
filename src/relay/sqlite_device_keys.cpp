/*
 * Keeps a first-seen binding from each device id to a key hash in an SQLite table, and says
 * whether a presented hash is newly bound, the same as the stored one, or different. open
 * configures the connection and prepares one select and one insert statement. bindOrCheck reuses
 * both statements, resetting each after its step, and the destructor finalizes them before
 * closing. The in-memory cache is filled only from what the table returns after an insert attempt,
 * so a cached entry mirrors a stored row.
 */
#include "relay/sqlite_device_keys.h"

#include <sqlite3.h>

#include <ctime>

namespace tolvane::relay {

result<std::unique_ptr<sqliteDeviceKeys>> sqliteDeviceKeys::open(const std::string& file) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection locking, so this object must be used by one thread at a
  // time.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even when it fails; that handle carries the message and
    // must still be closed. A null handle means allocation failed.
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("Cannot open the device database " + file + ": " + why);
  }
  // The object owns the handle from here on, so any later failure return closes the database
  // through the destructor.
  std::unique_ptr<sqliteDeviceKeys> keys(new sqliteDeviceKeys(db));
  sqlite3_busy_timeout(db, 2000);
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS devices ("
      "  device_id TEXT PRIMARY KEY,"
      "  key_sha256 TEXT NOT NULL,"
      "  first_seen INTEGER NOT NULL);";
  char* err = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    return fail("Cannot set up the device database " + file + ": " + why);
  }
  if (sqlite3_prepare_v2(db, "SELECT key_sha256 FROM devices WHERE device_id = ?1", -1, &keys->select_, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO devices (device_id, key_sha256, first_seen) VALUES (?1, ?2, ?3)",
                         -1, &keys->insert_, nullptr) != SQLITE_OK)
    return fail("Cannot prepare the device database " + file + ": " + sqlite3_errmsg(db));
  return keys;
}

sqliteDeviceKeys::~sqliteDeviceKeys() {
  sqlite3_finalize(select_);
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

keyCheck sqliteDeviceKeys::bindOrCheck(const std::string& deviceId, const std::string& keyHash) {
  if (auto it = cache_.find(deviceId); it != cache_.end())
    return it->second == keyHash ? keyCheck::matched : keyCheck::mismatch;

  // Insert first: of two relays sharing the file, one wins and both then read it.
  sqlite3_bind_text(insert_, 1, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_, 2, keyHash.data(), static_cast<int>(keyHash.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(std::time(nullptr)));
  const int rc = sqlite3_step(insert_);
  // INSERT OR IGNORE also ends with DONE when the id already exists. Only a change count of 1
  // shows that this call created the binding.
  const bool inserted = rc == SQLITE_DONE && sqlite3_changes(db_) == 1;
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) return keyCheck::failed;

  sqlite3_bind_text(select_, 1, deviceId.data(), static_cast<int>(deviceId.size()), SQLITE_TRANSIENT);
  std::string stored;
  const int step = sqlite3_step(select_);
  if (step == SQLITE_ROW) stored = reinterpret_cast<const char*>(sqlite3_column_text(select_, 0));
  sqlite3_reset(select_);
  if (step != SQLITE_ROW) return keyCheck::failed;
  cache_[deviceId] = stored;
  if (stored != keyHash) return keyCheck::mismatch;
  return inserted ? keyCheck::bound : keyCheck::matched;
}

}  // namespace tolvane::relay
