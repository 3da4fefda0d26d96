#pragma once

// A memory file that the library and one RAW worker keep mapped across calls
// (libraw_worker_pool.h): the worker's input area, which the library fills
// with the bytes of a file in memory, and its output area, which the worker
// fills with a result's preview or pixels. A fresh memory file for every
// call would cost its pages for every call: allocated, cleared, mapped on
// both sides and freed again, which for a 48 MB sensor image took longer
// than copying it. An area only grows, so its pages stay mapped and warm from
// one call to the next; its maker seals it against shrinking, so that no
// mapping of it on either side can fault past its end.
//
// Not synchronised: one side uses an area for one call at a time (the pool
// lends it, see libraw_worker_pool.h).

#include <cstdint>

namespace zorvik::libraw_worker {

class SharedArea {
public:
    SharedArea() = default;
    // Takes on `descriptor`, a memory file made by create (on the other side).
    explicit SharedArea(int descriptor) : descriptor_(descriptor) {}
    SharedArea(SharedArea&& other) noexcept;
    SharedArea& operator=(SharedArea&& other) noexcept;
    SharedArea(const SharedArea&) = delete;
    SharedArea& operator=(const SharedArea&) = delete;
    ~SharedArea();

    // A new empty area, sealed against shrinking; invalid() on failure.
    static SharedArea create(const char* name);

    bool invalid() const { return descriptor_ < 0; }
    int descriptor() const { return descriptor_; }
    // Forgets the descriptor without closing it: a forked child's copy,
    // which the child closed as it started (libraw_worker_pool.h), and whose
    // number may since name another file.
    void forgetDescriptor() { descriptor_ = -1; }

    // For writing `bytes`: makes the memory file at least that long,
    // growing it in whole mebibytes, and maps at least that much, of which
    // the first `prepared` bytes are mapped in at once (see prepare). False
    // when it cannot.
    bool reserve(std::uint64_t bytes, std::uint64_t prepared);
    // Maps the reserved bytes up to `end` in for writing, at once where they
    // were not yet: a writer would fault them in page by page, far more
    // slowly. A writer of much may prepare piece by piece.
    void prepare(std::uint64_t end) { populate(end, true); }
    // For reading `bytes` the other side wrote: maps at least that much of
    // the memory file, which it may have grown, and maps it in at once where
    // it was not yet; false when the file is shorter or cannot be mapped.
    // Neither this nor reserve maps more than the next whole mebibyte past
    // what it was asked for, however long the other side made the file.
    bool mapAtLeast(std::uint64_t bytes);

    std::uint8_t* data() const { return data_; }
    std::uint64_t mappedBytes() const { return mapped_; }
    // How long the memory file is, as last seen by this side.
    std::uint64_t fileBytes() const { return fileBytes_; }

    // Gives the pages from `keep` on back to the system; the file keeps its
    // length, and a mapping of those pages reads zeros until written again.
    void giveBack(std::uint64_t keep);
    // The bytes of the pages the memory file holds.
    std::uint64_t residentBytes() const;

private:
    bool grow(std::uint64_t bytes);
    std::uint64_t mappingFor(std::uint64_t bytes) const;
    bool map(std::uint64_t bytes);
    void populate(std::uint64_t bytes, bool forWriting);
    bool refreshFileBytes();

    int descriptor_ = -1;
    std::uint8_t* data_ = nullptr;
    std::uint64_t mapped_ = 0;
    std::uint64_t fileBytes_ = 0;
    // The first bytes this side has mapped in (until pages are given back).
    std::uint64_t populated_ = 0;
    // The most this side wrote or read since pages were last given back.
    std::uint64_t used_ = 0;
};

} // namespace zorvik::libraw_worker
