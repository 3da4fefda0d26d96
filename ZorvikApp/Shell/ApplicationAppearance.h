#pragma once

#include <QObject>
#include <QTranslator>

class QApplication;

namespace zorvik::app {

// The program draws in its own light palette on the Fusion style, whatever
// the desktop's theme: a dark desktop theme never reaches its windows.
void applyAppearance(QApplication& application);

// Qt's own texts (the folder chooser's buttons, a text field's context menu)
// follow the interface language: Qt's Simplified Chinese catalogue is
// installed while the language is not English. Installing or removing it
// sends every widget a LanguageChange event. Main thread only.
class QtTranslation final : public QObject {
    Q_OBJECT

public:
    explicit QtTranslation(QObject* parent = nullptr);
    ~QtTranslation() override;

    void apply(bool english);

    // Whether Qt's Chinese catalogue is installed now (false also when the
    // catalogue is not on this machine).
    bool chineseInstalled() const noexcept { return installed_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
    bool installed_ = false;
};

} // namespace zorvik::app
