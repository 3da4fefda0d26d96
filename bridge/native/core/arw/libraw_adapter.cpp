/*
 * Opens RAW files with LibRaw, from memory or from a DescriptorDatastream, and returns their
 * header facts, embedded preview, focus point, Bayer samples or developed RGB8 picture. Each entry
 * point works on a fresh GuardedLibRaw, opens it on a budgeted stream and turns a stop, damage or
 * LibRaw code into a Failure or a failure text before it uses what LibRaw produced. Results either
 * copy out of the processor or move it into a ProcessorKeeper, so borrowed bytes last as long as
 * their keeper. The sensor observer is the only state shared between calls.
 */
#include "native/core/arw/libraw_adapter.h"

#include "native/core/arw/descriptor_datastream.h"
#include "native/core/arw/libraw_cfa.h"
#include "native/core/arw/libraw_in_process.h"
#include "native/core/arw/libraw_sensor_claim.h"
#include "native/core/arw/libraw_streams.h"
#include "native/core/arw/memory_datastream.h"

#include <libraw/libraw.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>

namespace zorvik {

// Sony focus modes as later LibRaw versions name them; LibRaw 0.20 stores the
// camera's byte without names.
namespace sony_focus_mode {
constexpr int AfS = 2;
constexpr int AfC = 3;
constexpr int AfA = 4;
constexpr int AfD = 7;
// 101 is 0x65, which fits in seven bits, so Mask leaves it unchanged.
constexpr int Af = 101;
// Later LibRaw versions keep only the low seven bits of the camera's byte.
constexpr int Mask = 0x7f;
} // namespace sony_focus_mode

namespace {

// Stored with release and loaded with acquire, so a thread that sees a new observer also sees what
// the setter wrote before installing it. Null means that nobody is told.
std::atomic<in_process::SensorObserver> sensorObserver{nullptr};

// A borrowed result's bytes, held with the processor that unpacked them.
struct ProcessorKeeper final : LibRawKeeper {
    explicit ProcessorKeeper(std::unique_ptr<LibRaw> owned) : processor(std::move(owned)) {}
    // Held as the base class, whose destructor is virtual, so dropping the keeper runs
    // ~GuardedLibRaw and frees LibRaw's buffers together with the streams inside the processor.
    std::unique_ptr<LibRaw> processor;
};

Failure libRawFailure(const char* call, int code) {
    return Failure{std::string("LibRaw ") + call + ": " + libraw_strerror(code)};
}

// A processor that reports LibRaw's data and memory errors to itself instead
// of printing them to the program's standard error (LibRaw's default), so a
// damaged file fails with a message rather than decoding to a black or white
// frame with a line on the terminal; and that reads its file only through a
// stream with a work budget (raw_read_budget.h), so a damaged container
// fails instead of holding the thread for minutes.
class GuardedLibRaw final : public LibRaw {
public:
    GuardedLibRaw() {
        // LibRaw takes a plain function and a pointer it hands back on each call, so the handlers
        // are static and find their processor through this.
        set_dataerror_handler(&onDataError, this);
        set_memerror_handler(&onMemoryError, this);
    }
    // LibRaw's own clean-up, while the stream it may still point to exists.
    ~GuardedLibRaw() override { recycle(); }
    // The handlers hold this object's address and budget_ may point into memory_, so a copy would
    // report to the first processor and read that one's budget.
    GuardedLibRaw(const GuardedLibRaw&) = delete;
    GuardedLibRaw& operator=(const GuardedLibRaw&) = delete;

    // LibRaw's open_buffer, through a budgeted stream of LibRaw's own kind
    // that this processor holds (so it outlives the processor's reads).
    int openBuffer(FileView view, FileReadCancellation cancellation) {
        // budget_ is set before open_datastream, because the open already reads from the stream
        // and streamStop must be able to explain why it failed. It points into memory_, so it is
        // valid as long as this processor.
        budget_ = &memory_.emplace(view, cancellation).budget();
        fileBytes_ = view.size;
        return opened(open_datastream(&*memory_));
    }
    int openStream(DescriptorDatastream& stream) {
        // Here the budget belongs to the caller's stream, not to this processor, so the stream
        // must outlive every later call that asks about a stop.
        budget_ = &stream.budget();
        fileBytes_ = static_cast<std::uint64_t>(stream.size());
        return opened(open_datastream(&descriptor_.emplace(stream)));
    }

