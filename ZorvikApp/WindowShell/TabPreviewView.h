#pragma once

#include "ZorvikApp/ViewKit/PhotoImage.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace zorvik::app {

class RepaintAdapter;
class TabStore;

// What the tab bar shows while the pointer rests on a tab: the tab's title
// (two lines at most) over its picture. One accessibility element.
// Main thread only.
class TabPreviewView final : public QWidget {
public:
    TabPreviewView(std::shared_ptr<TabStore> tab, std::optional<PhotoImage::Services> images,
                   QWidget* parent = nullptr);
    ~TabPreviewView() override;

private:
    void refresh();

    const std::shared_ptr<TabStore> tab_;
    QLabel* title_;
    RepaintAdapter* adapter_;
};

} // namespace zorvik::app
