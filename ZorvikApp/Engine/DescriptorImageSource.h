#pragma once

#include "ZorvikApp/Engine/SourceInput.h"

#include "ZorvikCore/Caches/AssetReadLease.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QImageReader>

#include <memory>

namespace zorvik::app {

// A Qt image reader over a photo's bytes, made in one of two ways:
// - over a frozen input: a QBuffer over the snapshot's bytes without a copy,
//   holding the snapshot's owner so the bytes outlive the input (an empty
//   file yields no image);
// - over a pinned lease: a random-access device that reads the file on
//   demand through AssetReadLease::readBytes (a failed read ends the data),
//   keeping the lease; the format hint is the path's extension when Qt reads
//   that format.
// Qt keeps no decoded image of its own. Not thread-safe: one user at a time
// (a decode on a blocking lane).
class DescriptorImageSource {
public:
    static std::unique_ptr<DescriptorImageSource> make(const SourceInput& input);
    // Null when the request's version records no bytes.
    static std::unique_ptr<DescriptorImageSource> make(std::shared_ptr<const AssetReadLease> lease);

    ~DescriptorImageSource();
    DescriptorImageSource(const DescriptorImageSource&) = delete;
    DescriptorImageSource& operator=(const DescriptorImageSource&) = delete;

    QImageReader& reader() noexcept { return reader_; }

private:
    explicit DescriptorImageSource(std::unique_ptr<QIODevice> device);

    // What keeps the bytes alive: the snapshot's owner or the lease.
    std::shared_ptr<const void> keeper_;
    QByteArray bytes_;
    std::unique_ptr<QIODevice> device_;
    QImageReader reader_;
};

} // namespace zorvik::app
