/*
 * Lets a later launch hand over to the program already running, through a local socket at path_. A
 * launch calls notifyRunning() first, which sends one line and waits for the answer line; listen()
 * is due only when that returns false, since it removes a socket file it cannot listen on. The
 * listening side answers each reopen line from the event loop and then calls the reopen callback.
 */
#include "ZorvikApp/Shell/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace zorvik::app {

namespace {

// The limit of each single wait, not of the whole exchange: connecting, writing and reading each
// start a new 3000 ms.
constexpr int answerMilliseconds = 3000;
const QByteArray reopenMessage = QByteArrayLiteral("reopen\n");
const QByteArray answerMessage = QByteArrayLiteral("ok\n");

} // namespace

QString SingleInstance::defaultPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        return QDir(runtime).filePath(QStringLiteral("zorvik.socket"));
    }
    // The user id in the name keeps the sockets of two users apart in a shared temporary folder.
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("zorvik-%1.socket").arg(static_cast<qulonglong>(::getuid())));
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {}

SingleInstance::~SingleInstance() {
    if (server_ != nullptr) {
        server_->close();
    }
}

bool SingleInstance::notifyRunning() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(answerMilliseconds)) {
        return false;
    }
    socket.write(reopenMessage);
    if (!socket.waitForBytesWritten(answerMilliseconds)) {
        return false;
    }
    // The running program answers once it has taken the request.
    while (socket.bytesAvailable() < answerMessage.size()) {
        // The answer may come in pieces: it is 3 bytes long, so after 2 the loop waits once more.
        if (!socket.waitForReadyRead(answerMilliseconds)) {
            return false;
        }
    }
    return socket.read(answerMessage.size()) == answerMessage;
}

bool SingleInstance::listen() {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // Nobody answered on it (notifyRunning() came first): a socket file
        // left by a program that ended without removing it.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_)) {
            return false;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            // The server owns its sockets, so without this each finished connection would stay
            // until the server goes.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A line may arrive in parts; an unfinished one stays buffered until a later
                // readyRead brings its newline.
                while (socket->canReadLine()) {
                    if (socket->readLine() == reopenMessage) {
                        // Answered and flushed before the callback runs, so the waiting launch is
                        // not held up by the callback's work.
                        socket->write(answerMessage);
                        socket->flush();
                        if (reopen) {
                            reopen();
                        }
                    }
                }
            });
        }
    });
    return true;
}

} // namespace zorvik::app
