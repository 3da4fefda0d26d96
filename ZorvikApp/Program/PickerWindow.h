#pragma once

#include <QMainWindow>

namespace zorvik::app {

class ProjectCommands;
class ProjectPickerView;

// The project picker's window (the scene "picker"): the window shown at
// launch, holding the picker view and the program's menu bar.
class PickerWindow : public QMainWindow {
public:
    static constexpr int defaultWidth = 740;
    static constexpr int defaultHeight = 540;

    // Takes `view` as its content; `commands`, when given, supplies the
    // menu bar.
    explicit PickerWindow(ProjectPickerView* view, ProjectCommands* commands = nullptr,
                          QWidget* parent = nullptr);

    ProjectPickerView* view() const noexcept { return view_; }

private:
    ProjectPickerView* view_;
};

} // namespace zorvik::app
