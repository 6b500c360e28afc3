#include "lib/state/query.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A loader whose loads the test finishes by hand.
class ManualLoads {
public:
    QFuture<int> start() {
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        _pending.push_back(promise);
        return promise->future();
    }
    int started() const { return int(_pending.size()); }
    void succeed(int index, int value) {
        _pending.at(index)->addResult(value);
        _pending.at(index)->finish();
    }
    void fail(int index, const QString &message) {
        _pending.at(index)->setException(std::make_exception_ptr(AppError(message)));
        _pending.at(index)->finish();
    }
    ~ManualLoads() {
        for (auto &promise : _pending) {
            if (!promise->future().isFinished()) {
                promise->addResult(0);
                promise->finish();
            }
        }
    }

private:
    std::vector<std::shared_ptr<QPromise<int>>> _pending;
};

// Lets queued watcher signals through.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

TEST(Query, FirstWatchLoadsAndLaterWatchersShareTheValue) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    EXPECT_EQ(loads.started(), 0); // nothing loads before it is watched

    int changes = 0;
    auto first = query.watch([&] { ++changes; });
    EXPECT_TRUE(first.state().isLoading());
    EXPECT_FALSE(first.state().hasValue());
    loads.succeed(0, 42);
    ASSERT_TRUE(runUntil([&] { return changes == 1; }));
    EXPECT_EQ(first.state().value(), 42);

    auto second = query.watch();
    EXPECT_EQ(second.state().value(), 42);
    EXPECT_EQ(loads.started(), 1);
}

TEST(Query, InvalidateDuringALoadKeepsOnlyTheNewestResult) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    std::vector<AsyncValue<int>> seen;
    auto watch = query.watch([&] { seen.push_back(query.state()); });
    loads.succeed(0, 1);
    ASSERT_TRUE(runUntil([&] { return query.state().hasValue(); }));

    query.invalidate(); // load 1
    EXPECT_TRUE(query.state().isRefreshing());
    EXPECT_EQ(query.state().value(), 1); // the earlier data stays visible
    query.invalidate(); // load 2 overtakes load 1
    EXPECT_EQ(loads.started(), 3);
    loads.succeed(2, 3);
    loads.succeed(1, 2); // stale: ignored whenever it arrives
    ASSERT_TRUE(runUntil([&] { return query.state().status() == AsyncValue<int>::Status::Data; }));
    settle();
    EXPECT_EQ(query.state().value(), 3);
    for (const auto &state : seen) {
        EXPECT_FALSE(state.status() == AsyncValue<int>::Status::Data && state.value() == 2);
    }
}

TEST(Query, AnErrorThenARetry) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    auto watch = query.watch();
    loads.fail(0, "database is locked");
    ASSERT_TRUE(runUntil([&] { return query.state().hasError(); }));
    EXPECT_EQ(query.state().errorText(), "Exception: database is locked");
    EXPECT_FALSE(query.state().hasValue());

    query.invalidate();
    EXPECT_TRUE(query.state().isLoading());
    EXPECT_FALSE(query.state().hasError());
    loads.succeed(1, 7);
    ASSERT_TRUE(runUntil([&] { return query.state().hasValue(); }));
    EXPECT_EQ(watch.state().value(), 7);
}

TEST(Query, ALoaderThatThrowsOrFinishesAtOnce) {
    int calls = 0;
    Query<int> throwing([&]() -> QFuture<int> {
        ++calls;
        throw AppError("no file");
    });
    auto a = throwing.watch();
    EXPECT_EQ(a.state().errorText(), "Exception: no file");

    Query<int> ready([] { return readyFuture(5); });
    auto b = ready.watch();
    EXPECT_EQ(b.state().value(), 5); // no turn of the event loop needed

    // A cancelled future without an error counts as failed, not as a value.
    Query<int> cancelled([] {
        QPromise<int> promise;
        auto future = promise.future();
        promise.start();
        return future; // the promise goes away unfinished: cancelled
    });
    auto c = cancelled.watch();
    EXPECT_TRUE(c.state().hasError());
}

TEST(Query, UnwatchedAutoDisposeDropsItsValueAndAnyRunningLoad) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    {
        auto watch = query.watch();
        loads.succeed(0, 1);
        ASSERT_TRUE(runUntil([&] { return query.state().hasValue(); }));
    }
    EXPECT_FALSE(query.isStarted());

    bool told = false;
    {
        auto watch = query.watch([&] { told = true; });
        EXPECT_EQ(loads.started(), 2); // loads afresh
    }
    loads.succeed(1, 2); // ends after everybody let go
    settle();
    EXPECT_FALSE(told);
    EXPECT_FALSE(query.isStarted());

    // Invalidating an unwatched query drops it too.
    Query<int> kept([&] { return loads.start(); }, QueryLifetime::Kept);
    { auto watch = kept.watch(); }
    loads.succeed(2, 9);
    ASSERT_TRUE(runUntil([&] { return kept.state().hasValue(); }));
    EXPECT_EQ(kept.state().value(), 9); // kept without watchers
    kept.invalidate();
    EXPECT_FALSE(kept.isStarted());
}

