/*
 * Builds the main area of a browser window for one tab: a progress strip for the clarity sorts,
 * two caption lines about the source folder, and below them the grid or the detail view. Changes
 * in the tab, window, project or preferences reach refresh() through the repaint adapter, and it
 * brings each part up to date, rebuilding the strip and browser view only when their tab or mode
 * of use changed. The photo analysis is shared with the detail view and loaded by a keyed task
 * while the widget is visible. The child widgets come from replaceable factories, and program()
 * supplies the real ones.
 */
#include "ZorvikApp/Browser/ForegroundBrowserContent.h"

#include "ZorvikApp/Analysis/PhotoAnalysisState.h"
#include "ZorvikApp/Browser/ForegroundAnalysis.h"
#include "ZorvikApp/Browser/PhotoDetailView.h"
#include "ZorvikApp/Images/DisplayResourceLedger.h"
#include "ZorvikApp/Images/ThumbnailService.h"
#include "ZorvikApp/Library/FaceClarityProgressView.h"
#include "ZorvikApp/Library/ModelClarityProgressView.h"
#include "ZorvikApp/Library/PhotoGridView.h"
#include "ZorvikApp/Library/SourceIssueText.h"
#include "ZorvikApp/ReviewPanels/GridPhotoCard.h"
#include "ZorvikApp/ReviewPanels/ReviewPanelServices.h"
#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/Stores/WindowStore.h"
#include "ZorvikApp/ViewKit/FrameParts.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"
#include "ZorvikApp/ViewKit/ShellText.h"
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::app {

namespace {

const QColor& orange() {
    static const QColor colour(255, 149, 0);
    return colour;
}

// One caption line in orange, padded by 8 on every side, leading: an icon
// and a text; hidden until there is something to say.
void makeCaptionLine(QWidget& line, const char* identifier, QLabel& icon, QWidget& text) {
    // The icon and text must already be children of the line. The text takes the spare width, and
    // its font shrinks to 0.85 of its size, so 10 points become 8.5.
    line.setObjectName(QString::fromLatin1(identifier));
    line.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(&line);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(4);
    row->addWidget(&icon);
    row->addWidget(&text, 1);
    QFont caption = text.font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    text.setFont(caption);
    QPalette palette = text.palette();
    palette.setColor(QPalette::WindowText, orange());
    text.setPalette(palette);
    line.hide();
}

} // namespace

ForegroundBrowserContent::ForegroundBrowserContent(BrowserServices services, Children children,
                                                   std::shared_ptr<WindowStore> window,
                                                   std::shared_ptr<TabStore> tab, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), children_(std::move(children)),
      window_(std::move(window)), layout_(new QVBoxLayout(this)), notice_(new QWidget(this)),
      noticeIcon_(new QLabel(notice_)), noticeText_(new QLabel(notice_)),
      useFolder_(new QPushButton(notice_)), issues_(new QWidget(this)),
      issuesIcon_(new QLabel(issues_)), issuesText_(new ElidedLabel(issues_)), tab_(std::move(tab)),
      analysis_(services_.makeAnalysis()), analysisTask_(services_.main, this),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })) {
    setObjectName(QStringLiteral("browser.content"));
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    makeCaptionLine(*notice_, "source.unavailable", *noticeIcon_, *noticeText_);
    noticeText_->setTextFormat(Qt::PlainText);
    noticeText_->setWordWrap(true);
    // Offered while another folder stands at the source folder's path.
    useFolder_->setObjectName(QStringLiteral("source.useFolder"));
    useFolder_->setAutoDefault(false);
    useFolder_->hide();
    connect(useFolder_, &QPushButton::clicked, this, [this] {
        // The function is looked up at the click, not when the button is made, so a later change
        // in the window store takes effect. The local copy stays valid even if the call replaces
        // the store's own.
        if (const auto use = window_->useFolderAtSourcePath) {
            use();
        }
    });
    notice_->layout()->addWidget(useFolder_);
    layout_->addWidget(notice_);
    // Long names must not widen the window: the line is cut at its end with
    // an ellipsis, and its help text holds every entry whole.
    makeCaptionLine(*issues_, "source.issues", *issuesIcon_, *issuesText_);
    issuesText_->setElideMode(Qt::ElideRight);
    issuesText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout_->addWidget(issues_);
    watch();
    // The widget is not yet visible here, so this builds the strip, notices and browser but starts
    // no analysis; showEvent() does that.
    refresh();
}

