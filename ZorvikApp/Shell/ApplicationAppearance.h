#pragma once

#include "ZorvikCore/Runtime/Published.h"

#include <QObject>
#include <QTranslator>

class QApplication;

namespace zorvik::app {

class UserPreferences;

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
    // Applies the "language" preference now and after every change of it
    // (the change lands before the catalogue is swapped). `preferences` must
    // outlive this object.
    void follow(UserPreferences& preferences);

    // Whether Qt's Chinese catalogue is installed now (false also when the
    // catalogue is not on this machine).
    bool chineseInstalled() const noexcept { return installed_; }

private:
    void applyPreference();

    QTranslator translator_;
    UserPreferences* preferences_ = nullptr;
    Subscription subscription_;
    bool loaded_ = false;
    bool installed_ = false;
};

} // namespace zorvik::app
