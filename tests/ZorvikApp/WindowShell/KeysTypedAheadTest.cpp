// Keys typed ahead into a real project window, offscreen, while a decision
// waits for its photo's files: the same keys act the same whether they come
// a person's pace apart (the window drawn between two of them), all in one
// turn of the event loop (a stalled sender, a busy machine), or while the
// window is stalled and the decisions before them are stored meanwhile
// without the window drawing, also when a read of the project's facts that
// began before a decision lands after it was shown. Each row says where the keys must land by the
// rule of the list: a decision key moves on to the next photo of the list;
// a photo that a waiting decision takes out of a filtered list is stepped
// over, by a row step in the grid as by Left and Right (rows count as the
// grid lays them out once the decision is stored); at the end of the list
// the photo stays, unless the decision takes it out (then the one before
// comes).
//
// The decision that waits: IMG_0002 is rejected, and its move to the Trash
// is held at the fixture's gate; a pick on it then waits for the move, and
// every key of the row is asked while it waits. Once the gate opens, the
// pick is refused (the photo is in the Trash). With an older read landing
// last, the moves wait in the paused queue instead (a move running holds
// up every read of the catalogue, which that pace needs to go on).

#include "tests/ZorvikApp/WindowShell/CullingWindowFixture.h"

#include <QAbstractScrollArea>
#include <QApplication>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace zorvik::app {
namespace keys_typed_ahead_test {

using culling_window::kPhotos;

enum class Pace {
    // A person's pace: the window drawn and the stores stepped between keys.
    apart,
    // Every key in one turn of the event loop: nothing runs between them.
    oneTurn,
    // The window stalled: the decision of each key is stored and shown by
    // the project before the next key, but the window draws nothing between.
    stalled,
    // Stalled, and each decision, once shown, is overtaken by an older read
    // of the facts: one that read the groups before the key (its read of
    // the catalogue outlasting everything, as in a large folder on a busy
    // machine) publishes after a whole read begun once the decision was
    // stored.
    olderReadLast,
};

struct Row {
    const char* name;
    BrowserFilter filter;
    int start;
    // P, X, L for Left, R for Right, ^ for Up and v for Down (the grid's
    // keys: such a row runs in the grid alone).
    const char* keys;
    // The decided photos afterwards (the others stay undecided, IMG_0002
    // rejected).
    std::map<int, std::string> decided;
    int onShowAfter;
};

// The grid's columns in the window's default size, which the rows that step
// by rows are written for. The whole list:   The Undecided list (IMG_0002
//    1  2  3  4  5  6                         rejected):
//    7  8  9 10 11 12                            1  3  4  5  6  7
//   13 14 15 16                                  8  9 10 11 12 13
//                                               14 15 16
constexpr std::int64_t kColumns = 6;

bool stepsByRows(const Row& row) {
    return std::string_view(row.keys).find_first_of("^v") != std::string_view::npos;
}

const Row kRows[] = {
    {"UndecidedRejectTwiceBackAndPick",
     BrowserFilter::undecided,
     11,
     "XXLP",
     {{10, "selected"}, {11, "rejected"}, {12, "rejected"}},
     13},
    {"AllRejectTwiceBackAndPick",
     BrowserFilter::all,
     11,
     "XXLP",
     {{11, "rejected"}, {12, "selected"}},
     13},
    {"UndecidedRejectOnBackTwiceAndPick",
     BrowserFilter::undecided,
     11,
     "XRLLP",
     {{10, "selected"}, {11, "rejected"}},
     12},
    {"UndecidedRejectBackAndReject",
     BrowserFilter::undecided,
     11,
     "XLX",
     {{10, "rejected"}, {11, "rejected"}},
     12},
    {"UndecidedPicksToTheEndThenBack",
     BrowserFilter::undecided,
     14,
     "PPPLLX",
     {{11, "rejected"}, {14, "selected"}, {15, "selected"}, {16, "selected"}},
     12},
    {"AllPickBackRejectOnAndPick",
     BrowserFilter::all,
     5,
     "PLXRRP",
     {{5, "rejected"}, {8, "selected"}},
     9},
    // IMG_0012 out, IMG_0013 moves back to its place: the row above it
    // ends at IMG_0006, not at IMG_0007 as while IMG_0012 still shows.
    {"UndecidedRejectUpAndPick",
     BrowserFilter::undecided,
     12,
     "X^P",
     {{6, "selected"}, {12, "rejected"}},
     7},
    // IMG_0009 out: below IMG_0008 is IMG_0015, not IMG_0014.
    {"UndecidedRejectBackDownAndPick",
     BrowserFilter::undecided,
     9,
     "XLvP",
     {{9, "rejected"}, {15, "selected"}},
     16},
    // IMG_0008 and IMG_0009 out: above IMG_0010 is IMG_0001, not IMG_0004;
    // with IMG_0001 picked out as well, below IMG_0003 is IMG_0011, not
    // IMG_0009 on its way out.
    {"UndecidedRejectTwiceUpPickDownAndReject",
     BrowserFilter::undecided,
     8,
     "XX^PvX",
     {{1, "selected"}, {8, "rejected"}, {9, "rejected"}, {11, "rejected"}},
     12},
    {"AllRejectUpAndPick", BrowserFilter::all, 10, "X^P", {{5, "selected"}, {10, "rejected"}}, 6},
    {"AllRejectBackDownAndReject",
     BrowserFilter::all,
     9,
     "XLvX",
     {{9, "rejected"}, {15, "rejected"}},
     16},
};

struct Case {
    const Row* row;
    Pace pace;
    // Where the keys are typed: the grid or the detail screen.
    BrowserMode screen;
};

std::string nameOf(const Case& one) {
    const char* pace = one.pace == Pace::apart     ? "Apart"
                       : one.pace == Pace::oneTurn ? "InOneTurn"
                       : one.pace == Pace::stalled ? "WhileStalled"
                                                   : "WithAnOlderReadLast";
    return std::string(one.row->name) + pace +
           (one.screen == BrowserMode::grid ? "InTheGrid" : "OnTheDetailScreen");
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return nameOf(info.param);
}

// Named in the test's listing by its row and pace, not by its bytes.
[[maybe_unused]] void PrintTo(const Case& one, std::ostream* out) {
    *out << nameOf(one);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Row& row : kRows) {
        for (const Pace pace : {Pace::apart, Pace::oneTurn, Pace::stalled, Pace::olderReadLast}) {
            for (const BrowserMode screen : {BrowserMode::detail, BrowserMode::grid}) {
                if (screen == BrowserMode::detail && stepsByRows(row)) {
                    continue;
                }
                all.push_back({&row, pace, screen});
            }
        }
    }
    return all;
}

