/*
 * Answers a request for an embedded picture from the kept pictures, from a read already running,
 * or by starting a new read on its own threads. A finishing read leaves the running list and keeps
 * its picture in one locked step, so no asker can slip between the two and start a duplicate. A
 * read without a picture keeps nothing, and the next asker reads the file again.
 */
#include "ZorvikApp/Images/EmbeddedThumbnailReads.h"

#include "ZorvikApp/Images/EmbeddedThumbnail.h"

#include <algorithm>
#include <exception>

namespace zorvik::app {

EmbeddedThumbnailReads::EmbeddedThumbnailReads(Reader reader)
    : reader_(reader ? std::move(reader) : Reader([](const std::string& path, int maximum) {
          return EmbeddedThumbnail::read(path, maximum);
      })),
      threads_(threadCount, "zorvik-embedded") {}

Task<EmbeddedThumbnailReads::Bitmap> EmbeddedThumbnailReads::read(AssetReadRequest request,
                                                                  int maximum, Urgency urgency) {
    std::string key = request.cacheKey();
    SharedTask<Bitmap> running;
    {
        const std::lock_guard lock(mutex_);
        if (Bitmap kept = heldUnder(key)) {
            co_return kept;
        }
        if (const auto found = running_.find(key); found != running_.end()) {
            running = found->second;
        } else {
            // Started only once listed: the read leaves the list under the
            // same lock.
            Executor& lane =
                threads_.lane(urgency == Urgency::onShow ? Lane::userInitiated : Lane::utility);
            running = spawn(lane, reading(key, std::move(request.path), maximum));
            running_.emplace(std::move(key), running);
        }
    }
    // Awaited after the lock is released, because the read itself needs mutex_ to finish.
    co_return co_await running;
}

Task<EmbeddedThumbnailReads::Bitmap>
EmbeddedThumbnailReads::reading(std::string key, std::string path, int maximum) {
    Bitmap bitmap;
    try {
        bitmap = reader_(path, maximum);
    } catch (const std::exception&) {
        // A failed read answers null, like a file without a picture. If the exception escaped, the
        // erase below would be skipped and later askers would keep joining the failed read.
        bitmap.reset();
    }
    const std::lock_guard lock(mutex_);
    running_.erase(key);
    if (bitmap) {
        std::erase_if(held_, [&key](const auto& entry) { return entry.first == key; });
        held_.emplace_back(std::move(key), bitmap);
        // The oldest picture goes first: with a limit of 16, keeping a 17th drops the one at the
        // front.
        while (held_.size() > heldLimit) {
            held_.pop_front();
        }
    }
    co_return bitmap;
}

EmbeddedThumbnailReads::Bitmap EmbeddedThumbnailReads::held(const AssetReadRequest& request) {
    const std::string key = request.cacheKey();
    const std::lock_guard lock(mutex_);
    return heldUnder(key);
}

EmbeddedThumbnailReads::Bitmap EmbeddedThumbnailReads::heldUnder(const std::string& key) const {
    for (auto entry = held_.rbegin(); entry != held_.rend(); ++entry) {
        if (entry->first == key) {
            return entry->second;
        }
    }
    return nullptr;
}

} // namespace zorvik::app