ForegroundBrowserContent::~ForegroundBrowserContent() {
    // The task goes first, then the state is emptied explicitly: the child views are deleted
    // later, by the QWidget destructor, and may still share the analysis object.
    analysisTask_.cancel();
    analysis_->release();
}

void ForegroundBrowserContent::setTab(std::shared_ptr<TabStore> tab) {
    if (tab == tab_) {
        return;
    }
    tab_ = std::move(tab);
    watch();
    refresh();
}

// Drops every earlier subscription before adding those of the current tab and its project, so a
// tab that was left no longer causes repaints. Both callers follow it with a direct refresh(),
// which covers changes made before the subscriptions existed.
void ForegroundBrowserContent::watch() {
    adapter_->clear();
    subscriptions_.clear();
    adapter_->watch(tab_->willChange);
    adapter_->watch(window_->willChange);
    ProjectStore& project = tab_->project();
    adapter_->watch(project.willChange);
    adapter_->watch(project.sourceStatus);
    adapter_->watch(project.sourceIssues);
    adapter_->watch(services_.preferences.changed);
    bool initial = true;
    subscriptions_.push_back(
        window_->observeSession([this, initial](const WindowSessionSnapshot&) mutable {
            // The first call of the observer is swallowed, because the refresh() after watch()
            // already reads the session. The flag lives in the closure's own copy, which is why
            // the lambda is mutable.
            if (!initial) {
                adapter_->schedule();
            }
            initial = false;
        }));
}

// The order matters in one place: updateBrowser() works on the view that refreshBrowser() has just
// kept or made.
void ForegroundBrowserContent::refresh() {
    refreshStrip();
    refreshNotice();
    refreshBrowser();
    updateBrowser();
    refreshAnalysis();
}

// The strip exists for the two clarity sorts alone. The sort and tab it was made for are
// remembered, so a repaint with both unchanged keeps the widget; going from clarity to face
// clarity, or to another tab, replaces it.
void ForegroundBrowserContent::refreshStrip() {
    const BrowserSort sort = tab_->snapshot().sort;
    const bool clarity = sort == BrowserSort::clarity || sort == BrowserSort::faceClarity;
    const std::optional<BrowserSort> wanted = clarity ? std::optional(sort) : std::nullopt;
    if (wanted == stripSort_ && stripTab_ == tab_.get()) {
        return;
    }
    delete strip_;
    strip_ = nullptr;
    // Recorded even when no strip is wanted or its factory is empty, so the next refresh with the
    // same sort and tab returns early.
    stripSort_ = wanted;
    stripTab_ = tab_.get();
    if (!wanted) {
        return;
    }
    const auto& make =
        *wanted == BrowserSort::clarity ? children_.modelClarityStrip : children_.faceClarityStrip;
    if (make) {
        strip_ = make(tab_);
        // Index 0 keeps the strip above both caption lines, which were added to the layout in the
        // constructor.
        layout_->insertWidget(0, strip_);
    }
}