// A load of the project whose read of the facts has read the groups and
// waits for the catalogue until land().
class OlderRead {
public:
    explicit OlderRead(test::StoreHarness& harness) : harness_(harness) {
        test::DatabaseHold walk(harness);
        loading_ = spawn(harness.runtime.main, harness.store->load());
        walk.awaitWaiter();
        catalogue_.emplace(harness, harness.shoot.repository->databasePath());
        const std::uint64_t before = harness.store->groupsRead();
        walk.open();
        read_ = harness.runUntilWithin([&] { return harness.store->groupsRead() > before; });
        if (read_) {
            catalogue_->awaitWaiter();
        }
    }

    // Whether the groups were read (and the catalogue waits).
    bool read() const { return read_; }
    // Lets the catalogue be read and the load publish; false after 30 s.
    bool land() {
        catalogue_->open();
        return harness_.runUntilWithin([this] { return loading_.isDone(); });
    }

private:
    test::StoreHarness& harness_;
    SharedTask<void> loading_;
    std::optional<test::SchedulerKeyHold> catalogue_;
    bool read_ = false;
};

class KeysTypedAhead : public culling_window::CullingWindow,
                       public ::testing::WithParamInterface<Case> {
protected:
    std::string name(int photo) const { return test::ShootProject::key(photo) + ".JPG"; }

    // Steps the stores alone, never Qt's events (so the window draws
    // nothing), until `done` holds; false after 30 s.
    bool storesOnly(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            harness.runtime.main.runUntilIdle();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (harness.runtime.main.queuedCount() == 0) {
                // Waiting for the pools' work to post its end: no order of
                // threads hangs on this.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

    // The decision the project shows for `photo`.
    std::optional<PhotoDecision> shown(const Photo& photo) const {
        const auto& decisions = harness.store->decisions.value();
        const auto found = decisions.find(photo.id());
        return found == decisions.end() ? std::nullopt : std::optional(found->second);
    }

    // A key as the keyboard sends it: to the widget that has the focus.
    void type(char key) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : window.get(), qtKey(key));
    }

    static Qt::Key qtKey(char key) {
        return key == 'P'   ? Qt::Key_P
               : key == 'X' ? Qt::Key_X
               : key == 'L' ? Qt::Key_Left
               : key == '^' ? Qt::Key_Up
               : key == 'v' ? Qt::Key_Down
                            : Qt::Key_Right;
    }
};

