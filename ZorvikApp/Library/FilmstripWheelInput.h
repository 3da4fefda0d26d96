#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace zorvik::app {

// Takes every wheel and trackpad event over the filmstrip (over its viewport
// and over every thumbnail it is asked to watch) and turns it
// into one signed change of the strip's horizontal offset, positive towards
// later photos; the event is consumed, so the scroll area never scrolls by
// itself, and a vertical wheel scrolls the strip sideways. It also keeps
// both of the strip's scroll bars off.
//
// Main thread only. Removes itself with the scroll area.
class FilmstripWheelInput final : public QObject {
    Q_OBJECT

public:
    using OnScroll = std::function<void(double)>;

    // Installs on `strip`'s viewport; owned by the strip.
    FilmstripWheelInput(QAbstractScrollArea& strip, OnScroll onScroll);

    // Also takes the wheel events sent to `child` (a thumbnail): Qt hands
    // events it did not make itself to their receiver only.
    void watch(QWidget& child) { child.installEventFilter(this); }

    // Replaces the callback; the next event calls the new one.
    void setOnScroll(OnScroll onScroll) { onScroll_ = std::move(onScroll); }

    // The offset change of one event: the dominant axis (dx when |dx| > |dy|,
    // else dy); precise deltas in points move by −delta, wheel lines by
    // −40 points each.
    static double offsetChange(double dx, double dy, bool precise);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideScrollBars();

    QPointer<QAbstractScrollArea> strip_;
    OnScroll onScroll_;
};

} // namespace zorvik::app
