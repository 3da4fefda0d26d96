#include "ZorvikApp/Engine/EngineRuntime.h"
#include "ZorvikApp/Images/EncodedImageCache.h"
#include "ZorvikApp/Shell/ApplicationAppearance.h"
#include "ZorvikApp/Shell/MainThreadExecutor.h"
#include "ZorvikApp/Shell/PickerWindow.h"
#include "ZorvikApp/Shell/SettingsUserPreferences.h"

#include "ZorvikCore/Runtime/ThreadPool.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <string>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(modelPreparation, "ModelPreparation")

void logMessage(std::string_view category, std::string_view message) {
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    if (category == "ModelPreparation") {
        qCCritical(modelPreparation, "%s", qUtf8Printable(text));
    } else {
        qCritical("%s", qUtf8Printable(text));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zorvik"));
    QApplication::setOrganizationName(QStringLiteral("Zorvik"));
    // The program quits when its last window closes; later the picker stays
    // available on reopen.
    QApplication::setQuitOnLastWindowClosed(true);
    // The program's own light palette whatever the desktop theme, and Qt's
    // own texts in the interface language the user chose.
    zorvik::app::applyAppearance(application);
    zorvik::app::SettingsUserPreferences preferences;
    zorvik::app::QtTranslation qtTranslation;
    qtTranslation.follow(preferences);

    // The runtime every service runs on, made before any service and torn
    // down after the event loop (the pools run what they hold, then join).
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    zorvik::ThreadPool tasks(std::min<std::size_t>(cores, 4), "zorvik-tasks");
    zorvik::ThreadPool blocking(std::max<std::size_t>(cores, 4), "zorvik-io");
    zorvik::app::MainThreadExecutor mainThread;
    zorvik::app::EngineRuntime runtime{tasks, blocking, mainThread, logMessage};
    zorvik::app::EngineRuntime::install(runtime);
    // Previews and analyses kept across launches; its disk work runs on the
    // blocking pool.
    zorvik::app::EncodedImageCache::installShared(
        zorvik::app::EncodedImageCache::makeApplicationCache(blocking.lane(zorvik::Lane::utility),
                                                             true));

    zorvik::app::PickerWindow picker;
    picker.show();
    return QApplication::exec();
}
