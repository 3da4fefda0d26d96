/*
 * Puts a QImageReader over a photo's bytes, either through a QBuffer on bytes already in memory or
 * through a device that turns Qt's reads into positioned reads of the lease. Both make() functions
 * attach the device to the reader only once the object owns that device and holds what keeps the
 * bytes alive. The destructor undoes the attachment before the members go.
 */
#include "ZorvikApp/Engine/DescriptorImageSource.h"

#include "ZorvikCore/Sources/SourcePaths.h"

#include <QList>

#include <algorithm>
#include <exception>
#include <span>

namespace zorvik::app {

namespace {

// Reads the pinned file on demand at Qt's position.
class LeaseDevice final : public QIODevice {
public:
    explicit LeaseDevice(std::shared_ptr<const AssetReadLease> lease) : lease_(std::move(lease)) {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    // The size recorded in the request, not one asked of the file now; readData() takes it as the
    // end of the data.
    qint64 size() const override { return lease_->request().version.byteCount; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 offset = pos();
        // Only the start is checked: with 1000 bytes, position 1000 reads nothing, while position
        // 990 with room for 64 still asks the lease for 64 and returns the count it gives.
        if (maxSize <= 0 || offset >= size()) {
            return 0;
        }
        try {
            return static_cast<qint64>(
                lease_->readBytes(offset, std::span(reinterpret_cast<std::uint8_t*>(data),
                                                    static_cast<std::size_t>(maxSize))));
        } catch (const std::exception&) {
            // A failed read is a device error: the decoder gives no image.
            return -1;
        }
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const std::shared_ptr<const AssetReadLease> lease_;
};

// Gives "jpg" for "/a.b/IMG_1.JPG" if Qt reads that format. Only the last component is searched,
// so "/a.b/IMG_1" gives no hint, nor does a name ending in a dot.
QByteArray formatHint(const std::string& path) {
    const std::string_view name = SourcePaths::lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return {};
    }
    const QByteArray extension =
        QByteArray(name.data() + dot + 1, static_cast<qsizetype>(name.size() - dot - 1)).toLower();
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(extension) ? extension : QByteArray();
}

} // namespace

DescriptorImageSource::DescriptorImageSource(std::unique_ptr<QIODevice> device)
    : device_(std::move(device)) {}

DescriptorImageSource::~DescriptorImageSource() {
    // The reader lets go of the device before the device and the bytes go.
    reader_.setDevice(nullptr);
}

std::unique_ptr<DescriptorImageSource> DescriptorImageSource::make(const SourceInput& input) {
    const SourceInputData data = input.data();
    auto buffer = std::make_unique<QBuffer>();
    // Made without a device first, because the buffer keeps a pointer to bytes_ and so needs the
    // member at its final address.
    std::unique_ptr<DescriptorImageSource> source(new DescriptorImageSource(nullptr));
    source->keeper_ = data.owner;
    // fromRawData() makes no copy, so these bytes are valid only while keeper_ holds their owner.
    source->bytes_ = QByteArray::fromRawData(reinterpret_cast<const char*>(data.bytes.data()),
                                             static_cast<qsizetype>(data.bytes.size()));
    buffer->setBuffer(&source->bytes_);
    buffer->open(QIODevice::ReadOnly);
    source->device_ = std::move(buffer);
    source->reader_.setDevice(source->device_.get());
    return source;
}

std::unique_ptr<DescriptorImageSource>
DescriptorImageSource::make(std::shared_ptr<const AssetReadLease> lease) {
    if (lease->request().version.byteCount <= 0) {
        return nullptr;
    }
    const QByteArray hint = formatHint(lease->request().path);
    // The device takes its own share of the lease, so moving the parameter into keeper_ below does
    // not empty it.
    std::unique_ptr<DescriptorImageSource> source(
        new DescriptorImageSource(std::make_unique<LeaseDevice>(lease)));
    source->keeper_ = std::move(lease);
    source->reader_.setDevice(source->device_.get());
    if (!hint.isEmpty()) {
        source->reader_.setFormat(hint);
    }
    return source;
}

} // namespace zorvik::app
