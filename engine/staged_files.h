#pragma once
// Puts a batch of downloaded files in place at once, durably. Flushing each file by itself
// costs a disk round trip per file; a batch is instead made durable in one pass (a flush of
// each file system its temporaries lie on), then each temporary is renamed onto its name and
// each folder's entries are flushed once. So a power cut at any moment leaves every name either
// absent, as it was, or holding its whole new content, never a cut-off file; and once the call
// returns, what it reports placed is on disk under its name, so the caller may record it.
// Any thread; it blocks for the flushes, so the main thread runs it as a job (engine/worker.h).
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace engine {

struct StagedFile {
    std::filesystem::path temporary;    // whole, written and closed (HttpResponse::staged)
    std::filesystem::path destination;  // in the temporary's folder, so the rename stays on its disk
};

// One entry per file, in order: success when it was placed, else why not. A file that was not
// placed leaves its destination as it was, and its temporary is removed.
std::vector<base::Result<void>> place_staged(std::span<const StagedFile> files);

}  // namespace engine
