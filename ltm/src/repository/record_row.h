// Decoding of one `memories` row into a MemoryRecord. Every record query selects the columns in
// the order of kRecordColumns so that this one decoder serves them all.
#pragma once

#include "ltm/src/lib/memory_record.h"
#include "ltm/src/repository/sql_result.h"
#include "ltm/src/repository/sqlite_statement.h"

namespace quarn::ltm {

inline constexpr const char* kRecordColumns =
    "SELECT id, tenant_id, namespace, agent_id, user_id, kind, "
    "content, content_hash, embedding, embedding_model, embedding_dims, "
    "importance, created_at_ms, updated_at_ms, last_accessed_at_ms, "
    "access_count, expires_at_ms, status, revision, metadata_json, source_json "
    "FROM memories";

// Decodes the current row of `stmt`. Strict about storage classes (a value of the wrong class
// fails with the column named); lenient where stored text may be foreign: content is decoded
// as lossy UTF-8, unknown kinds read as episodic, unknown statuses as pending, map text that is
// not one JSON object as an empty map, and an embedding blob as floor(bytes / 4) floats. The
// scope is rebuilt by the scope rules; a part that fails them fails the row with a conversion
// error of column 0, "Invalid scope".
[[nodiscard]] SqlResult<MemoryRecord> decode_record_row(const SqliteStatement& stmt);

}  // namespace quarn::ltm