    // LibRaw's unpack of the opened file's sensor data, refused before it
    // starts when the sensor its header claims cannot be in the file or is
    // more than a decode may hold, and after it when it read past the end of
    // the file for more than a bit reader's look-ahead (see
    // libraw_sensor_claim.h).
    std::optional<Failure> unpackSensor() {
        libraw_decoder_info_t decoder{};
        if (get_decoder_info(&decoder) != LIBRAW_SUCCESS || decoder.decoder_name == nullptr) {
            // A decoder that LibRaw does not name goes into the claim as an empty name rather than
            // a null pointer.
            decoder.decoder_name = "";
        }
        const SensorClaim claim{decoder.decoder_name, imgdata.sizes.raw_width,
                                imgdata.sizes.raw_height, fileBytes_};
        if (auto refused = refuseSensorClaim(claim)) {
            return Failure{std::move(*refused)};
        }
        // Multiplied in 64 bits: a claim of 60000 by 50000 is 3000000000 samples, more than a
        // signed 32-bit product can hold.
        const std::uint64_t samples = std::uint64_t{claim.rawWidth} * claim.rawHeight;
        sensorSlack_ = sensorReadSlack(sensorCodingOf(claim.decoderName), samples);
        // Opening the file may already have asked for bytes past its end. Taking the count here
        // leaves those out, so only the requests made from the unpack on are measured against the
        // slack.
        unservedBefore_ = budget_ != nullptr ? budget_->unservedBytes() : 0;
        // Must be set before unpack runs, since failureOf looks at it right afterwards. It stays
        // set, so a later failureOf for dcraw_process applies the same test.
        unpacking_ = true;
        return failureOf("unpack", unpack());
    }

    // The failure of an open or a thumbnail unpack that returned `code`.
    std::optional<Failure> callFailure(const char* call, int code) const {
        // A spent budget or a seen stop is reported ahead of LibRaw's code, so the caller learns
        // the cause rather than the code it led to. Unlike failureOf, this does not look at data
        // errors.
        if (auto stopped = streamStop()) {
            return stopped;
        }
        if (code != LIBRAW_SUCCESS) {
            return libRawFailure(call, code);
        }
        return std::nullopt;
    }

    // The failure that unpacking (or developing) with `code` amounts to:
    // data errors first, since LibRaw may return success after them.
    std::optional<Failure> failureOf(const char* call, int code) const {
        if (auto stopped = streamStop()) {
            return stopped;
        }
        // Tested before dataErrors_, because onDataError counts an early end of the data there as
        // well; in the other order a file cut short would be reported as damaged.
        if (endOfData_ || readPastTheEnd()) {
            return Failure{kRawSensorDataMissing};
        }
        if (dataErrors_ > 0) {
            return Failure{"RAW image data is damaged"};
        }
        if (code != LIBRAW_SUCCESS) {
            return libRawFailure(call, code);
        }
        return std::nullopt;
    }

    // The failure of a call the stream stopped: its budget spent, or its
    // stop request seen.
    std::optional<Failure> streamStop() const {
        // When the budget is spent and a stop was also seen, the spent budget is the one reported.
        // budget_ is null until a file is opened.
        if (budget_ != nullptr && budget_->exhausted()) {
            return Failure{kRawReadTooLong};
        }
        if (budget_ != nullptr && budget_->cancelled()) {
            return Failure{kRawReadCancelled};
        }
        return std::nullopt;
    }

private:
    // Tells the sensor observer the pixels of the file just opened.
    int opened(int code) const {
        // Every successful open is reported, including those that only read the header or the
        // preview. A failed open is not, as its sizes may not have been filled in.
        if (const auto observer = sensorObserver.load(std::memory_order_acquire);
            code == LIBRAW_SUCCESS && observer != nullptr) {
            observer(std::uint64_t{imgdata.sizes.raw_width} * imgdata.sizes.raw_height);
        }
        return code;
    }

