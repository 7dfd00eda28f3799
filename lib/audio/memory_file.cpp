/*
 * Lets libsndfile treat a byte vector as a file. The callbacks get the MemoryFile back through the
 * user pointer and share its position, so it and its vector must outlive the SNDFILE handle.
 */
#include "audio/memory_file.hpp"

#include <algorithm>
#include <cstring>

namespace skedtone::audio {

namespace {

MemoryFile& of(void* user)
{
    return *static_cast<MemoryFile*>(user);
}

sf_count_t memory_length(void* user)
{
    return static_cast<sf_count_t>(of(user).bytes->size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user)
{
    MemoryFile& m = of(user);
    const auto size = static_cast<sf_count_t>(m.bytes->size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : size;
    m.at = std::max<sf_count_t>(base + offset, 0);
    // A file being written may be sought past its end, to be filled later.
    if (!m.writable) m.at = std::min(m.at, size);
    return m.at;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user)
{
    MemoryFile& m = of(user);
    // While writing, the position may lie past the end; that leaves 0 bytes to read, not a
    // negative count.
    const sf_count_t left = std::max<sf_count_t>(static_cast<sf_count_t>(m.bytes->size()) - m.at, 0);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, left);
    std::memcpy(destination, m.bytes->data() + m.at, static_cast<std::size_t>(n));
    m.at += n;
    return n;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* user)
{
    MemoryFile& m = of(user);
    if (!m.writable || count <= 0) return 0;
    const auto end = static_cast<std::size_t>(m.at + count);
    // Bytes already there are overwritten in place, and the vector grows only when the write
    // passes its end. Resizing fills a gap with zeros: 4 bytes written at 20 into 10 make 24, with
    // 10 to 19 zero.
    if (m.bytes->size() < end) m.bytes->resize(end);
    std::memcpy(m.bytes->data() + m.at, source, static_cast<std::size_t>(count));
    m.at += count;
    return count;
}

sf_count_t memory_tell(void* user)
{
    return of(user).at;
}

}  // namespace

SNDFILE* open_memory_file(MemoryFile& file, int mode, SF_INFO& info)
{
    static SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    return sf_open_virtual(&io, mode, &info, &file);
}

}  // namespace skedtone::audio
