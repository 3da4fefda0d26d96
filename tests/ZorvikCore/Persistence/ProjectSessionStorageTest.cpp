/*
 * Exercises how window sessions are saved to and loaded from the session_snapshots table, going
 * through a ProjectRepository on a real database in a temporary directory. Saves and loads take
 * the repository's own path, while two helpers open separate SQLite connections to look at the
 * stored revisions or to plant rows that a save would refuse. The cases cover the numbering and
 * pruning of revisions, the 1 MiB payload limit, rows that cannot be read, a database locked by
 * another writer, and saves arriving in parallel. Tasks are run to completion with syncWait, so
 * each step sees the committed result of the one before it.
 */
#include "tests/ZorvikCore/Persistence/PersistenceTestSupport.h"

#include "ZorvikCore/Foundation/Json.h"
#include "ZorvikCore/Foundation/NumberText.h"
#include "ZorvikCore/Foundation/UUID.h"
#include "ZorvikCore/Persistence/ProjectRepository.h"
#include "ZorvikCore/Persistence/ProjectSessionStorage.h"
#include "ZorvikCore/ProjectModel/BrowserFilmstripLayout.h"
#include "ZorvikCore/ProjectModel/ProjectError.h"
#include "ZorvikCore/Runtime/SharedTask.h"
#include "ZorvikCore/Runtime/SyncWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace zorvik {
namespace {

using test::describe;
using test::projectErrorOf;
using test::TempDirectory;

class ProjectSessionStorageTest : public ::testing::Test {
protected:
    // The project must be initialized before any session call, because the tests use the database
    // that the repository opened here.
    ProjectSessionStorageTest()
        : sample(test::sampleProject(base)), repository(test::openRepository(base / "Project")) {
        syncWait(repository->initialize(sample.project, sample.rules, {}));
    }

    // Each call draws a new random window ID, so two snapshots differ even with equal widths. A
    // test that compares a loaded session must therefore keep the saved object instead of calling
    // this again.
    WindowSessionSnapshot snapshot(double leftWidth = 180) const {
        WindowSessionSnapshot session(sample.project.id, WindowID::random(), std::nullopt);
        session.leftSidebar.width = leftWidth;
        return session;
    }

    // A snapshot whose JSON is exactly `bytes` long.
    WindowSessionSnapshot snapshotOfSize(std::size_t bytes) const {
        // The size is first measured with one empty key, so the quotes and brackets around the key
        // are already counted. Each 'k' needs no escaping and then adds exactly one byte. The
        // subtraction is unsigned, so `bytes` must not be smaller than the measured size. The
        // local `base` hides the directory member of the same name.
        auto session = snapshot();
        session.tabs.front().collapsedGroupKeys = {""};
        const auto base = json::encodeText(session).size();
        session.tabs.front().collapsedGroupKeys = {std::string(bytes - base, 'k')};
        EXPECT_EQ(json::encodeText(session).size(), bytes);
        return session;
    }

    // Reads the table through a second, read-only connection, so the result is what has been
    // committed, in ascending order, and not what the repository believes it stored.
    std::vector<std::int64_t> storedRevisions() {
        SQLiteConnection db(repository->databasePath(), true);
        std::vector<std::int64_t> revisions;
        for (const auto& row :
             db.rows("SELECT revision FROM session_snapshots ORDER BY revision")) {
            revisions.push_back(row.integer("revision"));
        }
        return revisions;
    }

    // Writes around the repository and its checks, which lets a test plant rows that saveSession
    // would never produce. The connection closes on return and so holds no lock when the
    // repository is used next.
    void storeRaw(const std::string& sql, const std::vector<SQLValue>& values = {}) {
        SQLiteConnection db(repository->databasePath(), false);
        db.execute(sql, values);
    }

