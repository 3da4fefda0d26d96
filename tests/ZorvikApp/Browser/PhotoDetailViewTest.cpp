// The detail screen over a real project's window and tab, offscreen: header,
// options menu, card and dock, wheel zoom with the hover flags, and the
// filmstrip block with its size in a real settings file. The canvas, card
// and dock are stand-ins here; their own tests show them.

#include "tests/ZorvikApp/Library/LibraryTestSupport.h"
#include "tests/ZorvikApp/PhotoCanvas/ThumbnailTestEnvironment.h"
#include "tests/ZorvikApp/Stores/ProjectStoreHarness.h"
#include "tests/ZorvikApp/support/EventCounter.h"
#include "tests/support/TempDirectory.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Library/FilmstripResizeHandle.h"
#include "ZorvikApp/Library/PhotoFilmstrip.h"
#include "ZorvikApp/Shell/SettingsUserPreferences.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/WindowStore.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {
namespace photo_detail_view_test {

using app::DetailCanvasInputs;
using app::PhotoAnalysisState;
using app::PhotoDetailView;
using app::TabStore;
using app::WindowStore;

// The canvas stand-in keeps the inputs it was last handed.
struct CanvasProbe {
    // Empty until the screen first updates its canvas, so a test asserts that it holds a value
    // before reading through it.
    std::optional<DetailCanvasInputs> inputs;
    int updates = 0;
};

// Fixture for one loaded project of six photos, one window and its active tab in detail mode.
// SetUp builds the stores but no screen: a test first arranges the tab and preferences, then calls
// show(), and calls settle() after a later change before it looks at the widgets.
class DetailScreenOverProject : public ::testing::Test {
public:
    // Members are initialised in their declared order, whatever the order here: the folder comes
    // before the path, and the path before the preferences that open it.
    DetailScreenOverProject()
        : harness(6), settingsPath(settingsFolder.path() / "Zorvik.conf"),
          preferences(settingsPath.string()) {}

    void SetUp() override {
        harness.run(harness.store->load());
        window = WindowStore::make({harness.runtime.runtime, harness.clock}, WindowID::random(),
                                   harness.store, std::nullopt, true);
        // The callback holds a pointer to the fixture's source, which is declared before this
        // state and so is destroyed after the fixture lets go of it.
        analysis = std::make_shared<PhotoAnalysisState>(
            harness.runtime.main,
            [this](AssetReadRequest request, Lane lane) {
                return AnalysisSource::analyze(&source, std::move(request), lane);
            },
            app::DisplayResourceLedger::make(64));
        // Detail mode is the starting point the header test needs: its click on the back button
        // has to change the mode to grid.
        tab().setShowDetail(true);
    }

    void TearDown() override {
        // The screen goes first because it was built from the window, the analysis, the
        // preferences and the thumbnail services. Only then is thumbnail work drained and the
        // window closed, flushed and released.
        screen.reset();
        drainThumbnails(harness.runtime.main, thumbnails.service, thumbnails.blocking, 2);
        window->closeBrowsers();
        // A flush that throws is ignored, so a test about widgets does not fail over saving while
        // it is being taken down.
        try {
            harness.run(window->flush());
        } catch (const std::exception&) {
        }
        window.reset();
        // Work still queued on the main loop runs now, while the harness and the other members
        // exist.
        harness.runtime.main.runUntilIdle();
    }

    TabStore& tab() { return window->activeTab(); }

