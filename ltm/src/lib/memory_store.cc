// MemoryStore: open and the write path.
#include "ltm/src/lib/memory_store.h"

#include <filesystem>
#include <utility>

#include "ltm/src/index_adapter/index_adapter.h"
#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/content_hash.h"
#include "ltm/src/lib/input_checks.h"
#include "ltm/src/lib/memory_id.h"
#include "ltm/src/lib/recovery.h"
#include "ltm/src/lib/scope_key.h"
#include "ltm/src/lib/store_files.h"

namespace quarn::ltm {

// Each step needs the one before it. Recovery runs before the store is constructed, so a returned
// store has already been through it. An early return drops whatever was opened so far.
Result<std::shared_ptr<MemoryStore>> MemoryStore::open(MemoryConfig config) {
  if (auto made = ensure_directory(config.path); !made) {
    return std::unexpected(MemoryError::io_error("Failed to create directory " +
                                                 config.path.string() + ": " + made.error()));
  }
  auto repository = MemoryRepository::open(config.path / kDatabaseFile);
  if (!repository) return std::unexpected(std::move(repository.error()));
  // Moved into a shared_ptr before recovery, so the object that recovery works on is the same one
  // the store keeps.
  std::shared_ptr<MemoryRepository> shared_repository = std::move(*repository);
  auto index = IndexAdapter::open(config.dimensions, vec::Metric::Cosine, config.path);
  if (!index) return std::unexpected(std::move(index.error()));
  // In **index, the first * unwraps the Result and the second dereferences the index pointer it
  // holds.
  if (auto r = recover(*shared_repository, **index, config.dimensions); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::make_shared<MemoryStore>(std::move(config), std::move(shared_repository),
                                       std::move(*index));
}

MemoryStore::MemoryStore(MemoryConfig config, std::shared_ptr<MemoryRepository> repository,
                         std::shared_ptr<VectorIndex> index)
    : config_(std::move(config)), repository_(std::move(repository)), index_(std::move(index)) {}

// Moves fields out of the request. The record has no field for an operation id, so callers take
// operation_id out before calling this.
Result<MemoryRecord> MemoryStore::new_record(RememberRequest&& request,
                                             std::int64_t created_at_ms) const {
  auto id = new_memory_id();
  if (!id) return std::unexpected(std::move(id.error()));
  MemoryRecord record;
  record.id = std::move(*id);
  record.scope = std::move(request.scope);
  record.kind = request.kind;
  // Must be hashed before content is moved on the next line; in the other order the hash would be
  // of a moved-from string.
  record.content_hash = content_hash(request.content);
  record.content = std::move(request.content);
  record.embedding = std::move(request.embedding);
  // Model and dims come from the config, not the request, so every new record carries the store's
  // own values.
  record.embedding_model = config_.embedding_model;
  record.embedding_dims = config_.dimensions;
  record.importance = request.importance;
  record.created_at_ms = created_at_ms;
  record.updated_at_ms = created_at_ms;
  record.access_count = 0;
  record.expires_at_ms = request.expires_at_ms;
  record.status = MemoryStatus::Pending;
  record.revision = 1;
  record.metadata = std::move(request.metadata);
  record.source = std::move(request.source);
  return record;
}

Result<std::string> MemoryStore::remember(RememberRequest request) {
  if (auto r = check_remember(request.content, request.embedding, request.importance,
                              config_.dimensions);
      !r) {
    return std::unexpected(r.error());
  }
  // Taken out before request is moved into new_record, which would otherwise leave it unusable.
  std::optional<std::string> operation_id = std::move(request.operation_id);
  // The record, and so a fresh random id, is built before the journal lookup. A repeated operation
  // id therefore still draws an id, and can fail with IO_ERROR from getrandom.
  auto record = new_record(std::move(request), now_ms());
  if (!record) return std::unexpected(std::move(record.error()));
  if (operation_id) {
    auto earlier = repository_->find_operation(*operation_id);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    // The record just built is discarded unwritten.
    if (*earlier) return std::move(**earlier);
  }
  // One timestamp t is shared by insert_memory and mark_operation_applied. It can be later than
  // created_at_ms, which came from the earlier now_ms call.
  const std::int64_t t = now_ms();
  if (auto r = repository_->insert_memory(*record, operation_id, t); !r) {
    return std::unexpected(r.error());
  }
  // A failure here returns with the row already written and still Pending; nothing is rolled back.
  if (auto r = index_->insert_in_scope(scope_key(record->scope), record->id, record->embedding);
      !r) {
    return std::unexpected(r.error());
  }
  // The record is activated only after indexing has succeeded. update relies on Active meaning the
  // vector is already in the index.
  if (auto r = repository_->set_status(record->id, MemoryStatus::Active); !r) {
    return std::unexpected(r.error());
  }
  if (operation_id) {
    if (auto r = repository_->mark_operation_applied(*operation_id, t); !r) {
      return std::unexpected(r.error());
    }
  }
  return std::move(record->id);
}

Result<std::vector<std::string>> MemoryStore::remember_batch(
    std::vector<RememberRequest> requests) {
  // Returns before reading the clock or touching the repository.
  if (requests.empty()) return std::vector<std::string>{};
  // Every request is checked before any id is drawn. One bad request anywhere fails the whole
  // batch with nothing written, and the error returned is the first failing request's.
  for (const RememberRequest& request : requests) {
    if (auto r = check_remember(request.content, request.embedding, request.importance,
                                config_.dimensions);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // All records of the batch share this one creation time; only their ids differ.
  const std::int64_t created = now_ms();
  std::vector<MemoryRecord> records;
  std::vector<std::optional<std::string>> operation_ids;
  std::vector<std::string> ids;
  records.reserve(requests.size());
  operation_ids.reserve(requests.size());
  ids.reserve(requests.size());
  // operation_ids[i], records[i] and ids[i] stay aligned by position. insert_memory_batch and the
  // entries loop below depend on that.
  for (RememberRequest& request : requests) {
    operation_ids.push_back(std::move(request.operation_id));
    auto record = new_record(std::move(request), created);
    // A failed id draw here returns before anything has been written.
    if (!record) return std::unexpected(std::move(record.error()));
    ids.push_back(record->id);
    records.push_back(std::move(*record));
  }

  const std::int64_t t = now_ms();
  if (auto r = repository_->insert_memory_batch(records, operation_ids, t); !r) {
    return std::unexpected(r.error());
  }
  std::vector<std::string> scopes;
  scopes.reserve(records.size());
  for (const MemoryRecord& record : records) scopes.push_back(scope_key(record.scope));
  std::vector<VectorEntry> entries;
  entries.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Each entry pairs a record's id, embedding and scope key from the same position.
    entries.push_back({records[i].id, records[i].embedding, scopes[i]});
  }
  // From this point, a failure leaves every row of the batch written but still Pending.
  if (auto r = index_->insert_batch(entries); !r) return std::unexpected(r.error());
  if (auto r = repository_->set_status_batch(ids, MemoryStatus::Active); !r) {
    return std::unexpected(r.error());
  }
  // Only requests that carried an operation id are marked applied. The call runs even when this
  // list is empty.
  std::vector<std::string> journalled;
  for (std::optional<std::string>& operation_id : operation_ids) {
    if (operation_id) journalled.push_back(std::move(*operation_id));
  }
  if (auto r = repository_->mark_operation_applied_batch(journalled, t); !r) {
    return std::unexpected(r.error());
  }
  return ids;
}

Result<void> MemoryStore::update(UpdateRequest request) {
  // These views point into the request's optionals. They stay valid because nothing in request is
  // moved until after check_update.
  std::optional<std::string_view> content;
  if (request.content) content = *request.content;
  std::optional<std::span<const float>> embedding;
  if (request.embedding) embedding = *request.embedding;
  if (auto r = check_update(request.id, content, embedding, request.importance,
                            config_.dimensions);
      !r) {
    return std::unexpected(r.error());
  }
  // The lookup is limited to the request's scope, so an id belonging to another scope reads as
  // absent and fails NOT_FOUND.
  auto stored = repository_->get_memory(request.scope, request.id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(MemoryError::not_found(request.id));

  // The stored record, changed field by field. Its scope stays the stored one: agent and user
  // of the request identify the caller, they do not move the memory.
  MemoryRecord record = std::move(**stored);
  // An active memory's vector is already in the index (remember activates only after its index
  // step). Adding the same vector again would only pile up copies that crowd each other's
  // graph links until other memories can no longer be reached by a graph search.
  const bool vector_indexed = record.status == MemoryStatus::Active &&
                              (!request.embedding || *request.embedding == record.embedding);
  // Content is replaced first, so the hash on the next line is always computed from the record's
  // current content, whether or not new content was given.
  if (request.content) record.content = std::move(*request.content);
  record.content_hash = content_hash(record.content);
  if (request.embedding) record.embedding = std::move(*request.embedding);
  if (request.kind) record.kind = *request.kind;
  if (request.importance) record.importance = *request.importance;
  if (request.expires_at_ms) record.expires_at_ms = *request.expires_at_ms;
  // Metadata is merged key by key: a given key overwrites the stored value, keys not given keep
  // their values, and no key is ever removed. source is never changed here.
  if (request.metadata) {
    for (auto& [key, value] : *request.metadata) record.metadata.insert_or_assign(key, value);
  }
  // Model and dims are rewritten from the config even when no embedding was given, so the record
  // takes the current model's name.
  record.embedding_model = config_.embedding_model;
  record.embedding_dims = config_.dimensions;
  record.updated_at_ms = now_ms();
  record.revision += 1;
  // Forced to Active even for a record that was Pending. vector_indexed was computed earlier, so a
  // pending record is still indexed below.
  record.status = MemoryStatus::Active;

  if (request.operation_id) {
    auto earlier = repository_->find_operation(*request.operation_id);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    // Counts as a repeat only when the journalled operation names this same record id. An
    // operation id journalled for another record goes on to the write.
    if (*earlier && **earlier == record.id) return {};
  }
  const std::int64_t t = now_ms();
  if (auto r = repository_->update_memory(record, request.expected_revision,
                                          request.operation_id, t);
      !r) {
    return std::unexpected(r.error());
  }
  // Skipped only for an already active record whose embedding is unchanged, so each vector sits in
  // the index once. A pending record or a changed embedding is inserted.
  if (!vector_indexed) {
    if (auto r = index_->insert_in_scope(scope_key(record.scope), record.id, record.embedding);
        !r) {
      return std::unexpected(r.error());
    }
  }
  // Marked applied only after the database write and any index step have succeeded.
  if (request.operation_id) {
    if (auto r = repository_->mark_operation_applied(*request.operation_id, t); !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

// Returns true for an absent or deleted record. A live record is hidden only when its tenant and
// namespace match the caller's, so forgetting another tenant's id never removes that tenant's
// vector.
Result<bool> MemoryStore::may_hide(const MemoryScope& scope, std::string_view id) {
  auto record = repository_->get_memory_by_id(id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record || (*record)->status == MemoryStatus::Deleted) return true;
  return (*record)->scope.tenant_id == scope.tenant_id &&
         (*record)->scope.namespace_ == scope.namespace_;
}

Result<void> MemoryStore::forget(const MemoryScope& scope, std::string_view id,
                                 std::optional<std::string_view> operation_id) {
  // The tombstone is written first, so may_hide reads the state after it: a record the tombstone
  // reached now reads as Deleted.
  if (auto r = repository_->tombstone_memory(scope, id, operation_id, now_ms()); !r) {
    return std::unexpected(r.error());
  }
  auto hide = may_hide(scope, id);
  if (!hide) return std::unexpected(std::move(hide.error()));
  // Runs even when the id matched nothing in the database.
  if (*hide) return index_->delete_(id);
  return {};
}

Result<void> MemoryStore::forget_batch(const MemoryScope& scope,
                                       std::span<const std::string> ids) {
  if (ids.empty()) return {};
  // One empty operation id per id, because tombstone_batch takes them aligned with ids.
  const std::vector<std::optional<std::string>> no_operation_ids(ids.size());
  if (auto r = repository_->tombstone_batch(scope, ids, no_operation_ids, now_ms()); !r) {
    return std::unexpected(r.error());
  }
  std::vector<std::string> hidden;
  hidden.reserve(ids.size());
  // Each id is read back separately after the transaction. An error part way through leaves every
  // tombstone written and no vector removed.
  for (const std::string& id : ids) {
    auto hide = may_hide(scope, id);
    if (!hide) return std::unexpected(std::move(hide.error()));
    if (*hide) hidden.push_back(id);
  }
  // Called even when hidden is empty.
  return index_->delete_batch(hidden);
}

Result<std::optional<MemoryRecord>> MemoryStore::get(const MemoryScope& scope,
                                                     std::string_view id) {
  return repository_->get_memory(scope, id);
}

// Both parts are passed by reference, so the rebuild works on the store's own repository and
// index.
Result<void> MemoryStore::rebuild_index() { return rebuild_index_from(*repository_, *index_); }

}  // namespace quarn::ltm
