/*
 * Builds a project on disk with three source files, queues decisions on its group, and runs the
 * queued operations through a coordinator on thread pools. Constructing an EngineProject writes
 * and reconciles the sources, a decide call then stores an operation, and its id is what an
 * EngineRun executes. The two share just the repository, so a second EngineRun over the same
 * project resumes whatever an interrupted one left stored. The free functions read modes, times,
 * inodes and contents back from disk, so that tests can compare the state before and after a run.
 */
#include "tests/ZorvikCore/FileOperationEngine/EngineTestSupport.h"

#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixture.h"

#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Runtime/CancellationError.h"
#include "ZorvikCore/Runtime/SyncWait.h"
#include "ZorvikCore/Sources/SourceLocator.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zorvik::test {

namespace {

// Sets access and modification time alike, on a link itself rather than its target. ASSERT_EQ
// returns from this function alone, so the caller carries on after a failure.
void setFileTimes(const fs::path& file, std::int64_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// The result is longer than `size`, which counts just the bytes after the TIFF part. Equal seeds
// give equal bytes; the unsigned arithmetic wraps modulo 2^32, and the top byte is taken because
// the low bits of such a generator repeat after short periods.
std::string rawFileBytes(std::size_t size, std::uint32_t seed) {
    ExifBuilder exif;
    exif.make("SONY").model("ILCE-7RM3").orientation(1).dateTimeOriginal("2021:06:01 10:00:00");
    const auto tiff = exif.tiff();
    std::string bytes(tiff.begin(), tiff.end());
    std::uint32_t state = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes.push_back(static_cast<char>(state >> 24));
    }
    return bytes;
}

std::string jpegFileBytes(std::uint32_t seed) {
    JpegOptions options;
    options.seed = seed;
    const auto jpeg = makeJpeg(options);
    return std::string(jpeg.begin(), jpeg.end());
}

std::string xmpFileBytes(const std::string& rating) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           rating + "\"/></rdf:RDF></x:xmpmeta>\n";
}

