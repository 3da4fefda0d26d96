#pragma once

// What the library and a RAW worker process say to each other (see
// libraw_worker_pool.h): one request, then one reply, each a single message
// on a SOCK_SEQPACKET socket that may carry one descriptor.
//
// Every request carries a number, which its reply returns: a reply with
// another number answers some other request (a worker that answered one
// twice, say) and is refused, so no call takes another's answer.
//
// A request names the operation of libraw_adapter.h and says where the
// file is: for the operations over bytes in memory, the first `fileBytes`
// bytes of the worker's input area (libraw_worker_area.h), and no
// descriptor comes with it; for the stream operations, the caller's own
// descriptor of the file, sent with the request, read by positioned reads
// of the first `fileBytes` bytes under a budget of `limits`. A reply carries
// the result's fields and, when the result has pixels or preview bytes,
// says where they are (`dataBytes` long): at the start of the worker's
// output area, which a request may lend it, or else in a memory file sent
// with the reply. Messages are byte strings, in the machine's byte order, of
// the fields in the order encode writes them; a string is its 32-bit length
// and its bytes. A message that does not decode is a broken worker, as a
// crashed one is.
//
// The worker runs LibRaw, whose memory a file can corrupt, so a reply is as
// untrusted as the file: its sizes are checked against the request's own
// bounds (replyWithinBounds) before anything is allocated or mapped for it,
// and a message carrying more than one descriptor, or a control part cut
// short, is refused with every descriptor it brought closed.
//
// A worker is started with the caller's process id as its one argument, and
// ends with the caller (endWithCaller).

#include "native/core/arw/libraw_adapter.h"
#include "native/core/arw/raw_read_budget.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvik::libraw_worker {

enum class Operation : std::uint32_t {
    Inspect = 1,
    ExtractPreview,
    InspectAndExtractPreview,
    InspectAndBorrowPreviewFromStream,
    ExtractPreviewFromStream,
    CameraFocusLocation,
    ReadThumbnail,
    Decode,
    DecodeBorrowed,
    DecodeBorrowedFromStream,
    RenderDisplay,
    RenderDisplayTo,
};

// Whether the operation reads the caller's descriptor (else a memory file).
bool readsStream(Operation operation);

struct Request {
    // Chosen by the library, returned in the reply.
    std::uint64_t number = 0;
    Operation operation = Operation::Inspect;
    std::uint64_t fileBytes = 0;
    // The stream operations' budget.
    RawReadBudget::Limits limits{};
    // The worker polls the stop flag of its control page while LibRaw reads.
    bool stoppable = false;
    // The worker may put the result's bytes in its output area (the library
    // holds no earlier result there).
    bool outputArea = false;
};

struct Reply {
    enum class Status : std::uint32_t { Succeeded = 0, Failed = 1, OutOfMemory = 2 };
    // The number of the request answered.
    std::uint64_t number = 0;
    Status status = Status::Succeeded;
    std::string failure;
    // What happened to the stream of a stream operation.
    bool readFailed = false;
    bool cancelled = false;
    bool overBudget = false;
    std::uint64_t streamCalls = 0;
    std::uint64_t streamBytes = 0;
    // Inspect operations.
    LibRawFileInfo info;
    // CameraFocusLocation.
    std::optional<NormalizedPoint> focus;
    // ReadThumbnail.
    std::string openFailure;
    std::string unpackFailure;
    std::int32_t flip = 0;
    bool jpeg = false;
    // The decode operations (data and count are not sent: the data is the
    // memory file, count follows from the geometry).
    LibRawBayerView bayer;
    // The display operations.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Bytes of the result: in the output area, or of the memory file sent
    // with the reply (0: no bytes).
    std::uint64_t dataBytes = 0;
    bool dataInArea = false;
};

// What a worker sends first, once it is loaded and ready for requests.
inline constexpr std::array<std::uint8_t, 5> kReady = {'r', 'e', 'a', 'd', 'y'};

// The largest message either side sends or accepts.
inline constexpr std::size_t kMaximumMessageBytes = 16 * 1024;

std::vector<std::uint8_t> encode(const Request& request);
std::vector<std::uint8_t> encode(const Reply& reply);
std::optional<Request> decodeRequest(std::span<const std::uint8_t> message);
std::optional<Reply> decodeReply(std::span<const std::uint8_t> message);

// Whether a reply's sizes are within what its request can produce, checked
// without overflow: a preview's bytes within the file's size (a thumbnail
// LibRaw does not call a JPEG, which it may expand from the file's samples,
// within three times it); sensor data within kMaxSensorSamples
// (libraw_sensor_claim.h) of 16 bits, with its rows and visible area inside
// its bytes; a developed picture's sides below 65,536, its pixels within
// kMaxSensorSamples and its bytes exactly three a pixel; no bytes for the
// operations that return none.
bool replyWithinBounds(const Request& request, const Reply& reply);

// One message and at most one descriptor. sendMessage returns false when the
// peer is gone (never raises SIGPIPE). receiveMessage waits for the message;
// it returns nothing on end of stream or a failure, and the received
// descriptor, or -1, in `descriptor` (close-on-exec).
// receiveMessage refuses (returns nothing, every received descriptor
// closed) a message cut short, one whose control part was cut short (more
// descriptors than fit), and one carrying more than one descriptor.
bool sendMessage(int socket, std::span<const std::uint8_t> message, int descriptor);
std::optional<std::vector<std::uint8_t>> receiveMessage(int socket, int& descriptor);

// For the worker, first thing at its start: asks the kernel to kill this
// process when the thread that started it ends (which the library keeps for
// as long as it runs), and then checks that its parent is still the process
// `callerPid` (its argument) names, since the caller may have ended before
// the request took hold. False when the worker should exit at once.
bool endWithCaller(const char* callerPid);

} // namespace zorvik::libraw_worker
