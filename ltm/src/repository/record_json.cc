// Record JSON writer for journal payloads.
#include "ltm/src/repository/record_json.h"

#include "ltm/src/repository/json_text.h"
#include "ltm/src/repository/map_json.h"

namespace quarn::ltm {

namespace {

// Absent values become JSON null. Present ones go through the checked string writer, whose UTF-8
// failure is passed back.
bool append_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (!value) {
    out += "null";
    return true;
  }
  return append_json_string(out, *value);
}

// Integers can always be written, so this writer reports nothing.
void append_optional_int(std::string& out, const std::optional<std::int64_t>& value) {
  out += value ? std::to_string(*value) : "null";
}

}  // namespace

// Appends the members in a fixed order. Each checked writer's result is chained into `ok`. Once
// `ok` is false, the && short-circuits and later checked fields are not written, but the fixed
// text still is. That partial text is discarded at the end.
std::optional<std::string> record_json(const MemoryRecord& r) {
  std::string out;
  // The reserve estimate allows about 12 characters per embedding float on top of the content and
  // a fixed margin.
  out.reserve(256 + r.content.size() + r.embedding.size() * 12);
  bool ok = true;
  out += "{\"id\":";
  ok = ok && append_json_string(out, r.id);
  out += ",\"scope\":{\"tenant_id\":";
  ok = ok && append_json_string(out, r.scope.tenant_id);
  out += ",\"namespace\":";
  ok = ok && append_json_string(out, r.scope.namespace_);
  out += ",\"agent_id\":";
  ok = ok && append_optional_string(out, r.scope.agent_id);
  out += ",\"user_id\":";
  ok = ok && append_optional_string(out, r.scope.user_id);
  out += "},\"kind\":\"";
  // Kind and status text is placed between quotes directly, not through append_json_string.
  out += kind_text(r.kind);
  out += "\",\"content\":";
  ok = ok && append_json_string(out, r.content);
  out += ",\"content_hash\":[";
  // content_hash is written as an array of its elements in decimal, not as a string.
  for (std::size_t i = 0; i < r.content_hash.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(r.content_hash[i]);
  }
  out += "],\"embedding\":[";
  for (std::size_t i = 0; i < r.embedding.size(); ++i) {
    if (i > 0) out += ',';
    append_json_float(out, r.embedding[i]);
  }
  out += "],\"embedding_model\":";
  ok = ok && append_json_string(out, r.embedding_model);
  out += ",\"embedding_dims\":";
  out += std::to_string(r.embedding_dims);
  out += ",\"importance\":";
  append_json_float(out, r.importance);
  out += ",\"created_at_ms\":";
  out += std::to_string(r.created_at_ms);
  out += ",\"updated_at_ms\":";
  out += std::to_string(r.updated_at_ms);
  out += ",\"last_accessed_at_ms\":";
  append_optional_int(out, r.last_accessed_at_ms);
  out += ",\"access_count\":";
  out += std::to_string(r.access_count);
  out += ",\"expires_at_ms\":";
  append_optional_int(out, r.expires_at_ms);
  out += ",\"status\":\"";
  out += status_text(r.status);
  out += "\",\"revision\":";
  out += std::to_string(r.revision);
  out += ",\"metadata\":";
  ok = ok && append_map_json(out, r.metadata);
  out += ",\"source\":";
  ok = ok && append_map_json(out, r.source);
  out += '}';
  // Any unwritable field drops the whole object rather than returning partial JSON.
  if (!ok) return std::nullopt;
  return out;
}

std::string record_json_or_empty(const MemoryRecord& record) {
  auto json = record_json(record);
  // Falls back to an empty object so a record that cannot be serialized still yields a payload.
  return json ? std::move(*json) : std::string("{}");
}

}  // namespace quarn::ltm
