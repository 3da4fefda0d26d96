/*
 * Gives the application one look and keeps Qt's own texts in the chosen language. Applying the
 * appearance sets a style and a palette for the whole application. The translation object loads
 * its catalogue once on construction, then installs or removes it as the language preference
 * changes. Following the preferences applies the current value at once and later ones through the
 * event loop, so they take effect only while that loop runs.
 */
#include "ZorvikApp/Shell/ApplicationAppearance.h"

#include "ZorvikApp/Stores/Language.h"
#include "ZorvikApp/Stores/UserPreferences.h"
#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QPalette>
#include <QStyleFactory>

namespace zorvik::app {

namespace {

// Replaces the alpha rather than scaling it; the colour is a copy, so the caller's stays as it
// was.
QColor withOpacity(QColor colour, float opacity) {
    colour.setAlphaF(opacity);
    return colour;
}

QPalette photoPalette() {
    using namespace PhotoUIStyle;
    QPalette palette;
    const QColor white(255, 255, 255);
    // Disabled differs only in its ink and highlight, both at 0.35 opacity; tooltip text and links
    // keep full strength there.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor ink = disabled ? withOpacity(graphite(), 0.35F) : graphite();
        palette.setColor(group, QPalette::Window, paper());
        palette.setColor(group, QPalette::WindowText, ink);
        palette.setColor(group, QPalette::Base, white);
        palette.setColor(group, QPalette::AlternateBase, titlePaper());
        palette.setColor(group, QPalette::Text, ink);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(graphite(), 0.45F));
        palette.setColor(group, QPalette::Button, paper());
        palette.setColor(group, QPalette::ButtonText, ink);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::ToolTipBase, paper());
        palette.setColor(group, QPalette::ToolTipText, graphite());
        palette.setColor(group, QPalette::Highlight,
                         disabled ? withOpacity(cobalt(), 0.35F) : cobalt());
        palette.setColor(group, QPalette::HighlightedText, white);
        palette.setColor(group, QPalette::Link, cobalt());
        palette.setColor(group, QPalette::LinkVisited, cobalt());
        // Fusion shades bevels and frames from these.
        palette.setColor(group, QPalette::Light, white);
        palette.setColor(group, QPalette::Midlight, titlePaper());
        palette.setColor(group, QPalette::Mid, QColor(0xc8, 0xc6, 0xc3));
        palette.setColor(group, QPalette::Dark, QColor(0xa0, 0x9e, 0x9b));
        palette.setColor(group, QPalette::Shadow, withOpacity(graphite(), 0.5F));
    }
    return palette;
}

} // namespace

void applyAppearance(QApplication& application) {
    // An unavailable style yields null, and the current style then stays; otherwise QApplication
    // takes ownership of the new one.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QApplication::setPalette(photoPalette());
    (void)application;
}

QtTranslation::QtTranslation(QObject* parent) : QObject(parent) {
    loaded_ = translator_.load(QStringLiteral("qtbase_zh_CN"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QtTranslation::~QtTranslation() {
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
    }
}

void QtTranslation::apply(bool english) {
    // If the catalogue failed to load, this is false for either language, so nothing is ever
    // installed.
    const bool wanted = !english && loaded_;
    if (wanted == installed_) {
        return;
    }
    // Both branches record the actual state: a successful removal returns true and stores false,
    // while a failed one stores true, so the next call tries again.
    installed_ = wanted ? QCoreApplication::installTranslator(&translator_)
                        : !QCoreApplication::removeTranslator(&translator_);
}

void QtTranslation::follow(UserPreferences& preferences) {
    preferences_ = &preferences;
    // Preferences announce a change before it is written: apply it once the
    // write has landed.
    subscription_ = preferences.changed.subscribe([this] {
        // With this object as context, Qt drops the queued call if the object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { applyPreference(); }, Qt::QueuedConnection);
    });
    applyPreference();
}

void QtTranslation::applyPreference() {
    if (preferences_ != nullptr) {
        apply(showsEnglish(preferences_->text(UserPreferences::language).value_or("")));
    }
}

} // namespace zorvik::app