    // The order of these members matters: sample and repository are both built from base, and on
    // destruction the repository goes first, before the directory its database lives in.
    TempDirectory base;
    test::SampleProject sample;
    std::shared_ptr<ProjectRepository> repository;
};

TEST_F(ProjectSessionStorageTest, OnlyTheTwoNewestRevisionsRemainAndNumberingContinues) {
    // A project without a stored session is a normal state: there is no snapshot and no revision,
    // and no warning either.
    const auto empty = syncWait(repository->loadSession());
    EXPECT_EQ(empty.snapshot, std::nullopt);
    EXPECT_EQ(empty.revision, std::nullopt);
    EXPECT_TRUE(empty.warnings.empty());

    EXPECT_EQ(syncWait(repository->saveSession(snapshot(200))), 1);
    EXPECT_EQ(syncWait(repository->saveSession(snapshot(210))), 2);
    const auto newest = snapshot(220);
    EXPECT_EQ(syncWait(repository->saveSession(newest)), 3);
    // The third save removed revision 1 and kept its predecessor as a fallback in case the newest
    // row cannot be read.
    EXPECT_EQ(storedRevisions(), (std::vector<std::int64_t>{2, 3}));

    const auto loaded = syncWait(repository->loadSession());
    EXPECT_EQ(loaded.snapshot, newest);
    EXPECT_EQ(loaded.revision, 3);
    EXPECT_TRUE(loaded.warnings.empty());
    // Loading prunes nothing and adds nothing.
    EXPECT_EQ(storedRevisions(), (std::vector<std::int64_t>{2, 3}));

    // The next number follows the highest stored revision, 3 + 1 = 4, and not the number of rows,
    // which is two and would give 3 again.
    EXPECT_EQ(syncWait(repository->saveSession(snapshot())), 4);
    EXPECT_EQ(storedRevisions(), (std::vector<std::int64_t>{3, 4}));
}

TEST_F(ProjectSessionStorageTest, SnapshotOfExactlyOneMebibyteIsStoredOneByteMoreIsNot) {
    // The limit is inclusive: 1,048,576 bytes are stored and come back unchanged.
    const auto largest = snapshotOfSize(1'048'576);
    EXPECT_EQ(syncWait(repository->saveSession(largest)), 1);
    EXPECT_EQ(syncWait(repository->loadSession()).snapshot, largest);

    // These snapshots are large because of a group key and hold no photo views that could be given
    // up, so the extra byte leads to an error. The refused save also leaves revision 1 in place.
    const auto error =
        projectErrorOf([&] { (void)syncWait(repository->saveSession(snapshotOfSize(1'048'577))); });
    EXPECT_EQ(describe(error), describe(ProjectError::invalid("Browser snapshot exceeds 1 MiB")));
    EXPECT_EQ(storedRevisions(), (std::vector<std::int64_t>{1}));
}

// 20 open and 20 closed tabs, each remembering as many zoomed and panned
// photo views as a tab keeps, came to some 1.25 MB: validation accepted it,
// every save was refused and the stored session stayed old for good. The
// views the user is least likely to see again are given up until it fits:
// those of the earliest closed tabs, each tab's oldest first; the open tabs
// keep theirs, and nothing else of the session changes.
TEST_F(ProjectSessionStorageTest, PhotoViewsBeyondTheLimitAreGivenUpLeastVisibleFirst) {
    // Long fractions make each view take many bytes of JSON, and the index in panX and panY makes
    // the views of one tab distinct and ordered, so that a wrong selection or order shows up when
    // they are compared.
    const auto tabWithViews = [&] {
        TabSnapshot tab(TabID::random(), sample.project.id);
        std::vector<PhotoViewSnapshot> views;
        for (int i = 0; i < 200; ++i) {
            views.push_back(PhotoViewSnapshot{.memberID = MemberID::random(),
                                              .pixelScale = 1.2345678901234567,
                                              .fill = false,
                                              .fit = false,
                                              .legacyZoom = 3.4567890123456789,
                                              .panX = -1234.5678901234567 - i,
                                              .panY = 9876.5432109876543 + i});
        }
        tab.photoViews = std::move(views);
        return tab;
    };
    std::vector<TabSnapshot> open;
    std::vector<TabSnapshot> closed;
    for (int i = 0; i < 20; ++i) {
        open.push_back(tabWithViews());
        closed.push_back(tabWithViews());
    }
    WindowSessionSnapshot session(sample.project.id, WindowID::random(), open);
    // The active tab is deliberately not the first one, so a save that rebuilt the session with a
    // default choice would be noticed.
    session.activeTabID = session.tabs[7].id;
    session.recentlyClosedTabs = closed;
    session.validate(sample.project.id);
    // Guards the test itself: if the session fitted, nothing would have to be given up and the
    // checks below would prove nothing.
    ASSERT_GT(json::encodeText(session).size(), ProjectSessionStorage::maximumPayloadBytes);

    EXPECT_EQ(syncWait(repository->saveSession(session)), 1);
    const auto loaded = syncWait(repository->loadSession());
    ASSERT_TRUE(loaded.snapshot);
    const auto& stored = *loaded.snapshot;
    EXPECT_LE(json::encodeText(stored).size(), ProjectSessionStorage::maximumPayloadBytes);
    EXPECT_EQ(stored.tabs, session.tabs);
    ASSERT_TRUE(stored.recentlyClosedTabs);
    ASSERT_EQ(stored.recentlyClosedTabs->size(), closed.size());
    // The earliest closed tabs lost their views, then at most one tab lost
    // its oldest ones; the rest kept every view.
    bool reachedKept = false;
    std::size_t given = 0;
    for (std::size_t i = 0; i < closed.size(); ++i) {
        SCOPED_TRACE(i);
        // A copy, because its views are replaced further down to compare the rest of the tab.
        // `views` is bound to the separate vector that value_or returns, so that replacement does
        // not touch it.
        auto tab = (*stored.recentlyClosedTabs)[i];
        const auto& views = tab.photoViews.value_or(std::vector<PhotoViewSnapshot>{});
        const auto& was = *closed[i].photoViews;
        ASSERT_LE(views.size(), was.size());
        // The kept views must be the tail of the original list. With 200 before and 150 left, they
        // are compared with the originals from index 50 on.
        EXPECT_TRUE(std::equal(views.begin(), views.end(), was.end() - views.size()));
        // Once a tab has kept any views, every later tab must still have all 200. The flag is
        // updated after the check, so the first tab that kept some may itself be cut.
        EXPECT_TRUE(!reachedKept || views.size() == was.size());
        reachedKept = reachedKept || !views.empty();
        given += was.size() - views.size();
        // With the original views put back, the whole tab must be equal, which shows that no other
        // field was changed to save space.
        tab.photoViews = closed[i].photoViews;
        EXPECT_EQ(tab, closed[i]);
    }
    EXPECT_GT(given, 0u);
    EXPECT_EQ((*stored.recentlyClosedTabs).back(), closed.back());
    // Only what the limit needed: one more view would not have fitted.
    EXPECT_GT(json::encodeText(stored).size() +
                  json::encodeText(closed.front().photoViews->front()).size(),
              ProjectSessionStorage::maximumPayloadBytes - 2);
}

// A filmstrip anchor used to carry every thumbnail width (some 6 bytes per
// photo) in each tab: 100,000 photos with one open and 20 closed tabs came to
// about 14 MB and could never be saved.
TEST_F(ProjectSessionStorageTest, LargeProjectWithTwentyClosedTabsSavesAndRestoresItsFilmstrip) {
    std::vector<GroupID> groups;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < 100'000; ++i) {
        const auto digits = numberText::integer(static_cast<std::int64_t>(i));
        // The index fills the last twelve digits, padded with zeros: 73210 gives 000000073210.
        // Fixed IDs make the layout the same on every run.
        groups.emplace_back(*UUID::parse("00000000-0000-4000-8000-" +
                                         std::string(12 - digits.size(), '0') + digits));
        // The three ratios alternate, so item positions are not simply a multiple of one width.
        ratios.push_back(i % 3 == 0 ? 1.5 : (i % 3 == 1 ? 0.75 : 1.0));
    }
    const BrowserFilmstripLayout layout(groups, ratios, 160.0);
    // The position lies 17 points past the start of the item, so restoring only the item and
    // losing the distance within it would fail.
    const double offset = layout.itemOffset(73'210) + 17;

    auto session = snapshot();
    auto& tab = session.tabs.front();
    tab.filmstripAnchor = layout.anchor(offset);
    tab.filmstripAnchorID = tab.filmstripAnchor->groupID;
    tab.filmstripOffsetPoints = offset;
    std::vector<TabSnapshot> closed;
    for (int i = 0; i < 20; ++i) {
        auto copy = tab;
        copy.id = TabID::random();
        closed.push_back(std::move(copy));
    }
    session.recentlyClosedTabs = std::move(closed);

    const auto bytes = json::encodeText(session).size();
    std::printf("Session of 100,000 photos with 20 closed tabs: %s bytes\n",
                numberText::integer(static_cast<std::int64_t>(bytes)).c_str());
    // A tenth of the limit is about 104,857 bytes for 21 tabs. Storing one width per photo in even
    // a single tab, at 6 bytes each, would already take some 600,000.
    EXPECT_LT(bytes, ProjectSessionStorage::maximumPayloadBytes / 10);

    EXPECT_EQ(syncWait(repository->saveSession(session)), 1);
    const auto loaded = syncWait(repository->loadSession());
    ASSERT_TRUE(loaded.snapshot);
    EXPECT_TRUE(loaded.warnings.empty());
    EXPECT_EQ(*loaded.snapshot, session);

    // The same photos laid out again (the next start) match the stored
    // anchor and scroll back to the same place.
    const BrowserFilmstripLayout reopened(groups, ratios, 160.0);
    const auto& restored = *loaded.snapshot->tabs.front().filmstripAnchor;
    EXPECT_EQ(restored.layoutSignature, reopened.layoutSignature());
    EXPECT_EQ(restored.groupID, groups[73'210]);
    EXPECT_DOUBLE_EQ(reopened.restoredOffset(restored), offset);
    // One width changed: the signature no longer matches.
    ratios[5] = 0.5;
    // Item 5 is far from the anchored item 73,210, so the signature must cover the whole strip and
    // not just the surroundings of the anchor.
    EXPECT_NE(restored.layoutSignature,
              BrowserFilmstripLayout(groups, ratios, 160.0).layoutSignature());
}

TEST_F(ProjectSessionStorageTest, SnapshotOfAnotherProjectIsRefusedAndSkipped) {
    // Only the project ID is foreign. The same mismatch has to be caught twice: when saving,
    // before a row is written, and when loading.
    WindowSessionSnapshot foreign(ProjectID::random(), WindowID::random(), std::nullopt);
    const auto error = projectErrorOf([&] { (void)syncWait(repository->saveSession(foreign)); });
    EXPECT_EQ(describe(error),
              describe(ProjectError::invalid("Invalid project or tab session identity")));
    EXPECT_TRUE(storedRevisions().empty());

    const auto own = snapshot();
    syncWait(repository->saveSession(own));
    // The columns are revision, schema version, payload and a fourth that these tests leave at 0.
    // As revision 2 this row is the newest, so loading meets it first, records the reason and
    // falls back to revision 1.
    storeRaw("INSERT INTO session_snapshots VALUES(2,1,?,0)",
             {SQLValue::blob(json::encodeText(foreign))});
    const auto loaded = syncWait(repository->loadSession());
    EXPECT_EQ(loaded.snapshot, own);
    EXPECT_EQ(loaded.revision, 1);
    EXPECT_EQ(loaded.warnings,
              (std::vector<std::string>{"Invalid project or tab session identity"}));
}

TEST_F(ProjectSessionStorageTest, UnreadableRowsAreSkippedWithTheirReasonsNewestFirst) {
    const auto valid = snapshot();
    const auto validJson = json::encodeText(valid);
    struct Case {
        const char* name;
        std::string row; // the newest row, revision 2
        std::vector<SQLValue> values;
        // Left empty where the text comes from the JSON parser; then only the presence of one
        // warning is checked, not its wording.
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"future schema",
         "INSERT INTO session_snapshots VALUES(2,2,?,0)",
         {SQLValue::blob(validJson)},
         "Unsupported session schema"},
        {"schema version as text",
         "INSERT INTO session_snapshots VALUES(2,'one',?,0)",
         {SQLValue::blob(validJson)},
         "Expected integer column: schema_version"},
        {"payload as text",
         "INSERT INTO session_snapshots VALUES(2,1,?,0)",
         {SQLValue::text(validJson)},
         "Expected blob column: payload"},
        {"oversized payload",
         "INSERT INTO session_snapshots VALUES(2,1,zeroblob(1048577),0)",
         {},
         "Oversized browser snapshot"},
        {"not JSON",
         "INSERT INTO session_snapshots VALUES(2,1,?,0)",
         {SQLValue::blob("{\"schemaVersion\":")},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a valid revision 1 beneath the damaged revision 2, so a successful
        // load proves the fallback and the warning can only stem from the newer row.
        storeRaw("DELETE FROM session_snapshots");
        storeRaw("INSERT INTO session_snapshots VALUES(1,1,?,0)", {SQLValue::blob(validJson)});
        storeRaw(c.row, c.values);
        const auto loaded = syncWait(repository->loadSession());
        EXPECT_EQ(loaded.snapshot, valid);
        EXPECT_EQ(loaded.revision, 1);
        ASSERT_EQ(loaded.warnings.size(), 1u);
        if (!c.warning.empty()) {
            EXPECT_EQ(loaded.warnings.front(), c.warning);
        }
    }

    // Both rows unreadable: nothing, and both reasons, newest first.
    storeRaw("DELETE FROM session_snapshots");
    // Revision 7 has the wrong payload type and revision 8 an unknown schema. The different
    // reasons make the order of the warnings visible.
    storeRaw("INSERT INTO session_snapshots VALUES(7,1,?,0)", {SQLValue::text(validJson)});
    storeRaw("INSERT INTO session_snapshots VALUES(8,3,?,0)", {SQLValue::blob(validJson)});
    const auto nothing = syncWait(repository->loadSession());
    EXPECT_EQ(nothing.snapshot, std::nullopt);
    EXPECT_EQ(nothing.revision, std::nullopt);
    EXPECT_EQ(nothing.warnings, (std::vector<std::string>{"Unsupported session schema",
                                                          "Expected blob column: payload"}));
}

TEST_F(ProjectSessionStorageTest, ExhaustedRevisionStoresNothing) {
    // The planted row is valid apart from its number, 9223372036854775807, after which there is no
    // next integer. The save must be refused, not wrap around to a negative revision that would
    // sort as the oldest.
    storeRaw("INSERT INTO session_snapshots VALUES(?,1,?,0)",
             {SQLValue::integer(std::numeric_limits<std::int64_t>::max()),
              SQLValue::blob(json::encodeText(snapshot()))});
    const auto error = projectErrorOf([&] { (void)syncWait(repository->saveSession(snapshot())); });
    EXPECT_EQ(describe(error), describe(ProjectError::invalid("Session revision exhausted")));
    EXPECT_EQ(storedRevisions(),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}));
}

TEST(ProjectSessionStorageBusy, SaveBlockedByAnotherWriterFailsAfterTheBusyTimeout) {
    // Built without the fixture, because the repository needs a short busy timeout of 40 ms to
    // keep the wait brief.
    TempDirectory base;
    const auto sample = test::sampleProject(base);
    const auto repository = test::openRepository(base / "Project", std::chrono::milliseconds(40));
    syncWait(repository->initialize(sample.project, sample.rules, {}));
    const WindowSessionSnapshot session(sample.project.id, WindowID::random(), std::nullopt);
    {
        SQLiteConnection holder(repository->databasePath(), false);
        // BEGIN IMMEDIATE takes the write lock at once, without writing anything, so the save has
        // to wait and then give up.
        holder.execute("BEGIN IMMEDIATE");
        const auto error =
            projectErrorOf([&] { (void)syncWait(repository->saveSession(session)); });
        EXPECT_EQ(describe(error),
                  describe(ProjectError::storage("SQLite execute " + repository->databasePath() +
                                                 ": database is locked")));
        holder.execute("ROLLBACK");
    }
    // Once the lock is released the same repository can save again, and the failed attempt has
    // used up no number.
    EXPECT_EQ(syncWait(repository->saveSession(session)), 1);
}

// Saves of several windows arrive from many tasks at once; the actor takes
// them one at a time, so every save gets its own revision.
TEST_F(ProjectSessionStorageTest, ConcurrentSavesGetDistinctRevisions) {
    // Four threads start the 24 saves, so calls can overlap before they reach the repository.
    ThreadPool callers(4, "test-callers");
    std::vector<SharedTask<std::int64_t>> saves;
    for (int i = 0; i < 24; ++i) {
        saves.push_back(spawn(callers.lane(Lane::utility), repository->saveSession(snapshot())));
    }
    std::set<std::int64_t> revisions;
    for (const auto& save : saves) {
        save.blockingWait();
        revisions.insert(save.get());
    }
    // 24 different numbers with 1 as the lowest and 24 as the highest leave no gap: each revision
    // was handed out exactly once.
    EXPECT_EQ(revisions.size(), 24u);
    EXPECT_EQ(*revisions.begin(), 1);
    EXPECT_EQ(*revisions.rbegin(), 24);
    EXPECT_EQ(storedRevisions(), (std::vector<std::int64_t>{23, 24}));
}

} // namespace
} // namespace zorvik