EngineProject::EngineProject(SelectedAction action, std::optional<fs::path> outputFolder,
                             std::size_t rawSize, std::map<std::string, std::string> extraFiles,
                             RejectedAction rejected, const std::optional<fs::path>& sourceBase)
    : sourceDisk(sourceBase ? std::make_unique<TempDirectory>(*sourceBase) : nullptr),
      output(outputFolder.value_or(disk / "Out/Selected")) {
    // `disk` always holds the project database and the default output, even when the sources lie
    // elsewhere.
    const TempDirectory& root = sourceDisk ? *sourceDisk : disk;
    source = root.makeDirectory("Shoot");
    const std::vector<std::pair<std::string, unsigned>> files{
        {groupFiles[0], 0640}, {groupFiles[1], 0604}, {groupFiles[2], 0600}};
    root.write("Shoot/" + groupFiles[0], rawFileBytes(rawSize, 1));
    root.write("Shoot/" + groupFiles[1], jpegFileBytes(2));
    root.write("Shoot/" + groupFiles[2], xmpFileBytes("4"));
    // Modes and times are set after the contents, since writing would renew the modification time.
    // Replacing the permissions makes them independent of the umask.
    for (const auto& [name, mode] : files) {
        fs::permissions(source / name, fs::perms(mode), fs::perm_options::replace);
        // This is 2021-06-01 09:33:20 UTC. The nonzero nanoseconds reveal a copy that keeps whole
        // seconds or microseconds only.
        setFileTimes(source / name, 1'622'540'000, 123'456'789);
    }
    // Extra files get neither the fixed modes nor the fixed time, but they must exist before
    // discovery below to be part of the project.
    for (const auto& [name, contents] : extraFiles) {
        root.write("Shoot/" + name, contents);
    }
    const Project project{.id = ProjectID::random(),
                          .name = "Shoot",
                          .source = SourceLocator::capture(source.string()),
                          .createdAt = Date{740'000'000.5}};
    const auto rules = ProjectRules::make(1, action, output.string(), rejected, std::nullopt);
    repository = openRepository(disk / "Project");
    syncWait(repository->initialize(project, rules, std::nullopt));
    syncWait(repository->reconcile(discoverSource(project), true));
}

PhotoAssetGroup EngineProject::group() const {
    return groupWithKey(*repository, "Day1/DSC01234");
}

// This only queues the operation; no file moves until an EngineRun executes it.
FileOperationRecord EngineProject::decideSelected() const {
    return syncWait(repository->decideAndEnqueue(group().id, GroupDecision::selected)).operation;
}

FileOperationRecord EngineProject::decideRejected() const {
    return syncWait(repository->decideAndEnqueue(group().id, GroupDecision::rejected)).operation;
}

std::vector<FileOperationRecord> EngineProject::history(const OperationID& id) const {
    return syncWait(repository->operationHistory(id));
}

FileOperationRecord EngineProject::record(const OperationID& id) const {
    return syncWait(repository->operation(id));
}

// Both callbacks capture `this`. The coordinator is declared last in the class, so the lists,
// mutex, pool and scheduler it relies on are built before it and destroyed after it.
EngineRun::EngineRun(std::shared_ptr<ProjectRepository> repository, Executor* blocking,
                     std::shared_ptr<const SystemTrashAccess> trash)
    : coordinator(
          std::move(repository), scheduler_, actors_.lane(Lane::userInitiated),
          blocking != nullptr ? *blocking : blockingPool().lane(Lane::utility),
          [this](FileOperationBoundary point) -> Task<void> {
              {
                  // The inner block releases the mutex before the hook runs, so a hook may call
                  // boundaries() or notified() without deadlock. A boundary is recorded first, and
                  // is therefore listed even when its hook throws there.
                  std::lock_guard lock(mutex_);
                  boundaries_.push_back(describe(point));
              }
              if (onBoundary) {
                  onBoundary(point);
              }
              co_return;
          },
          trash ? std::move(trash) : std::make_shared<FreedesktopSystemTrashAccess>(),
          [this](FileOperationRecord record) -> Task<void> {
              // Here the hook comes first: during it notified() does not yet contain this record,
              // and a hook that throws keeps it out.
              if (onCheckpoint) {
                  onCheckpoint(record);
              }
              std::lock_guard lock(mutex_);
              notified_.push_back(std::move(record));
              co_return;
          }) {}

EngineRun::~EngineRun() = default;

FileOperationRecord EngineRun::execute(const OperationID& id) {
    return syncWait(actors_.lane(Lane::userInitiated), coordinator.execute(id));
}

// "ok" means only that execute() returned: a record that ended blocked or partial gives it too.
// Exceptions of other types pass through to the test.
std::string EngineRun::executeOutcome(const OperationID& id) {
    try {
        execute(id);
        return "ok";
    } catch (const ProjectError& error) {
        return std::string(kindName(error.kind())) + ": " + error.message();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const FileOperationInterruption&) {
        return "interrupted";
    }
}

// The task uses this object's coordinator and pool, so the EngineRun must outlive it.
SharedTask<FileOperationRecord> EngineRun::start(const OperationID& id) {
    return spawn(actors_.lane(Lane::userInitiated), coordinator.execute(id));
}

// Returns a copy taken under the lock, as a started task may still be appending on a pool thread.
std::vector<FileOperationRecord> EngineRun::notified() const {
    std::lock_guard lock(mutex_);
    return notified_;
}

std::vector<std::string> EngineRun::boundaries() const {
    std::lock_guard lock(mutex_);
    return boundaries_;
}

std::string fileDigest(const fs::path& file) {
    return SHA256::digest(readFile(file)).hex();
}

// Creates just the "away" folder, leaving the returned path free as a rename target. Only the last
// name is kept, so "Day1/a.JPG" and "Day2/a.JPG" would get the same place.
fs::path awayPlaceFor(const TempDirectory& disk, const fs::path& taken) {
    const fs::path away = disk.path() / "away" / taken.filename();
    fs::create_directories(away.parent_path());
    return away;
}

// The mask drops the file type bits: 0100640 becomes 0640, while setuid, setgid and sticky bits
// stay.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::int64_t modifiedNanoseconds(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
           status.st_mtim.tv_nsec;
}

// Inode numbers identify a file only within one file system.
std::uint64_t versionInode(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_ino;
}

// A missing root and an empty folder both give an empty map, and a root folder's own mode is not
// recorded. A root that is a file or link gets the single key ".", without size or time.
std::map<std::string, std::string> treeDigest(const fs::path& root) {
    std::map<std::string, std::string> entries;
    const auto rootStatus = fs::symlink_status(root);
    if (!fs::exists(rootStatus)) {
        return entries;
    }
    if (!fs::is_directory(rootStatus)) {
        entries["."] = fs::is_symlink(rootStatus)
                           ? "link " + fs::read_symlink(root).string()
                           : "file " + numberText::integer(modeOf(root)) + " " + fileDigest(root);
        return entries;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        const std::string relative = path.lexically_relative(root).string();
        // The status is that of the entry itself, so a link to a folder is recorded as a link.
        const auto status = fs::symlink_status(path);
        if (fs::is_symlink(status)) {
            entries[relative] = "link " + fs::read_symlink(path).string();
        } else if (fs::is_directory(status)) {
            // A folder's modification time is left out, so creating and removing a file inside it
            // leaves the digest equal.
            entries[relative] = "dir " + numberText::integer(modeOf(path));
        } else {
            entries[relative] = "file " + numberText::integer(modeOf(path)) + " " +
                                numberText::integer(fs::file_size(path)) + " " +
                                numberText::integer(modifiedNanoseconds(path)) + " " +
                                fileDigest(path);
        }
    }
    return entries;
}

} // namespace zorvik::test
