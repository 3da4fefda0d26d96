#pragma once

#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace zorvik::app {

class CaptureReadout;
class CardHistogram;
class QualityReadout;
class RepaintAdapter;
class TabStore;
class ThumbnailQualityState;

// The floating card the photo grid shows beside the hovered tile: file name,
// the kinds of files in the photo's group, the fault the catalogue found in
// the file (named with the file, as the detail view does), a colour
// histogram, the two
// scores the tile has loaded (shown only while they belong to this card's
// request) and the capture facts. It starts no score work of its own; its
// read-outs load the histogram and the facts, and release them when the card
// is hidden. Main thread.
class GridPhotoCard final : public QWidget {
public:
    static constexpr int columnWidth = 134;

    // "RAW + JPEG": the group's members in order, sidecars left out; absent
    // when the photo's group is not found.
    static std::optional<std::string> memberKinds(const TabStore& tab, const Photo& photo);

    GridPhotoCard(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                  QWidget* parent = nullptr);
    ~GridPhotoCard() override;

    // The hovered photo and its tile's score state (observed while shown).
    void setPhoto(const Photo& photo, std::shared_ptr<ThumbnailQualityState> scores);

    // Derived on every refresh.
    std::optional<AssetReadRequest> request() const;
    bool scoresCurrent() const;

    QLabel& fileName() const noexcept { return *name_; }
    QLabel& kinds() const noexcept { return *kinds_; }
    // Hidden while the catalogue found no fault.
    QLabel& fault() const noexcept { return *fault_; }
    CardHistogram& histogram() const noexcept { return *histogram_; }
    QualityReadout& clarity() const noexcept { return *clarity_; }
    QualityReadout& largestFace() const noexcept { return *largestFace_; }
    CaptureReadout& capture() const noexcept { return *capture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    const ReviewPanelServices& services_;
    const std::shared_ptr<TabStore> tab_;
    std::optional<Photo> photo_;
    std::shared_ptr<ThumbnailQualityState> scores_;

    QLabel* name_;
    QLabel* kinds_;
    QLabel* fault_;
    CardHistogram* histogram_;
    QualityReadout* clarity_;
    QualityReadout* largestFace_;
    CaptureReadout* capture_;
    RepaintAdapter* adapter_;
    RepaintAdapter* scoreAdapter_ = nullptr;
};

} // namespace zorvik::app
