// Reciprocal rank fusion of the two candidate lists of a recall: the nearest vectors and the
// best full-text matches. Each list adds 1 / (rank + 60) to the ids it holds, in single
// precision, so an id found by both lists is lifted above ids found by one.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quarn::ltm {

struct FusedCandidate {
  std::string id;
  float fused_score = 0.0F;
  bool in_vector_list = false;
  bool in_text_list = false;
};

// Fuses the two lists (each best first, ranks from 1). Every distinct id appears once, highest
// fused score first; equal scores keep first appearance order (vector list, then text list).
// An id repeated within one list adds a term for each appearance.
[[nodiscard]] std::vector<FusedCandidate> fuse_ranks(std::span<const std::string> vector_ids,
                                                     std::span<const std::string> text_ids);

}  // namespace quarn::ltm
