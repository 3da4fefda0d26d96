/*
 * Shows the progress of a clarity store and keeps that store loading the photos currently in
 * demand. Changes in the tab, project, store or preferences lead to refresh(), which rewrites the
 * text at any time but starts a load only while the strip is visible and the demand differs from
 * the one last loaded. Showing and hiding both forget that last demand, so each appearance starts
 * a load again.
 */
#include "ZorvikApp/Library/ClarityProgressStrip.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/ProjectStore.h"
#include "ZorvikApp/Stores/TabStore.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"
#include "ZorvikApp/ViewKit/RepaintAdapter.h"

#include "ZorvikCore/Foundation/NumberText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace zorvik::app {
namespace {

QColor secondaryInk() {
    QColor ink = PhotoUIStyle::graphite();
    ink.setAlphaF(0.6f);
    return ink;
}

} // namespace

// A small indeterminate spinner: a quarter arc turning while shown.
class ClarityProgressStrip::Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(12, 12);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 80 ms each make one turn in 960 ms; the remainder
            // keeps the angle within 0 to 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer follows visibility, so refresh() starts and stops the animation merely by showing
    // or hiding the spinner.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(secondaryInk(), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // The inset leaves room for the pen, which reaches 0.75 beyond the arc's line: in the
        // 12-pixel square the arc's box is 9 wide and its stroke stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arc angles in sixteenths of a degree and counterclockwise, so negating the
        // growing start angle makes the arc turn clockwise.
        painter.drawArc(box, -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

ClarityProgressStrip::ClarityProgressStrip(std::shared_ptr<TabStore> tab, Store store, Texts texts,
                                           Executor& main, UserPreferences& preferences,
                                           QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), store_(std::move(store)), texts_(texts),
      preferences_(preferences), spinner_(new Spinner(this)), label_(new QLabel(this)),
      adapter_(new RepaintAdapter(this, [this] { refresh(); })), loading_(main, this) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(spinner_);
    row->addWidget(label_);
    row->addStretch(1);
    // The identifier is a string view and need not end in a null character, so its length is
    // passed along.
    label_->setObjectName(QString::fromUtf8(texts_.identifier.data(),
                                            static_cast<qsizetype>(texts_.identifier.size())));
    QFont caption = label_->font();
    caption.setPixelSize(12);
    label_->setFont(caption);
    QPalette colours = label_->palette();
    colours.setColor(QPalette::WindowText, secondaryInk());
    label_->setPalette(colours);
    spinner_->hide();

    // Four sources can alter the line or the demand: the tab, its project, the store and the
    // preferences, which hold the language.
    adapter_->watch(tab_->willChange);
    adapter_->watch(tab_->project().willChange);
    adapter_->watch(store_.willChange);
    adapter_->watch(preferences_.changed);
}

ClarityProgressStrip::~ClarityProgressStrip() = default;

std::string ClarityProgressStrip::language() const {
    return preferences_.text(UserPreferences::language)
        .value_or(std::string(defaultLanguagePreference));
}

std::string ClarityProgressStrip::text() const {
    const std::string lang = language();
    if (store_.isRunning.value()) {
        // The running texts end in a space, so the count follows directly, as in \"12/340\".
        return std::string(localized(lang, texts_.runningChinese, texts_.runningEnglish)) +
               numberText::integer(store_.completed.value()) + "/" +
               numberText::integer(store_.total.value());
    }
    return std::string(localized(lang, texts_.idleChinese, texts_.idleEnglish));
}

bool ClarityProgressStrip::spinning() const {
    return store_.isRunning.value();
}

ClarityProgressStrip::Demand ClarityProgressStrip::demand() const {
    Demand result;
    const ProjectStore& project = tab_->project();
    for (const Photo& photo : project.photos.value()) {
        if (project.inScope(photo) && photo.readRequest && project.canRead(photo)) {
            result.requests.push_back(*photo.readRequest);
        }
    }
    // The epoch is part of the comparison, so a new epoch restarts the load even when the list of
    // requests is the same.
    result.epoch = store_.epoch.value();
    return result;
}

void ClarityProgressStrip::refresh() {
    const std::string lang = language();
    label_->setText(QString::fromStdString(text()));
    setToolTip(QString::fromStdString(
        std::string(localized(lang, texts_.helpChinese, texts_.helpEnglish))));
    spinner_->setVisible(spinning());
    // A hidden strip keeps its text up to date but starts no work; showEvent() calls back here
    // once it is visible.
    if (!isVisible()) {
        return;
    }
    Demand next = demand();
    // An empty loaded_ equals no demand, not even one without requests, so the first refresh after
    // showing always loads.
    if (loaded_ == next) {
        return;
    }
    // The store's load stops when this run is stopped (the next demand, or
    // the strip going away).
    loading_.restart("clarity-demand", store_.load(next.requests));
    // The move has to follow the load call, which copies the requests out of next.
    loaded_ = std::move(next);
}

void ClarityProgressStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Clearing the remembered demand makes the refresh below start a load even if nothing changed
    // while the strip was hidden.
    loaded_.reset();
    refresh();
}

void ClarityProgressStrip::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    loaded_.reset();
}

} // namespace zorvik::app
