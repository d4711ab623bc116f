// Loading an index directory's segments; see segment_directory.h.
#include "vec/src/storage/segments/segment_directory.h"

#include <sys/stat.h>

#include "vec/src/storage/segments/manifest.h"
#include "vec/src/util/log.h"

namespace quarn::vec {

std::vector<LoadedSegment> load_segment_directory(const std::filesystem::path& directory) {
  std::vector<LoadedSegment> loaded;
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return loaded;

  std::vector<std::string> names;
  if (auto listed = manifest::read(directory); listed && *listed) {
    names = std::move(**listed);
  } else {
    // Missing, empty, foreign or unreadable: the directory itself is the best record left.
    names = manifest::rebuild(directory);
  }

  for (auto& name : names) {
    if (!manifest::names_entry_inside(name)) {
      // A manifest is plain text anyone can edit; following such a line could map any file
      // on the system, so it is never opened.
      log::warn(log::kConcurrent, "Skipping manifest entry " + name +
                                      ": it does not name a file inside the index directory");
      continue;
    }
    const auto path = directory / name;
    auto segment = SealedSegment::open(path);
    if (!segment) {
      log::warn(log::kConcurrent, "Failed to open existing sealed segment " + path.string() +
                                      ": " + segment.error().to_string());
      continue;
    }
    loaded.push_back(
        {std::move(name), std::make_shared<const SealedSegment>(std::move(*segment))});
  }
  return loaded;
}

}  // namespace quarn::vec
