// Bodies of MemoryStore.open, get and the write methods; see store_write_methods.h.
#include "py/src/lib/store_write_methods.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_config.h"
#include "ltm/src/lib/white_space.h"
#include "py/src/lib/batch_records.h"
#include "py/src/lib/exceptions.h"
#include "py/src/lib/result_writers.h"
#include "py/src/lib/store_arguments.h"
#include "py/src/lib/store_call.h"
#include "py/src/lib/store_results.h"

namespace quarn::py {

// open is static, so there is no self. It converts all four arguments before building the
// configuration.
PyResult<PyRef> store_open(const BoundArgs& args) {
  QUARN_PY_TRY(path, args.text(0));
  QUARN_PY_TRY(dimensions, args.u64(1));
  QUARN_PY_TRY(model, args.text(2));
  QUARN_PY_TRY(max_recall_limit, args.u64(3));

  // MemoryConfig::build validates the values, and its failure is raised before any attempt to open
  // the store.
  auto config = ltm::MemoryConfig::build(*path, *dimensions, *model, *max_recall_limit);
  if (!config) return raise_error(config.error());
  // Opening runs recovery and the index rebuild; it holds the interpreter lock throughout.
  auto store = ltm::MemoryStore::open(std::move(*config));
  if (!store) return raise_error(store.error());
  // The opened store is handed to a new MemoryStore Python object, and that object is the method's
  // result.
  return MemoryStoreObject::wrap(std::move(*store));
}

// The eleven arguments are read by the positions in kRememberParams. agent and user end up inside
// the scope, not as separate request fields.
PyResult<PyRef> store_remember(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(content, args.text(2));
  QUARN_PY_TRY(embedding_object, args.required_object(3));
  QUARN_PY_TRY(kind, args.text(4));
  QUARN_PY_TRY(importance, args.f32(5));
  QUARN_PY_TRY(agent, args.optional_text(6));
  QUARN_PY_TRY(user, args.optional_text(7));
  QUARN_PY_TRY(operation_id, args.optional_text(8));
  QUARN_PY_TRY(expires_at_ms, args.optional_i64(9));
  QUARN_PY_TRY(metadata_dict, args.optional_dict(10));

  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, *agent, *user));
  // parse_kind cannot fail, so kind text such as "note" is stored as Episodic instead of raising.
  const ltm::MemoryKind parsed_kind = parse_kind(*kind);
  // After the scope succeeds, the embedding is copied, then the metadata is read. A None metadata
  // gives an empty map.
  QUARN_PY_TRY(embedding, read_owned_vector(*embedding_object));
  QUARN_PY_TRY(metadata, read_metadata_or_empty(*metadata_dict));

  ltm::RememberRequest request;
  request.scope = std::move(*scope);
  request.content = std::move(*content);
  request.embedding = std::move(*embedding);
  request.kind = parsed_kind;
  request.importance = *importance;
  request.operation_id = std::move(*operation_id);
  request.expires_at_ms = *expires_at_ms;
  request.metadata = std::move(*metadata);

  // The request is moved into the store inside the lambda, which run_store calls exactly once. The
  // new id comes back as a str.
  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.remember(std::move(request)); },
      [](const std::string& id) { return write_text(id); });
}

PyResult<PyRef> store_remember_batch(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(records_object, args.required_object(0));
  // The whole records argument is converted before the store is reached, so a malformed record
  // raises and nothing is written.
  QUARN_PY_TRY(requests, read_batch_records(*records_object));

  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.remember_batch(std::move(*requests)); },
      [](const std::vector<std::string>& ids) {
        return write_list(ids, [](const std::string& id) { return write_text(id); });
      });
}

PyResult<PyRef> store_get(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(id, args.text(2));
  QUARN_PY_TRY(agent, args.optional_text(3));
  QUARN_PY_TRY(user, args.optional_text(4));
  // Unlike forget, get passes the id to the store untrimmed.
  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, *agent, *user));

  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.get(*scope, *id); },
      [](const std::optional<ltm::MemoryRecord>& record) -> PyResult<PyRef> {
        // Only the status decides: a record past its expiry but not yet marked expired is returned.
        if (!record || record->status != ltm::MemoryStatus::Active) return write_none();
        // Only an Active record reaches write_record. A missing record and an inactive one both
        // return None, so the caller cannot tell them apart.
        return write_record(*record);
      });
}

// The twelve arguments are read by the positions in kUpdateParams. Only expected_revision among
// the changeable values is required.
PyResult<PyRef> store_update(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(id, args.text(2));
  QUARN_PY_TRY(expected_revision, args.u64(3));
  QUARN_PY_TRY(content, args.optional_text(4));
  // optional_object yields nullptr for None, and the check below relies on that.
  QUARN_PY_TRY(embedding_object, args.optional_object(5));
  QUARN_PY_TRY(kind, args.optional_text(6));
  QUARN_PY_TRY(importance, args.optional_f32(7));
  QUARN_PY_TRY(agent, args.optional_text(8));
  QUARN_PY_TRY(user, args.optional_text(9));
  QUARN_PY_TRY(operation_id, args.optional_text(10));
  QUARN_PY_TRY(expires_at_ms, args.optional_i64(11));

  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, *agent, *user));
  ltm::UpdateRequest request;
  // kind text is parsed only when given, and unknown text becomes Episodic as it does in remember.
  if (*kind) request.kind = parse_kind(**kind);
  // The embedding is read and copied only when an object was passed. Otherwise request.embedding
  // stays at its default.
  if (*embedding_object != nullptr) {
    QUARN_PY_TRY(embedding, read_owned_vector(*embedding_object));
    request.embedding = std::move(*embedding);
  }
  request.scope = std::move(*scope);
  request.id = std::move(*id);
  request.expected_revision = *expected_revision;
  // A None content, like importance and operation_id below, reaches the request as an empty
  // optional.
  request.content = std::move(*content);
  request.importance = *importance;
  request.operation_id = std::move(*operation_id);
  // None leaves the stored expiry as it is; Python has no way to clear it.
  if (*expires_at_ms) request.expires_at_ms = std::optional<std::int64_t>(**expires_at_ms);

  // Success returns None. Any store error is raised through raise_error.
  return call_store(self,
                    [&](ltm::MemoryStore& store) { return store.update(std::move(request)); });
}

PyResult<PyRef> store_forget(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(id_text, args.text(2));
  // Agent and user are always absent here, so the scope holds only tenant and namespace.
  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, std::nullopt, std::nullopt));
  // The id is trimmed before it is checked: " abc " becomes "abc". An id made only of whitespace
  // becomes empty and raises invalid_input without the store being reached.
  const std::string id(ltm::trim_white_space(*id_text));
  if (id.empty()) return raise_error(ltm::MemoryError::invalid_input("id cannot be empty"));

  return call_store(self, [&](ltm::MemoryStore& store) { return store.forget(*scope, id); });
}

PyResult<PyRef> store_forget_batch(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(ids_object, args.required_object(2));
  // A str argument is rejected, so ids="abc" raises TypeError instead of being split into three
  // one-letter ids. Here, unlike in forget, the ids are neither trimmed nor checked for being
  // empty.
  QUARN_PY_TRY(ids, read_text_list(*ids_object, "ids"));
  // The ids list is read before the scope, so a bad list raises TypeError even when the tenant or
  // namespace is also invalid.
  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, std::nullopt, std::nullopt));

  return call_store(self,
                    [&](ltm::MemoryStore& store) { return store.forget_batch(*scope, *ids); });
}

}  // namespace quarn::py
