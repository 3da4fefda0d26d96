#pragma once

#include "ZorvikApp/Analysis/PhotoHistogramState.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Engine/PhotoCaptureInfo.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"
#include "ZorvikCore/Runtime/Published.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zorvik::app {

class HistogramPlot;

// The small histogram of the photo cards: the plot of the photo's preview
// histogram while one is held for the card's own request, else a faint
// placeholder with a spinner while loading or the chart symbol. Loads when
// shown and whenever the request changes; releases its histogram (and its
// ledger registration) when hidden. Main thread.
class CardHistogram final : public QWidget {
public:
    CardHistogram(const ReviewPanelServices& services, double height, QWidget* parent = nullptr);
    ~CardHistogram() override;

    // A changed request (absent: the photo may not be read) loads anew.
    void setInputs(std::optional<AssetReadRequest> request,
                   std::optional<DisplayResourceOwner> owner, HistogramMode mode);

    // Whether the plot (not the placeholder) is shown, and the state behind.
    bool showsPlot() const;
    const PhotoHistogramState& state() const noexcept { return *state_; }
    HistogramPlot& plot() const noexcept { return *plot_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void refresh();

    // What the widget itself paints: nothing under the plot, else the ground
    // with a spinner or a symbol.
    struct Look {
        bool plot = false;
        bool loading = false;
        bool operator==(const Look&) const = default;
    };

    const ReviewPanelServices& services_;
    const std::shared_ptr<PhotoHistogramState> state_;
    HistogramPlot* plot_;
    std::optional<AssetReadRequest> request_;
    std::optional<DisplayResourceOwner> owner_;
    HistogramMode mode_ = HistogramMode::rgb;
    std::optional<AssetReadRequest> loadedFor_;
    bool loadedOnce_ = false;
    std::optional<Look> painted_;
    ViewTask task_;
};

// One labelled score: a 10-point marker (a circle for face scores, else a
// square) coloured from red (0) through yellow to green (1), gray without a
// value, then the title and the score in percent without the sign.
class QualityReadout final : public QWidget {
public:
    // "—" without a value (or a value that is not finite); otherwise
    // value x 100 rounded half away from zero, in plain digits.
    static std::string valueText(std::optional<double> value);
    // Gray without a value; hue value / 3, saturation 0.85, brightness 0.92.
    static QColor markerColour(std::optional<double> value);

    QualityReadout(bool face, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setValue(std::optional<double> value);

    bool face() const noexcept { return face_; }
    std::optional<double> value() const noexcept { return value_; }
    QString title() const;
    QString valueLabel() const;

private:
    class Marker;

    const bool face_;
    std::optional<double> value_;
    Marker* marker_;
    QLabel* title_;
    QLabel* value_label_;
};

// The capture facts of one photo: camera, lens, exposure line, shutter,
// capture time and pixel size (the compact form: the exposure line alone).
// The photo record's fields show at once; the lens, focal length, aperture
// and shutter read from the file show once read for the current request and
// never for another.
class CaptureReadout final : public QWidget {
public:
    enum class Entry { camera, lens, exposure, shutter, captureTime, pixelSize };
    struct Line {
        Entry entry;
        std::string text;
        friend bool operator==(const Line&, const Line&) = default;
    };

    // Focal length, aperture and "ISO n" (n >= 1; the file's ISO when the
    // record has none) present, joined by "  ·  "; empty without any.
    static std::string exposureLine(const Photo& photo,
                                    const std::optional<PhotoCaptureInfo>& capture);
    // The entries shown, in order. Camera model and capture time come from
    // the record, else from the file's facts.
    static std::vector<Line> lines(const Photo& photo,
                                   const std::optional<PhotoCaptureInfo>& capture, bool compact);

    CaptureReadout(const ReviewPanelServices& services, bool compact, QWidget* parent = nullptr);

    // A changed request reads the file's facts anew.
    void setPhoto(const Photo& photo, std::optional<AssetReadRequest> request);

    // What is shown now.
    const std::vector<Line>& shown() const noexcept { return shown_; }
    // The facts in effect: those read for the current request, else none.
    std::optional<PhotoCaptureInfo> effectiveCapture() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    static Task<void> read(CaptureReadout* view, ReviewPanelServices::Capture capture,
                           std::optional<AssetReadRequest> request);
    void start();
    void refresh();
    QWidget* makeEntry(Entry entry);
    static void showLine(QWidget& shown, const Line& line);

    const ReviewPanelServices& services_;
    const bool compact_;
    QVBoxLayout* column_;
    Photo photo_;
    std::optional<AssetReadRequest> request_;
    std::optional<PhotoCaptureInfo> capture_;
    std::optional<AssetReadRequest> loaded_;
    bool readOnce_ = false;
    std::vector<Line> shown_;
    ViewTask task_;
};

// "%lld × %lld" with plain digits.
std::string pixelSizeText(std::int64_t width, std::int64_t height);

} // namespace zorvik::app