TEST_P(KeysTypedAhead, LandWhereTheListsRulePutsThem) {
    const Row& row = *GetParam().row;
    TabStore& tab = store->activeTab();

    const Photo second = test::photoNamed(*harness.store, name(2));
    const bool olderReads = GetParam().pace == Pace::olderReadLast;
    if (olderReads) {
        // The queue paused instead: every move waits as on a slow disk, while
        // the project's reads of the catalogue, which a running move holds
        // up, go on. IMG_0002 rejected.
        harness.run(harness.store->fileQueue().pause());
        (void)tab.decide(PhotoDecision::skipped, second);
        ASSERT_TRUE(step([this, &second] {
            return shown(second) == PhotoDecision::skipped &&
                   harness.store->pendingDecisions.value() == 0;
        }));
    } else {
        // IMG_0002 rejected, its move held; then a pick on it, which waits.
        (void)tab.decide(PhotoDecision::skipped, second);
        ASSERT_TRUE(step([this] { return gate.reached(); }));
        (void)tab.decide(PhotoDecision::selected, second);
        ASSERT_TRUE(step([this, &second] {
            return shown(second) == PhotoDecision::skipped &&
                   harness.store->pendingDecisions.value() == 1;
        }));
    }

    TabSnapshot filtered = tab.snapshot();
    filtered.filter = row.filter;
    tab.setSnapshot(std::move(filtered));
    tab.select(test::photoNamed(*harness.store, name(row.start)));
    const bool grid = GetParam().screen == BrowserMode::grid;
    tab.setShowDetail(!grid);
    ASSERT_TRUE(step([this, &row, grid] {
        const QWidget* shown = window->findChild<QWidget*>(QStringLiteral("library.scroll"));
        return grid ? shown != nullptr && shown->isVisible() && shown->hasFocus() &&
                          current() == name(row.start)
                    : onShow() == name(row.start);
    })) << onShow();
    if (stepsByRows(row)) {
        auto* grid = window->findChild<QAbstractScrollArea*>(QStringLiteral("library.scroll"));
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(tab.gridLayout(grid->viewport()->width()).columns(), kColumns)
            << "the rows are written for this many columns";
    }

    switch (GetParam().pace) {
    case Pace::apart:
        if (!grid) {
            press(row.keys);
            break;
        }
        for (const char* key = row.keys; *key != '\0'; ++key) {
            // A turn of the stores and the window between two keys.
            ASSERT_TRUE(step([] { return true; }));
            type(*key);
        }
        break;
    case Pace::oneTurn:
        for (const char* key = row.keys; *key != '\0'; ++key) {
            type(*key);
        }
        break;
    case Pace::stalled:
        for (const char* key = row.keys; *key != '\0'; ++key) {
            const std::optional<Photo> before = tab.current();
            ASSERT_TRUE(before);
            type(*key);
            if (*key == 'P' || *key == 'X') {
                const PhotoDecision wanted =
                    *key == 'P' ? PhotoDecision::selected : PhotoDecision::skipped;
                ASSERT_TRUE(storesOnly([&] { return shown(*before) == wanted; }))
                    << "the decision of key " << (key - row.keys) << " is stored";
            }
        }
        break;
    case Pace::olderReadLast:
        for (const char* key = row.keys; *key != '\0'; ++key) {
            const std::optional<Photo> before = tab.current();
            ASSERT_TRUE(before);
            if (*key != 'P' && *key != 'X') {
                type(*key);
                continue;
            }
            OlderRead older(harness);
            ASSERT_TRUE(older.read()) << "the older read of key " << (key - row.keys);
            type(*key);
            const PhotoDecision wanted =
                *key == 'P' ? PhotoDecision::selected : PhotoDecision::skipped;
            ASSERT_TRUE(storesOnly([&] { return shown(*before) == wanted; }))
                << "the decision of key " << (key - row.keys) << " is stored";
            const SharedTask<void> newer =
                spawn(harness.runtime.main, harness.store->reloadDecisionFacts());
            ASSERT_TRUE(storesOnly([&] { return newer.isDone(); }));
            ASSERT_TRUE(older.land()) << "the older read of key " << (key - row.keys);
        }
        break;
    }
    EXPECT_EQ(current(), name(row.onShowAfter)) << "the keys end on it";

    gate.open();
    if (olderReads) {
        harness.run(harness.store->resumeOperations(false));
    }
    ASSERT_TRUE(step([this] {
        const auto& operations = harness.store->fileOperations.value();
        return !store->activeTab().savingDecision.value() &&
               harness.store->pendingDecisions.value() == 0 && operations.pending() == 0 &&
               !operations.activeID;
    }));
    EXPECT_EQ(harness.shoot.decision(2), "rejected")
        << (olderReads ? "IMG_0002 was rejected" : "the waiting pick was refused");
    for (int photo = 3; photo <= kPhotos; ++photo) {
        const auto found = row.decided.find(photo);
        EXPECT_EQ(harness.shoot.decision(photo),
                  found == row.decided.end() ? "undecided" : found->second)
            << name(photo);
    }
    if (!grid) {
        EXPECT_TRUE(step([this, &row] { return onShow() == name(row.onShowAfter); })) << onShow();
    }
}

INSTANTIATE_TEST_SUITE_P(Paces, KeysTypedAhead, ::testing::ValuesIn(cases()), caseName);

} // namespace keys_typed_ahead_test
} // namespace zorvik::app