void ForegroundBrowserContent::refreshNotice() {
    const auto language = services_.preferences.text(UserPreferences::language);
    const bool english = showsEnglish(language.value_or(std::string(defaultLanguagePreference)));
    // Done before the early return below, since single entries can have issues while the source as
    // a whole is available.
    refreshIssues(english);
    const SourceState state = tab_->project().sourceStatus->state;
    if (state == SourceState::available) {
        notice_->hide();
        return;
    }
    QString text = ShellText::qText(sourceLabel(state, english));
    const bool another = state == SourceState::identityMismatch;
    if (another) {
        // What happened, and what it takes to read the folder: a folder
        // made again is another folder (it may be another card), never
        // taken for the project's own without the user.
        text += ShellText::pick(english,
                                "：这个路径上现在的文件夹不是本项目原来的文件夹（被删除后重新建立，"
                                "或换了另一张卡或另一个磁盘）。在把它用作本项目的文件夹之前，"
                                "不会读取其中的任何内容。",
                                ": the folder now at this path is not the one this project was "
                                "made from (removed and made again, or another card or disk). "
                                "Nothing is read from it until it is used as this project's "
                                "folder.");
    }
    noticeText_->setText(text);
    notice_->setAccessibleName(text);
    useFolder_->setText(ShellText::pick(english, "使用这个文件夹", "Use This Folder"));
    // The button needs both a different folder at the path and a window that can act on it;
    // otherwise the text stands alone.
    useFolder_->setVisible(another && static_cast<bool>(window_->useFolderAtSourcePath));
    // The icon is as high as one line of the text, so it follows the font size.
    const int side = noticeText_->fontMetrics().height();
    noticeIcon_->setPixmap(Symbols::pixmap("externaldrive.badge.exclamationmark", side, orange(),
                                           devicePixelRatioF()));
    notice_->show();
}

void ForegroundBrowserContent::refreshBrowser() {
    const BrowserMode mode = tab_->snapshot().mode;
    // A missing view never counts as up to date, so a mode whose factory gave nothing is tried
    // again on the next refresh.
    if (browser_ && browserMode_ == mode && browserTab_ == tab_.get()) {
        return;
    }
    // The other mode's view (or the other tab's) goes with its scroll state;
    // a new grid restores its position from the tab's anchor.
    delete browser_;
    browser_ = nullptr;
    browserMode_ = mode;
    browserTab_ = tab_.get();
    if (mode == BrowserMode::detail && children_.detail) {
        browser_ = children_.detail(window_, tab_, analysis_);
    } else if (mode == BrowserMode::grid && children_.grid) {
        browser_ = children_.grid(window_, tab_);
    }
    if (browser_) {
        // Added last, with the layout's only stretch, so the view takes the height that the strip
        // and caption lines leave.
        layout_->addWidget(browser_, 1);
    }
}

// Passes session changes to a grid that refreshBrowser() kept. The detail view is given the window
// when it is made and gets no such call.
void ForegroundBrowserContent::updateBrowser() {
    if (browser_ && browserMode_ == BrowserMode::grid && children_.updateGrid) {
        children_.updateGrid(browser_, window_);
    }
}

ForegroundBrowserContent::Children
ForegroundBrowserContent::Children::program(const BrowserServices& services) {
    // One set of panel services for every hover card and review card.
    return program(services,
                   {{{services.main, ThumbnailService::shared(), DisplayResourceLedger::shared()},
                     services.clock,
                     {},
                     {}},
                    services.preferences},
                   DetailPhotoImage::Services::shared(),
                   std::make_shared<const ReviewPanelServices>(
                       ReviewPanelServices::shared(services.main, services.preferences)));
}

