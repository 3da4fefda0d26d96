#pragma once

#include "ZorvikCore/Runtime/Executor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::app {

// What one report of a SourceDirectoryObserver says changed: the names of
// the folder's entries that events named (sorted, each once), and whether
// the folder itself changed or events were lost (`folder`), which names no
// entry and may mean anything.
struct SourceDirectoryChange {
    std::vector<std::string> names;
    bool folder = false;
};

// Watches one source folder so that files added, removed, renamed or
// replaced outside the program are noticed: every change of the folder's
// entry list (create, delete, a rename in or out, a file moved over another),
// of the folder itself (its own attributes, its deletion, its rename or move,
// its volume going away) and a file of the folder written and closed
// (another file copied over a photo in place) produces a call of `changed`
// on the main executor; changes close together arrive as one call, which
// names the entries they touched. Touching a file or changing its mode
// reports nothing, nor does anything in a subfolder: only the folder's own
// entries are watched. The watch follows the folder's inode, so after a
// rename it watches the moved folder; it does not keep the volume from being
// unmounted. It decides nothing itself.
//
// Over inotify: one reader thread per observer waits on the inotify
// descriptor and an eventfd and posts one coalesced call per wake. The
// eventfd also wakes it for a fence, and for its release. Releasing the last
// reference stops the thread, closes both descriptors once, and drops a call
// (or a fence) that was posted but has not run yet. Release it on any thread
// but the reader's own (the main thread, as its owner does).
//
// One read of the eventfd takes every wake-up written before it, a release's
// together with a fence's: the reader looks at the release only after that
// read, so a release is never taken for a fence and slept through.
class SourceDirectoryObserver {
public:
    // Moments tests act at; empty members do nothing.
    struct Steps {
        // On the reader, woken by the eventfd, just before it reads (drains)
        // the eventfd's counter.
        std::function<void()> beforeDrain;
        // On the releasing thread, once the release has woken the reader and
        // before it waits for the reader to end.
        std::function<void()> releaseWoke;
    };

    // Throws ProjectError::storage "Cannot watch source directory: <path>:
    // <system text>" when the folder cannot be watched (missing, not a
    // folder, refused). On success the observer is already watching.
    static std::shared_ptr<SourceDirectoryObserver>
    make(const std::string& path, Executor& main,
         std::function<void(const SourceDirectoryChange&)> changed, Steps steps = {});
    ~SourceDirectoryObserver();

    // Calls `reached` on the main executor once every change made before
    // this call has been reported (its `changed` call ran first, when there
    // was one). Any thread. Dropped when the observer is released first.
    void fence(std::function<void()> reached);

    SourceDirectoryObserver(const SourceDirectoryObserver&) = delete;
    SourceDirectoryObserver& operator=(const SourceDirectoryObserver&) = delete;

private:
    struct Delivery;

    SourceDirectoryObserver(int inotify, int wake, std::shared_ptr<Delivery> delivery, Steps steps);
    void read();

    void wake();

    // Set at construction; closed once by the destructor.
    const int inotify_;
    const int wake_;
    const std::shared_ptr<Delivery> delivery_;
    const Steps steps_;
    std::thread reader_;

    // Fences asked for and not yet taken by the reader.
    std::mutex fencesLock_;
    std::vector<std::function<void()>> fences_;
};

} // namespace zorvik::app
