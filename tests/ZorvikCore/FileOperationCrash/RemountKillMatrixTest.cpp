// The kill -9 matrix with the card taken out and put back: the photos lie on
// an ext4 image mounted through a loop device; a child process runs a copy
// from the card, a move from the card to the disk, or a move to the card's
// own Trash, and is killed by SIGKILL at one mutating call; the image is then
// unmounted and mounted again through another loop device (same inodes,
// birth times and bytes, a new device number), and the operation is run
// again, twice, under the system-call audit. Afterwards the disk and the
// journal are checked as in the other matrices, and the journal must hold
// the record re-bound to the new device (see rebaseProblems).
//
// By default only the points on both sides of each kind of checkpoint run
// (see aroundCheckpoints: 6 to 14 per scenario, about 15 s together);
// ZORVIK_FULL_KILL_MATRIX=1 kills at every mutating call (about 500 to 740
// points per scenario).

#include "tests/ZorvikCore/FileOperationCrash/CrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/KillPoints.h"
#include "tests/ZorvikCore/FileOperationCrash/SyscallAudit.h"
#include "tests/ZorvikCore/FileOperationCrash/TrashCrashScenario.h"
#include "tests/ZorvikCore/FileOperationCrash/UndoKillMatrix.h"
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"
#include "tests/ZorvikCore/VerifiedFileIO/VerifiedFileIOTestSupport.h"
#include "tests/support/LoopMountedExt4.h"
#include "tests/support/ScopedEnvironment.h"

#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace zorvik {
namespace {

enum class CardScenario { copyFromCard, moveFromCardToDisk, trashOnCard };

// One worker: a remount fails while any process holds a file of the card
// open, and a child forked by a second worker would inherit whatever this
// process had open on the card at that instant (the standard streams open
// files without close-on-exec).
constexpr unsigned kWorkers = 1;

// Sparse: only what the fixtures write is used. Photos moved to the card's
// Trash stay there, about 2 MiB per kill point: the full matrix needs room
// for some 500 of them.
std::uint64_t cardSize() {
    return std::getenv("ZORVIK_FULL_KILL_MATRIX") != nullptr ? std::uint64_t{2} << 30
                                                             : std::uint64_t{256} << 20;
}

std::string devicePart(const std::string& resourceID) {
    return resourceID.substr(0, resourceID.find(':'));
}

// The file versions one member's checkpoint holds, as resource ids.
std::vector<std::string> versionsOf(const FileMemberCheckpoint& checkpoint) {
    std::vector<std::string> ids;
    for (const auto* version :
         {&checkpoint.stagingVersion, &checkpoint.destinationVersion,
          &checkpoint.sourceHoldingVersion, &checkpoint.executionSourceVersion}) {
        if (*version) {
            ids.push_back((*version)->resourceID);
        }
    }
    return ids;
}

// The inodes of the regular files on the card, as ":<inode>" texts.
std::set<std::string> filesOn(const fs::path& card) {
    std::set<std::string> inodes;
    for (const auto& entry : fs::recursive_directory_iterator(card)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            inodes.insert(":" + std::to_string(test::versionInode(entry.path())));
        }
    }
    return inodes;
}

