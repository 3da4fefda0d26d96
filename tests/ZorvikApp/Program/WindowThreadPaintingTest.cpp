// Qt's painting on the window's thread never hands work to Qt's thread pool
// (WindowThreadPainting.h): the window's thread sees no pool, other threads
// Qt's own, and what Qt draws without its pool is what it draws with it.

#include "ZorvikApp/Program/WindowThreadPainting.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <thread>

namespace zorvik::app {
namespace {

// Threads of this process that Qt's pool started.
int pooledThreads() {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "Thread (pooled)" ? 1 : 0;
    }
    ::closedir(tasks);
    return count;
}

// Large enough that Qt 6.4 cuts each operation into pieces for its pool.
QImage drawn(QThreadPool* expectedPool) {
    EXPECT_EQ(QThreadPool::globalInstance(), expectedPool);
    QImage source(3000, 2000, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&source);
        QLinearGradient gradient(0, 0, 3000, 2000);
        gradient.setColorAt(0, QColor(200, 30, 30));
        gradient.setColorAt(1, QColor(30, 30, 200));
        painter.fillRect(source.rect(), gradient);
    }
    QImage canvas(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(100, 50, 1400, 900), source);
    painter.drawImage(0, 0, source.scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    painter.end();
    return canvas;
}

TEST(WindowThreadPainting, TheWindowThreadDrawsAloneAndAsQtsPoolWould) {
    keepPaintingOnWindowThread();
    // Alone first: before any thread of this test has started Qt's pool.
    const int pooledBefore = pooledThreads();
    const QImage alone = drawn(nullptr);
    EXPECT_EQ(pooledThreads(), pooledBefore) << "the window thread's drawing started pool threads";

    QThreadPool* qtPool = nullptr;
    QImage withPool;
    std::thread elsewhere([&] {
        qtPool = QThreadPool::globalInstance();
        withPool = drawn(qtPool);
    });
    elsewhere.join();
    EXPECT_NE(qtPool, nullptr) << "another thread keeps Qt's own pool";
    EXPECT_EQ(alone, withPool) << "drawn without the pool, the pixels differ";
}

} // namespace
} // namespace zorvik::app
