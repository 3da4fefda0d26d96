#pragma once

#include "ZorvikApp/Engine/FaceAnalysisRegion.h"
#include "ZorvikApp/Engine/FocusAnalysis.h"
#include "ZorvikApp/Engine/ThumbnailBitmap.h"
#include "ZorvikApp/Images/DisplayResourceHolding.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/Caches/AssetReadRequest.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace zorvik::app {

// The faces of the photo's focus and face analysis: where the focus point
// came from, how many candidates were found, whether the focus falls on one,
// and a row per candidate (a crop of the face from one shared 2048-pixel
// preview, its detection confidence, the model's clarity verdict, the focus
// and the evidence). A click on a row asks the embedder to zoom onto that
// face. Shows nothing, and loads nothing, without regions. Rows are made as
// they come into view (those of an earlier analysis filled again first);
// every line wraps and each row is as tall as its lines at the panel's
// width, so no text is cut in either language. Main thread.
class FaceAnalysisPanel final : public QWidget {
public:
    using SelectFace = std::function<void(const FaceAnalysisRegion&)>;
    using Preview = DisplayResourceHolding<std::shared_ptr<const ThumbnailBitmap>>;

    // Texts of one region, English when `english`.
    static std::string clarityLabel(const FaceAnalysisRegion& region, bool english);
    // Green at 0.5 and above; orange below and when unknown.
    static bool looksClear(const FaceAnalysisRegion& region);
    static std::string confidenceText(const FaceAnalysisRegion& region, bool english);
    static std::string evidenceText(const FaceAnalysisRegion& region, bool english);
    static std::string countText(std::size_t count, bool english);

    FaceAnalysisPanel(const ReviewPanelServices& services, SelectFace selectFace,
                      QWidget* parent = nullptr);
    ~FaceAnalysisPanel() override;

    void setInputs(std::shared_ptr<const FocusAnalysis> analysis,
                   std::optional<AssetReadRequest> request,
                   std::optional<DisplayResourceOwner> owner);

    // Whether there is anything to show (regions).
    bool showsContent() const;
    // The preview held for the current request, or null.
    std::shared_ptr<const ThumbnailBitmap> heldPreview() const;
    const std::optional<AssetReadRequest>& previewRequest() const noexcept {
        return previewRequest_;
    }
    // Rows made so far, in region order.
    const std::vector<QPushButton*>& rows() const noexcept { return rows_; }
    std::size_t regionCount() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class RowsHost;
    friend class RowsHost;

    static Task<void> loadPreview(FaceAnalysisPanel* panel, ReviewPanelServices::Preview preview,
                                  std::shared_ptr<DisplayResourceLedger> ledger,
                                  std::optional<AssetReadRequest> request,
                                  std::optional<DisplayResourceOwner> owner);
    void rebuild();
    void relabel();
    void startLoading();
    void dropPreview();
    // Makes the rows that lie within `visible` (host coordinates) plus a page.
    void ensureRows(const QRect& visible);
    // The five lines of the row of region `index`, in the language.
    std::array<QString, 5> rowTexts(std::size_t index) const;
    // Where each row starts at the host's `width`, one past the last row
    // included, each row as tall as its lines wrap there; kept for the last
    // width asked.
    const std::vector<int>& rowTops(int width) const;
    QRect rowRect(std::size_t index) const;
    void placeRows();
    QPushButton* makeRow(std::size_t index);
    void fillRow(QPushButton* row, std::size_t index);
    void updateThumbnails();
    bool english() const;

    const ReviewPanelServices& services_;
    const SelectFace selectFace_;
    std::shared_ptr<const FocusAnalysis> analysis_;
    std::optional<AssetReadRequest> request_;
    std::optional<DisplayResourceOwner> owner_;
    std::shared_ptr<const Preview> preview_;
    std::optional<AssetReadRequest> previewRequest_;
    bool loadStarted_ = false;
    mutable std::vector<int> tops_;
    mutable int topsWidth_ = -1;

    QLabel* title_;
    QLabel* source_;
    QLabel* count_;
    QLabel* membership_;
    RowsHost* host_;
    std::vector<QPushButton*> rows_;
    // Rows of an earlier analysis, hidden, to be filled again.
    std::vector<QPushButton*> spareRows_;
    ViewTask task_;
};

} // namespace zorvik::app
