// Loading the sealed segments of an index directory at open: the manifest's list (or the
// list rebuilt from the directory when the manifest is missing or unreadable), each entry
// opened as a SealedSegment. Nothing here can fail the open: bad entries are skipped with a
// warning.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vec/src/storage/segments/sealed_segment.h"

namespace quarn::vec {

struct LoadedSegment {
  std::string name;  // file name inside the directory, as listed
  std::shared_ptr<const SealedSegment> segment;
};

// The segments of `directory`, in list order. A directory whose metadata cannot be read gives
// an empty list (it is not created). Entries that name anything but a file directly inside
// the directory are skipped unopened; entries that fail to open or validate are skipped with
// the warning "Failed to open existing sealed segment {path}: {error}". Skipped names stay
// in the manifest.
[[nodiscard]] std::vector<LoadedSegment> load_segment_directory(
    const std::filesystem::path& directory);

}  // namespace quarn::vec
