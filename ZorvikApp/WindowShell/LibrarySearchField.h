#pragma once

#include "ZorvikCore/Runtime/Executor.h"
#include "ZorvikCore/Runtime/Published.h"
#include "ZorvikCore/Runtime/Task.h"

#include <QWidget>

#include <memory>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QToolButton;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class UserPreferences;
class ViewTask;
class WindowStore;

// The search box of the foreground tab: narrows the tab's photos to those
// whose file or folder name contains the text. One instance stands in the
// library toolbar in grid mode, another in the top bar in detail mode; both
// edit the tab snapshot's `searchText`.
//
// Every edit is stored at once (no trimming, no delay). An edit made in
// detail mode also asks the window to focus search, which brings the tab
// back to the grid with the toolbar on, where that field takes the focus.
// A field shown in grid mode takes the window's one-shot search request:
// after one turn of the main executor it focuses its box and lowers the
// request; the detail-mode field leaves a request raised.
//
// While the box has the keyboard focus the tab's `editingText` is true; a
// hidden or destroyed field sets it false. Esc in the box leaves it, the
// text kept: the keys go back to the grid or the detail screen on show, so
// P and X decide again and Return opens the selected photo (the window's
// Esc, back to the list, is not pressed by it). Main thread only; `preferences`
// and `main` must outlive the field.
// No Q_OBJECT: it declares no signals or slots, and moc cannot read the
// coroutine headers this one includes.
class LibrarySearchField final : public QWidget {
public:
    // Where the field stands. The top bar's field serves the detail view
    // and never takes the search request, even in the moment between the
    // tab's switch to the grid and the frame hiding it.
    enum class Placement { toolbar, topBar };

    LibrarySearchField(std::shared_ptr<WindowStore> window, std::shared_ptr<TabStore> tab,
                       UserPreferences& preferences, Executor& main, Placement placement,
                       QWidget* parent = nullptr);
    ~LibrarySearchField() override;

    QLineEdit* textBox() const noexcept { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void edited(const QString& text);
    void clear();
    void setEditing(bool editing);
    static bool leavesField(const QKeyEvent& key);
    void giveKeysBack();
    void restartFocusRequest();
    Task<void> takeFocusRequest();

    // Set at construction.
    const std::shared_ptr<WindowStore> window_;
    const std::shared_ptr<TabStore> tab_;
    UserPreferences& preferences_;
    const Placement placement_;
    QLabel* symbol_;
    QLineEdit* text_;
    QLabel* hint_;
    QToolButton* clear_;
    RepaintAdapter* adapter_;
    ViewTask* focusRequest_;
    Subscription requestWatch_;
};

} // namespace zorvik::app
