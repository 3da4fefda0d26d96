#include "ZorvikApp/Images/GuardedJpegDecode.h"

#include <QColorSpace>
#include <QImageIOHandler>
#include <QString>

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace zorvik::app::GuardedJpegDecode {

namespace {

// libjpeg's BGRX bytes are Qt's 32-bit pixels only in this byte order.
static_assert(std::endian::native == std::endian::little);

// Why a decode jumped out of the library.
enum class Escape { none, library, scans, cancelled };

// How decoded rows reach the image.
enum class Layout {
    // Straight into the image's rows (BGRX, or grey bytes).
    direct,
    // Through one CMYK row, converted as Qt's reader converts it.
    cmyk,
};

// The decompressor with its error manager and progress monitor; the
// library's callbacks find it through client_data.
struct Guard {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape{};
    Escape reason = Escape::none;
    const std::function<bool()>* cancelled = nullptr;

    [[noreturn]] void leave(Escape why) {
        reason = why;
        std::longjmp(escape, 1);
    }
};

Guard& guardOf(j_common_ptr info) {
    return *static_cast<Guard*>(info->client_data);
}

[[noreturn]] void errorExit(j_common_ptr info) {
    guardOf(info).leave(Escape::library);
}

// Warnings and traces: counted by the library, printed nowhere.
void outputMessage(j_common_ptr) {}

// Called as each scan is read and before each row of blocks the library
// reads or writes.
void progressMonitor(j_common_ptr info) {
    Guard& guard = guardOf(info);
    if (guard.info.input_scan_number > maximumScans) {
        guard.leave(Escape::scans);
    }
    if (guard.cancelled != nullptr && (*guard.cancelled)()) {
        guard.leave(Escape::cancelled);
    }
}

// The scale Qt's reader asks libjpeg for when given a scaled size: the
// smallest n/8 that decodes at least that size, never above 1.
unsigned int qtScaleEighths(const jpeg_decompress_struct& info, QSize scaled) {
    if (scaled.isEmpty() || info.image_width == 0 || info.image_height == 0) {
        return 8;
    }
    const double factor = std::min(static_cast<double>(info.image_width) / scaled.width(),
                                   static_cast<double>(info.image_height) / scaled.height());
    return static_cast<unsigned int>(std::clamp(static_cast<int>(std::ceil(8 / factor)), 1, 8));
}

// The first part, between the jump target and the header: the source, the
// markers to keep, the header, the scale and the output colours. Only
// trivially destructible locals live in here and in decodeRows, so a jump
// back skips nothing.
bool readHeader(Guard& guard, std::span<const std::uint8_t> jpeg, const Options& options,
                Layout& layout, QImage::Format& format) {
    if (setjmp(guard.escape) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = guard.info;
    // Creating keeps the error manager and client_data set before.
    jpeg_create_decompress(&info);
    info.progress = &guard.progress;
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    const bool qt = options.style == Style::qtReader;
    if (qt) {
        jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
    }
    jpeg_read_header(&info, TRUE);
    if (qt) {
        info.scale_num = qtScaleEighths(info, options.scaledSize);
        info.scale_denom = 8;
    }
    // The library's own choice for the file, as Qt's reader keeps it; RGB
    // straight in Qt's byte order.
    layout = Layout::direct;
    format = QImage::Format_RGB32;
    switch (info.out_color_space) {
    case JCS_RGB:
        info.out_color_space = JCS_EXT_BGRX;
        break;
    case JCS_GRAYSCALE:
        if (qt) {
            format = QImage::Format_Grayscale8;
        } else {
            info.out_color_space = JCS_EXT_BGRX;
        }
        break;
    case JCS_CMYK:
        layout = Layout::cmyk;
        break;
    default:
        return false;
    }
    jpeg_calc_output_dimensions(&info);
    return true;
}

// The second part: every row, and the end of the image.
bool decodeRows(Guard& guard, Layout layout, JSAMPROW* rows, JSAMPROW cmykRow) {
    if (setjmp(guard.escape) != 0) {
        return false;
    }
    jpeg_decompress_struct& info = guard.info;
    jpeg_start_decompress(&info);
    if (layout == Layout::direct) {
        while (info.output_scanline < info.output_height) {
            jpeg_read_scanlines(&info, rows + info.output_scanline,
                                info.output_height - info.output_scanline);
        }
    } else {
        while (info.output_scanline < info.output_height) {
            auto* out = reinterpret_cast<QRgb*>(rows[info.output_scanline]);
            jpeg_read_scanlines(&info, &cmykRow, 1);
            const JSAMPLE* in = cmykRow;
            for (JDIMENSION x = 0; x < info.output_width; ++x, in += 4) {
                const int k = in[3];
                out[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

// What Qt's reader tags its images with from the file's markers: the APP2
// "ICC_PROFILE" segments of more than 146 bytes put together in file order,
// and each comment as a text ("Key: value", else a "Description").
struct ReaderTags {
    QByteArray profile;
    std::vector<std::pair<QString, QString>> texts;
};

// Read while the saved markers live: the library frees them with the image.
ReaderTags readerTags(const jpeg_decompress_struct& info) {
    static constexpr char signature[] = "ICC_PROFILE"; // with its NUL: 12 bytes
    ReaderTags tags;
    for (const jpeg_marker_struct* marker = info.marker_list; marker != nullptr;
         marker = marker->next) {
        const auto* data = reinterpret_cast<const char*>(marker->data);
        if (marker->marker == JPEG_COM) {
            const QString text =
                QString::fromUtf8(data, static_cast<qsizetype>(marker->data_length));
            const qsizetype colon = text.indexOf(QLatin1String(": "));
            if (colon == -1 || text.indexOf(QLatin1Char(' ')) < colon) {
                tags.texts.emplace_back(QStringLiteral("Description"), text);
            } else {
                tags.texts.emplace_back(text.left(colon), text.mid(colon + 2));
            }
        } else if (marker->marker == JPEG_APP0 + 2 && marker->data_length > 128 + 4 + 14 &&
                   std::memcmp(data, signature, sizeof signature) == 0) {
            tags.profile.append(data + 14, static_cast<qsizetype>(marker->data_length - 14));
        }
    }
    return tags;
}

void tag(QImage& image, const ReaderTags& tags) {
    for (const auto& [key, value] : tags.texts) {
        image.setText(key, value);
    }
    if (!tags.profile.isEmpty()) {
        image.setColorSpace(QColorSpace::fromIccProfile(tags.profile));
    }
}

void setDensity(const jpeg_decompress_struct& info, QImage& image) {
    if (info.density_unit == 1) {
        image.setDotsPerMeterX(static_cast<int>(100. * info.X_density / 2.54));
        image.setDotsPerMeterY(static_cast<int>(100. * info.Y_density / 2.54));
    } else if (info.density_unit == 2) {
        image.setDotsPerMeterX(static_cast<int>(100. * info.X_density));
        image.setDotsPerMeterY(static_cast<int>(100. * info.Y_density));
    }
}

QImage allocateAsQt(QSize size, QImage::Format format) {
    QImage image;
    if (!QImageIOHandler::allocateImage(size, format, &image)) {
        return {};
    }
    return image;
}

Decoded decodeWith(Guard& guard, std::span<const std::uint8_t> jpeg, const Options& options) {
    Layout layout = Layout::direct;
    QImage::Format format = QImage::Format_Invalid;
    Decoded decoded;
    if (!readHeader(guard, jpeg, options, layout, format)) {
        return decoded;
    }
    const jpeg_decompress_struct& info = guard.info;
    const bool qt = options.style == Style::qtReader;
    const ReaderTags tags = qt ? readerTags(info) : ReaderTags();
    const QSize size(static_cast<int>(std::min<JDIMENSION>(info.output_width, INT_MAX)),
                     static_cast<int>(std::min<JDIMENSION>(info.output_height, INT_MAX)));
    QImage image = options.allocate ? options.allocate(size, format) : allocateAsQt(size, format);
    if (image.isNull() || image.size() != size || image.format() != format) {
        return decoded;
    }
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    std::vector<JSAMPROW> rows(static_cast<std::size_t>(size.height()));
    for (std::size_t y = 0; y < rows.size(); ++y) {
        rows[y] = bits + static_cast<qsizetype>(y) * stride;
    }
    std::vector<JSAMPLE> cmykRow(layout == Layout::cmyk ? std::size_t{info.output_width} * 4 : 0);
    if (!decodeRows(guard, layout, rows.data(), cmykRow.data())) {
        return decoded;
    }
    if (qt) {
        setDensity(info, image);
        if (options.scaledSize.isValid() && options.scaledSize != size) {
            image =
                image.scaled(options.scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        tag(image, tags);
    }
    decoded.outcome = image.isNull() ? Outcome::failed : Outcome::decoded;
    decoded.image = std::move(image);
    return decoded;
}

} // namespace

Decoded decode(std::span<const std::uint8_t> jpeg, const Options& options) {
    if (jpeg.size() < 2 || jpeg.size() > ULONG_MAX || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return {};
    }
    // A file of thousands of scans, or of more scans or blocks than its size
    // can hold, is refused by a walk over its markers, before the library
    // walks the whole picture once for each scan or anything is allocated;
    // the monitor's count below stays the backstop.
    switch (JpegScanCount::verdict(jpeg)) {
    case JpegScanCount::Verdict::decodable:
        break;
    case JpegScanCount::Verdict::tooManyScans:
    case JpegScanCount::Verdict::scansBeyondFileSize:
        return {Outcome::tooManyScans, {}};
    case JpegScanCount::Verdict::pictureBeyondFileSize:
        return {};
    }
    if (options.cancelled && options.cancelled()) {
        return {Outcome::cancelled, {}};
    }
    Guard guard;
    guard.cancelled = options.cancelled ? &options.cancelled : nullptr;
    guard.info.err = jpeg_std_error(&guard.errors);
    guard.info.client_data = &guard;
    guard.errors.error_exit = &errorExit;
    guard.errors.output_message = &outputMessage;
    guard.progress.progress_monitor = &progressMonitor;
    Decoded decoded = decodeWith(guard, jpeg, options);
    jpeg_destroy_decompress(&guard.info);
    switch (guard.reason) {
    case Escape::scans:
        return {Outcome::tooManyScans, {}};
    case Escape::cancelled:
        return {Outcome::cancelled, {}};
    case Escape::none:
    case Escape::library:
        break;
    }
    return decoded;
}

} // namespace zorvik::app::GuardedJpegDecode
