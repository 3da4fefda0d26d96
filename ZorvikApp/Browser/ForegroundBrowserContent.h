#pragma once

#include "ZorvikApp/Library/BrowserServices.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/PhotoCanvas/DetailPhotoImage.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/ViewKit/ViewTask.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"
#include "ZorvikCore/Runtime/Published.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zorvik::app {

class ElidedLabel;
class PhotoAnalysisState;
class RepaintAdapter;
class TabStore;
class WindowStore;

// The body of a project window's foreground tab, top to bottom: the progress
// strip of the clarity sort in force, a notice while the source folder is
// unavailable, and the grid or the detail screen by the tab's mode. It owns
// the tab's analysis state and keeps the current photo's analysis loaded,
// warming the next two readable photos, while the detail screen shows
// anything that needs it; after a failed analysis it re-checks the source
// once.
//
// The window content keeps one body while its active tab is active or
// restoring and hands it another tab through setTab(): the analysis state
// stays (the new tab's key replaces the analysis). Hiding the body releases
// the analysis; showing it again loads it anew.
//
// The children come from `Children`, so the body can be assembled from the
// program's views (program()) or from stand-ins in tests. Main thread only.
//
// No Q_OBJECT: it declares no signals or slots, and moc cannot read the
// coroutine headers it includes.
class ForegroundBrowserContent final : public QWidget {
public:
    struct Children {
        using Tab = std::shared_ptr<TabStore>;
        using Window = std::shared_ptr<WindowStore>;
        using Analysis = std::shared_ptr<PhotoAnalysisState>;
        std::function<QWidget*(const Window&, const Tab&)> grid;
        std::function<QWidget*(const Window&, const Tab&, const Analysis&)> detail;
        std::function<QWidget*(const Tab&)> modelClarityStrip;
        std::function<QWidget*(const Tab&)> faceClarityStrip;
        // Hands the shown grid what it reads of the window at every refresh
        // (the information card switch); may be empty.
        std::function<void(QWidget* grid, const Window&)> updateGrid = {};

        // The program's views over the process-wide image, clarity and
        // panel services.
        static Children program(const BrowserServices& services);
        // The same views over the given services (tests name their own, so
        // the body they look at is assembled as the program assembles it).
        static Children program(const BrowserServices& services, PhotoGridView::Services grid,
                                DetailPhotoImage::Services canvas,
                                std::shared_ptr<const ReviewPanelServices> panels);
    };

    ForegroundBrowserContent(BrowserServices services, Children children,
                             std::shared_ptr<WindowStore> window, std::shared_ptr<TabStore> tab,
                             QWidget* parent = nullptr);
    ~ForegroundBrowserContent() override;

    // Another active tab of the same window: children rebuilt for it, the
    // analysis state kept.
    void setTab(std::shared_ptr<TabStore> tab);
    const std::shared_ptr<TabStore>& tab() const noexcept { return tab_; }

    // For tests and the window content.
    const std::shared_ptr<PhotoAnalysisState>& analysis() const noexcept { return analysis_; }
    QWidget* browser() const noexcept { return browser_; }
    QWidget* clarityStrip() const noexcept { return strip_; }
    QWidget* sourceNotice() const noexcept { return notice_; }
    QString sourceNoticeText() const;
    // The line under it naming what the last walk of the folder left out
    // (its help text lists every entry); empty while nothing was.
    QWidget* issuesNotice() const noexcept { return issues_; }
    QString issuesNoticeText() const;
    // Runs the refresh now instead of on the next turn of the event loop.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void watch();
    void refreshStrip();
    void refreshNotice();
    void refreshIssues(bool english);
    void refreshBrowser();
    void updateBrowser();
    void refreshAnalysis();

    // Set at construction.
    const BrowserServices services_;
    const Children children_;
    const std::shared_ptr<WindowStore> window_;
    QVBoxLayout* layout_;
    QWidget* notice_;
    QLabel* noticeIcon_;
    QLabel* noticeText_;
    QPushButton* useFolder_;
    QWidget* issues_;
    QLabel* issuesIcon_;
    ElidedLabel* issuesText_;

    // Main thread only.
    std::shared_ptr<TabStore> tab_;
    std::shared_ptr<PhotoAnalysisState> analysis_;
    ViewTask analysisTask_;
    RepaintAdapter* adapter_;
    std::vector<Subscription> subscriptions_;
    QWidget* strip_ = nullptr;
    std::optional<BrowserSort> stripSort_;
    const TabStore* stripTab_ = nullptr;
    QWidget* browser_ = nullptr;
    std::optional<BrowserMode> browserMode_;
    const TabStore* browserTab_ = nullptr;
};

} // namespace zorvik::app
