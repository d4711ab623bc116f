// Row decoding for record queries.
#include "ltm/src/repository/record_row.h"

#include <bit>
#include <cstring>
#include <utility>

#include "ltm/src/lib/utf8.h"
#include "ltm/src/repository/map_json.h"

namespace quarn::ltm {

namespace {

// decode_embedding copies the blob's bytes straight into floats. The assertion stops the build on
// a big-endian host, where those bytes would read as different values.
static_assert(std::endian::native == std::endian::little,
              "embedding blobs are little-endian floats read in place");

// Integer division drops trailing bytes: a 10-byte blob gives 2 floats and its last 2 bytes are
// ignored. An empty or 3-byte blob gives no floats and skips the memcpy.
std::vector<float> decode_embedding(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

}  // namespace

SqlResult<MemoryRecord> decode_record_row(const SqliteStatement& stmt) {
// Each use declares `var` from the column read and returns that read's error at once on failure,
// so the first bad column ends decoding.
#define QUARN_READ(var, expr)                                           \
  auto var = (expr);                                                    \
  if (!var) return std::unexpected(std::move(var.error()))

  // Column indexes 0 to 20 must follow the order of kRecordColumns. A query selecting columns in
  // another order would decode into the wrong fields.
  QUARN_READ(id, stmt.column_text(0));
  QUARN_READ(tenant, stmt.column_text(1));
  QUARN_READ(name_space, stmt.column_text(2));
  QUARN_READ(agent, stmt.column_optional_text(3));
  QUARN_READ(user, stmt.column_optional_text(4));
  QUARN_READ(kind, stmt.column_text(5));
  QUARN_READ(content, stmt.column_blob(6));
  QUARN_READ(content_hash, stmt.column_blob(7));
  QUARN_READ(embedding, stmt.column_blob(8));
  QUARN_READ(model, stmt.column_text(9));
  QUARN_READ(dims, stmt.column_int64(10));
  QUARN_READ(importance, stmt.column_real(11));
  QUARN_READ(created, stmt.column_int64(12));
  QUARN_READ(updated, stmt.column_int64(13));
  QUARN_READ(accessed, stmt.column_optional_int64(14));
  QUARN_READ(access_count, stmt.column_int64(15));
  QUARN_READ(expires, stmt.column_optional_int64(16));
  QUARN_READ(status, stmt.column_text(17));
  QUARN_READ(revision, stmt.column_int64(18));
  QUARN_READ(metadata, stmt.column_text(19));
  QUARN_READ(source, stmt.column_text(20));
#undef QUARN_READ

  std::optional<std::string_view> agent_view;
  std::optional<std::string_view> user_view;
  // The views point into `agent` and `user`, which live until the function returns, past the
  // build_scope call that reads them.
  if (*agent) agent_view = **agent;
  if (*user) user_view = **user;
  auto scope = build_scope(*tenant, *name_space, agent_view, user_view);
  // The error names column 0 whichever scope part failed, so it does not say which column held the
  // bad value.
  if (!scope) return std::unexpected(stmt.conversion_error(0, "Invalid scope"));

  MemoryRecord record;
  record.id = std::move(*id);
  record.scope = std::move(*scope);
  record.kind = kind_from_stored_text(*kind);
  // Content bytes that are not valid UTF-8 are replaced rather than failing the row.
  record.content = utf8_lossy(*content);
  record.content_hash.assign(content_hash->begin(), content_hash->end());
  record.embedding = decode_embedding(*embedding);
  record.embedding_model = std::move(*model);
  record.embedding_dims = static_cast<std::uint64_t>(*dims);
  record.importance = static_cast<float>(*importance);
  record.created_at_ms = *created;
  record.updated_at_ms = *updated;
  record.last_accessed_at_ms = *accessed;
  record.access_count = static_cast<std::uint64_t>(*access_count);
  record.expires_at_ms = *expires;
  record.status = status_from_stored_text(*status);
  record.revision = static_cast<std::uint64_t>(*revision);
  // Damaged map text gives an empty map, so the record stays readable.
  record.metadata = map_from_json(*metadata);
  record.source = map_from_json(*source);
  return record;
}

}  // namespace quarn::ltm
