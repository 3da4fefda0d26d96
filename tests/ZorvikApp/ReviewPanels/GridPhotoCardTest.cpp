/*
 * Checks the card that shows one photo of the grid: score read-outs, file name, member kinds,
 * fault line, histogram and capture facts. Stub coroutines feed fixed scores to a quality state
 * that plays the tile's part. The card gets the photo and that state through setPhoto; loading the
 * state then fills the read-outs, provided it was loaded for the card's own request. Language
 * changes go through the preferences and reach a card already shown. The last test measures
 * laid-out texts, so it waits for histogram and capture facts before it looks.
 */
#include "ZorvikApp/ReviewPanels/GridPhotoCard.h"

#include "ZorvikApp/Analysis/ThumbnailQualityState.h"
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"
#include "tests/ZorvikApp/support/TextFit.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/RawFixtures.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace zorvik::test {
namespace {

using app::GridPhotoCard;

// The card shows this as a whole percentage, 42. The request is ignored, so the score is the same
// for any photo, and a read-out that falls back to a dash does so because of the request, not the
// score.
Task<std::optional<double>> modelScore(AssetReadRequest) {
    co_return 0.42;
}

// The largest face's read-out shows the second number, 0.966 rounded to 97. The first would read
// 50, so mixing up the two is noticed.
Task<std::optional<app::FaceClarityResult>> faceScore(AssetReadRequest) {
    co_return app::FaceClarityResult(0.5, 0.966);
}

Task<std::optional<app::FaceClarityResult>> noFaceSummary(AssetReadRequest) {
    co_return std::nullopt;
}

class HoverCard : public ReviewOverProject {
protected:
    // The state starts without scores, and a card given it shows dashes until loadTile has run.
    std::shared_ptr<app::ThumbnailQualityState> tileState(bool faces = true) {
        return std::make_shared<app::ThumbnailQualityState>(harness.runtime.main, modelScore,
                                                            faces ? faceScore : noFaceSummary);
    }
    // Loads the scores for this photo's request, then pumps so that the checks that follow see
    // what the card made of them. Called with a photo other than the card's, it moves the tile
    // away from the card.
    void loadTile(app::ThumbnailQualityState& state, const app::Photo& photo) {
        harness.run(state.load(photo.readRequest));
        pump();
    }
};

TEST_F(HoverCard, ShowsTheTilesScoresOnlyForItsOwnReadableRequest) {
    auto tab = makeTab();
    GridPhotoCard card(services, tab);
    card.resize(340, 200);
    const app::Photo big = photo("BIG_0001.JPG");
    auto scores = tileState();
    // Set before anything is loaded: the read-outs must follow the state by themselves, with no
    // second setPhoto once the scores arrive.
    card.setPhoto(big, scores);
    card.show();
    pump();
    EXPECT_EQ(card.clarity().title(), "整体清晰度") << "language unset";
    EXPECT_EQ(card.largestFace().title(), "最大人脸");
    EXPECT_EQ(card.clarity().valueLabel(), "—");

    loadTile(*scores, big);
    EXPECT_EQ(card.clarity().valueLabel(), "42");
    EXPECT_EQ(card.largestFace().valueLabel(), "97");

    // The tile moves on to another photo: the card falls back to "—".
    loadTile(*scores, photo("IMG_0002.JPG"));
    EXPECT_EQ(card.clarity().valueLabel(), "—");
    EXPECT_EQ(card.largestFace().valueLabel(), "—");

    // Clarity absent, the face present.
    auto faceOnly = std::make_shared<app::ThumbnailQualityState>(
        harness.runtime.main,
        [](AssetReadRequest) -> Task<std::optional<double>> { co_return std::nullopt; }, faceScore);
    card.setPhoto(big, faceOnly);
    loadTile(*faceOnly, big);
    EXPECT_EQ(card.clarity().valueLabel(), "—");
    EXPECT_EQ(card.largestFace().valueLabel(), "97");

    // Unreadable: no scores even though the tile holds them for the request.
    app::Photo unreadable = big;
    // Changed on a copy that keeps the same read request, so the scores in faceOnly would still
    // match; readability alone must empty the card.
    unreadable.availableForRead = false;
    card.setPhoto(unreadable, faceOnly);
    pump();
    EXPECT_FALSE(card.request());
    EXPECT_EQ(card.largestFace().valueLabel(), "—");
    EXPECT_FALSE(card.histogram().showsPlot());

    // The titles must change on the card as it stands, without a new setPhoto and even though its
    // photo cannot be read.
    harness.preferences.setValue("language", Json("en"));
    pump();
    EXPECT_EQ(card.clarity().title(), "Clarity");
    EXPECT_EQ(card.largestFace().title(), "Largest face");
}

TEST_F(HoverCard, MemberKindsAndFileName) {
    auto tab = makeTab();
    EXPECT_EQ(GridPhotoCard::memberKinds(*tab, photo("PAIR_0001.ARW")), "RAW + JPEG")
        << "the sidecar is left out";
    EXPECT_EQ(GridPhotoCard::memberKinds(*tab, photo("IMG_0002.JPG")), "JPEG");
    // A path outside the project, so the tab has no group for it and the kinds are absent rather
    // than empty. The long name also serves the shortening check: both its start and its extension
    // must survive.
    const app::Photo stranger = app::Photo::placeholder("/elsewhere/"
                                                        "A_VERY_LONG_FILE_NAME_FROM_A_CAMERA_"
                                                        "THAT_NAMES_EVERYTHING_0001.JPG");
    EXPECT_EQ(GridPhotoCard::memberKinds(*tab, stranger), std::nullopt);

    GridPhotoCard card(services, tab);
    card.resize(340, 200);
    card.setPhoto(stranger, nullptr);
    card.show();
    pump();
    EXPECT_FALSE(card.kinds().isVisible()) << "no group, no kinds line";
    const QString name = card.fileName().text();
    EXPECT_TRUE(name.startsWith("A_VERY")) << name.toStdString();
    EXPECT_TRUE(name.endsWith(".JPG")) << name.toStdString();
    EXPECT_TRUE(name.contains(QChar(0x2026))) << "shortened in the middle";

    // The same card goes from a photo without a group to one with a group, so the hidden kinds
    // line has to come back.
    card.setPhoto(photo("PAIR_0001.ARW"), nullptr);
    pump();
    EXPECT_TRUE(card.kinds().isVisible());
    EXPECT_EQ(card.kinds().text(), "RAW + JPEG");
}

// A file the catalogue found faulty names itself and its fault under its
// kinds, a JPEG cut short as incomplete in the interface's language; a sound
// file has no such line.
TEST_F(HoverCard, AFaultyFileNamesItsFault) {
    auto tab = makeTab();
    GridPhotoCard card(services, tab);
    card.resize(340, 260);
    card.show();
    struct Case {
        const char* language;
        std::optional<std::string> fault;
        const char* expected;
    };
    const std::string cut = "JPEG turbo decode: decompress pixels: Premature end of JPEG file";
    // All cases run on one card, and the last has no fault after three that had one, so a fault
    // line left standing would be caught. The cut-short message is replaced by a phrase in the
    // interface's language; the other fault is shown as it came.
    const Case kCases[] = {
        {"zh-Hans", cut, "IMG_0002.JPG: 文件不完整（被截断）"},
        {"en", cut, "IMG_0002.JPG: the file is incomplete (cut short)"},
        {"en", std::string("unsupported RAW container"), "IMG_0002.JPG: unsupported RAW container"},
        {"en", std::nullopt, ""},
    };
    for (const Case& c : kCases) {
        harness.preferences.setValue("language", Json(c.language));
        app::Photo shown = photo("IMG_0002.JPG");
        shown.analysisError = c.fault;
        card.setPhoto(shown, nullptr);
        pump();
        // isVisible() is true only when the parents are visible too, which is why the card is
        // shown before the loop.
        EXPECT_EQ(card.fault().isVisible(), c.fault.has_value()) << c.expected;
        EXPECT_EQ(card.fault().text().toStdString(), c.expected);
    }
}

// At the widths the grid gives (its widest, and a narrow window's), framed
// as the grid frames it (as high as its content at that width), every text
// shows whole: a long camera model wraps (it was cut at the card's edge,
// "Canon EOS DIGITAL REB"); only a lens beyond two lines is shortened, with
// "…" and the whole name in its help text.
TEST_F(HoverCard, EveryTextIsShownWholeInBothLanguagesAtTheWidthTheGridGives) {
    const std::string lens = "EF-S18-55mm f/3.5-5.6 IS STM zoom lens with a long marketing name "
                             "that no card can hold in two lines";
    ExifBuilder exif;
    exif.addAscii(ExifBuilder::Ifd::exif, 0xa434, lens)
        .addRational(ExifBuilder::Ifd::exif, 0x920a, 180, 10)
        .addShort(ExifBuilder::Ifd::exif, 0x8827, 1600)
        .model("Canon EOS DIGITAL REBEL XTi")
        .dateTimeOriginal("2024:05:01 11:00:00");
    const auto bytes = testJpeg(600, 400, 11, exif.app1Payload());
    // The file has to be on disk before the store loads, so that the project knows the photo when
    // the test asks for it by name.
    harness.shoot.disk.write("Shoot/LONG_0001.JPG", bytes.data(), bytes.size());
    harness.run(harness.store->load());

    auto tab = makeTab();
    for (const char* name : {"BIG_0001.JPG", "LONG_0001.JPG"}) {
        for (const int width : {320, 250}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
            GridPhotoCard card(services, tab);
            const app::Photo shown = photo(name);
            auto scores = tileState();
            card.setPhoto(shown, scores);
            card.setFixedWidth(width);
            card.show();
            loadTile(*scores, shown);
            // Histogram and capture facts arrive after setPhoto. Measured earlier, the card could
            // lack the very texts that might be cut.
            waitFor([&card] {
                return card.histogram().showsPlot() &&
                       card.capture().effectiveCapture().has_value();
            });
            for (const char* language : {"zh-Hans", "en"}) {
                SCOPED_TRACE(language);
                harness.preferences.setValue("language", Json(language));
                pump();
                // The height is worked out again for each language, since other words may wrap
                // into another number of lines at the same width.
                card.resize(width, card.heightForWidth(width));
                pump();
                // Counts the texts looked at. Without it, a card showing no text at all would have
                // no cuts and pass.
                std::size_t checked = 0;
                std::vector<CutText> cuts = cutTexts(card, &checked);
                const auto elidedLens =
                    std::find_if(cuts.begin(), cuts.end(), [](const CutText& cut) {
                        return cut.why == "elided, whole in its help text";
                    });
                if (std::string(name) == "LONG_0001.JPG") {
                    // Has to stop the test here: erasing the end iterator further down would be
                    // undefined behaviour.
                    ASSERT_NE(elidedLens, cuts.end()) << describe(cuts);
                    const QList<QLabel*> labels = card.capture().findChildren<QLabel*>();
                    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&lens](QLabel* label) {
                        return label->toolTip().toStdString() == lens &&
                               label->accessibleName().toStdString() == lens &&
                               label->text().endsWith(QChar(0x2026));
                    }));
                    // Takes out the one shortening that is allowed. A second shortened text, or
                    // any on the photo without the long lens name, stays in the list and fails the
                    // check below.
                    cuts.erase(elidedLens);
                }
                EXPECT_EQ(describe(cuts), "");
                EXPECT_GE(checked, 6u) << "the name, the read-outs and the capture facts";
            }
        }
    }
}

} // namespace
} // namespace zorvik::test
