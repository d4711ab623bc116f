# Third-party libraries, all from the system (Debian -dev packages).
find_package(Threads REQUIRED)
find_package(roaring CONFIG REQUIRED)          # libroaring-dev: 64-bit compressed bitmaps
find_package(nlohmann_json 3.10 CONFIG REQUIRED) # nlohmann-json3-dev: JSON reader/writer
find_package(ICU REQUIRED COMPONENTS uc)        # libicu-dev: Unicode properties
find_package(SQLite3 REQUIRED)                  # libsqlite3-dev

# The store needs an SQLite with FTS5 (full-text table and bm25 rank) and the JSON functions
# (metadata filters). Prove both by running a tiny program against the library found, so a
# build on a machine whose SQLite lacks them fails here with a clear message rather than at
# the first store open.
message(STATUS "SQLite found: version ${SQLite3_VERSION} (${SQLite3_LIBRARIES})")
include(CheckCSourceRuns)
set(_quarn_saved_required_libraries "${CMAKE_REQUIRED_LIBRARIES}")
set(_quarn_saved_required_includes "${CMAKE_REQUIRED_INCLUDES}")
list(APPEND CMAKE_REQUIRED_LIBRARIES ${SQLite3_LIBRARIES})
list(APPEND CMAKE_REQUIRED_INCLUDES ${SQLite3_INCLUDE_DIRS})
check_c_source_runs([=[
#include <sqlite3.h>
int main(void) {
  sqlite3* db = 0;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
  if (sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(x, tokenize='unicode61')", 0, 0, 0)
      != SQLITE_OK) return 2;
  if (sqlite3_exec(db, "SELECT json('{}'), json_extract('[1]', '$[0]')", 0, 0, 0)
      != SQLITE_OK) return 3;
  sqlite3_close(db);
  return 0;
}
]=] QUARN_SQLITE_HAS_FTS5_AND_JSON)
set(CMAKE_REQUIRED_LIBRARIES "${_quarn_saved_required_libraries}")
set(CMAKE_REQUIRED_INCLUDES "${_quarn_saved_required_includes}")
if(NOT QUARN_SQLITE_HAS_FTS5_AND_JSON)
  message(FATAL_ERROR
    "The SQLite library found (version ${SQLite3_VERSION}, ${SQLite3_LIBRARIES}) lacks FTS5 "
    "or the JSON functions, which the memory store needs. Install a build with both "
    "(Debian: libsqlite3-dev) or point SQLite3_INCLUDE_DIR / SQLite3_LIBRARY at one.")
endif()
