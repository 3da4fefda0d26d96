#include "tests/support/JpegFixture.h"

#include <turbojpeg.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zorvik::test {

std::vector<std::uint8_t> makePhotoPixels(int width, int height, std::uint32_t seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                     static_cast<std::size_t>(height) * 3);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<int>(state % 25) - 12;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            // Gradients, a blocky pattern with hard edges and a ring.
            const bool block = ((x / 16) + (y / 16)) % 2 == 0;
            const double ring = std::sin(std::hypot(fx - 0.5, fy - 0.5) * 40.0);
            int r = static_cast<int>(200 * fx + (block ? 30 : 0) + 20 * ring);
            int g = static_cast<int>(180 * fy + (block ? 0 : 25) + 20 * ring);
            int b =
                static_cast<int>(120 + 60 * std::sin(fx * 9 + fy * 5 + static_cast<double>(seed)));
            const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x)) *
                                  3;
            auto clamp = [](int v) {
                return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            };
            pixels[i] = clamp(r + noise());
            pixels[i + 1] = clamp(g + noise());
            pixels[i + 2] = clamp(b + noise());
        }
    }
    return pixels;
}

std::vector<std::uint8_t>
insertSegments(const std::vector<std::uint8_t>& jpeg,
               const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& segments) {
    if (jpeg.size() < 2 || jpeg[0] != 0xff || jpeg[1] != 0xd8) {
        throw std::runtime_error("not a JPEG");
    }
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& [marker, payload] : segments) {
        const std::size_t length = payload.size() + 2;
        if (length > 0xffff) {
            throw std::runtime_error("segment too long");
        }
        out.push_back(0xff);
        out.push_back(marker);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* pixels, const JpegOptions& options) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) {
        throw std::runtime_error("tjInitCompress failed");
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int flags = options.progressive ? TJFLAG_PROGRESSIVE : 0;
    const int format = options.grayscale ? TJPF_GRAY : TJPF_RGB;
    const int subsampling = options.grayscale ? TJSAMP_GRAY : options.subsampling;
    const int pitch = options.width * (options.grayscale ? 1 : 3);
    const int status = tjCompress2(handle, pixels, options.width, pitch, options.height, format,
                                   &buffer, &size, subsampling, options.quality, flags);
    if (status != 0) {
        const std::string message = tjGetErrorStr2(handle);
        tjDestroy(handle);
        throw std::runtime_error("tjCompress2: " + message);
    }
    std::vector<std::uint8_t> jpeg(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(handle);

    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> segments;
    if (!options.exif.empty()) {
        segments.emplace_back(0xe1, options.exif);
    }
    if (!options.icc.empty()) {
        // ICC_PROFILE chunks of at most 65519 bytes, numbered from 1.
        constexpr std::size_t chunk = 65519;
        const std::size_t count = (options.icc.size() + chunk - 1) / chunk;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::uint8_t> payload = {'I', 'C', 'C', '_', 'P', 'R',
                                                 'O', 'F', 'I', 'L', 'E', 0};
            payload.push_back(static_cast<std::uint8_t>(i + 1));
            payload.push_back(static_cast<std::uint8_t>(count));
            const auto begin = options.icc.begin() + static_cast<std::ptrdiff_t>(i * chunk);
            const auto end =
                options.icc.begin() +
                static_cast<std::ptrdiff_t>(std::min(options.icc.size(), (i + 1) * chunk));
            payload.insert(payload.end(), begin, end);
            segments.emplace_back(0xe2, std::move(payload));
        }
    }
    return segments.empty() ? jpeg : insertSegments(jpeg, segments);
}