// The journal across the remount: `lastBefore` is the newest revision the
// killed run stored, `before` and `after` the card's device numbers, `onCard`
// the files the kill left there. A file the killed record had proven (its
// member holds a digest) and that is still on the card must be re-bound: a revision
// stored after the remount names its inode under the new device, and so does
// the last one that names it. Files bound but not yet proven are not re-bound (nothing could
// prove them the same), and neither are removed ones. A record the kill left
// completed is not run again at all: no revision may follow the remount (its
// rows keep the old device, see DeviceRenumbering).
template <class Fixture>
std::vector<std::string> rebaseProblems(const Fixture& fixture, std::int64_t lastBefore,
                                        const std::string& before, const std::string& after,
                                        const std::set<std::string>& onCard, std::size_t& checked) {
    std::vector<std::string> problems;
    const auto repository = test::openRepository(fixture.project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(fixture.id));
    const FileOperationRecord* killed = nullptr;
    for (const auto& revision : history) {
        if (revision.revision <= lastBefore) {
            killed = &revision;
        }
    }
    if (killed == nullptr) {
        return problems;
    }
    if (killed->state == FileOperationState::completed) {
        if (history.back().revision != lastBefore) {
            problems.push_back("a record completed before the remount was stored again as " +
                               std::string(rawValue(history.back().state)));
        }
        return problems;
    }
    for (std::size_t i = 0; i < killed->checkpoints.size(); ++i) {
        const auto& saved = killed->checkpoints[i];
        if (!saved.sourceSHA256) {
            continue;
        }
        for (const auto& id : versionsOf(saved)) {
            const std::string inode = id.substr(id.find(':'));
            if (devicePart(id) != before || onCard.count(inode) == 0) {
                continue;
            }
            ++checked;
            bool rebound = false;
            std::string latest;
            for (const auto& revision : history) {
                if (revision.revision <= lastBefore) {
                    continue;
                }
                for (const auto& now : versionsOf(revision.checkpoints.at(i))) {
                    if (now.ends_with(inode) &&
                        now.size() == devicePart(now).size() + inode.size()) {
                        rebound = rebound || devicePart(now) == after;
                        latest = now;
                    }
                }
            }
            if (!rebound) {
                problems.push_back("no revision after the remount names " + id + " on device " +
                                   after);
            } else if (devicePart(latest) != after) {
                problems.push_back("the last revision names " + id + " as " + latest);
            }
        }
    }
    return problems;
}

// The newest revision of the fixture's record (-1 when none) and whether it
// is completed.
template <class Fixture>
std::pair<std::int64_t, bool> newestRevision(const Fixture& fixture) {
    const auto repository = test::openRepository(fixture.project->disk / "Project");
    const auto history = syncWait(repository->operationHistory(fixture.id));
    if (history.empty()) {
        return {-1, false};
    }
    return {history.back().revision, history.back().state == FileOperationState::completed};
}

struct CardMatrix {
    std::size_t points = 0;
    std::size_t allPoints = 0;
    // Files re-bound across all points (each checked in the journal).
    std::size_t rebound = 0;
    // Killed runs that had already completed their record (killed while the
    // database was being closed): nothing to re-bind.
    std::size_t completedBeforeRemount = 0;
    std::vector<std::string> failures;
    std::vector<std::string> unreached;
};

template <class Fixture>
CardMatrix runOnCards(const std::vector<std::unique_ptr<test::LoopMountedExt4>>& cards,
                      const std::function<std::unique_ptr<Fixture>(const fs::path&)>& make) {
    CardMatrix matrix;
    std::vector<test::KillPoint> points;
    {
        const auto dry = make(cards.front()->path());
        const auto run = test::traced(dry->command(), {test::auditCallSet(), "", {}});
        if (run.exitStatus != 0) {
            matrix.failures.push_back("the uninterrupted run did not complete: " + run.output);
            return matrix;
        }
        for (const auto& problem : dry->auditProblems(run.calls)) {
            matrix.failures.push_back("uninterrupted run audit: " + problem);
        }
        for (const auto& problem : dry->diskProblems(true)) {
            matrix.failures.push_back("uninterrupted run: " + problem);
        }
        points = test::killPoints(
            run.calls,
            [&](const test::TracedCall& call) {
                return test::isMutatingCall(call) && dry->touchesFixture(call);
            },
            dry->folders());
        matrix.allPoints = points.size();
        points = std::getenv("ZORVIK_FULL_KILL_MATRIX") != nullptr
                     ? points
                     : test::aroundCheckpoints(points, "/Project");
        for (const auto& point : points) {
            if (const auto conflict = test::ordinalConflict(run.calls, point); !conflict.empty()) {
                matrix.failures.push_back(point.call + ": " + conflict);
            }
        }
    }
    matrix.points = points.size();
    if (!matrix.failures.empty()) {
        return matrix;
    }
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    const auto worker = [&](test::LoopMountedExt4& card) {
        for (std::size_t i = next++; i < points.size(); i = next++) {
            const auto& point = points[i];
            std::vector<std::string> problems;
            std::size_t rebound = 0;
            std::size_t completedKills = 0;
            try {
                // As in the other matrices, a run that missed its point still
                // crashed at a mutating call: it is remounted and checked
                // like the others, and the point is tried on a new fixture.
                std::string missed;
                for (int attempt = 0; attempt < test::kUndoKillAttempts; ++attempt) {
                    const auto fixture = make(card.path());
                    const auto killed = test::traced(fixture->command(),
                                                     {test::auditCallSet(), point.inject(), {}});
                    for (auto& problem : fixture->auditProblems(killed.calls)) {
                        problems.push_back("killed run audit: " + problem);
                    }
                    missed = test::missedKill(killed, point, fixture->folders());
                    const auto [lastBefore, completed] = newestRevision(*fixture);
                    const auto onCard = filesOn(card.path());
                    const std::string before = std::to_string(card.device());
                    card.remount();
                    const std::string after = std::to_string(card.device());
                    if (before == after) {
                        problems.push_back("the remount kept device " + before);
                    }
                    if (completed) {
                        fixture->completedBeforeRemount = test::DeviceRenumbering{before, after};
                        ++completedKills;
                    }
                    test::checkUndoRecovery(*fixture, problems);
                    for (auto& problem :
                         rebaseProblems(*fixture, lastBefore, before, after, onCard, rebound)) {
                        problems.push_back("rebase: " + problem);
                    }
                    if (missed.empty()) {
                        break;
                    }
                }
                if (!missed.empty()) {
                    std::lock_guard lock(mutex);
                    matrix.unreached.push_back("kill at " + std::to_string(point.ordinal) + ". " +
                                               point.call + ": " + missed);
                }
            } catch (const std::exception& error) {
                problems.push_back(std::string("exception: ") + error.what());
            }
            std::lock_guard lock(mutex);
            matrix.rebound += rebound;
            matrix.completedBeforeRemount += completedKills;
            for (const auto& problem : problems) {
                matrix.failures.push_back("kill at " + std::to_string(point.ordinal) + ". " +
                                          point.call + ": " + problem);
            }
        }
    };
    std::vector<std::thread> workers;
    for (const auto& card : cards) {
        workers.emplace_back(worker, std::ref(*card));
    }
    for (auto& thread : workers) {
        thread.join();
    }
    return matrix;
}

