#pragma once

#include "ZorvikApp/WindowShell/ContentContext.h"

#include "ZorvikCore/ProjectModel/BrowserEnumerations.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;
class WindowStore;

// The library toolbar of a project window, between the top bar and the grid:
// the folder menu (open a folder, recent folders), the search field, the
// decision filter with its counts, the sort order and its direction, the
// thumbnail size and the grid-layout menu.
//
// It owns no state: every control shows the tab's stored snapshot or the
// stores at each refresh, and every change hands a changed copy of the
// snapshot back to the tab or calls a store operation. Main thread only.
class DeskControls final : public QWidget {
public:
    DeskControls(ContentContext& context, std::shared_ptr<WindowStore> window,
                 std::shared_ptr<TabStore> tab, QWidget* parent = nullptr);
    ~DeskControls() override;

    // "All  12": the title, two spaces and the count.
    static QString filterLabel(const QString& title, std::int64_t count);

    // The place of the search field in the row.
    QWidget* searchSlot() const noexcept { return searchSlot_; }

    void refresh();

    // True while the row is too narrow for its full form: the folder button
    // shows only its symbol, the sort and thumbnail labels are left out (the
    // controls keep them as their accessible names) and the sort picker is
    // as wide as its current option. Nothing else gives way, so the filter
    // counts are never cut.
    bool compact() const noexcept { return compact_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCompact(bool compact);
    // Chooses the form that fits the current width and keeps the row's
    // minimum at what the compact form needs, so no window is narrower.
    void fit();

    QPushButton* filterButton(BrowserFilter filter);
    void rebuildFolderMenu();
    void setFilter(BrowserFilter filter);

    // Set at construction.
    ContentContext& context_;
    const std::shared_ptr<WindowStore> window_;
    const std::shared_ptr<TabStore> tab_;

    // Main thread only.
    RepaintAdapter* adapter_ = nullptr;
    QToolButton* folder_ = nullptr;
    QMenu* folderMenu_ = nullptr;
    QWidget* searchSlot_ = nullptr;
    std::array<QPushButton*, 3> filters_{};
    QLabel* sortLabel_ = nullptr;
    QComboBox* sort_ = nullptr;
    QToolButton* descending_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QSlider* size_ = nullptr;
    QToolButton* layout_ = nullptr;
    QAction* grouped_ = nullptr;
    QAction* flat_ = nullptr;
    QAction* allGroups_ = nullptr;
    QAction* regroup_ = nullptr;
    // What the folder menu was last built from.
    std::vector<std::string> listedFolders_;
    bool compact_ = false;
    // What the last fit measured: the width and the texts that size controls.
    QStringList fittedFor_;
};

} // namespace zorvik::app
