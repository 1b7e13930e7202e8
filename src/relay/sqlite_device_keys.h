// The device registry in SQLite (WAL), so that bindings survive a restart.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "relay/device_keys.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvane::relay {

class sqliteDeviceKeys final : public deviceKeys {
 public:
  // Opens or creates the database; an error in words when it cannot.
  static result<std::unique_ptr<sqliteDeviceKeys>> open(const std::string& file);
  ~sqliteDeviceKeys() override;

  keyCheck bindOrCheck(const std::string& deviceId, const std::string& keyHash) override;

 private:
  explicit sqliteDeviceKeys(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  // Known bindings: they never change, so a reconnecting agent costs no query.
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace tolvane::relay
