#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace zorvik::app {

// One running program per user. The first launch listens on a local socket
// in $XDG_RUNTIME_DIR; a later launch finds it, sends "reopen" and exits, so
// there is only ever one registry, one opening per project and one file
// worker per project across launches. Main thread only.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // $XDG_RUNTIME_DIR/zorvik.socket; without a usable runtime folder, a
    // per-user name in the temporary folder.
    static QString defaultPath();

    explicit SingleInstance(QString path = defaultPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Tells a running instance to reopen. True when one answered; then this
    // process should exit. Blocks for at most a few seconds (before the
    // event loop runs).
    bool notifyRunning() const;
    // Starts listening, replacing a socket left by a program that is gone.
    // False when the socket cannot be made (the program then runs without
    // the single-instance guard).
    bool listen();

    const QString& path() const noexcept { return path_; }

    // Called on the main thread for every "reopen" received.
    std::function<void()> reopen;

private:
    const QString path_;
    QLocalServer* server_ = nullptr;
};

} // namespace zorvik::app