// Runs in a child with its own mount namespace (without loop devices it
// cannot run here); answers the report: "points <run> of <all> rebound
// <files> completed <kills>", then "unreached: " and "failure: " lines.
std::string cardMatrixReport(CardScenario scenario, const fs::path& images) {
    std::vector<std::unique_ptr<test::LoopMountedExt4>> cards;
    for (unsigned i = 0; i < kWorkers; ++i) {
        std::string whyNot;
        auto card = test::LoopMountedExt4::create(cardSize(), whyNot, images);
        if (!card) {
            throw test::CannotRunHere(whyNot);
        }
        cards.push_back(std::move(card));
    }
    // Not on the card: the trash used is the card's own top-directory trash,
    // made beforehand so that every run makes the same calls.
    test::TemporaryHome home;
    CardMatrix matrix;
    switch (scenario) {
    case CardScenario::copyFromCard:
    case CardScenario::moveFromCardToDisk: {
        const auto kind = scenario == CardScenario::copyFromCard
                              ? test::CrashScenario::copy
                              : test::CrashScenario::moveAcrossFileSystems;
        matrix = runOnCards<test::CrashFixture>(cards, [kind](const fs::path& card) {
            return std::make_unique<test::CrashFixture>(kind, card);
        });
        break;
    }
    case CardScenario::trashOnCard:
        for (const auto& card : cards) {
            const fs::path trash = card->path() / (".Trash-" + std::to_string(::getuid()));
            for (const auto& folder : {trash, trash / "files", trash / "info"}) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
            }
        }
        matrix = runOnCards<test::TrashCrashFixture>(cards, [](const fs::path& card) {
            return std::make_unique<test::TrashCrashFixture>(
                card / (".Trash-" + std::to_string(::getuid())), card);
        });
        break;
    }
    std::string report = "points " + std::to_string(matrix.points) + " of " +
                         std::to_string(matrix.allPoints) + " rebound " +
                         std::to_string(matrix.rebound) + " completed " +
                         std::to_string(matrix.completedBeforeRemount) + "\n";
    for (const auto& note : matrix.unreached) {
        report += "unreached: " + note + "\n";
    }
    for (auto failure : matrix.failures) {
        std::replace(failure.begin(), failure.end(), '\n', ' ');
        report += "failure: " + failure + "\n";
    }
    return report;
}

