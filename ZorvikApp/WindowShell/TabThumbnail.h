#pragma once

#include "ZorvikApp/ViewKit/PhotoImage.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;

// The picture of a tab: its current photo fitted into the frame, or the
// grid symbol when the tab names no photo the project can find. The photo is
// drawn by the shared small photo view, accounted under the project and the
// tab in the filmstrip role. Without image services (a view test without a
// thumbnail service) only the symbol is drawn.
//
// Main thread only.
class TabThumbnail final : public QWidget {
public:
    TabThumbnail(std::shared_ptr<TabStore> tab, std::optional<PhotoImage::Services> images,
                 QSize size, QWidget* parent = nullptr);
    ~TabThumbnail() override;

    // Whether the tab's current photo is shown (else the grid symbol).
    bool showsPhoto() const;

private:
    void refresh();

    const std::shared_ptr<TabStore> tab_;
    QLabel* symbol_;
    PhotoImage* image_ = nullptr;
    RepaintAdapter* adapter_;
};

} // namespace zorvik::app