namespace {

// libjpeg's errors leave the encode by longjmp, with the library's text.
struct EncodeErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf leave{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void leaveEncode(j_common_ptr info) {
    auto* errors = reinterpret_cast<EncodeErrors*>(info->err);
    info->err->format_message(info, errors->message);
    std::longjmp(errors->leave, 1);
}

// One DC scan at full precision, then one scan of AC coefficients 1-63 for
// each of `components`.
std::vector<jpeg_scan_info> oneBitPerBlockScans(int components) {
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = components;
    for (int c = 0; c < components; ++c) {
        dc.component_index[c] = c;
    }
    scans.push_back(dc);
    for (int c = 0; c < components; ++c) {
        jpeg_scan_info ac{};
        ac.comps_in_scan = 1;
        ac.component_index[0] = c;
        ac.Ss = 1;
        ac.Se = 63;
        scans.push_back(ac);
    }
    return scans;
}

// Row `y` of the frame into `rgb`: the glow, then the subject's pixels where
// it lies.
void darkRow(const DarkFrame& frame, int y, std::uint8_t* rgb) {
    const double dy = (y + 0.5) / frame.height - 0.5;
    for (int x = 0; x < frame.width; ++x) {
        const double dx = (x + 0.5) / frame.width - 0.5;
        const double fall = std::max(0.0, 1.0 - 2.0 * (dx * dx + dy * dy));
        const auto v = static_cast<std::uint8_t>(std::lround(frame.glow * fall));
        std::fill_n(rgb + 3 * static_cast<std::ptrdiff_t>(x), 3, v);
    }
    const int row = y - frame.subjectY;
    if (frame.subject == nullptr || row < 0 || row >= frame.subjectHeight) {
        return;
    }
    const int first = std::max(0, frame.subjectX);
    const int last = std::min(frame.width, frame.subjectX + frame.subjectWidth);
    for (int x = first; x < last; ++x) {
        const std::uint8_t* from =
            frame.subject + (static_cast<std::size_t>(row) * frame.subjectWidth +
                             static_cast<std::size_t>(x - frame.subjectX)) *
                                3;
        std::copy_n(from, 3, rgb + 3 * static_cast<std::ptrdiff_t>(x));
    }
}

// What the encode works in, made before libjpeg runs: its errors leave by
// longjmp, past which nothing may be constructed.
struct DarkEncode {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> grey;
    std::vector<jpeg_scan_info> scans; // empty: libjpeg's standard progression
    EncodeErrors errors;
    unsigned char* buffer = nullptr; // libjpeg's, freed by the caller
    unsigned long size = 0;
};

// libjpeg's encode of `frame` into `work.buffer`; false with the library's
// text in `work.errors.message`.
bool encodeDark(const DarkFrame& frame, DarkEncode& work) {
    jpeg_compress_struct info{};
    info.err = jpeg_std_error(&work.errors.manager);
    work.errors.manager.error_exit = leaveEncode;
    if (setjmp(work.errors.leave) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &work.buffer, &work.size);
    info.image_width = static_cast<JDIMENSION>(frame.width);
    info.image_height = static_cast<JDIMENSION>(frame.height);
    info.input_components = frame.grayscale ? 1 : 3;
    info.in_color_space = frame.grayscale ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, frame.quality, TRUE);
    info.optimize_coding = TRUE;
    if (work.scans.empty()) {
        jpeg_simple_progression(&info);
    } else {
        info.scan_info = work.scans.data();
        info.num_scans = static_cast<int>(work.scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < frame.height; ++y) {
        darkRow(frame, y, work.rgb.data());
        JSAMPROW row = work.rgb.data();
        if (frame.grayscale) {
            const std::uint8_t* rgb = work.rgb.data();
            for (std::size_t x = 0; x < work.grey.size(); ++x) {
                work.grey[x] = static_cast<std::uint8_t>(
                    (54 * rgb[x * 3] + 183 * rgb[x * 3 + 1] + 19 * rgb[x * 3 + 2] + 128) >> 8);
            }
            row = work.grey.data();
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::vector<std::uint8_t> makeDarkFrameJpeg(const DarkFrame& frame) {
    DarkEncode work;
    work.rgb.resize(static_cast<std::size_t>(frame.width) * 3);
    work.grey.resize(static_cast<std::size_t>(frame.width));
    if (frame.oneBitPerBlock) {
        work.scans = oneBitPerBlockScans(frame.grayscale ? 1 : 3);
    }
    const bool encoded = encodeDark(frame, work);
    std::vector<std::uint8_t> jpeg;
    if (encoded) {
        jpeg.assign(work.buffer, work.buffer + work.size);
    }
    std::free(work.buffer);
    if (!encoded) {
        throw std::runtime_error(std::string("libjpeg: ") + work.errors.message);
    }
    if (frame.exif.empty()) {
        return jpeg;
    }
    return insertSegments(jpeg, {{0xe1, frame.exif}});
}

std::vector<std::uint8_t> makeJpeg(const JpegOptions& options) {
    auto pixels = makePhotoPixels(options.width, options.height, options.seed);
    if (options.grayscale) {
        std::vector<std::uint8_t> gray(static_cast<std::size_t>(options.width) *
                                       static_cast<std::size_t>(options.height));
        for (std::size_t i = 0; i < gray.size(); ++i) {
            gray[i] = static_cast<std::uint8_t>(
                (54 * pixels[i * 3] + 183 * pixels[i * 3 + 1] + 19 * pixels[i * 3 + 2] + 128) >> 8);
        }
        return encodeJpeg(gray.data(), options);
    }
    return encodeJpeg(pixels.data(), options);
}

} // namespace zorvik::test