    // Whether the unpack asked for more bytes past the end of the file than
    // its decoder may for a complete file.
    bool readPastTheEnd() const {
        // With 10 bytes unserved before the unpack and a slack of 16, a total of 26 still passes
        // and 27 counts as missing data. Without unpacking_, the zero slack would apply to
        // requests made by the open.
        return unpacking_ && budget_ != nullptr &&
               budget_->unservedBytes() - unservedBefore_ > sensorSlack_;
    }

    // LibRaw passes offset -1 when the data ended early.
    static void onDataError(void* self, const char*, const int offset) {
        auto* processor = static_cast<GuardedLibRaw*>(self);
        ++processor->dataErrors_;
        // Once set it stays set: a later error with a real offset does not hide that the data
        // ended early.
        processor->endOfData_ = processor->endOfData_ || offset < 0;
    }
    static void onMemoryError(void*, const char*, const char*) {}

    int dataErrors_ = 0;
    bool endOfData_ = false;
    // An open fills either this or descriptor_. Both are destroyed before the LibRaw base class
    // is, so the destructor's recycle has to come while they still exist.
    std::optional<MemoryDatastream> memory_;
    std::optional<LibRawDescriptorStream> descriptor_;
    const RawReadBudget* budget_ = nullptr; // of the stream opened
    std::uint64_t fileBytes_ = 0;           // of the stream opened
    // Set by unpackSensor.
    bool unpacking_ = false;
    std::uint64_t unservedBefore_ = 0;
    std::uint64_t sensorSlack_ = 0;
};

// A fresh processor with the file opened from memory.
Result<std::unique_ptr<GuardedLibRaw>> openProcessor(FileView view,
                                                     FileReadCancellation cancellation = {}) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    auto processor = std::make_unique<GuardedLibRaw>();
    // openBuffer runs first, as the argument, so budget_ is already set when callFailure checks
    // for a stop.
    if (auto failure =
            processor->callFailure("open_buffer", processor->openBuffer(view, cancellation))) {
        return *failure;
    }
    return processor;
}

struct Crop {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

// The crop recorded in the file, or nothing when an origin is the unset mark 0xffff, a side is
// zero or the rectangle leaves the raw frame. In a frame 6048 wide, left 12 with width 6000 ends
// at 6012 and passes; left 60 ends at 6060 and is refused. Callers then fall back to LibRaw's own
// visible size.
std::optional<Crop> validInsetCrop(const libraw_image_sizes_t& sizes) {
    const auto& crop = sizes.raw_inset_crop;
    if (crop.cleft == 0xffff || crop.ctop == 0xffff || crop.cwidth == 0 || crop.cheight == 0 ||
        std::uint32_t{crop.cleft} + crop.cwidth > sizes.raw_width ||
        std::uint32_t{crop.ctop} + crop.cheight > sizes.raw_height) {
        return std::nullopt;
    }
    return Crop{crop.cleft, crop.ctop, crop.cwidth, crop.cheight};
}

// LibRaw builds its timestamp from the camera's clock with mktime, so localtime_r in the same time
// zone gives the clock reading back; gmtime_r would shift it. A timestamp below 1 counts as no
// time and gives an empty text.
std::string captureTimeText(time_t timestamp) {
    if (timestamp < 1) {
        return {};
    }
    std::tm local{};
    if (localtime_r(&timestamp, &local) == nullptr) {
        return {};
    }
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return std::string(text, length);
}

// The geometry shared by both Bayer decodes, filled into either result form.
struct BayerGeometry {
    Crop visible;
    CfaPattern cfa{};
    // Bytes from the start of one row to the start of the next, which may be more than the samples
    // of a row take.
    std::uint64_t pitchBytes = 0;
};

Result<BayerGeometry> bayerGeometry(LibRaw& processor, bool borrowed) {
    const auto& sizes = processor.imgdata.sizes;
    BayerGeometry geometry;
    // The file's crop comes before LibRaw's visible area, the same choice as in fileInfo, so the
    // size reported for a file agrees with the size decoded from it.
    if (const auto crop = validInsetCrop(sizes)) {
        geometry.visible = *crop;
    } else {
        if (sizes.width == 0 || sizes.height == 0 ||
            std::uint32_t{sizes.left_margin} + sizes.width > sizes.raw_width ||
            std::uint32_t{sizes.top_margin} + sizes.height > sizes.raw_height) {
            return Failure{"LibRaw returned invalid Bayer buffer geometry"};
        }
        geometry.visible = Crop{sizes.left_margin, sizes.top_margin, sizes.width, sizes.height};
    }
    geometry.pitchBytes = sizes.raw_pitch;
    // raw_image is null when LibRaw unpacked into another layout, such as three or four colours
    // per pixel. A row needs two bytes per sample, so 6048 columns need a pitch of at least 12096.
    // A borrowed view counts its stride in samples, so an odd pitch cannot be expressed there,
    // while the copying decode steps in bytes and accepts one.
    if (processor.imgdata.rawdata.raw_image == nullptr || sizes.raw_width == 0 ||
        sizes.raw_height == 0 || geometry.pitchBytes < 2 * std::uint64_t{sizes.raw_width} ||
        (borrowed && geometry.pitchBytes % 2 != 0)) {
        return Failure{"LibRaw returned invalid Bayer buffer geometry"};
    }
    geometry.cfa = cfaPatternOfBuffer(processor);
    // One letter that could not be named refuses the whole pattern, so callers do not have to
    // handle '?'.
    for (char letter : geometry.cfa) {
        if (letter == '?') {
            return Failure{"LibRaw returned unsupported CFA color"};
        }
    }
    return geometry;
}

// The first four cblack entries are offsets per channel, the next two the height and width of a
// repeating pattern. When all six are zero, no pattern values follow and the single black level
// holds for every sample.
bool uniformBlack(const LibRaw& processor) {
    for (int i = 0; i < 6; ++i) {
        if (processor.imgdata.color.cblack[i] != 0) {
            return false;
        }
    }
    return true;
}

Result<std::unique_ptr<LibRaw>> openAndUnpack(FileView view) {
    auto processor = openProcessor(view);
    if (!processor) {
        return processor.failure();
    }
    if (auto failure = (*processor)->unpackSensor()) {
        return *failure;
    }
    // Handed on as the base class: after this point callers need only imgdata, and the virtual
    // destructor still cleans up the guarded part.
    return std::unique_ptr<LibRaw>(processor.take());
}

// Opens, unpacks and develops in one go, leaving the finished picture inside the processor. The
// two display paths differ only in how they take it out.
Result<std::unique_ptr<LibRaw>> develop(FileView view) {
    if (view.empty()) {
        return Failure{kEmptyFileView};
    }
    auto processor = std::make_unique<GuardedLibRaw>();
    auto& params = processor->imgdata.params;
    // 8 bits per channel, sRGB (output_color 1), the camera's own white balance, and no
    // brightening from the histogram, which would change the exposure from picture to picture.
    params.output_bps = 8;
    params.output_color = 1;
    params.use_camera_wb = 1;
    params.no_auto_bright = 1;
    if (auto failure = processor->callFailure("open_buffer", processor->openBuffer(view, {}))) {
        return *failure;
    }
    if (auto failure = processor->unpackSensor()) {
        return *failure;
    }
    // failureOf rather than callFailure, because damage may be reported through the handler while
    // dcraw_process itself returns success.
    if (auto failure = processor->failureOf("dcraw_process", processor->dcraw_process())) {
        return *failure;
    }
    return std::unique_ptr<LibRaw>(std::move(processor));
}

Result<LibRawDisplayLayout> renderInto(FileView view, LibRawDisplayDestination destination,
                                       void* context) {
    auto processor = develop(view);
    if (!processor) {
        return processor.failure();
    }
    int width = 0, height = 0, colors = 0, bits = 0;
    (*processor)->get_mem_image_format(&width, &height, &colors, &bits);
    // The checks come before any multiplication: sides below 65536 keep the stride at 196605 or
    // less, which fits the int that copy_mem_image takes, and three 8-bit colours make a pixel
    // exactly three bytes.
    if (width <= 0 || height <= 0 || width >= 65536 || height >= 65536 || colors != 3 ||
        bits != 8) {
        return Failure{"invalid RGB8 display bitmap"};
    }
    LibRawDisplayLayout layout;
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    layout.stride = std::uint64_t{layout.width} * 3;
    layout.byteCount = layout.stride * layout.height;
    // The largest 32-bit value, which is also the most that data_size of LibRaw's processed image
    // can express. A picture of 40000 by 40000 would take 4800000000 bytes and is refused before
    // the destination is asked for memory.
    if (layout.byteCount > 4'294'967'295ull) {
        return Failure{"display bitmap exceeds processed-image payload limit"};
    }
    // Asked once, and only when the picture is ready and its size known. The span must be exactly
    // byteCount long; a larger one is refused too, before a pixel is written.
    const std::span<std::uint8_t> target = destination(context, layout);
    if (target.data() == nullptr || target.size() != layout.byteCount) {
        return Failure{"invalid display destination size"};
    }
    // The final 0 asks for RGB order rather than BGR. The stride has no padding, so the rows fill
    // the target from end to end.
    const int code =
        (*processor)->copy_mem_image(target.data(), static_cast<int>(layout.stride), 0);
    if (code != LIBRAW_SUCCESS) {
        return libRawFailure("copy_mem_image", code);
    }
    return layout;
}

} // namespace

// LibRaw's flip to the EXIF orientation: 3 is a half turn in both, 5 (a quarter turn
// anticlockwise) is EXIF 8 and 6 (clockwise) is EXIF 6. Other flips give 0, which is not an EXIF
// orientation, so callers can tell them from upright.
std::uint16_t orientationFromLibRawFlip(int flip) {
    switch (flip) {
    case 0:
        return 1;
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        return 0;
    }
}

namespace in_process {
namespace {

// Uses only what opening the file filled in, so it needs no unpacked sensor or preview data.
Result<LibRawFileInfo> fileInfo(const LibRaw& processor) {
    const auto& data = processor.imgdata;
    if (data.sizes.raw_width == 0 || data.sizes.raw_height == 0) {
        return Failure{"zero RAW dimensions"};
    }
    LibRawFileInfo info;
    // strnlen stops at the end of the array, so a model name that fills it without a NUL is still
    // read within bounds.
    info.model = std::string(data.idata.model, strnlen(data.idata.model, sizeof data.idata.model));
    info.captureTime = captureTimeText(data.other.timestamp);
    if (const auto crop = validInsetCrop(data.sizes)) {
        info.width = crop->width;
        info.height = crop->height;
    } else {
        info.width = data.sizes.width;
        info.height = data.sizes.height;
    }
    const double iso = std::round(static_cast<double>(data.other.iso_speed));
    // Converting a float outside the target's range is undefined, so the range is tested first.
    // 99.6 becomes 100; NaN, infinity, a negative or a too large value becomes 0.
    info.iso = std::isfinite(iso) && iso >= 0 && iso <= 4'294'967'295.0
                   ? static_cast<std::uint32_t>(iso)
                   : 0;
    info.rawWidth = data.sizes.raw_width;
    info.rawHeight = data.sizes.raw_height;
    info.bitsPerSample = static_cast<std::uint16_t>(data.color.raw_bps);
    info.thumbnailWidth = data.thumbnail.twidth;
    info.thumbnailHeight = data.thumbnail.theight;
    info.hasThumbnail = data.thumbnail.tlength > 0;
    info.orientation = orientationFromLibRawFlip(data.sizes.flip);
    return info;
}

// The preview's bytes where LibRaw unpacked them, valid while the processor
// holds them.
Result<std::span<const std::uint8_t>> jpegPreviewBytes(GuardedLibRaw& processor) {
    if (auto failure = processor.callFailure("unpack_thumb", processor.unpack_thumb())) {
        return *failure;
    }
    const auto& thumbnail = processor.imgdata.thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG) {
        return Failure{"LibRaw thumbnail is not JPEG"};
    }
    // The marker test below reads two bytes at each end, so at least four are needed for them not
    // to overlap.
    if (thumbnail.thumb == nullptr || thumbnail.tlength <= 3) {
        return Failure{"LibRaw thumbnail is empty"};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(thumbnail.thumb);
    const std::size_t length = thumbnail.tlength;
    // The data must start with the JPEG start marker and end exactly on the end marker. A preview
    // cut short is refused, and so is one with padding after its end.
    if (bytes[0] != 0xff || bytes[1] != 0xd8 || bytes[length - 2] != 0xff ||
        bytes[length - 1] != 0xd9) {
        return Failure{"LibRaw thumbnail has invalid JPEG markers"};
    }
    return std::span<const std::uint8_t>(bytes, length);
}

Result<std::vector<std::uint8_t>> jpegPreview(GuardedLibRaw& processor) {
    auto bytes = jpegPreviewBytes(processor);
    if (!bytes) {
        return bytes.failure();
    }
    // Copied, because the callers' processor frees the thumbnail when they return.
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

} // namespace

void setSensorObserver(SensorObserver observer) {
    sensorObserver.store(observer, std::memory_order_release);
}

Result<LibRawFileInfo> inspectWithLibRaw(FileView view) {
    auto opened = openProcessor(view);
    if (!opened) {
        return opened.failure();
    }
    return fileInfo(**opened);
}

Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(FileView view) {
    auto opened = openProcessor(view);
    if (!opened) {
        return opened.failure();
    }
    return jpegPreview(**opened);
}

Result<LibRawBorrowedContainer> inspectAndBorrowPreviewWithLibRaw(DescriptorDatastream& stream) {
    auto processor = std::make_unique<GuardedLibRaw>();
    if (auto failure = processor->callFailure("open_datastream", processor->openStream(stream))) {
        return *failure;
    }
    auto info = fileInfo(*processor);
    if (!info) {
        return info.failure();
    }
    auto preview = jpegPreviewBytes(*processor);
    if (!preview) {
        return preview.failure();
    }
    // The processor object stays where it is when its unique_ptr moves, so the span taken above
    // still points at the thumbnail it owns. Without the keeper, the bytes would be freed on
    // return.
    auto impl = std::make_unique<ProcessorKeeper>(std::move(processor));
    return LibRawBorrowedContainer{info.take(), LibRawBorrowedPreview(std::move(impl), *preview)};
}

Result<std::vector<std::uint8_t>> extractJpegPreviewWithLibRaw(DescriptorDatastream& stream) {
    auto processor = std::make_unique<GuardedLibRaw>();
    if (auto failure = processor->callFailure("open_datastream", processor->openStream(stream))) {
        return *failure;
    }
    return jpegPreview(*processor);
}

Result<LibRawContainer> inspectAndExtractPreviewWithLibRaw(FileView view) {
    auto opened = openProcessor(view);
    if (!opened) {
        return opened.failure();
    }
    auto info = fileInfo(**opened);
    if (!info) {
        return info.failure();
    }
    // Both answers come from the one open, so the header is parsed once. The preview is a copy,
    // and the result does not depend on the processor.
    auto preview = jpegPreview(**opened);
    if (!preview) {
        return preview.failure();
    }
    return LibRawContainer{info.take(), preview.take()};
}

Result<std::optional<NormalizedPoint>>
cameraFocusLocationWithLibRaw(FileView view, FileReadCancellation cancellation) {
    auto opened = openProcessor(view, cancellation);
    if (!opened) {
        return opened.failure();
    }
    const auto& data = (*opened)->imgdata;
    // A file from another maker, or one not in a listed focus mode, is a success with no point. A
    // Failure means that the file could not be opened.
    if (data.idata.maker_index != LIBRAW_CAMERAMAKER_Sony) {
        return std::optional<NormalizedPoint>{};
    }
    // A camera byte of 0x82 gives 2 and so counts as AfS. A value of -1 would give 127, which
    // matches none of the modes.
    const int mode = data.shootinginfo.FocusMode & sony_focus_mode::Mask;
    using namespace sony_focus_mode;
    if (mode != AfS && mode != AfC && mode != AfA && mode != AfD && mode != Af) {
        return std::optional<NormalizedPoint>{};
    }
    const auto& location = data.makernotes.sony.FocusLocation;
    return normalizeSonyFocusLocation({location[0], location[1], location[2], location[3]},
                                      data.sizes.flip);
}

// Keeps two kinds of trouble apart: a stop or a spent budget is a Failure, while an error from
// LibRaw is a successful result with openFailure or unpackFailure set. Callers must look at both
// texts before they use the bytes.
Result<LibRawThumbnail> readThumbnailWithLibRaw(FileView view, FileReadCancellation cancellation) {
    LibRawThumbnail thumbnail;
    if (view.empty()) {
        // What LibRaw's own open_buffer answers for no bytes.
        thumbnail.openFailure = kLibRawInputOutputError;
        return thumbnail;
    }
    auto processor = std::make_unique<GuardedLibRaw>();
    const int opened = processor->openBuffer(view, cancellation);
    // Asked before the code is looked at; otherwise a cancelled read would be recorded as a file
    // that LibRaw cannot open.
    if (auto stopped = processor->streamStop()) {
        return *stopped;
    }
    if (opened != LIBRAW_SUCCESS) {
        thumbnail.openFailure = libraw_strerror(opened);
        return thumbnail;
    }
    thumbnail.flip = processor->imgdata.sizes.flip;
    const int unpacked = processor->unpack_thumb();
    if (auto stopped = processor->streamStop()) {
        return *stopped;
    }
    if (unpacked != LIBRAW_SUCCESS) {
        thumbnail.unpackFailure = libraw_strerror(unpacked);
        return thumbnail;
    }
    const auto& unpackedThumbnail = processor->imgdata.thumbnail;
    thumbnail.jpeg = unpackedThumbnail.tformat == LIBRAW_THUMBNAIL_JPEG;
    // A null thumbnail becomes an empty span whatever length it claims. Neither the format nor the
    // JPEG markers are enforced here; the jpeg field only tells which format it is.
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(unpackedThumbnail.thumb),
        unpackedThumbnail.thumb == nullptr ? 0 : unpackedThumbnail.tlength);
    auto impl = std::make_unique<ProcessorKeeper>(std::move(processor));
    thumbnail.bytes = LibRawBorrowedPreview(std::move(impl), bytes);
    return thumbnail;
}

Result<LibRawImage> decodeWithLibRaw(FileView view) {
    auto unpacked = openAndUnpack(view);
    if (!unpacked) {
        return unpacked.failure();
    }
    LibRaw& processor = **unpacked;
    auto geometry = bayerGeometry(processor, /*borrowed=*/false);
    if (!geometry) {
        return geometry.failure();
    }
    const auto& sizes = processor.imgdata.sizes;
    LibRawImage image;
    image.rawWidth = sizes.raw_width;
    image.rawHeight = sizes.raw_height;
    image.rowBytes = std::uint64_t{image.rawWidth} * 2;
    image.pixels.resize(std::size_t{image.rawWidth} * image.rawHeight);
    const auto* source = reinterpret_cast<const std::uint8_t*>(processor.imgdata.rawdata.raw_image);
    // Copied row by row because the source rows may be padded and the result's are not. With 6000
    // columns and a pitch of 12032, each row copies 12000 bytes and skips 32.
    for (std::uint32_t row = 0; row < image.rawHeight; ++row) {
        std::memcpy(image.pixels.data() + std::size_t{row} * image.rawWidth,
                    source + row * geometry->pitchBytes, image.rowBytes);
    }
    image.cfa = geometry->cfa;
    image.bitsPerSample = static_cast<std::uint16_t>(processor.imgdata.color.raw_bps);
    // The visible rectangle is counted from the corner of the full raw frame, whose borders are in
    // pixels too.
    image.left = geometry->visible.left;
    image.top = geometry->visible.top;
    image.width = geometry->visible.width;
    image.height = geometry->visible.height;
    image.black = processor.imgdata.color.black;
    image.maximum = processor.imgdata.color.maximum;
    image.uniformBlack = uniformBlack(processor);
    return image;
}

namespace {

// Takes the processor by value, since on success it ends up in the result. A failure from opening
// or unpacking passes straight through.
Result<LibRawBorrowedImage> borrowBayer(Result<std::unique_ptr<LibRaw>> unpacked) {
    if (!unpacked) {
        return unpacked.failure();
    }
    LibRaw& processor = **unpacked;
    auto geometry = bayerGeometry(processor, /*borrowed=*/true);
    if (!geometry) {
        return geometry.failure();
    }
    const auto& sizes = processor.imgdata.sizes;
    LibRawBayerView bayer;
    bayer.data = processor.imgdata.rawdata.raw_image;
    bayer.rawWidth = sizes.raw_width;
    bayer.rawHeight = sizes.raw_height;
    // In samples, not bytes: a pitch of 12032 becomes 6016. bayerGeometry has refused odd pitches,
    // so the division loses nothing.
    bayer.stride = geometry->pitchBytes / 2;
    // Includes the padding at the end of each row, so it can be more than rawWidth * rawHeight.
    bayer.count = bayer.stride * bayer.rawHeight;
    bayer.cfa = geometry->cfa;
    bayer.bitsPerSample = static_cast<std::uint16_t>(processor.imgdata.color.raw_bps);
    bayer.left = geometry->visible.left;
    bayer.top = geometry->visible.top;
    bayer.width = geometry->visible.width;
    bayer.height = geometry->visible.height;
    bayer.black = processor.imgdata.color.black;
    bayer.maximum = processor.imgdata.color.maximum;
    bayer.uniformBlack = uniformBlack(processor);
    // The view already holds its pointer and numbers, and the samples stay where they are while
    // the keeper owns the processor.
    auto impl = std::make_unique<ProcessorKeeper>(std::move(*unpacked));
    return LibRawBorrowedImage(std::move(impl), bayer);
}

} // namespace

Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(FileView view) {
    return borrowBayer(openAndUnpack(view));
}

Result<LibRawBorrowedImage> decodeBorrowedWithLibRaw(DescriptorDatastream& stream) {
    auto processor = std::make_unique<GuardedLibRaw>();
    if (auto failure = processor->callFailure("open_datastream", processor->openStream(stream))) {
        return *failure;
    }
    // Comes after the open, whose sizes and decoder it checks, and before borrowBayer, which needs
    // the samples it unpacks.
    if (auto failure = processor->unpackSensor()) {
        return *failure;
    }
    return borrowBayer(std::unique_ptr<LibRaw>(std::move(processor)));
}

Result<LibRawDisplayImage> renderDisplayWithLibRaw(FileView view) {
    auto processor = develop(view);
    if (!processor) {
        return processor.failure();
    }
    int code = LIBRAW_SUCCESS;
    // LibRaw allocates a separate picture here. On failure it returns null and puts the reason in
    // code.
    libraw_processed_image_t* bitmap = (*processor)->dcraw_make_mem_image(&code);
    if (bitmap == nullptr) {
        return libRawFailure("dcraw_make_mem_image", code);
    }
    // Frees the picture with LibRaw's own function on every way out, including the refusal below
    // and an exception from the copy.
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
        bitmap, [](libraw_processed_image_t* image) { LibRaw::dcraw_clear_mem(image); });
    // data_size must be exactly three bytes per pixel, which also rules out padded rows. The
    // product is formed in 64 bits, so a large picture cannot wrap to a matching size.
    if (bitmap->type != LIBRAW_IMAGE_BITMAP || bitmap->colors != 3 || bitmap->bits != 8 ||
        bitmap->width == 0 || bitmap->height == 0 ||
        bitmap->data_size != std::uint64_t{bitmap->width} * bitmap->height * 3) {
        return Failure{"invalid RGB8 display bitmap"};
    }
    LibRawDisplayImage image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.pixels.assign(bitmap->data, bitmap->data + bitmap->data_size);
    return image;
}

Result<LibRawDisplayLayout>
renderDisplayToWithLibRaw(FileView view, LibRawDisplayDestination destination, void* context) {
    // Refused before the costly decode, whose result would have nowhere to go.
    if (destination == nullptr) {
        return Failure{"display destination is missing"};
    }
    // The destination is the caller's code and may throw, as may allocations here, so exceptions
    // end as a Failure. bad_alloc has to be caught before std::exception, its base class, or its
    // own message would never be used.
    try {
        return renderInto(view, destination, context);
    } catch (const std::bad_alloc&) {
        return Failure{"display allocation failed"};
    } catch (const std::exception& error) {
        return Failure{std::string("display export failed: ") + error.what()};
    } catch (...) {
        return Failure{"display export failed"};
    }
}

} // namespace in_process
} // namespace zorvik
