#pragma once

#include "ZorvikApp/Engine/ThumbnailBitmap.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/Task.h"
#include "ZorvikCore/Runtime/ThreadPool.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zorvik::app {

// The small pictures photos carry themselves (EmbeddedThumbnail), read for
// the detail canvas on threads of their own. The program's blocking pool is
// held for seconds at a time by a large folder's analysis and the previews'
// decodes; the picture of the photo on show, and of the photos a step shows
// next, never queue behind them. A read is a few kilobytes and the decode of
// a camera's 160-pixel JPEG, so two threads keep up with any stepping.
//
// One read per file version (AssetReadRequest::cacheKey) at a time: a later
// asker joins the running read, whatever size it asks for. The photo on
// show is read before any read ahead that waits. The last heldLimit
// pictures read are kept for held(), so a picture read ahead shows in the
// very turn a step comes onto its photo.
//
// Thread-safe. A read, once asked for, runs to its end (its picture is kept
// for the step that comes onto the photo); an asker's cancellation ends
// nothing. REQUIRES: the object outlives the awaiters of its reads; its
// threads run what is queued and are joined when it goes.
class EmbeddedThumbnailReads {
public:
    using Bitmap = std::shared_ptr<const ThumbnailBitmap>;
    // Reads one picture, at most `maximum` pixels a side; null when the file
    // has none. Any thread.
    using Reader = std::function<Bitmap(const std::string& path, int maximum)>;

    static constexpr std::size_t heldLimit = 16;
    static constexpr std::size_t threadCount = 2;

    enum class Urgency : unsigned char {
        // The photo on show: read before anything read ahead.
        onShow,
        // A photo a step may show next.
        ahead,
    };

    // `reader` empty: EmbeddedThumbnail::read.
    explicit EmbeddedThumbnailReads(Reader reader = {});
    EmbeddedThumbnailReads(const EmbeddedThumbnailReads&) = delete;
    EmbeddedThumbnailReads& operator=(const EmbeddedThumbnailReads&) = delete;

    // The picture of the request's file; the one held when there is one.
    // Proves nothing: it stands in only until a proven picture comes.
    Task<Bitmap> read(AssetReadRequest request, int maximum, Urgency urgency);
    // The picture read last for the request's file version, if still kept;
    // never waits.
    Bitmap held(const AssetReadRequest& request);

private:
    // One read, on the threads. Ends by keeping its picture and leaving
    // running_.
    Task<Bitmap> reading(std::string key, std::string path, int maximum);
    // REQUIRES: mutex_ held.
    Bitmap heldUnder(const std::string& key) const;

    // Set at construction.
    const Reader reader_;
    // Under mutex_, any thread.
    std::mutex mutex_;
    // Oldest first, by cache key.
    std::deque<std::pair<std::string, Bitmap>> held_;
    std::unordered_map<std::string, SharedTask<Bitmap>> running_;
    // Last: joined first when the object goes, while what its reads touch
    // still exists.
    ThreadPool threads_;
};

} // namespace zorvik::app