TEST(Query, ListenersMayLetGoOrInvalidateWhileBeingTold) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    Watch<int> second;
    int secondCalls = 0;
    auto first = query.watch([&] { second.reset(); });
    second = query.watch([&] { ++secondCalls; });
    loads.succeed(0, 1);
    ASSERT_TRUE(runUntil([&] { return query.state().hasValue(); }));
    EXPECT_EQ(secondCalls, 0);
    EXPECT_FALSE(second.isActive());

    int reloads = 0;
    auto third = query.watch([&] {
        if (query.state().status() == AsyncValue<int>::Status::Data && reloads++ == 0) {
            query.invalidate();
        }
    });
    query.invalidate();
    loads.succeed(1, 2);
    ASSERT_TRUE(runUntil([&] { return loads.started() == 3; }));
    loads.succeed(2, 3);
    ASSERT_TRUE(runUntil([&] { return query.state().hasValue() && query.state().value() == 3 && !query.state().isLoading(); }));
}

TEST(Family, MembersByKeyAreDroppedWhenUnwatchedAndMadeAgain) {
    std::map<int, int> calls;
    std::map<int, std::shared_ptr<QPromise<QString>>> pending;
    Family<int, QString> family([&](const int &id) {
        ++calls[id];
        auto promise = std::make_shared<QPromise<QString>>();
        promise->start();
        pending[id] = promise;
        return promise->future();
    });
    auto finish = [&](int id, const QString &value) {
        pending[id]->addResult(value);
        pending[id]->finish();
    };

    auto one = family.watch(1);
    auto oneAgain = family.watch(1);
    auto two = family.watch(2);
    EXPECT_EQ(calls[1], 1);
    finish(1, "one");
    finish(2, "two");
    ASSERT_TRUE(runUntil([&] { return one.state().hasValue() && two.state().hasValue(); }));
    EXPECT_EQ(oneAgain.state().value(), "one");

    family.invalidate(2);
    EXPECT_EQ(calls[2], 2);
    EXPECT_EQ(calls[1], 1);
    finish(2, "two again");

    one.reset();
    EXPECT_TRUE(family.contains(1)); // still watched once
    oneAgain.reset();
    EXPECT_FALSE(family.contains(1));
    EXPECT_TRUE(family.state(1).isLoading());

    auto back = family.watch(1);
    EXPECT_EQ(calls[1], 2);
    finish(1, "one, fresh");
    ASSERT_TRUE(runUntil([&] { return back.state().hasValue(); }));
    EXPECT_EQ(back.state().value(), "one, fresh");

    // A member dropped while its load runs ignores the load's end.
    auto three = family.watch(3);
    three.reset();
    finish(3, "late");
    settle();
    EXPECT_FALSE(family.contains(3));
    for (auto &[id, promise] : pending) {
        if (!promise->future().isFinished()) {
            promise->addResult(QString());
            promise->finish();
        }
    }
}

TEST(Query, DestroyingQueriesWhileTheyLoadIsHarmless) {
    ManualLoads loads;
    auto query = std::make_unique<Query<int>>([&] { return loads.start(); });
    auto family = std::make_unique<Family<int, int>>([&](const int &) { return loads.start(); });
    bool told = false;
    auto a = query->watch([&] { told = true; });
    auto b = family->watch(4, [&] { told = true; });
    query.reset();
    family.reset();
    loads.succeed(0, 1);
    loads.succeed(1, 1);
    settle();
    EXPECT_FALSE(told);
    EXPECT_FALSE(a.isActive());
    a.reset(); // handles may outlive their queries
    b.reset();

    // A listener that destroys the query it listens to.
    auto doomed = std::make_unique<Query<int>>([&] { return loads.start(); });
    auto watch = doomed->watch([&] { doomed.reset(); });
    loads.succeed(2, 5);
    ASSERT_TRUE(runUntil([&] { return !doomed; }));
    settle();
}

namespace {
class Counter : public AsyncNotifier<int> {
public:
    explicit Counter(ManualLoads &loads) : _loads(loads) {}
    void set(int value) { setState(value); }

protected:
    QFuture<int> build() override { return _loads.start(); }

private:
    ManualLoads &_loads;
};
} // namespace

