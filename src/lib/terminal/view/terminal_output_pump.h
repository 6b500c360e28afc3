#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <deque>

class Terminal;

// Feeds output into a terminal a slice at a time so a flood never holds the
// event loop: each turn of the loop feeds for at most `budget` milliseconds
// in all, then the rest waits for the next turn (input and painting run in
// between). Output is fed in the order it was written; writes within the
// budget are fed at once.
class TerminalOutputPump : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultBudgetMs = 6;

    explicit TerminalOutputPump(Terminal *terminal, QObject *parent = nullptr);

    // Bytes of whole UTF-8 characters (the caller holds back a cut one).
    void write(QByteArray bytes);
    // Bytes [from, to) of `bytes`, which stays shared and is not copied.
    void write(QByteArray bytes, qsizetype from, qsizetype to);
    // Bytes waiting to be fed.
    qsizetype backlog() const { return _backlog; }
    // True while the terminal is being fed: what it sends back meanwhile is
    // its reply to the output, not the user's input.
    bool isFeeding() const { return _feeding; }
    void setBudgetMs(int ms) { _budgetMs = ms; }

signals:
    // Some output went into the terminal (the view schedules a frame).
    void fed();

private:
    void drain();

    Terminal *_terminal;
    qint64 _spentThisTurnNs = 0;  // time spent feeding in this turn of the event loop
    struct Piece {
        QByteArray bytes;
        qsizetype begin;  // the next byte to feed
        qsizetype end;
    };
    std::deque<Piece> _queue;
    qsizetype _backlog = 0;
    int _budgetMs = kDefaultBudgetMs;
    bool _feeding = false;
    QTimer _nextTurn;
};
