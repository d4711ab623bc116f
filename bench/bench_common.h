// What the benchmark programs share that is not about any one library: a scratch directory
// removed afterwards, stopping with a message on a failed setup step, and clustered embeddings
// with contents drawn from a small vocabulary, reproducible from a fixed seed.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::bench {

// Prints `what` and ends the program with status 1 (static objects are destroyed, so shared
// scratch directories are still removed).
[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The value of a result that must hold one (nothing for a void result); dies with the
// error's display text otherwise.
template <typename R>
auto or_die(R result) {
  if (!result) die(result.error().display());
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// A fresh directory under the system's temporary directory, removed with all it holds when
// the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Embeddings around 200 fixed centres (normal noise of deviation 0.35 added to a centre drawn
// at random) and contents of words "w0" to "w1999", all drawn from one generator seeded 42, so
// every run sees the same data in the same order.
struct ClusteredData {
  static constexpr std::size_t kCentres = 200;
  static constexpr std::size_t kVocabulary = 2000;

  std::mt19937_64 rng{42};
  std::vector<std::vector<float>> centres;

  explicit ClusteredData(std::size_t dims) {
    std::normal_distribution<float> normal;
    for (std::size_t c = 0; c < kCentres; ++c) {
      std::vector<float> v(dims);
      for (float& x : v) x = normal(rng);
      centres.push_back(std::move(v));
    }
  }

  std::vector<float> embedding() {
    std::normal_distribution<float> noise(0.0F, 0.35F);
    std::vector<float> v = centres[rng() % kCentres];
    for (float& x : v) x += noise(rng);
    return v;
  }

  // `n` words separated by single spaces.
  std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += "w" + std::to_string(rng() % kVocabulary);
    }
    return out;
  }
};

}  // namespace quarn::bench
