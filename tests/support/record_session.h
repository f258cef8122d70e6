// A fixture with an open session on a fresh store, and helpers that look at
// the store through the session's own connection (so they see its pending
// changes) and at the result lists it hands out.
#ifndef VASK_TESTS_SUPPORT_RECORD_SESSION_H_
#define VASK_TESTS_SUPPORT_RECORD_SESSION_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "store/interface/session.h"
#include "support/result_codes.h"
#include "support/temp_support_dir.h"
#include "vask/vask.h"

namespace vasktest {

// Every cell of every row on `db`; SQL NULL as "<null>".
inline std::vector<std::vector<std::string>> rowsOn(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> out;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot prepare: " << sql;
    return out;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    out.push_back(row);
  }
  sqlite3_finalize(statement);
  return out;
}

// The entries of a result list up to its terminating null.
inline std::vector<std::string> entriesOf(const char** list) {
  std::vector<std::string> out;
  for (const char** entry = list; entry != nullptr && *entry != nullptr; ++entry) {
    out.emplace_back(*entry);
  }
  return out;
}

// The first n entries of a result list, a null entry as std::nullopt.
inline std::vector<std::optional<std::string>> firstEntries(const char** list, size_t n) {
  std::vector<std::optional<std::string>> out;
  for (size_t i = 0; i < n; ++i) {
    if (list[i] == nullptr) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(list[i]);
    }
  }
  return out;
}

// Counts the statements a connection runs while the counter lives.
class StatementCounter {
 public:
  explicit StatementCounter(sqlite3* db) : db_(db) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCounter::onStatement, this);
  }
  ~StatementCounter() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;
  int count() const { return count_; }

 private:
  static int onStatement(unsigned, void* self, void*, void*) {
    ++static_cast<StatementCounter*>(self)->count_;
    return 0;
  }
  sqlite3* db_;
  int count_ = 0;
};

// A session opened on a fresh store before each test and closed after it.
class OpenSessionTest : public PreparedStoreTest {
 protected:
  void SetUp() override { ASSERT_VASK_OK(vaskOpenSession(&session_)); }
  void TearDown() override {
    if (session_ != nullptr) vaskCloseSession(session_);
  }

  sqlite3* db() const { return session_->store->db; }
  // Runs SQL on the session's connection; it joins the session's transaction.
  void exec(const std::string& sql) {
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, nullptr)) << sql;
  }
  std::vector<std::vector<std::string>> rows(const std::string& sql) { return rowsOn(db(), sql); }
  // First cell of the first row, or "<none>".
  std::string scalar(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() || all[0].empty() ? "<none>" : all[0][0];
  }
  int count(const std::string& table) { return std::stoi(scalar("SELECT count(*) FROM " + table)); }
  // Every row of each query, each part headed by its query: compares whole
  // tables before and after a call.
  std::vector<std::vector<std::string>> snapshotOf(std::initializer_list<const char*> queries) {
    std::vector<std::vector<std::string>> all;
    for (const char* sql : queries) {
      auto part = rows(sql);
      all.push_back({sql});
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // A payload with plain attributes linked to `collection` in state 0.
  void addPayload(const char* collection, const char* payload,
                  std::vector<const char*> conflicts = {}, std::vector<const char*> upgrades = {}) {
    conflicts.push_back(nullptr);
    upgrades.push_back(nullptr);
    ASSERT_VASK_OK(vaskAddPayload(session_, collection, payload, "family", "name", "1.0", "sig",
                                  conflicts.data(), upgrades.data()));
  }

  vaskSession* session_ = nullptr;
};

}  // namespace vasktest

#endif  // VASK_TESTS_SUPPORT_RECORD_SESSION_H_
