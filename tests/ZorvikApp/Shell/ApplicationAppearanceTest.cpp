/*
 * Checks that applyAppearance puts the PhotoUIStyle colours and the Fusion style over a dark
 * desktop palette, and that the texts Qt gives its own buttons follow the language passed to
 * QtTranslation. Both tests change state of the whole QApplication, so each sets what it needs
 * first and then reads it through widgets created afterwards.
 */
#include "ZorvikApp/Shell/ApplicationAppearance.h"

#include "ZorvikApp/ViewKit/PhotoUIStyle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

namespace zorvik::app {
namespace application_appearance_test {

TEST(ApplicationAppearance, ADarkDesktopPaletteNeverReachesTheWindows) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    applyAppearance(*qApp);
    QWidget window;
    EXPECT_EQ(window.palette().color(QPalette::Window), PhotoUIStyle::paper());
    EXPECT_EQ(window.palette().color(QPalette::WindowText), PhotoUIStyle::graphite());
    EXPECT_EQ(window.palette().color(QPalette::Highlight), PhotoUIStyle::cobalt());
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST(ApplicationAppearance, QtsOwnButtonsFollowTheInterfaceLanguage) {
    QtTranslation translation;
    // Builds a new box on each call, so the text is looked up under the translation installed at
    // that moment. The mnemonic "&" is removed before comparing.
    const auto cancelText = [] {
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        return box.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&'));
    };
    // Here false asks for Chinese and true for English.
    translation.apply(false);
    if (!translation.chineseInstalled()) {
        GTEST_SKIP() << "Qt's Chinese catalogue (qt6-translations-l10n) is not installed";
    }
    EXPECT_TRUE(cancelText().startsWith(QStringLiteral("取消"))) << cancelText().toStdString();
    translation.apply(true);
    EXPECT_FALSE(translation.chineseInstalled());
    EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
}

} // namespace application_appearance_test
} // namespace zorvik::app
