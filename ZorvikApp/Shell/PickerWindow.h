#pragma once

#include <QMainWindow>

namespace zorvik::app {

// The project picker: the one window shown at launch.
class PickerWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 740;
    static constexpr int defaultHeight = 540;

    explicit PickerWindow(QWidget* parent = nullptr);
};

} // namespace zorvik::app