    // Builds a screen and returns it settled. Each call replaces the screen of the call before, so
    // references and widget pointers taken from the earlier one are dead afterwards. The tab,
    // window and preferences carry over.
    PhotoDetailView& show(int width = 1000, std::optional<double> scale = 1.0) {
        app::BrowserServices services{harness.runtime.main,
                                      harness.clock,
                                      preferences,
                                      [this] { return analysis; },
                                      [](AssetReadRequest) -> Task<void> { co_return; },
                                      [this] {
                                          return app::PhotoImage::Services{harness.runtime.main,
                                                                           thumbnails.service,
                                                                           thumbnails.ledger};
                                      }};
        // The card and the dock name the photo they were handed.
        const auto name = [](const app::Photo& photo) {
            return QString::fromStdString(std::filesystem::path(photo.path).filename().string());
        };
        // These callbacks are used after show() has returned, so they capture the local name
        // helper by value and otherwise only the fixture itself.
        PhotoDetailView::Parts parts;
        parts.makeCanvas = [](QWidget* parent) {
            return new QWidget(parent);
        };
        parts.updateCanvas = [this](QWidget*, const DetailCanvasInputs& inputs) {
            canvas.inputs = inputs;
            ++canvas.updates;
        };
        // The label is created under the parent it is handed, so Qt deletes it with that parent if
        // nothing deletes it earlier.
        parts.card = [name](const auto&, const app::Photo& photo, const auto&, QWidget* parent) {
            auto* card = new QLabel(name(photo), parent);
            card->setObjectName(QStringLiteral("card"));
            return card;
        };
        parts.dock = [name](const auto&, const app::Photo& photo, QWidget* parent) {
            auto* dock = new QLabel(name(photo), parent);
            dock->setObjectName(QStringLiteral("dock"));
            return dock;
        };
        // The cast holds because the card handed back here was made by parts.card above, as a
        // QLabel. Only the text changes, so the pointer stays the same, which the stepping test
        // relies on.
        parts.showOnCard = [name](QWidget* card, const app::Photo& photo) {
            static_cast<QLabel*>(card)->setText(name(photo));
        };
        parts.showOnDock = [name](QWidget* dock, const app::Photo& photo) {
            static_cast<QLabel*>(dock)->setText(name(photo));
        };
        // Qt reports a wheel turn in eighths of a degree, and a common wheel notch is 15 degrees:
        // an angle of 120 becomes 1.0 step, and -60 would become -0.5.
        parts.wheelSteps = [](const QWheelEvent& event) -> std::optional<double> {
            return event.angleDelta().y() / 120.0;
        };
        screen = std::make_unique<PhotoDetailView>(services, parts, window,
                                                   window->activeTabStore(), analysis);
        // Scale and size are set before the screen is shown, so the first layout already uses
        // them.
        screen->setDisplayScale(scale);
        screen->resize(width, 700);
        screen->show();
        settle();
        return *screen;
    }

    // Brings the screen up to date with the stores: pending Qt events first, then an explicit
    // refresh, then whatever that left on the main loop. It needs a screen, so it may only follow
    // show().
    void settle() {
        QApplication::processEvents();
        screen->refresh();
        harness.runtime.main.runUntilIdle();
    }

