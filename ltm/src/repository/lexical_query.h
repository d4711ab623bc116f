// Building the FTS5 candidate query: sanitising free text into tokens, the MATCH expression,
// and the statement text with its parameters in binding order. Pure functions, no SQL runs
// here, so the exact text and parameters can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ltm/src/repository/repository_types.h"

namespace quarn::ltm {

// A parameter value with its SQLite storage class.
using SqlValue = std::variant<std::int64_t, double, std::string>;

struct LexicalQuery {
  std::string sql;
  std::vector<SqlValue> parameters;  // bound as ?1, ?2, ... in this order
};

// Keeps Unicode alphanumerics (Alphabetic, or general category Nd, Nl, No), '_' and '-';
// every other code point (and every ill-formed byte sequence) becomes a separator. Returns the
// pieces in order, repeats kept.
[[nodiscard]] std::vector<std::string> lexical_tokens(std::string_view text);

// "t1 t2 t3" OR "t1" OR "t2" OR "t3" (the whole phrase, then each token alone).
// REQUIRES: tokens not empty.
[[nodiscard]] std::string match_expression(const std::vector<std::string>& tokens);

// The JSON path that addresses the top-level member `key` whatever characters it holds:
// $."key", with '"' and '\' escaped by a backslash.
[[nodiscard]] std::string metadata_key_path(std::string_view key);

// The candidate statement and its parameters: tenant, namespace, MATCH expression, then per
// metadata entry (map order) path and expected value, then the created-at bounds when present,
// then the limit. REQUIRES: tokens not empty.
[[nodiscard]] LexicalQuery build_lexical_query(std::string_view tenant_id,
                                               std::string_view namespace_,
                                               const std::vector<std::string>& tokens,
                                               const LexicalFilter& filter,
                                               std::uint64_t limit);

}  // namespace quarn::ltm
