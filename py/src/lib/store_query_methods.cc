// Bodies of recall and format_context; see store_query_methods.h.
#include "py/src/lib/store_query_methods.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ltm/src/lib/context_format.h"
#include "ltm/src/lib/recall_query.h"
#include "py/src/lib/result_writers.h"
#include "py/src/lib/store_arguments.h"
#include "py/src/lib/store_call.h"

namespace quarn::py {
namespace {

// The diversity weight of format_context's recall; the method offers no way to change it.
constexpr float kContextMmrLambda = 0.5F;

// The recall query made of the arguments recall and format_context share, every one already
// read and checked. include_explanations and mmr_lambda are left for the caller to set.
ltm::RecallQuery shared_query(ltm::MemoryScope scope, std::vector<float> embedding,
                              std::optional<std::string> query_text, std::uint64_t limit,
                              ltm::MetadataMap filter, std::optional<std::int64_t> created_after_ms,
                              std::optional<std::int64_t> created_before_ms) {
  // A default-constructed query. include_explanations and mmr_lambda keep RecallQuery's own
  // defaults until the caller assigns them.
  ltm::RecallQuery query;
  // Every argument is taken by value and moved in, so the caller's moved values transfer without a
  // second copy.
  query.scope = std::move(scope);
  query.query_embedding = std::move(embedding);
  query.query_text = std::move(query_text);
  query.limit = limit;
  query.filter_metadata = std::move(filter);
  query.created_after_ms = created_after_ms;
  query.created_before_ms = created_before_ms;
  return query;
}

}  // namespace

// The twelve arguments are read by the positions in kRecallParams. All Python reads finish before
// the store runs, because run_store must not touch Python objects.
PyResult<PyRef> store_recall(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(embedding_object, args.required_object(2));
  QUARN_PY_TRY(query_text, args.optional_text(3));
  QUARN_PY_TRY(limit, args.u64(4));
  QUARN_PY_TRY(agent, args.optional_text(5));
  QUARN_PY_TRY(user, args.optional_text(6));
  QUARN_PY_TRY(include_explanations, args.boolean(7));
  QUARN_PY_TRY(mmr_lambda, args.optional_f32(8));
  QUARN_PY_TRY(filter_dict, args.optional_dict(9));
  QUARN_PY_TRY(created_after_ms, args.optional_i64(10));
  QUARN_PY_TRY(created_before_ms, args.optional_i64(11));

  // Conversion order decides which exception the caller sees: a bad scope raises ValueError before
  // the embedding or the filter is examined.
  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, *agent, *user));
  // The embedding is copied out of its list or NumPy array here, while the interpreter lock is
  // still held, so the store's work reads only native memory.
  QUARN_PY_TRY(embedding, read_owned_vector(*embedding_object));
  QUARN_PY_TRY(filter, read_metadata_or_empty(*filter_dict));

  ltm::RecallQuery query =
      shared_query(std::move(*scope), std::move(*embedding), std::move(*query_text), *limit,
                   std::move(*filter), *created_after_ms, *created_before_ms);
  query.include_explanations = *include_explanations;
  // A None mmr_lambda reaches the query as an empty optional.
  query.mmr_lambda = *mmr_lambda;

  // The query is captured by reference and lives until call_store returns. Each result becomes a
  // 3-tuple (id, content, score), so the explanations and the other record fields are dropped.
  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.recall(query); },
      [](const std::vector<ltm::RecallResult>& results) {
        // write_list keeps the order of the store's result vector.
        return write_list(results, [](const ltm::RecallResult& result) {
          return write_tuple(write_text(result.record.id), write_text(result.record.content),
                             write_f32(result.score));
        });
      });
}

// The fourteen arguments are read by the positions in kFormatContextParams. Template, header and
// footer are only bound here and are never checked.
PyResult<PyRef> store_format_context(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(tenant, args.text(0));
  QUARN_PY_TRY(namespace_, args.text(1));
  QUARN_PY_TRY(embedding_object, args.required_object(2));
  QUARN_PY_TRY(query_text, args.optional_text(3));
  QUARN_PY_TRY(max_tokens, args.u64(4));
  QUARN_PY_TRY(limit, args.u64(5));
  QUARN_PY_TRY(template_text, args.optional_text(6));
  QUARN_PY_TRY(header, args.optional_text(7));
  QUARN_PY_TRY(footer, args.optional_text(8));
  QUARN_PY_TRY(agent, args.optional_text(9));
  QUARN_PY_TRY(user, args.optional_text(10));
  QUARN_PY_TRY(filter_dict, args.optional_dict(11));
  QUARN_PY_TRY(created_after_ms, args.optional_i64(12));
  QUARN_PY_TRY(created_before_ms, args.optional_i64(13));

  QUARN_PY_TRY(scope, read_scope(*tenant, *namespace_, *agent, *user));
  QUARN_PY_TRY(embedding, read_owned_vector(*embedding_object));
  QUARN_PY_TRY(filter, read_metadata_or_empty(*filter_dict));

  ltm::ContextOptions options;  // the default template and header unless given
  // The outer dereference opens the PyResult and the inner one opens the optional. A None argument
  // leaves ContextOptions' default in place, and a given string replaces it.
  if (*template_text) options.template_text = std::move(**template_text);
  if (*header) options.header = std::move(**header);
  if (*footer) options.footer = std::move(**footer);
  // max_tokens is always assigned. When the caller omits it, it is 1500, the default in the
  // signature.
  options.max_tokens = *max_tokens;

  ltm::RecallQuery query =
      shared_query(std::move(*scope), std::move(*embedding), std::move(*query_text), *limit,
                   std::move(*filter), *created_after_ms, *created_before_ms);
  // format_context always turns explanations off and uses a fixed diversity weight, whatever the
  // caller passes.
  query.include_explanations = false;
  query.mmr_lambda = kContextMmrLambda;

  // The store's rendered text is returned unchanged as one Python str.
  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.format_context(query, options); },
      [](const std::string& text) { return write_text(text); });
}

}  // namespace quarn::py
