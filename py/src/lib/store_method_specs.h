// The declarations of MemoryStore's methods, in the order the class registers them. Each
// parameter list is the method's published text signature; the method bodies read their
// arguments by position in these lists.
#pragma once

#include <cstddef>

#include "py/src/lib/method_signature.h"

namespace quarn::py::store_specs {

// A Param with a second string carries its default exactly as the text signature shows it, and a
// Param without one is required. Open is registered with Receiver::Static, so store_open takes no
// self.
inline constexpr Param kOpenParams[] = {
    {"path"}, {"dimensions"}, {"embedding_model"}, {"max_recall_limit", "100"}};
inline constexpr MethodSpec kOpen{"MemoryStore", "open", kOpenParams, Receiver::Static};

// The index of each entry is the position store_remember reads: tenant_id is 0 and metadata is 10.
// Reordering entries silently shifts every args read in the body. The kind default is a quoted
// Python string literal.
inline constexpr Param kRememberParams[] = {
    {"tenant_id"},         {"namespace"},          {"content"},
    {"embedding"},         {"kind", "\"fact\""},   {"importance", "0.5"},
    {"agent_id", "None"},  {"user_id", "None"},    {"operation_id", "None"},
    {"expires_at_ms", "None"}, {"metadata", "None"}};
inline constexpr MethodSpec kRemember{"MemoryStore", "remember", kRememberParams};

// records is the single required argument, and read_batch_records converts it as a whole.
inline constexpr Param kRememberBatchParams[] = {{"records"}};
inline constexpr MethodSpec kRememberBatch{"MemoryStore", "remember_batch",
                                           kRememberBatchParams};

// store_recall reads these twelve entries as indices 0 to 11. Unlike format_context, limit
// defaults to 5 here and include_explanations defaults to True.
inline constexpr Param kRecallParams[] = {
    {"tenant_id"},          {"namespace"},        {"query_embedding"},
    {"query_text", "None"}, {"limit", "5"},       {"agent_id", "None"},
    {"user_id", "None"},    {"include_explanations", "True"},
    {"mmr_lambda", "None"}, {"filter_metadata", "None"},
    {"created_after_ms", "None"}, {"created_before_ms", "None"}};
inline constexpr MethodSpec kRecall{"MemoryStore", "recall", kRecallParams};

// store_format_context reads these fourteen entries. max_tokens is index 4 and limit is index 5,
// so swapping them would swap the two numbers silently.
inline constexpr Param kFormatContextParams[] = {
    {"tenant_id"},          {"namespace"},         {"query_embedding"},
    {"query_text", "None"}, {"max_tokens", "1500"}, {"limit", "10"},
    {"template", "None"},   {"header", "None"},    {"footer", "None"},
    {"agent_id", "None"},   {"user_id", "None"},   {"filter_metadata", "None"},
    {"created_after_ms", "None"}, {"created_before_ms", "None"}};
inline constexpr MethodSpec kFormatContext{"MemoryStore", "format_context",
                                           kFormatContextParams};

inline constexpr Param kBackupParams[] = {{"target_path"}};
inline constexpr MethodSpec kBackup{"MemoryStore", "backup", kBackupParams};

// get's agent_id and user_id go into the scope it builds.
inline constexpr Param kGetParams[] = {
    {"tenant_id"}, {"namespace"}, {"id"}, {"agent_id", "None"}, {"user_id", "None"}};
inline constexpr MethodSpec kGet{"MemoryStore", "get", kGetParams};

// expected_revision is the only required field besides tenant, namespace and id. Every changeable
// field defaults to None and reaches UpdateRequest as an empty value.
inline constexpr Param kUpdateParams[] = {
    {"tenant_id"},          {"namespace"},          {"id"},
    {"expected_revision"},  {"content", "None"},    {"embedding", "None"},
    {"kind", "None"},       {"importance", "None"}, {"agent_id", "None"},
    {"user_id", "None"},    {"operation_id", "None"}, {"expires_at_ms", "None"}};
inline constexpr MethodSpec kUpdate{"MemoryStore", "update", kUpdateParams};

// forget and forget_batch accept no agent_id or user_id, and their bodies build the scope from
// tenant and namespace alone.
inline constexpr Param kForgetParams[] = {{"tenant_id"}, {"namespace"}, {"id"}};
inline constexpr MethodSpec kForget{"MemoryStore", "forget", kForgetParams};

inline constexpr Param kForgetBatchParams[] = {{"tenant_id"}, {"namespace"}, {"ids"}};
inline constexpr MethodSpec kForgetBatch{"MemoryStore", "forget_batch", kForgetBatchParams};

// An empty parameter list: the body never reads args.
inline constexpr MethodSpec kHealth{"MemoryStore", "health", {}};

inline constexpr Param kVacuumParams[] = {{"batch_size", "100"}};
inline constexpr MethodSpec kVacuumTombstones{"MemoryStore", "vacuum_tombstones",
                                              kVacuumParams};

inline constexpr MethodSpec kRebuildIndex{"MemoryStore", "rebuild_index", {}};

}  // namespace quarn::py::store_specs
