// libsndfile over a file held in memory: input that was read whole within
// its bound, or a file built whole before it goes anywhere.
#pragma once

#include <sndfile.h>

#include <vector>

namespace skedtone::audio {

struct MemoryFile {
    std::vector<unsigned char>* bytes;
    bool writable = false;  // writes grow the bytes; otherwise they are refused
    sf_count_t at = 0;
};

// sf_open_virtual over `file`, in `mode` (SFM_READ or SFM_WRITE).
SNDFILE* open_memory_file(MemoryFile& file, int mode, SF_INFO& info);

}  // namespace skedtone::audio
