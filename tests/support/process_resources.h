#pragma once

#include <QString>

#include <functional>
#include <map>
#include <string>

// What this process holds at one moment, for tests that repeat something many
// times and compare with a warm-up: open descriptors (TCP sockets by their
// state, as /proc/net/tcp names it), threads and heap in use.
struct ProcessResources {
    int descriptors = 0;
    std::map<std::string, int> tcpByState; // "ESTABLISHED", "CLOSE_WAIT", ...
    int threads = 0;
    qint64 heapBytes = 0; // the sanitizer allocator's count under ASan, else malloc's

    int tcp() const;
    int tcpIn(const std::string &state) const;
    QString describe() const;

    static ProcessResources now();
};

// Runs `round` warmUp times, takes a snapshot, runs it `rounds` times more
// and, once the process holds no more descriptors and threads than at the
// snapshot (what peers and the kernel finish on their side may lag; at most
// 20 s), expects it to hold as many descriptors, TCP sockets in each state
// and threads, and at most `heapSlack` more heap. Prints the figures under
// `way`. Stops early when a round fails fatally.
void expectFlatOverRounds(const char *way, const std::function<void()> &round, int rounds = 24, int warmUp = 3,
                          qint64 heapSlack = 256 * 1024);
