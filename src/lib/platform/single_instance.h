#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;
class QLocalSocket;

// One running copy of the application per directory (the home's
// configuration directory): the first copy holds a lock on a file there for
// its whole life and listens on a local socket beside it; a later copy finds
// the lock taken, asks the first one through the socket to come to the front
// and is told to end.
//
// The lock goes with its process, so a copy that crashed or was killed leaves
// nothing that a new start obeys: the next start takes the lock and replaces
// the socket left behind. The socket is private to the user (mode 600 in a
// directory of mode 700), and each end talks only to a peer of the same user.
// Copies on different directories never see each other.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,      // this copy runs; raiseRequested() tells of later starts
        HandedOver, // another copy runs and was asked to come to the front
        NoAnswer,   // another copy holds the lock but could not be reached
    };

    // `directory` is made (mode 700) when missing.
    explicit SingleInstance(QString directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or, while another copy holds it, hands over to that
    // copy, trying for up to `patience` while it is not (yet) listening.
    // Throws Error when the directory or its lock file cannot be made.
    Claim claim(std::chrono::milliseconds patience = std::chrono::seconds(10));

    QString lockPath() const;
    QString socketPath() const;

signals:
    // A later start on the same directory asked this copy to come to the front.
    void raiseRequested();

private:
    bool _tryLock();
    void _listen();
    bool _askToRaise();
    void _accept();
    void _read(QLocalSocket *socket);

    QString _directory;
    int _lockFd = -1;
    QLocalServer *_server = nullptr;
};
