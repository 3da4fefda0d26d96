#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QMenu;

namespace zorvik::app {

// The header of one section of the photo grid: a chevron (right while
// collapsed, down otherwise), the group's title and its count, the whole
// 24-point row clickable. A click toggles the section; the context menu
// browses the group in this tab or in a new one. Named "grid.group.<key>".
// Main thread only.
class GridSectionHeader final : public QWidget {
public:
    struct Inputs {
        std::string key;
        std::string title;
        std::string count;
        bool collapsed = false;
        std::string language;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit GridSectionHeader(QWidget* parent = nullptr);

    void bind(Inputs inputs);
    const Inputs& inputs() const noexcept { return inputs_; }

    // Called with the section's key.
    std::function<void(const std::string&)> toggled;
    std::function<void(const std::string&)> browse;
    std::function<void(const std::string&)> browseInNewTab;

    // Actions "grid.group.browse" and "grid.group.new-tab"; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Inputs inputs_;
    bool pressed_ = false;
};

} // namespace zorvik::app