// The row check across a remount: only the device part may differ, and only
// from the old number to the new one.
TEST(RemountKillMatrixChecks, ARowMayKeepOnlyTheOldDeviceOfACompletedRecord) {
    const SourceVersion onDisk{.byteCount = 7,
                               .modifiedNanoseconds = 11,
                               .resourceID = "1793:42",
                               .createdNanoseconds = 5};
    const auto with = [&](auto change) {
        SourceVersion version = onDisk;
        change(version);
        return version;
    };
    const test::DeviceRenumbering renumbering{"1792", "1793"};
    struct Case {
        const char* what;
        SourceVersion row;
        std::optional<test::DeviceRenumbering> renumbering;
        bool accepted;
    };
    const Case cases[] = {
        {"the same version", onDisk, std::nullopt, true},
        {"the old device, not remounted", with([](auto& v) { v.resourceID = "1792:42"; }),
         std::nullopt, false},
        {"the old device after the remount", with([](auto& v) { v.resourceID = "1792:42"; }),
         renumbering, true},
        {"a third device", with([](auto& v) { v.resourceID = "1791:42"; }), renumbering, false},
        {"another inode", with([](auto& v) { v.resourceID = "1792:43"; }), renumbering, false},
        {"other bytes", with([](auto& v) {
             v.resourceID = "1792:42";
             v.modifiedNanoseconds = 12;
         }),
         renumbering, false},
        {"another birth", with([](auto& v) {
             v.resourceID = "1792:42";
             v.createdNanoseconds.reset();
         }),
         renumbering, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test::rowNamesFile(c.row, onDisk, c.renumbering), c.accepted) << c.what;
    }
    // The disk must show the new number.
    EXPECT_FALSE(test::rowNamesFile(with([](auto& v) { v.resourceID = "1792:42"; }),
                                    with([](auto& v) { v.resourceID = "1794:42"; }), renumbering));
}

class RemountKillMatrix : public testing::TestWithParam<CardScenario> {};

TEST_P(RemountKillMatrix, EveryKillPointIsReboundAfterTheRemountAndCompletes) {
    if (const auto why = test::tracingUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::TempDirectory images;
    const auto run = test::inChild(test::enterPrivateMountNamespace,
                                   [&] { return cardMatrixReport(GetParam(), images.path()); });
    if (!run.answer) {
        GTEST_SKIP() << run.reason;
    }
    std::istringstream lines(*run.answer);
    std::string line;
    std::size_t points = 0;
    std::size_t all = 0;
    std::size_t rebound = 0;
    std::size_t completed = 0;
    std::size_t unreached = 0;
    while (std::getline(lines, line)) {
        if (line.starts_with("points ")) {
            std::string word;
            std::istringstream(line.substr(7)) >> points >> word >> all >> word >> rebound >>
                word >> completed;
        } else if (line.starts_with("unreached: ")) {
            ++unreached;
            std::cout << "unreached after " << test::kUndoKillAttempts
                      << " attempts: " << line.substr(11) << '\n';
        } else if (line.starts_with("failure: ")) {
            ADD_FAILURE() << line.substr(9);
        } else {
            ADD_FAILURE() << "unexpected report line: " << line;
        }
    }
    RecordProperty("killPoints", static_cast<int>(points));
    RecordProperty("killPointsOfTheFullMatrix", static_cast<int>(all));
    RecordProperty("filesRebound", static_cast<int>(rebound));
    RecordProperty("killsAfterCompletion", static_cast<int>(completed));
    EXPECT_GT(points, 0u);
    // Not a matrix of kills before anything was proven.
    EXPECT_GT(rebound, 0u);
    EXPECT_LE(unreached * test::kUnreachedShare, points)
        << "too many kill points were never reached";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RemountKillMatrix,
                         testing::Values(CardScenario::copyFromCard,
                                         CardScenario::moveFromCardToDisk,
                                         CardScenario::trashOnCard),
                         [](const testing::TestParamInfo<CardScenario>& info) {
                             switch (info.param) {
                             case CardScenario::copyFromCard:
                                 return "CopyFromTheCard";
                             case CardScenario::moveFromCardToDisk:
                                 return "MoveFromTheCardToTheDisk";
                             case CardScenario::trashOnCard:
                                 return "TrashOnTheCard";
                             }
                             return "";
                         });

} // namespace
} // namespace zorvik
