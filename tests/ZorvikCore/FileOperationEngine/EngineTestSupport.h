#pragma once

// Shared by the engine's tests: a project over one real RAW+JPEG+XMP group,
// a coordinator on real thread pools that records what it notifies and the
// boundaries it passes, and a digest of a folder tree for "nothing changed"
// comparisons.

#include "tests/ZorvikCore/Deciding/DecidingTestSupport.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikCore/FileOperationEngine/FileOperationCoordinator.h"
#include "ZorvikCore/FileOperations/FreedesktopSystemTrashAccess.h"
#include "ZorvikCore/ProjectModel/ProjectRules.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/ThreadPool.h"
#include "ZorvikCore/Scheduling/BoundedTaskScheduler.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

// The files of the sample group, relative to the source folder: a RAW file
// (a TIFF container with camera tags), its JPEG (TurboJPEG) and its XMP
// sidecar, in a subfolder so the output reproduces it.
inline const std::vector<std::string> groupFiles{"Day1/DSC01234.ARW", "Day1/DSC01234.JPG",
                                                 "Day1/DSC01234.xmp"};

// Bytes of a small RAW container: TIFF header and camera tags, then `size`
// bytes of seeded image data.
std::string rawFileBytes(std::size_t size, std::uint32_t seed);
// A real JPEG of 64x48 pixels.
std::string jpegFileBytes(std::uint32_t seed);
std::string xmpFileBytes(const std::string& rating);

// A project whose source folder "<disk>/Shoot" holds groupFiles (and
// `extraFiles`, written with the given contents), with the selected action
// `action` into `output` (a folder that does not exist yet; by default
// "<disk>/Out/Selected"), discovered and
// reconciled; rejected photos get `rejected` (the Trash, or left marked).
// With `sourceBase`, "Shoot" lies in a fresh folder there instead (a volume
// that is remounted while the project database stays open elsewhere).
// Sources get modes 0640 (RAW), 0604 (JPEG), 0600 (XMP) and a
// modification time in 2021, so that copies must keep them on purpose.
struct EngineProject {
    EngineProject(SelectedAction action, std::optional<std::filesystem::path> output = {},
                  std::size_t rawSize = 4096, std::map<std::string, std::string> extraFiles = {},
                  RejectedAction rejected = RejectedAction::markOnly,
                  const std::optional<std::filesystem::path>& sourceBase = {});

    TempDirectory disk;
    // Holds "Shoot" when a source base was given.
    std::unique_ptr<TempDirectory> sourceDisk;
    std::filesystem::path source;
    std::filesystem::path output;
    std::shared_ptr<ProjectRepository> repository;

    PhotoAssetGroup group() const;
    // Decides the group selected (its operation is queued) and returns the
    // operation.
    FileOperationRecord decideSelected() const;
    // Decides the group rejected and returns its queued operation.
    FileOperationRecord decideRejected() const;
    // Every stored revision of the record, oldest first.
    std::vector<FileOperationRecord> history(const OperationID& id) const;
    FileOperationRecord record(const OperationID& id) const;
};

// A coordinator on its own actor pool (the repository's blocking pool for its
// bodies), with the process's Trash access. Records every notification and
// every boundary passed; `onBoundary` may throw at one.
class EngineRun {
public:
    // Bodies run on `blocking` (the test pool's utility lane by default); the
    // Trash is `trash`, by default the freedesktop Trash of the environment.
    explicit EngineRun(std::shared_ptr<ProjectRepository> repository, Executor* blocking = nullptr,
                       std::shared_ptr<const SystemTrashAccess> trash = nullptr);
    ~EngineRun();

    // execute() and its outcome: the record, or what it threw as
    // "<kind>: <message>", "cancelled", "interrupted".
    FileOperationRecord execute(const OperationID& id);
    std::string executeOutcome(const OperationID& id);
    // execute() started on the actor pool, for tests that cancel it.
    SharedTask<FileOperationRecord> start(const OperationID& id);

    BoundedTaskScheduler& scheduler() { return scheduler_; }
    std::vector<FileOperationRecord> notified() const;
    std::vector<std::string> boundaries() const;

    std::function<void(const FileOperationBoundary&)> onBoundary;
    std::function<void(const FileOperationRecord&)> onCheckpoint;

private:
    mutable std::mutex mutex_;
    std::vector<FileOperationRecord> notified_;
    std::vector<std::string> boundaries_;
    ThreadPool actors_{2, "engine-test"};
    BoundedTaskScheduler scheduler_{actors_.lane(Lane::userInitiated), 4, 64};

public:
    FileOperationCoordinator coordinator;
};

// Every entry below `root` (links not followed) as relative path -> "dir
// <mode>", "link <target>" or "file <mode> <size> <mtime ns> <sha256>".
std::map<std::string, std::string> treeDigest(const std::filesystem::path& root);

// SHA-256 of a file's bytes (lowercase hex).
std::string fileDigest(const std::filesystem::path& file);

// Where `taken` (a photo's file or its whole folder on `disk`) can be moved
// to be away: a folder "away" on the disk, made here, out of reach of the
// source folder's search among its siblings, as an unplugged card is.
std::filesystem::path awayPlaceFor(const TempDirectory& disk, const std::filesystem::path& taken);

// Permission bits and modification time in nanoseconds of a path (not
// followed through a link).
unsigned modeOf(const std::filesystem::path& path);
std::int64_t modifiedNanoseconds(const std::filesystem::path& path);
std::uint64_t versionInode(const std::filesystem::path& path);

} // namespace zorvik::test
