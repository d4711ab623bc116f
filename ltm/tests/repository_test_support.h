// Shared fixtures of the repository tests: a temporary directory removed afterwards, a raw
// second connection for looking at (and tampering with) the database file directly, a record
// builder with every field set, a repository opened on a fresh database file, and the display
// text of a result.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_record.h"
#include "ltm/src/repository/memory_repository.h"

namespace quarn::ltm::test_support {

// "ok", or the error's display text: compares in one EXPECT_EQ and shows the error on failure.
template <typename T>
std::string display(const Result<T>& r) {
  return r ? "ok" : r.error().display();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-ltm-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "memory.db"; }

 private:
  std::filesystem::path path_;
};

// A plain connection of its own to a database file.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Runs `sql`; returns "" or SQLite's error text.
  std::string exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message != nullptr ? message : "error";
      sqlite3_free(message);
      return text;
    }
    return "";
  }

  // Every row of `sql`, columns joined by '|', NULL shown as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_) << " in " << sql;
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += text != nullptr ? std::string(text, sqlite3_column_bytes(stmt, i)) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // The single value of `sql` (first column of the first row), or "<none>".
  std::string value(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "<none>" : all.front();
  }

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline MemoryRecord make_record(std::string id, std::string content = "the cat sat on the mat",
                                std::string tenant = "t1", std::string name_space = "n1") {
  MemoryRecord r;
  r.id = std::move(id);
  r.scope = MemoryScope{std::move(tenant), std::move(name_space), std::nullopt, std::nullopt};
  r.kind = MemoryKind::Fact;
  r.content = std::move(content);
  r.content_hash = {1, 2, 3, 4, 5, 6, 7, 8};
  r.embedding = {0.25F, -1.5F, 3.0F};
  r.embedding_model = "test-model";
  r.embedding_dims = 3;
  r.importance = 0.5F;
  r.created_at_ms = 1000;
  r.updated_at_ms = 1000;
  r.status = MemoryStatus::Active;
  r.revision = 1;
  return r;
}

// The repository on the database file `path`; null, with a test failure, if it does not open.
inline std::unique_ptr<MemoryRepository> open_repository(const std::filesystem::path& path) {
  auto repo = MemoryRepository::open(path);
  EXPECT_TRUE(repo.has_value()) << repo.error().display();
  return repo ? std::move(*repo) : nullptr;
}

// A repository on a fresh database file, and a raw connection of its own to that file for
// looking at the rows it writes.
class RepositoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = open_repository(dir_.db());
    ASSERT_NE(repo_, nullptr);
    raw_ = std::make_unique<RawDb>(dir_.db());
  }

  TempDir dir_;
  std::unique_ptr<MemoryRepository> repo_;
  std::unique_ptr<RawDb> raw_;
};

}  // namespace quarn::ltm::test_support
