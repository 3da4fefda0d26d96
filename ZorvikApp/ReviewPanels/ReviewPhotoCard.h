#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/Photo.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"
#include "ZorvikCore/ProjectModel/StableID.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zorvik::app {

class CaptureReadout;
class CardHistogram;
class FaceAnalysisPanel;
class PhotoAnalysisState;
class PhotoInspector;
class QualityReadout;
class RepaintAdapter;
class TabStore;

// The narrow card beside the detail photo: the small histogram, the model
// clarity score with the details button, the largest face's clarity with a
// zoom onto it, the face-box and focus-point switches, the capture facts,
// one chip per member file, and the faces panel once the tab's analysis has
// faces. It owns no model state: every change goes through the tab, and the
// only thing it loads itself is the clarity score, shown only while it was
// received for the card's current request. Main thread.
class ReviewPhotoCard final : public QWidget {
public:
    static constexpr int cardWidth = 252;

    // REQUIRES: `services` outlives the card. `analysis` is the tab's
    // analysis state, loaded by its owner and only read here.
    ReviewPhotoCard(const ReviewPanelServices& services, std::shared_ptr<TabStore> tab,
                    std::shared_ptr<PhotoAnalysisState> analysis, QWidget* parent = nullptr);
    ~ReviewPhotoCard() override;

    // The photo shown (the tab's current photo). The card then follows that
    // member's record as the project reads it again: another picture copied
    // over the file, or its analysis arriving, changes its version, capture
    // facts and read request, and the histogram, clarity and capture facts
    // are those of the file as it now is. Another photo closes the details
    // popover; what arrives late for the photo before is never shown.
    void setPhoto(const Photo& photo);
    const std::optional<Photo>& photo() const noexcept { return photo_; }

    // Derived on every evaluation.
    std::optional<AssetReadRequest> cardRequest() const;
    std::shared_ptr<const FocusAnalysis> shownAnalysis() const;
    std::optional<FaceAnalysisRegion> largestFace() const;
    std::optional<double> clarityValue() const;
    std::string scoreKey() const;

    // Zooms the tab's detail view onto `region` of the shown analysis;
    // nothing without one.
    void focusFace(const FaceAnalysisRegion& region);
    // Opens or closes the details popover.
    void setMore(bool more);
    bool more() const noexcept { return more_; }

    // Parts, for the embedding screen's tests.
    QScrollArea& scrollArea() const noexcept { return *scroll_; }
    CardHistogram& histogram() const noexcept { return *histogram_; }
    QualityReadout& clarityReadout() const noexcept { return *clarity_; }
    QualityReadout& largestFaceReadout() const noexcept { return *largestFaceReadout_; }
    QPushButton& largestFaceButton() const noexcept { return *largestFaceButton_; }
    QToolButton& moreButton() const noexcept { return *moreButton_; }
    QCheckBox& faceBoxes() const noexcept { return *faceBoxes_; }
    QCheckBox& focusPoint() const noexcept { return *focusPoint_; }
    CaptureReadout& capture() const noexcept { return *capture_; }
    const std::vector<QPushButton*>& chips() const noexcept { return chips_; }
    // Present while the shown analysis has faces.
    FaceAnalysisPanel* facesPanel() const noexcept;
    // The details popover's content while it is open.
    PhotoInspector* inspector() const noexcept;
    QFrame* popover() const noexcept { return popover_; }

    // As wide as the card and as tall as its padded contents measured now;
    // the host bounds it by the room it has, and the card scrolls only then.
    QSize sizeHint() const override;
    // The height of the padded contents at the card's width, as last
    // measured (absent before the first measurement).
    std::optional<int> contentHeight() const noexcept { return contentHeight_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static Task<void> fetchScore(ReviewPhotoCard* card, ReviewPanelServices::ModelScore score,
                                 std::optional<AssetReadRequest> request);
    void evaluate();
    // Takes the project's current record of the shown member when it differs.
    void followRecord();
    void relabel();
    void rebuildChips();
    int measureContents() const;
    void fitHeight();
    void updateScrolling();
    std::optional<DisplayResourceOwner> owner() const;

    const ReviewPanelServices& services_;
    const std::shared_ptr<TabStore> tab_;
    const std::shared_ptr<PhotoAnalysisState> analysis_;

    std::optional<Photo> photo_;
    std::optional<AssetReadRequest> shownRequest_;
    bool more_ = false;
    std::optional<double> modelScore_;
    std::optional<AssetReadRequest> scored_;
    std::optional<std::string> scoreStarted_;
    // The kinds of the member files the chips stand for, and the members.
    std::string chipSignature_;
    std::vector<MemberID> chipMembers_;
    std::shared_ptr<const FocusAnalysis> facesFor_;
    std::optional<int> contentHeight_;

    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* column_;
    CardHistogram* histogram_;
    QualityReadout* clarity_;
    QToolButton* moreButton_;
    QPushButton* largestFaceButton_;
    QualityReadout* largestFaceReadout_;
    QCheckBox* faceBoxes_;
    QCheckBox* focusPoint_;
    CaptureReadout* capture_;
    QWidget* chipRow_;
    std::vector<QPushButton*> chips_;
    QWidget* facesDivider_;
    FaceAnalysisPanel* faces_;
    QPointer<QFrame> popover_;
    RepaintAdapter* adapter_;
    ViewTask scoreTask_;
};

} // namespace zorvik::app