TEST(AsyncNotifier, BuildGivesTheFirstStateAndSetPublishes) {
    ManualLoads loads;
    Counter counter(loads);
    int changes = 0;
    auto watch = counter.watch([&] { ++changes; });
    loads.succeed(0, 3);
    ASSERT_TRUE(runUntil([&] { return counter.state().hasValue(); }));
    counter.set(4);
    EXPECT_EQ(watch.state().value(), 4);
    EXPECT_EQ(changes, 2);
    watch.reset();
    EXPECT_EQ(counter.state().value(), 4); // kept
    EXPECT_EQ(loads.started(), 1);

    // A value set while build still runs wins over build's late result.
    Counter early(loads);
    auto w = early.watch();
    early.set(10);
    loads.succeed(1, 99);
    settle();
    EXPECT_EQ(early.state().value(), 10);
}

TEST(Query, LoadsThatEndInOneTurnAreToldOnceToEachCallback) {
    ManualLoads loads;
    Query<int> a([&] { return loads.start(); });
    Query<int> b([&] { return loads.start(); });
    Family<int, int> family([&](const int &) { return loads.start(); });

    // One closure (a screen's `changed`) given to all three; each call sees
    // every result of the turn. Another closure is told once as well.
    std::vector<std::pair<bool, bool>> renders;
    auto changed = [&] { renders.emplace_back(a.state().hasValue(), family.state(7).hasValue()); };
    int others = 0;
    auto other = [&] { ++others; };
    auto watchA = a.watch(changed);
    auto watchB = b.watch(changed);
    auto watchMember = family.watch(7, changed);
    auto watchOther = b.watch(other);
    auto watchOtherToo = a.watch(other);
    // A std::function is a callback of its own each time it is given.
    int wrapped = 0;
    const std::function<void()> function = [&] { ++wrapped; };
    auto watchFunctionA = a.watch(function);
    auto watchFunctionB = b.watch(function);

    loads.succeed(0, 1);
    loads.succeed(1, 2);
    loads.succeed(2, 3);
    settle();
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0], std::make_pair(true, true));
    EXPECT_EQ(others, 1);
    EXPECT_EQ(wrapped, 2);

    // Loads ending in different turns are told in each.
    a.invalidate();
    b.invalidate();
    loads.succeed(3, 10);
    settle();
    loads.succeed(4, 20);
    settle();
    EXPECT_EQ(renders.size(), 3u);
    EXPECT_EQ(others, 3);
}

TEST(Query, AResultEqualToTheDataHeldTellsNobody) {
    ManualLoads loads;
    Query<int> query([&] { return loads.start(); });
    std::vector<AsyncValue<int>> seen;
    auto watch = query.watch([&] { seen.push_back(query.state()); });
    loads.succeed(0, 5);
    ASSERT_TRUE(runUntil([&] { return seen.size() == 1; }));

    // A reload keeps the data visible without a word.
    query.invalidate();
    EXPECT_TRUE(query.state().isRefreshing());
    EXPECT_EQ(seen.size(), 1u);

    using Status = AsyncValue<int>::Status;
    struct Step {
        const char *what;
        std::function<void()> act;
        size_t told; // callbacks so far
        Status status;
        int value;
    };
    const Step steps[] = {
        {"reload ends, same result", [&] { loads.succeed(1, 5); }, 1, Status::Data, 5},
        {"reload, new result", [&] { query.invalidate(); loads.succeed(2, 6); }, 2, Status::Data, 6},
        {"set, same value", [&] { query.setValue(6); }, 2, Status::Data, 6},
        {"set, new value", [&] { query.setValue(7); }, 3, Status::Data, 7},
        {"reload fails", [&] { query.invalidate(); loads.fail(3, "gone"); }, 4, Status::Error, 0},
        // After an error the retry's start is told, and so is its end, though
        // it gives the value held before the error.
        {"retry", [&] { query.invalidate(); loads.succeed(4, 7); }, 6, Status::Data, 7},
        {"set during a reload, same value", [&] { query.invalidate(); query.setValue(7); }, 6, Status::Data, 7},
    };
    for (const Step &step : steps) {
        step.act();
        settle();
        EXPECT_EQ(seen.size(), step.told) << step.what;
        EXPECT_EQ(query.state().status(), step.status) << step.what;
        if (step.status == Status::Data) {
            EXPECT_EQ(query.state().value(), step.value) << step.what;
        }
    }
    EXPECT_FALSE(seen.back().isLoading());
}

TEST(Query, ACallbackLetGoEarlierInTheTurnIsNotCalled) {
    ManualLoads loads;
    Query<int> a([&] { return loads.start(); });
    Query<int> b([&] { return loads.start(); });
    auto keepB = b.watch();
    Watch<int> later;
    int laterCalls = 0;
    auto first = a.watch([&] { later.reset(); });
    later = b.watch([&] { ++laterCalls; });
    loads.succeed(1, 1); // a's load ends first, so its callback runs first
    loads.succeed(0, 2);
    settle();
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(b.state().value(), 2); // the state is taken all the same
}
