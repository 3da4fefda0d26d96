// The one removal of a photo's bytes on real files: what another program
// does to the other copy between its proof and the removal (at the seam),
// and where the photo's bytes are afterwards, on a file system with hard
// links (the program's own link holds the other copy) and with the other
// copy on exFAT, which has none (its open descriptor does).

#include "VerifiedFileIOTestSupport.h"

#include "tests/support/ExfatFuseVolume.h"
#include "tests/support/LoopMountedExt4.h"

#include "ZorvikCore/FileOperations/HeldRemoval.h"
#include "ZorvikCore/FileOperations/VerifiedFileIO.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorvik {
namespace held_removal_test {

namespace fs = std::filesystem;

const OperationID operation = *OperationID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const MemberID member = *MemberID::parse("11111111-2222-4333-8444-555555555555");

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Row {
    const char* name;
    // Done to "Other/photo.jpg" (the other copy) before the proof, or at
    // the seam between the proof and the removal.
    std::function<void(const fs::path& other)> before;
    std::function<void(const fs::path& other)> atSeam;
    HeldRemoval::Outcome outcome;
    // Relative to the root: where the photo's bytes are afterwards, under
    // a visible name.
    const char* bytesAt;
    // Seen only through the file's change time, which exFAT does not keep:
    // such a write is not looked for there (reading the card's original
    // again after every removal would double the cost of each).
    bool needsChangeTime = false;
};

const std::string photo = test::patternBytes(3 << 20, 7);

void nothing(const fs::path&) {}
void unlink(const fs::path& other) {
    fs::remove(other);
}
void renameOver(const fs::path& other) {
    writeFile(other.string() + ".new", "the user's other picture");
    fs::rename(other.string() + ".new", other);
}
void truncate(const fs::path& other) {
    fs::resize_file(other, 100);
}
void rewriteInPlace(const fs::path& other) {
    test::overwriteKeepingTimes(other, 4096, "another picture's bytes");
}
void takeHomeName(const fs::path& other) {
    fs::remove(other);
    writeFile(other.parent_path().parent_path() / "Home/photo.jpg", "another file");
}

const Row rows[] = {
    {"nothing changes", nothing, nothing, HeldRemoval::Outcome::removed, "Other/photo.jpg"},
    {"the other copy unlinked at the seam", nothing, unlink, HeldRemoval::Outcome::otherPutBack,
     "Other/photo.jpg"},
    {"the other copy renamed over at the seam", nothing, renameOver,
     HeldRemoval::Outcome::heldPutBack, "Home/photo.jpg"},
    {"the other copy truncated at the seam", nothing, truncate, HeldRemoval::Outcome::heldPutBack,
     "Home/photo.jpg"},
    {"the other copy rewritten in place keeping its size and time at the seam", nothing,
     rewriteInPlace, HeldRemoval::Outcome::heldPutBack, "Home/photo.jpg", true},
    {"the other copy gone before the proof", unlink, nothing, HeldRemoval::Outcome::notProven,
     "Home/photo.jpg"},
    {"the other copy gone and the home name taken", takeHomeName, nothing,
     HeldRemoval::Outcome::notProven, "Home/photo (2).jpg"},
};

// Runs every row with its "Home" folder (and the holder) under `root` and
// its "Other" folder under `otherRoot` (fresh folders per row); one line
// per failing row, empty when all pass.
std::string runRows(const fs::path& root, const fs::path& otherRoot, bool changeTimes) {
    std::string failures;
    int number = 0;
    for (const Row& row : rows) {
        const std::string rowName = "row" + std::to_string(++number);
        if (row.needsChangeTime && !changeTimes) {
            continue;
        }
        const fs::path base = root / rowName;
        fs::create_directories(base / "Home");
        // "Other" is where the other copy lies, reached through a link to
        // the other root when that is another volume.
        const fs::path otherFolder = otherRoot != root ? otherRoot / rowName : base / "Other";
        fs::create_directories(otherFolder);
        if (otherRoot != root) {
            fs::create_directory_symlink(otherFolder, base / "Other");
        }
        writeFile(base / "Home/photo.jpg", photo);
        writeFile(base / "Other/photo.jpg", photo);
        const std::string digest = test::sha256sum(base / "Home/photo.jpg");
        const PinnedFileDirectory home = test::pin(base / "Home");
        const PinnedFileDirectory other = test::pin(otherFolder);
        const PinnedSourceHolding holding = VerifiedFileIO::createHolding(home, operation, member);
        const FileContentProof held = VerifiedFileIO::holdForRemoval(
            home, "photo.jpg", holding, test::proofOf(base / "Home", "photo.jpg"));
        row.before(base / "Other/photo.jpg");
        HeldRemoval::setSeam([&] { row.atSeam(base / "Other/photo.jpg"); });
        HeldRemoval::Result result;
        try {
            result = HeldRemoval::remove(holding, held, {home, "photo.jpg"},
                                         {other, "photo.jpg", digest}, operation, member);
        } catch (const std::exception& error) {
            failures += std::string(row.name) + ": threw " + error.what() + "\n";
        }
        HeldRemoval::setSeam(nullptr);
        if (result.outcome != row.outcome) {
            failures += std::string(row.name) + ": outcome " +
                        std::to_string(static_cast<int>(result.outcome)) + "\n";
        }
        const fs::path kept = base / row.bytesAt;
        if (!fs::exists(kept) || test::sha256sum(kept) != digest) {
            failures +=
                std::string(row.name) + ": the photo's bytes are not at " + row.bytesAt + "\n";
        }
        // Nothing of the program's is left: no held file, no link, no
        // temporary.
        for (const auto& folder : {base / "Home", otherFolder}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && (name == "held" || name.starts_with(".zorvik-"))) {
                    failures += std::string(row.name) + ": left " + entry.path().string() + "\n";
                }
            }
        }
    }
    return failures;
}

TEST(HeldRemoval, WithTheProgramsOwnLinkThePhotosBytesStayVisible) {
    test::TempDirectory root;
    const std::string failures = runRows(root.path(), root.path(), true);
    EXPECT_EQ(failures, "");
}

TEST(HeldRemoval, WithOnlyADescriptorOnExfatThePhotosBytesStayVisible) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer cannot follow threads started after fork()";
#endif
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace, [&]() -> std::string {
        std::string whyNot;
        auto volume = test::ExfatFuseVolume::create(64 << 20, whyNot, images.path());
        if (!volume) {
            throw test::CannotRunHere(whyNot);
        }
        // The holder stays on a disk that keeps its private mode; the other
        // copy, and so the link the removal tries beside it, is on exFAT.
        test::TempDirectory disk;
        return runRows(disk.path(), volume->path(), false);
    });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(*run.answer, "");
}

} // namespace held_removal_test
} // namespace zorvik
