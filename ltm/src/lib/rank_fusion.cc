// Reciprocal rank fusion. The terms are single-precision: the rank is converted to f32, 60 is
// added, and 1 is divided by the sum, so the fused scores are reproducible bit for bit.
#include "ltm/src/lib/rank_fusion.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace quarn::ltm {

namespace {

constexpr float kRankOffset = 60.0F;

float rank_term(std::uint64_t rank) { return 1.0F / (static_cast<float>(rank) + kRankOffset); }

}  // namespace

std::vector<FusedCandidate> fuse_ranks(std::span<const std::string> vector_ids,
                                       std::span<const std::string> text_ids) {
  std::vector<FusedCandidate> fused;
  std::unordered_map<std::string, std::size_t> position;  // id -> index in `fused`
  fused.reserve(vector_ids.size() + text_ids.size());
  auto add = [&](std::span<const std::string> ids, bool FusedCandidate::*in_list) {
    std::uint64_t rank = 1;
    for (const std::string& id : ids) {
      auto [it, inserted] = position.try_emplace(id, fused.size());
      if (inserted) fused.push_back(FusedCandidate{id, 0.0F, false, false});
      FusedCandidate& c = fused[it->second];
      c.fused_score += rank_term(rank++);
      c.*in_list = true;
    }
  };
  add(vector_ids, &FusedCandidate::in_vector_list);
  add(text_ids, &FusedCandidate::in_text_list);
  std::stable_sort(fused.begin(), fused.end(), [](const FusedCandidate& a, const FusedCandidate& b) {
    return a.fused_score > b.fused_score;
  });
  return fused;
}

}  // namespace quarn::ltm
