/*
 * Runs the two clarity progress strips over a small test project and checks that showing a strip
 * is enough to make its store load the list. The strip passes its demand to the store, and the
 * store's total, completed and isRunning values come back as the label text and, for the model
 * strip, the spinner. The tests also write those values by hand to reach a running state without
 * real analysis. After each change the main executor has to settle before the widgets are read.
 */
#include "ZorvikApp/Library/FaceClarityProgressView.h"
#include "ZorvikApp/Library/ModelClarityProgressView.h"

#include "ZorvikApp/Engine/FaceClarityStore.h"
#include "ZorvikApp/Engine/ModelClarityStore.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "tests/ZorvikApp/Library/GridViewTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace clarity_progress_strip_test {

using namespace zorvik;

// A missing label gives a readable text, so a wrong identifier fails the comparison instead of
// dereferencing null.
QString labelText(const QWidget& strip, const char* identifier) {
    const auto* label = strip.findChild<QLabel*>(QString::fromLatin1(identifier));
    return label != nullptr ? label->text() : QStringLiteral("(no label)");
}

TEST(ClarityProgressStrip, DrivesTheStoreAndShowsItsProgress) {
    test::GridOverProject fixture(6);
    app::ProjectStore& project = *fixture.harness.store;
    app::ModelClarityStore& store = project.modelClarity();
    app::ModelClarityProgressView strip(fixture.tab, fixture.main(), fixture.harness.preferences);
    strip.resize(600, 30);
    strip.show();
    // The test itself starts nothing in the store; the total of 6 arrives because the strip is
    // shown.
    ASSERT_TRUE(test::stepUntil(
        fixture.main(), [&] { return store.total.value() == 6 && !store.isRunning.value(); }));
    test::settle(fixture.main());
    EXPECT_EQ(strip.demand().requests.size(), 6u);
    EXPECT_EQ(labelText(strip, "browser.model-clarity.progress").toStdString(),
              "模型清晰度 · 无评分的照片排在最后");
    EXPECT_FALSE(strip.spinning());

    // While the store runs: the spinner and its latest counts.
    fixture.harness.preferences.setValue(app::UserPreferences::language, "en");
    // Written straight into the store, so the label must follow the store's values and not the
    // strip's own list of six.
    store.isRunning.set(true);
    store.completed.set(3);
    store.total.set(12);
    test::settle(fixture.main());
    EXPECT_EQ(labelText(strip, "browser.model-clarity.progress").toStdString(),
              "Analyzing clarity 3/12");
    EXPECT_TRUE(strip.spinning());
    EXPECT_EQ(strip.toolTip().toStdString(),
              "Sorted by mean whole-image model clarity. Compare the original metric using "
              "Preview detail (reference).");

    // An invalidation raises the epoch: the same list is loaded again.
    store.isRunning.set(false);
    const auto epoch = store.epoch.value();
    store.invalidate();
    ASSERT_GT(store.epoch.value(), epoch);
    // The total was last set to 12 by hand, so 6 can only return through another load.
    ASSERT_TRUE(test::stepUntil(
        fixture.main(), [&] { return store.total.value() == 6 && !store.isRunning.value(); }));
    test::settle(fixture.main());
    EXPECT_EQ(strip.demand().epoch, store.epoch.value());
    EXPECT_EQ(labelText(strip, "browser.model-clarity.progress").toStdString(),
              "Model clarity · Unscored photos last");
}

TEST(ClarityProgressStrip, TheFaceStripDrivesTheFaceStore) {
    test::GridOverProject fixture(4);
    app::FaceClarityStore& store = fixture.harness.store->faceClarity();
    app::FaceClarityProgressView strip(fixture.tab, fixture.main(), fixture.harness.preferences);
    strip.show();
    ASSERT_TRUE(test::stepUntil(
        fixture.main(), [&] { return store.total.value() == 4 && !store.isRunning.value(); }));
    test::settle(fixture.main());
    EXPECT_EQ(labelText(strip, "browser.face-clarity.progress").toStdString(),
              "人脸清晰度 · 无评分的照片排在最后");
    store.isRunning.set(true);
    store.completed.set(1);
    // The total stays at 4; only the running flag and the completed count turn the label into a
    // progress text.
    store.total.set(4);
    test::settle(fixture.main());
    EXPECT_EQ(labelText(strip, "browser.face-clarity.progress").toStdString(),
              "人脸清晰度分析 1/4");
}

} // namespace clarity_progress_strip_test