ForegroundBrowserContent::Children ForegroundBrowserContent::Children::program(
    const BrowserServices& services, PhotoGridView::Services grid,
    DetailPhotoImage::Services canvas, std::shared_ptr<const ReviewPanelServices> panels) {
    // The closures run long after this function has returned, so they copy the services and share
    // ownership of the panel services instead of keeping the reference parameters.
    Children children;
    children.grid = [grid, panels](const Window& window, const Tab& tab) -> QWidget* {
        auto* view = new PhotoGridView(tab, grid);
        view->setShowsInfo(window->session().rightSidebar.visible);
        // A weak reference keeps the view's callbacks from prolonging the window store's life;
        // once the store is gone, opening a tab does nothing.
        const std::weak_ptr<WindowStore> weak = window;
        view->openInTab = [weak](const Photo& photo) {
            if (const auto shown = weak.lock()) {
                shown->newTab(photo);
            }
        };
        view->openGroupInTab = [weak](const Photo& photo, const std::string& key) {
            if (const auto shown = weak.lock()) {
                shown->newTab(photo, key);
            }
        };
        view->makeCard = [panels, tab](const HoveredTile& hovered, QWidget* parent) -> QWidget* {
            auto* card = new GridPhotoCard(*panels, tab, parent);
            card->setPhoto(hovered.photo, hovered.scores);
            return card;
        };
        return view;
    };
    children.updateGrid = [](QWidget* grid, const Window& window) {
        // The parameter is a plain QWidget, so a grid of another type is left unchanged.
        if (auto* view = dynamic_cast<PhotoGridView*>(grid)) {
            view->setShowsInfo(window->session().rightSidebar.visible);
        }
    };
    children.modelClarityStrip = [services](const Tab& tab) -> QWidget* {
        return new ModelClarityProgressView(tab, services.main, services.preferences);
    };
    children.faceClarityStrip = [services](const Tab& tab) -> QWidget* {
        return new FaceClarityProgressView(tab, services.main, services.preferences);
    };
    children.detail = [services, canvas, panels](const Window& window, const Tab& tab,
                                                 const Analysis& analysis) -> QWidget* {
        return new PhotoDetailView(services,
                                   PhotoDetailView::Parts::program(services, canvas, panels),
                                   window, tab, analysis);
    };
    return children;
}

void ForegroundBrowserContent::refreshAnalysis() {
    // Nothing is loaded for a hidden widget, though refresh() may still run then; showEvent()
    // calls this again and catches up.
    if (!isVisible()) {
        return;
    }
    const std::optional<AssetReadRequest> key = ForegroundAnalysis::key(*tab_, window_->session());
    // No key becomes an empty text, so leaving the detail view or closing the last overlay also
    // counts as a change, and the run it starts empties the analysis.
    const std::string text = key ? key->cacheKey() : std::string();
    // Only a new key starts a run: the next photos alone do not.
    if (analysisTask_.key() == text) {
        return;
    }
    std::weak_ptr<WindowStore> window = window_;
    // The run holds the window weakly; if the store has gone by the time it asks, it uses the
    // session as it was here.
    const WindowSessionSnapshot fallback = window_->session();
    analysisTask_.restart(text, ForegroundAnalysis::run(
                                    [window, fallback] {
                                        const auto shown = window.lock();
                                        return shown ? shown->session() : fallback;
                                    },
                                    tab_, analysis_));
}

void ForegroundBrowserContent::refreshIssues(bool english) {
    const std::vector<std::string>& issues = tab_->project().sourceIssues.value();
    if (issues.empty()) {
        issues_->hide();
        return;
    }
    // The line is the short form for the row; the list goes into the tool tips and the accessible
    // description, where cutting does not matter.
    const QString line = ShellText::qText(SourceIssueText::line(issues, english));
    const QString all = ShellText::qText(SourceIssueText::list(issues, english));
    issuesText_->setFullText(line);
    issuesText_->setToolTip(all);
    issues_->setToolTip(all);
    issues_->setAccessibleName(line);
    issues_->setAccessibleDescription(all);
    const int side = issuesText_->fontMetrics().height();
    issuesIcon_->setPixmap(
        Symbols::pixmap("exclamationmark.triangle", side, orange(), devicePixelRatioF()));
    issues_->show();
}

QString ForegroundBrowserContent::issuesNoticeText() const {
    // Visibility is judged relative to this widget, so the text is returned even while the widget
    // itself is not on screen. It is the full line, not the shortened one that is drawn.
    return issues_->isVisibleTo(this) ? issuesText_->fullText() : QString();
}

QString ForegroundBrowserContent::sourceNoticeText() const {
    return notice_->isVisibleTo(this) ? noticeText_->text() : QString();
}

void ForegroundBrowserContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show event does no harm: with the task's key unchanged, no new run starts.
    refreshAnalysis();
}

void ForegroundBrowserContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The view task stopped with the hide; the held analysis goes too.
    analysisTask_.cancel();
    // Besides dropping the analysis, this raises the state's generation, so a load that finishes
    // after the hide publishes nothing.
    analysis_->release();
}

} // namespace zorvik::app
