/*
 * Checks how a photo's scores, capture facts and histogram bins turn into text, colours and
 * curves, and how the widgets showing them keep up with the photo. The first three tests use
 * made-up values and need no project. The fixture tests work on real files, whose results arrive
 * later, so they wait or pump before looking at them. A read request ties a result to its photo: a
 * new request drops the old result at once, and without a request nothing is read or held.
 */
#include "ZorvikApp/ReviewPanels/PhotoQualityReadouts.h"

#include "ZorvikApp/ReviewPanels/HistogramPlot.h"
#include "tests/ZorvikApp/ReviewPanels/ReviewFixture.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace zorvik::test {
namespace {

using app::CaptureReadout;
using app::PhotoCaptureInfo;
using app::QualityReadout;
using Entry = CaptureReadout::Entry;

TEST(QualityReadout, ValuesAndMarkers) {
    struct Case {
        std::optional<double> value;
        const char* text;
        QColor marker;
    };
    const QColor gray(142, 142, 147);
    // The text is the value times 100, rounded: 0.125 gives 12.5 and so 13, 0.005 gives 0.5 and so
    // 1. The marker's hue is the unrounded value divided by 3, so 0.5 lands on 1/6 of the colour
    // circle, which is yellow. NaN counts as no value, with a dash and the gray marker.
    const Case cases[] = {
        {0.125, "13", QColor::fromHsvF(0.125F / 3, 0.85F, 0.92F)},
        {0.0, "0", QColor::fromHsvF(0, 0.85F, 0.92F)},
        {1.0, "100", QColor::fromHsvF(1.0F / 3, 0.85F, 0.92F)},
        {0.5, "50", QColor::fromHsvF(1.0F / 6, 0.85F, 0.92F)},
        // Halves go away from zero.
        {0.005, "1", QColor::fromHsvF(0.005F / 3, 0.85F, 0.92F)},
        {0.4999, "50", QColor::fromHsvF(0.4999F / 3, 0.85F, 0.92F)},
        {std::nullopt, "—", gray},
        {std::numeric_limits<double>::quiet_NaN(), "—", gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QualityReadout::valueText(c.value), c.text);
        // Compared as RGB because QColor's own equality also looks at the colour model, and a
        // colour made from HSV would differ from the same one made from RGB.
        EXPECT_EQ(QualityReadout::markerColour(c.value).rgb(), c.marker.rgb());
    }
    // 0 is red and 1 green.
    EXPECT_EQ(QualityReadout::markerColour(0.0).hue(), 0);
    // A third of the 360 degree circle is 120, the hue of pure green.
    EXPECT_EQ(QualityReadout::markerColour(1.0).hue(), 120);

    QualityReadout face(true);
    face.setTitle("Largest face");
    face.setValue(0.966);
    EXPECT_EQ(face.valueLabel(), "97");
    EXPECT_TRUE(face.face());
}

TEST(CaptureReadout, LinesFromPhotoAndFacts) {
    app::Photo photo = app::Photo::placeholder("/shoot/A.JPG");
    photo.iso = 400;
    photo.cameraModel = "X-T5";
    photo.captureTime = "2024:05:01 11:00:00";
    photo.width = 3000;
    photo.height = 2000;
    PhotoCaptureInfo facts{"XF23mmF1.4 R", "23.5 mm", "ƒ/1.8", "1/250 s", {}, {}, {}};
    app::Photo bare = app::Photo::placeholder("/shoot/B.JPG");
    // This record has a height but no width, so it must not yield a pixel size. The next one,
    // copied from it, fills in both.
    bare.captureTime = "2024:05:01 12:00:00";
    bare.height = 2000;
    app::Photo tenth = bare;
    tenth.width = 4000;
    tenth.height = 3000;
    // A RAW file the catalogue could not analyse: no model, time or ISO in
    // the record, all three in the file's EXIF.
    const app::Photo unanalysed = app::Photo::placeholder("/shoot/C.CR2");
    // The same lens and exposure facts, now with a camera, time and ISO that differ from those of
    // the first photo, so the cases can tell which source a line came from.
    PhotoCaptureInfo fromFile = facts;
    fromFile.cameraModel = "Canon EOS DIGITAL REBEL XSi";
    fromFile.captureTime = "2009:03:14 15:09:26";
    fromFile.iso = 800;

    struct Case {
        const char* name;
        app::Photo photo;
        std::optional<PhotoCaptureInfo> capture;
        bool compact;
        std::vector<CaptureReadout::Line> lines;
    };
    // Camera, time and ISO come from the record first and from the file only where the record has
    // none: ISO 400 in the record beats 800 in the file, while the unanalysed photo gets 800. The
    // exposure line joins whatever parts are known, and compact mode keeps that line alone, or
    // nothing at all.
    const Case cases[] = {
        {"facts still being read",
         photo,
         std::nullopt,
         false,
         {{Entry::camera, "X-T5"},
          {Entry::exposure, "ISO 400"},
          {Entry::captureTime, "2024:05:01 11:00:00"},
          {Entry::pixelSize, "3000 × 2000"}}},
        {"facts read",
         photo,
         facts,
         false,
         {{Entry::camera, "X-T5"},
          {Entry::lens, "XF23mmF1.4 R"},
          {Entry::exposure, "23.5 mm  ·  ƒ/1.8  ·  ISO 400"},
          {Entry::shutter, "1/250 s"},
          {Entry::captureTime, "2024:05:01 11:00:00"},
          {Entry::pixelSize, "3000 × 2000"}}},
        {"compact: the exposure line alone",
         photo,
         facts,
         true,
         {{Entry::exposure, "23.5 mm  ·  ƒ/1.8  ·  ISO 400"}}},
        {"width 0: no pixel size, no exposure line",
         bare,
         std::nullopt,
         false,
         {{Entry::captureTime, "2024:05:01 12:00:00"}}},
        {"compact with nothing", bare, std::nullopt, true, {}},
        {"record without model, time and ISO: the file's",
         unanalysed,
         fromFile,
         false,
         {{Entry::camera, "Canon EOS DIGITAL REBEL XSi"},
          {Entry::lens, "XF23mmF1.4 R"},
          {Entry::exposure, "23.5 mm  ·  ƒ/1.8  ·  ISO 800"},
          {Entry::shutter, "1/250 s"},
          {Entry::captureTime, "2009:03:14 15:09:26"}}},
        {"compact: the file's ISO",
         unanalysed,
         fromFile,
         true,
         {{Entry::exposure, "23.5 mm  ·  ƒ/1.8  ·  ISO 800"}}},
        {"the record wins over the file",
         photo,
         fromFile,
         false,
         {{Entry::camera, "X-T5"},
          {Entry::lens, "XF23mmF1.4 R"},
          {Entry::exposure, "23.5 mm  ·  ƒ/1.8  ·  ISO 400"},
          {Entry::shutter, "1/250 s"},
          {Entry::captureTime, "2024:05:01 11:00:00"},
          {Entry::pixelSize, "3000 × 2000"}}},
        {"pixel size",
         tenth,
         std::nullopt,
         false,
         {{Entry::captureTime, "2024:05:01 12:00:00"}, {Entry::pixelSize, "4000 × 3000"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaptureReadout::lines(c.photo, c.capture, c.compact), c.lines);
    }
}

TEST(HistogramPlot, CurvesShareOnePeakAndSpanTheFrame) {
    // Four blocks of 256 bins in a row: luminance from 0, red from 256, green from 512, blue from
    // 768. Each block adds up to the 10 pixels of the 5 by 2 image.
    std::vector<std::uint64_t> bins(1024, 0);
    // 10 pixels: luminance all in bin 0; red split 5/5 over bins 0 and 255;
    // green all in 128; blue all in 255.
    bins[0] = 10;
    bins[256] = 5;
    bins[256 + 255] = 5;
    bins[512 + 128] = 10;
    bins[768 + 255] = 10;
    const auto histogram = app::PreviewHistogram::make(bins, 5, 2);
    // With 256 points over a width of 255, each bin lies one unit from the next, so a bin's number
    // is also its x position.
    const QSizeF frame(255, 72);

    const auto rgb = app::HistogramPlot::curves(*histogram, HistogramMode::rgb, frame);
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_EQ(rgb[0].colour, app::HistogramPlot::channelColour(1));
    EXPECT_EQ(rgb.back().colour, app::HistogramPlot::channelColour(3));
    EXPECT_GT(rgb.back().colour.blue(), 200) << "the last curve is blue";
    // Red reaches half the common peak of 10; green the top at 128.
    EXPECT_EQ(rgb[0].line.elementCount(), 256);
    EXPECT_EQ(rgb[0].line.elementAt(0).x, 0);
    // Red's 5 over the shared peak of 10 takes half of the 72 high frame, and y grows downwards:
    // 72 - 36 = 36. Scaled to its own peak, red would touch the top instead.
    EXPECT_DOUBLE_EQ(rgb[0].line.elementAt(0).y, 36);
    EXPECT_DOUBLE_EQ(rgb[0].line.elementAt(255).x, 255);
    EXPECT_DOUBLE_EQ(rgb[0].line.elementAt(1).y, 72) << "an empty bin lies on the bottom";
    EXPECT_DOUBLE_EQ(rgb[1].line.elementAt(128).y, 0) << "the peak touches the top";
    EXPECT_EQ(rgb[0].fill.elementCount(), 256 + 3) << "closed along the bottom edge";
    EXPECT_EQ(rgb[0].fill.fillRule(), Qt::WindingFill);

    const auto luminance = app::HistogramPlot::curves(*histogram, HistogramMode::luminance, frame);
    ASSERT_EQ(luminance.size(), 1u);
    EXPECT_EQ(luminance[0].colour, app::HistogramPlot::channelColour(0));
    EXPECT_DOUBLE_EQ(luminance[0].line.elementAt(0).y, 0);

    // A frame without width yields no curves, rather than points squeezed onto one line.
    EXPECT_TRUE(app::HistogramPlot::curves(*histogram, HistogramMode::rgb, QSizeF(0, 72)).empty());
}

class Readouts : public ReviewOverProject {};

TEST_F(Readouts, CaptureFactsFollowTheirRequest) {
    app::Photo big = photo("BIG_0001.JPG");
    // Set by hand on the copy so that the exposure line has something to show before the file has
    // been read.
    big.iso = 400;
    const app::Photo other = photo("IMG_0002.JPG");
    ASSERT_TRUE(big.readRequest);
    CaptureReadout readout(services, false);
    readout.setPhoto(big, big.readRequest);
    readout.show();
    // Gives an empty string when the readout has no exposure line, so a missing line fails the
    // comparison.
    const auto exposure = [&readout] {
        for (const auto& line : readout.shown()) {
            if (line.entry == Entry::exposure) {
                return line.text;
            }
        }
        return std::string();
    };
    EXPECT_EQ(exposure(), "ISO 400") << "the photo's own fields at once";
    waitFor([&readout] { return readout.effectiveCapture().has_value(); });
    EXPECT_EQ(exposure(), "23.5 mm  ·  ƒ/1.8  ·  ISO 400");
    EXPECT_EQ(readout.effectiveCapture()->shutter, "1/250 s");

    // Another request: the facts read for the first are gone at once, and
    // a file without them gives nothing.
    app::Photo otherWithIso = other;
    // With the same ISO on this photo the line must fall back to exactly "ISO 400"; any focal
    // length or aperture left from the first file would show up in it.
    otherWithIso.iso = 400;
    readout.setPhoto(otherWithIso, other.readRequest);
    EXPECT_EQ(exposure(), "ISO 400");
    pump();
    // Facts that never come cannot be waited for directly, so the test waits until the main queue
    // is empty and then checks that the line has not changed.
    waitFor([this] { return harness.runtime.main.queuedCount() == 0; });
    EXPECT_EQ(exposure(), "ISO 400");

    // No request: no file is read.
    readout.setPhoto(big, std::nullopt);
    pump();
    EXPECT_EQ(exposure(), "ISO 400");
    EXPECT_FALSE(readout.effectiveCapture());
}

// A step through the photos changes the texts of the entries in place when
// the next photo has the same entries, and makes them again only when it has
// others: every text on screen (and the name a screen reader reads) is the
// photo's on show, none left from the photo before.
TEST_F(Readouts, CaptureFactsOfTheNextPhotoReplaceEveryTextOfThePhotoBefore) {
    // The local photo hides the fixture's method of that name, hence the explicit this. The height
    // follows from the width by integer division: 3000 gives 2000, 4000 gives 2666.
    const auto record = [this](std::string camera, std::int64_t iso, std::string time,
                               std::int64_t width) {
        app::Photo photo = this->photo("IMG_0002.JPG");
        photo.cameraModel = std::move(camera);
        photo.iso = iso;
        photo.captureTime = std::move(time);
        photo.width = width;
        photo.height = width * 2 / 3;
        return photo;
    };
    CaptureReadout readout(services, false);
    // Without a request the texts come from the record alone, so they can be checked right after
    // setPhoto with no waiting.
    readout.setPhoto(record("X-T5", 400, "2024-05-01 11:00:00", 3000), std::nullopt);
    readout.show();
    // What each entry shows on screen, and the name it is read by.
    const auto onScreen = [&readout] {
        std::vector<std::pair<std::string, std::string>> texts;
        QLayout* column = readout.layout();
        for (int index = 0; index < column->count(); ++index) {
            QWidget* entry = column->itemAt(index)->widget();
            auto* label = qobject_cast<QLabel*>(entry);
            // An entry is either a label itself or a widget with a named label inside; both kinds
            // are read here.
            if (label == nullptr) {
                label = entry->findChild<QLabel*>(QStringLiteral("capture.entry.text"));
            }
            QString text = label != nullptr ? label->text() : QString();
            // Non-breaking spaces on screen are turned into plain ones, since the expected lines
            // are written with plain spaces.
            text.replace(QChar(0x00a0), QLatin1Char(' '));
            // An entry without an accessible name of its own is read by its text, so that text
            // stands in for the name.
            const QString name = entry->accessibleName().isEmpty() ? text : entry->accessibleName();
            texts.emplace_back(text.toStdString(), name.toStdString());
        }
        return texts;
    };
    // The widgets' addresses show whether entries were kept or replaced. They are only compared,
    // never followed, as the old widgets may be gone by then.
    const auto entries = [&readout] {
        std::vector<QWidget*> widgets;
        for (int index = 0; index < readout.layout()->count(); ++index) {
            widgets.push_back(readout.layout()->itemAt(index)->widget());
        }
        return widgets;
    };
    struct Step {
        const char* name;
        app::Photo next;
        bool sameEntries;
    };
    // The order counts, since each flag is relative to the step before. The second step loses the
    // camera and exposure entries, the third brings them back, and the fourth changes only the ISO
    // and must keep all four widgets.
    const std::vector<Step> steps{
        {"other texts, the same entries",
         record("Canon EOS 5D Mark IV", 3200, "2024-05-02 08:30:00", 6000), true},
        {"no camera and no ISO", record("", 0, "2024-05-02 08:31:00", 6000), false},
        {"every entry again", record("ILCE-7M3", 100, "2024-05-03 17:45:10", 4000), false},
        {"only the ISO differs", record("ILCE-7M3", 12800, "2024-05-03 17:45:10", 4000), true},
    };
    for (const Step& step : steps) {
        const std::vector<QWidget*> before = entries();
        readout.setPhoto(step.next, std::nullopt);
        std::vector<std::pair<std::string, std::string>> expected;
        for (const CaptureReadout::Line& line :
             CaptureReadout::lines(step.next, std::nullopt, false)) {
            // The text is expected twice, as shown and as read aloud, so a name left over from the
            // photo before fails even when the visible text is right.
            expected.emplace_back(line.text, line.text);
        }
        EXPECT_EQ(onScreen(), expected) << step.name;
        // Only kept entries are checked by address; where the set of entries changes, the texts
        // alone are compared.
        if (step.sameEntries) {
            EXPECT_EQ(entries(), before) << step.name << ": the entries were made again";
        }
    }
}

TEST_F(Readouts, CardHistogramHoldsOnlyWhileShownAndOnlyItsRequest) {
    const app::Photo big = photo("BIG_0001.JPG");
    auto tab = makeTab();
    const app::DisplayResourceOwner owner{harness.store->definition->id, tab->id()};
    app::CardHistogram card(services, 56);
    card.resize(200, 56);
    // The inputs are set while the card is still hidden, which must not take a histogram yet;
    // showing it starts that.
    card.setInputs(big.readRequest, owner, HistogramMode::rgb);
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u) << "nothing before it is shown";
    card.show();
    waitFor([&card] { return card.showsPlot(); });
    EXPECT_EQ(card.plot().accessibleName(), "sRGB · 2048 × 1365");
    EXPECT_EQ(card.plot().objectName(), "quality.histogram");
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 1u);

    // Another request: the old curves go at once.
    card.setInputs(photo("IMG_0003.JPG").readRequest, owner, HistogramMode::rgb);
    // Checked before any event runs, so the old curves must go within setInputs itself and not
    // when the new ones arrive.
    EXPECT_FALSE(card.showsPlot());
    waitFor([&card] { return card.showsPlot(); });

    card.hide();
    // The release is looked for only after the pump, once the events that follow hiding have run.
    pump();
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u) << "released when hidden";

    // An absent request shows the chart symbol and holds nothing.
    card.setInputs(std::nullopt, owner, HistogramMode::rgb);
    card.show();
    pump();
    EXPECT_FALSE(card.showsPlot());
    // Without a request there is nothing to wait for, so the card must not stay in its loading
    // state.
    EXPECT_FALSE(card.state().loading.value());
    EXPECT_EQ(held(app::DisplayResourceRole::histogram), 0u);
}

} // namespace
} // namespace zorvik::test
