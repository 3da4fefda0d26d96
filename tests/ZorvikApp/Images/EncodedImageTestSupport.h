#pragma once

#include "ZorvikApp/Images/EncodedImageCache.h"

#include "ZorvikCore/Caches/EncodedDiskCache.h"
#include "ZorvikCore/Runtime/ManualExecutor.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "tests/support/TempDirectory.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

// Runs a task on the manual executor to its end.
template <class T>
T runOn(ManualExecutor& executor, Task<T> task) {
    auto running = spawn(executor, std::move(task));
    executor.runUntilIdle();
    return running.get();
}

// An encoded image cache over a fresh folder, driven on a manual executor.
class EncodedImageHarness {
public:
    EncodedImageHarness()
        : path_(std::filesystem::absolute(temp_.path()) / "Zorvik/encoded-images-v1"),
          storage_(std::make_shared<EncodedDiskCache>(executor_, path_.string(), 1 << 30, 4096,
                                                      64 << 20)),
          cache_(std::make_shared<app::EncodedImageCache>(storage_)) {}

    ManualExecutor& executor() { return executor_; }
    const std::filesystem::path& path() const { return path_; }
    const std::shared_ptr<app::EncodedImageCache>& cache() const { return cache_; }
    EncodedDiskCache& storage() { return *storage_; }

    template <class T>
    T run(Task<T> task) {
        return runOn(executor_, std::move(task));
    }
    std::uint64_t token() { return run(storage_->token()); }
    EncodedDiskCacheStatistics statistics() { return run(storage_->statistics()); }

    // Stores raw payload bytes under `key`, as a writer of any format could.
    bool storeRaw(const std::string& key, std::vector<std::uint8_t> bytes) {
        auto encode = [bytes = std::move(bytes)](EncodedCacheWriter& writer) {
            writer.write(bytes);
        };
        return run(storage_->store(key, token(), std::move(encode)));
    }
    // The raw payload stored under `key`.
    std::optional<std::vector<std::uint8_t>> readRaw(const std::string& key) {
        auto decode = [](EncodedCacheReader& reader) {
            return std::optional(reader.data(0, reader.byteCount()));
        };
        return run(storage_->read(key, decode));
    }
    // Entry files in the folder (the owner marker aside).
    std::size_t entryFiles() const {
        std::size_t count = 0;
        if (std::filesystem::exists(path_)) {
            for (const auto& entry : std::filesystem::directory_iterator(path_)) {
                count += entry.path().filename() != "owner" ? 1 : 0;
            }
        }
        return count;
    }

private:
    TempDirectory temp_;
    ManualExecutor executor_;
    std::filesystem::path path_;
    std::shared_ptr<EncodedDiskCache> storage_;
    std::shared_ptr<app::EncodedImageCache> cache_;
};

// A picture whose every pixel differs from its neighbours, so a decode that
// moves or drops pixels shows.
inline QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgba((x * 7) & 0xFF, (y * 5) & 0xFF, (x + y) & 0xFF, 255));
        }
    }
    return image.convertToFormat(format);
}

// A translucent mask like the analysis overlays: premultiplied RGBA.
inline QImage translucentMask(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgba(255, (x * 3) & 0xFF, 40, (x + 2 * y) & 0xFF));
        }
    }
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

inline std::vector<std::uint8_t> pngBytes(const QImage& image) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    const QByteArray& data = buffer.data();
    return {data.begin(), data.end()};
}

// Same pixels, compared as non-premultiplied colours.
inline bool samePixels(const QImage& a, const QImage& b) {
    return a.size() == b.size() &&
           a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

} // namespace zorvik::test
