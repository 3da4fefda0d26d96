// Keys typed ahead into a real project window, offscreen, while a decision
// waits for its photo's files: the same keys act the same whether they come
// a person's pace apart (the window drawn between two of them), all in one
// turn of the event loop (a stalled sender, a busy machine), or while the
// window is stalled and the decisions before them are stored meanwhile
// without the window drawing. Each row says where the keys must land by the
// rule of the list: a decision key moves on to the next photo of the list;
// a photo that a waiting decision takes out of a filtered list is stepped
// over; at the end of the list the photo stays, unless the decision takes
// it out (then the one before comes).
//
// The decision that waits: IMG_0002 is rejected, and its move to the Trash
// is held at the fixture's gate; a pick on it then waits for the move, and
// every key of the row is asked while it waits. Once the gate opens, the
// pick is refused (the photo is in the Trash).

#include "tests/ZorvikApp/WindowShell/CullingWindowFixture.h"

#include <chrono>
#include <map>
#include <ostream>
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
};

struct Row {
    const char* name;
    BrowserFilter filter;
    int start;
    // P, X, L for Left, R for Right.
    const char* keys;
    // The decided photos afterwards (the others stay undecided, IMG_0002
    // rejected).
    std::map<int, std::string> decided;
    int onShowAfter;
};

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
};

struct Case {
    const Row* row;
    Pace pace;
};

std::string nameOf(const Case& one) {
    const char* pace = one.pace == Pace::apart     ? "Apart"
                       : one.pace == Pace::oneTurn ? "InOneTurn"
                                                   : "WhileStalled";
    return std::string(one.row->name) + pace;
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
        for (const Pace pace : {Pace::apart, Pace::oneTurn, Pace::stalled}) {
            all.push_back({&row, pace});
        }
    }
    return all;
}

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

    static Qt::Key qtKey(char key) {
        return key == 'P'   ? Qt::Key_P
               : key == 'X' ? Qt::Key_X
               : key == 'L' ? Qt::Key_Left
                            : Qt::Key_Right;
    }
};

TEST_P(KeysTypedAhead, LandWhereTheListsRulePutsThem) {
    const Row& row = *GetParam().row;
    TabStore& tab = store->activeTab();

    // IMG_0002 rejected, its move held; then a pick on it, which waits.
    const Photo second = test::photoNamed(*harness.store, name(2));
    (void)tab.decide(PhotoDecision::skipped, second);
    ASSERT_TRUE(step([this] { return gate.reached(); }));
    (void)tab.decide(PhotoDecision::selected, second);
    ASSERT_TRUE(step([this, &second] {
        return shown(second) == PhotoDecision::skipped &&
               harness.store->pendingDecisions.value() == 1;
    }));

    TabSnapshot filtered = tab.snapshot();
    filtered.filter = row.filter;
    tab.setSnapshot(std::move(filtered));
    tab.select(test::photoNamed(*harness.store, name(row.start)));
    ASSERT_TRUE(step([this, &row] { return onShow() == name(row.start); })) << onShow();

    switch (GetParam().pace) {
    case Pace::apart:
        press(row.keys);
        break;
    case Pace::oneTurn:
        for (const char* key = row.keys; *key != '\0'; ++key) {
            QTest::keyClick(window.get(), qtKey(*key));
        }
        break;
    case Pace::stalled:
        for (const char* key = row.keys; *key != '\0'; ++key) {
            const std::optional<Photo> before = tab.current();
            ASSERT_TRUE(before);
            QTest::keyClick(window.get(), qtKey(*key));
            if (*key == 'P' || *key == 'X') {
                const PhotoDecision wanted =
                    *key == 'P' ? PhotoDecision::selected : PhotoDecision::skipped;
                ASSERT_TRUE(storesOnly([&] { return shown(*before) == wanted; }))
                    << "the decision of key " << (key - row.keys) << " is stored";
            }
        }
        break;
    }
    EXPECT_EQ(current(), name(row.onShowAfter)) << "the keys end on it";

    gate.open();
    ASSERT_TRUE(step([this] {
        const auto& operations = harness.store->fileOperations.value();
        return !store->activeTab().savingDecision.value() &&
               harness.store->pendingDecisions.value() == 0 && operations.pending() == 0 &&
               !operations.activeID;
    }));
    EXPECT_EQ(harness.shoot.decision(2), "rejected") << "the waiting pick was refused";
    for (int photo = 3; photo <= kPhotos; ++photo) {
        const auto found = row.decided.find(photo);
        EXPECT_EQ(harness.shoot.decision(photo),
                  found == row.decided.end() ? "undecided" : found->second)
            << name(photo);
    }
    EXPECT_TRUE(step([this, &row] { return onShow() == name(row.onShowAfter); })) << onShow();
}

INSTANTIATE_TEST_SUITE_P(Paces, KeysTypedAhead, ::testing::ValuesIn(cases()), caseName);

} // namespace keys_typed_ahead_test
} // namespace zorvik::app