    QAction* action(const char* name) {
        auto* found = screen->optionsMenu()->findChild<QAction*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value. The name is printed to tell which lookup failed.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // sendEvent delivers before it returns, so the tab's scale can be read on the next line. The
    // position is the same for every target; hovering is simulated separately with Enter and Leave
    // events.
    void wheel(QWidget* target, int angle) {
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    StoreHarness harness;
    TempDirectory settingsFolder;
    std::filesystem::path settingsPath;
    app::SettingsUserPreferences preferences;
    std::shared_ptr<WindowStore> window;
    AnalysisSource source;
    std::shared_ptr<PhotoAnalysisState> analysis;
    CanvasProbe canvas;
    // Built on the harness's main loop, so it has to stay declared after the harness.
    ThumbnailEnvironment thumbnails{harness.runtime.main};
    std::unique_ptr<PhotoDetailView> screen;
};

TEST_F(DetailScreenOverProject, WithoutPhotosTheHeaderShowsNothingAndNoFilmstripShows) {
    // A search that matches nothing leaves the tab without a current photo while the project keeps
    // its six.
    TabSnapshot nothing = tab().snapshot();
    nothing.searchText = "no such photo";
    tab().setSnapshot(nothing);
    ASSERT_FALSE(tab().current());
    // The window's filmstrip switch is still on, so the missing strip below is due to the missing
    // photo and not to the switch.
    ASSERT_TRUE(window->session().filmstripVisible);
    // Set before the screen is made, because the title is compared with its English text.
    preferences.setValue("language", "en");
    PhotoDetailView& view = show();
    EXPECT_EQ(view.fileName()->text(), QStringLiteral("—"));
    EXPECT_EQ(view.position()->text(), QStringLiteral("0 / 0"));
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.viewportArea()->isVisible());
    EXPECT_EQ(view.emptyState()->findChild<QLabel*>(QStringLiteral("detail.empty.title"))->text(),
              QStringLiteral("No matching photos"));
    EXPECT_EQ(view.filmstrip(), nullptr);
    EXPECT_EQ(view.resizeHandle(), nullptr);
}

TEST_F(DetailScreenOverProject, TheHeaderNamesThePhotoAndLibraryReturnsToTheGridKeepingZoom) {
    // From the first photo, two steps lead to index 2, which the header counts from one: "3 / 6".
    tab().advance(2);
    PhotoDetailView& view = show();
    EXPECT_EQ(view.fileName()->text(), QStringLiteral("IMG_0003.JPG"));
    EXPECT_EQ(view.position()->text(), QStringLiteral("3 / 6"));
    EXPECT_EQ(view.folderName()->text(), QStringLiteral("Shoot"));
    ASSERT_TRUE(canvas.inputs);
    EXPECT_EQ(canvas.inputs->request, tab().current()->readRequest);
    EXPECT_TRUE(canvas.inputs->available);
    EXPECT_TRUE(canvas.inputs->focusOverlay) << "unset counts as on";

    // Moves the scale to a set value first, then remembers the zoom that results. The comparison
    // after the click is exact because going back must not touch the zoom at all.
    tab().setPixelScale(2);
    const double zoom = tab().zoom();
    view.findChild<QToolButton*>(QStringLiteral("detail.back"))->click();
    EXPECT_EQ(tab().snapshot().mode, BrowserMode::grid);
    EXPECT_EQ(tab().zoom(), zoom);
    EXPECT_EQ(std::filesystem::path(tab().current()->path).filename(), "IMG_0003.JPG");
}

TEST_F(DetailScreenOverProject, TheOptionsMenuWritesTheTabsOverlaysAndTheWindowsSwitches) {
    // The focus overlay has three states: unset, on and off. Unset is shown as checked, so the
    // first trigger must store an explicit false; resetting it to unset would read as on again.
    TabSnapshot unset = tab().snapshot();
    unset.focusOverlay.reset();
    tab().setSnapshot(unset);
    PhotoDetailView& view = show();
    EXPECT_TRUE(action("review.focus-toggle")->isChecked()) << "unset shows as on";
    action("review.focus-toggle")->trigger();
    EXPECT_EQ(tab().snapshot().focusOverlay, false) << "off is stored";
    // One trigger each: clarity has to end up on and faces off, so the two start from opposite
    // states.
    action("review.clarity-toggle")->trigger();
    EXPECT_TRUE(tab().snapshot().clarityOverlay);
    action("review.faces-toggle")->trigger();
    EXPECT_FALSE(tab().snapshot().faceOverlay);

    // Both overlays must be there at first, or the card's absence after the toggle would prove
    // nothing.
    ASSERT_NE(view.card(), nullptr);
    ASSERT_NE(view.dock(), nullptr);
    action("review.card-toggle")->trigger();
    EXPECT_FALSE(window->session().rightSidebar.visible);
    EXPECT_FALSE(window->currentSnapshot().rightSidebar.visible) << "saved with the session";
    // The session changes within the trigger, but the widgets are looked at only after the screen
    // has settled.
    settle();
    EXPECT_EQ(view.card(), nullptr) << "the card goes";
    EXPECT_NE(view.dock(), nullptr) << "the dock stays";

    action("filmstrip.toggle")->trigger();
    EXPECT_FALSE(window->session().filmstripVisible);
    settle();
    EXPECT_EQ(view.filmstrip(), nullptr);
    action("filmstrip.toggle")->trigger();
    settle();
    EXPECT_NE(view.filmstrip(), nullptr);
}

TEST_F(DetailScreenOverProject, TheWheelDoesNotZoomOverTheCardOrTheDock) {
    PhotoDetailView& view = show();
    const double before = tab().pixelScale();
    wheel(view.viewportArea(), 120);
    // One notch is 1.0 step and multiplies the scale by 1.2, so 0.5 would become 0.6. The
    // tolerance only absorbs floating-point rounding.
    EXPECT_NEAR(tab().pixelScale(), before * 1.2, 1e-12);

    // The wheel event still goes to the viewport area, not to the overlay, so it is the hover flag
    // set by Enter that stops the zoom and not the route of the event.
    for (QWidget* over : {view.card(), view.dock()}) {
        ASSERT_NE(over, nullptr);
        const double scale = tab().pixelScale();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(over, &enter);
        EXPECT_FALSE(view.wheelZooms());
        wheel(view.viewportArea(), 120);
        EXPECT_EQ(tab().pixelScale(), scale);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(over, &leave);
        EXPECT_TRUE(view.wheelZooms());
    }
    // A card that goes while the pointer is on it leaves the wheel working.
    QEvent enter(QEvent::Enter);
    // No Leave event is sent after this one: removing the card has to clear the hover flag by
    // itself.
    QApplication::sendEvent(view.card(), &enter);
    WindowSessionSnapshot session = window->session();
    session.rightSidebar.visible = false;
    window->setSession(session);
    settle();
    EXPECT_TRUE(view.wheelZooms());
}

// Each restacking repaints the whole photo area and every widget over it: the
// refresh that follows every change of the project keeps the card over the
// canvas and the dock over the card as they are.
TEST_F(DetailScreenOverProject, ARefreshLeavesTheOverlaysStackedAsTheyAre) {
    PhotoDetailView& view = show();
    ASSERT_NE(view.card(), nullptr);
    ASSERT_NE(view.dock(), nullptr);
    // Qt keeps child widgets in stacking order, the topmost last, so this list reads from bottom
    // to top. Children that are not widgets, such as layouts, are skipped.
    const auto stacking = [&view] {
        std::vector<QWidget*> widgets;
        for (QObject* child : view.viewportArea()->children()) {
            if (child->isWidgetType()) {
                widgets.push_back(static_cast<QWidget*>(child));
            }
        }
        return widgets;
    };
    const std::vector<QWidget*> before = stacking();
    // Canvas, card and dock make three; the check also keeps the index size() - 2 below in range.
    ASSERT_GE(before.size(), 3u);
    EXPECT_EQ(before.back(), view.dock());
    EXPECT_EQ(before[before.size() - 2], view.card());

    // Counting events catches what comparing the order cannot: raising the card and then the dock
    // ends in the same order, yet restacks twice. The filters go on after show(), so the first
    // stacking is not counted.
    test::EventCounter counter(QEvent::ZOrderChange);
    for (QWidget* widget : before) {
        widget->installEventFilter(&counter);
    }
    for (int i = 0; i < 3; ++i) {
        settle();
    }
    EXPECT_EQ(counter.count, 0);
    EXPECT_EQ(stacking(), before);
}

// Every step hands the card and the dock the photo now on show, in place:
// made again for each photo they took a good part of the window's thread
// while stepping. The card switched off goes; switched on again it is made
// for the photo then on show.
TEST_F(DetailScreenOverProject, EveryStepShowsThePhotoOnShowOnTheSameCardAndDock) {
    PhotoDetailView& view = show();
    QWidget* const dock = view.dock();
    ASSERT_NE(dock, nullptr);
    ASSERT_NE(view.card(), nullptr);
    // Not const as a pointer, unlike the dock: it moves on to the new card after the step that has
    // it made again.
    const QWidget* card = view.card();
    const auto setCard = [this](bool on) {
        WindowSessionSnapshot session = window->session();
        session.rightSidebar.visible = on;
        window->setSession(session);
        settle();
    };
    struct Step {
        const char* name;
        std::function<void()> take;
        // Whether the card was switched off and on again on the way.
        bool cardMadeAgain = false;
    };
    // The steps build on one another. From photo 1 of 6 they lead to 2, 1, 6, 5 and 4, so each one
    // ends on a different photo from the one before.
    const std::vector<Step> steps{
        {"a step to the next photo",
         [this] {
             tab().advance(1);
         }},
        {"a step back",
         [this] {
             tab().advance(-1);
         }},
        {"a jump to the last photo",
         [this] {
             tab().select(tab().presentation->visiblePhotos.back());
         }},
        {"a step with the card off, then the card on",
         [&] {
             // The step is taken and settled while no card exists, so the card made afterwards
             // must show photo 5 and not photo 6, which the old card last showed.
             setCard(false);
             tab().advance(-1);
             settle();
             setCard(true);
         },
         true},
        {"a step after the card came back",
         [this] {
             tab().advance(-1);
         }},
    };
    std::string before = std::filesystem::path(tab().current()->path).filename().string();
    for (const Step& step : steps) {
        step.take();
        settle();
        const std::string shown = std::filesystem::path(tab().current()->path).filename().string();
        // If the photo had not changed, the old labels would still match and the checks below
        // would pass without testing anything.
        EXPECT_NE(shown, before) << step.name << ": the step went nowhere";
        before = shown;
        EXPECT_EQ(view.dock(), dock) << step.name;
        const auto* cardLabel = qobject_cast<QLabel*>(view.card());
        const auto* dockLabel = qobject_cast<QLabel*>(view.dock());
        if (cardLabel == nullptr || dockLabel == nullptr) {
            ADD_FAILURE() << step.name << ": no card or no dock";
            // Skips only this step's text checks, which would read through a null pointer; the
            // later steps still run.
            continue;
        }
        // For a card made again nothing is asserted about its address, since a new widget may be
        // given the memory of the deleted one.
        if (!step.cardMadeAgain) {
            EXPECT_EQ(cardLabel, card) << step.name << ": the card was made again";
        }
        card = cardLabel;
        EXPECT_EQ(cardLabel->text().toStdString(), shown) << step.name;
        EXPECT_EQ(dockLabel->text().toStdString(), shown) << step.name;
    }
}

TEST_F(DetailScreenOverProject, TheFilmstripSizeFollowsTheWidthUntilOneIsStored) {
    struct Case {
        double scale;
        double pixels;
        double points;
    };
    // Points are pixels divided by the display scale. At the same width of 1000, scale 2 gives 184
    // / 2 = 92 and scale 1 gives 128 / 1 = 128; the strip itself is sized in points.
    for (const Case& c : {Case{2, 184, 92}, Case{1, 128, 128}}) {
        PhotoDetailView& view = show(1000, c.scale);
        EXPECT_EQ(view.filmstripPixels(), c.pixels) << c.scale;
        EXPECT_EQ(view.filmstripPoints(), c.points) << c.scale;
        ASSERT_NE(view.filmstrip(), nullptr);
        EXPECT_EQ(view.filmstrip()->maximumSide(), c.points);
    }

    // A stored 600 is kept and shown as such; the strip draws at 512.
    PhotoDetailView& view = show(1000, 1.0);
    // At scale 1 pixels and points are equal, so the limit of 512 reads the same on the handle and
    // on the strip, while filmstripPixels() still returns the stored 600.
    preferences.setValue("filmstripThumbnailPixels", 600.0);
    settle();
    EXPECT_EQ(view.resizeHandle()->valueText(), QStringLiteral("512 px"));
    EXPECT_EQ(view.filmstripPixels(), 600);
    EXPECT_EQ(view.filmstrip()->maximumSide(), 512);

    // A preset stores its value; "Automatic" removes the key from the file.
    action("filmstrip.size.256")->trigger();
    // Synced before a separate QSettings object looks the key up at the same path.
    preferences.sync();
    EXPECT_EQ(QSettings(QString::fromStdString(settingsPath.string()), QSettings::IniFormat)
                  .contains(QStringLiteral("filmstripThumbnailPixels")),
              true);
    action("filmstrip.size.automatic")->trigger();
    preferences.sync();
    EXPECT_FALSE(QSettings(QString::fromStdString(settingsPath.string()), QSettings::IniFormat)
                     .contains(QStringLiteral("filmstripThumbnailPixels")));
    // With the key gone, the width of 1000 at scale 1 decides again and gives the 128 of the
    // second case above.
    settle();
    EXPECT_EQ(view.filmstrip()->maximumSide(), 128) << "follows the width again";
}

} // namespace photo_detail_view_test
} // namespace zorvik::test
