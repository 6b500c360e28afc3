#pragma once

#include "lib/state/async_value.h"
#include "lib/state/future_result.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// A query: an asynchronous value, its loader and the parties that watch it.
//
// - The first watch starts the loader; watchers are told of every change.
// - invalidate() loads again for its watchers, keeping the earlier data visible
//   (AsyncValue::isRefreshing) until the new load ends.
// - An auto-dispose query drops its value when nobody watches it any more (and
//   loads afresh on the next watch); a kept query holds it for its own life.
// - Every load has a generation; a load that was overtaken by a newer one, by
//   an invalidate() or by dropping the value is ignored when it ends.
// - Destroying a query while it loads is safe: the load's end is never seen.
//
// Everything happens on the thread that owns the query (the UI thread).
enum class QueryLifetime { AutoDispose, Kept };

template <typename T>
class Watch;
template <typename K, typename T>
class Family;

namespace state_detail {

template <typename T>
class QueryCore : public std::enable_shared_from_this<QueryCore<T>> {
public:
    using Loader = std::function<QFuture<T>()>;

    QueryCore(Loader loader, QueryLifetime lifetime) : _loader(std::move(loader)), _lifetime(lifetime) {}
    ~QueryCore() { stopWatching(); }
    QueryCore(const QueryCore &) = delete;
    QueryCore &operator=(const QueryCore &) = delete;

    const AsyncValue<T> &state() const { return _state; }
    bool isStarted() const { return _started; }
    bool isWatched() const { return !_listeners.empty(); }
    quint64 generation() const { return _generation; }

    quint64 addListener(std::function<void()> listener) {
        const quint64 id = _nextListener++;
        _listeners.emplace(id, std::move(listener));
        if (!_started) {
            load(false); // the new watcher reads the state when watch() returns
        }
        return id;
    }

    void removeListener(quint64 id) {
        if (_listeners.erase(id) == 0 || !_listeners.empty()) {
            return;
        }
        if (_lifetime == QueryLifetime::AutoDispose) {
            drop();
        }
        if (_onUnwatched) {
            _onUnwatched();
        }
    }

    void invalidate() {
        if (!_started) {
            return;
        }
        if (_listeners.empty()) {
            drop();
        } else {
            load(true);
        }
    }

    void setValue(T value) {
        ++_generation;
        stopWatching();
        _started = true;
        _state = AsyncValue<T>::data(std::move(value));
        notify();
    }

    // The current value when there is one and no load is running, else the
    // running load's future, else a load of its own that is not kept.
    QFuture<T> fetch() {
        if (_started && _state.status() == AsyncValue<T>::Status::Data) {
            return readyFuture(_state.value());
        }
        if (_started && _state.hasError()) {
            return failedFuture<T>(_state.error());
        }
        if (_started && _running.isValid()) {
            return _running;
        }
        try {
            return _loader();
        } catch (...) {
            return failedFuture<T>(std::current_exception());
        }
    }

    void setOnUnwatched(std::function<void()> hook) { _onUnwatched = std::move(hook); }

private:
    // Starts a load; announce: tell the watchers of the new state.
    void load(bool announce) {
        const quint64 generation = ++_generation;
        stopWatching();
        _started = true;
        _state = AsyncValue<T>::loading(_state.optionalValue());
        QFuture<T> future;
        try {
            future = _loader();
        } catch (...) {
            _state = AsyncValue<T>::failure(std::current_exception());
            if (announce) {
                notify();
            }
            return;
        }
        if (future.isFinished()) {
            finish(future, announce);
            return;
        }
        _running = future;
        _watcher = std::make_unique<QFutureWatcher<T>>();
        std::weak_ptr<QueryCore> weak = this->shared_from_this();
        QObject::connect(_watcher.get(), &QFutureWatcherBase::finished, [weak, generation] {
            if (auto core = weak.lock()) {
                core->finished(generation);
            }
        });
        _watcher->setFuture(future);
        if (announce) {
            notify();
        }
    }

    // Runs inside the watcher's own signal, so the watcher goes later.
    void finished(quint64 generation) {
        if (generation != _generation) {
            return;
        }
        QFuture<T> future = std::exchange(_running, QFuture<T>());
        if (_watcher) {
            _watcher->disconnect();
            _watcher.release()->deleteLater();
        }
        finish(future, true);
    }

    void finish(QFuture<T> future, bool announce) {
        FutureOutcome<T> outcome = futureOutcome(future);
        if (outcome.error) {
            _state = AsyncValue<T>::failure(outcome.error);
        } else {
            _state = AsyncValue<T>::data(std::move(*outcome.value));
        }
        if (announce) {
            notify();
        }
    }

    void drop() {
        ++_generation;
        stopWatching();
        _started = false;
        _state = AsyncValue<T>();
    }

    // Forgets the running load (never called from inside its watcher's signal).
    void stopWatching() {
        _running = QFuture<T>();
        _watcher.reset();
    }

    void notify() {
        // A listener may add or remove listeners, or invalidate: walk a copy of
        // the ids and skip those that went away meanwhile.
        std::vector<quint64> ids;
        ids.reserve(_listeners.size());
        for (const auto &entry : _listeners) {
            ids.push_back(entry.first);
        }
        auto keep = this->shared_from_this();
        for (quint64 id : ids) {
            auto it = _listeners.find(id);
            if (it != _listeners.end() && it->second) {
                auto listener = it->second; // the listener may remove itself
                listener();
            }
        }
    }

    Loader _loader;
    QueryLifetime _lifetime;
    AsyncValue<T> _state;
    bool _started = false;
    quint64 _generation = 0;
    QFuture<T> _running;
    std::unique_ptr<QFutureWatcher<T>> _watcher;
    std::map<quint64, std::function<void()>> _listeners;
    quint64 _nextListener = 1;
    std::function<void()> _onUnwatched;
};

} // namespace state_detail

// A watcher's hold on a query. Move-only; letting go of it (destroying or
// reset()) stops the notifications and, when it was the last one, lets an
// auto-dispose query drop its value. It may outlive the query.
template <typename T>
class Watch {
public:
    Watch() = default;
    ~Watch() { reset(); }
    Watch(Watch &&other) noexcept : _core(std::move(other._core)), _id(std::exchange(other._id, 0)) {}
    Watch &operator=(Watch &&other) noexcept {
        if (this != &other) {
            reset();
            _core = std::move(other._core);
            _id = std::exchange(other._id, 0);
        }
        return *this;
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    bool isActive() const { return _id != 0 && !_core.expired(); }
    // The query's current state (loading when the query is gone).
    AsyncValue<T> state() const {
        if (auto core = _core.lock()) {
            return core->state();
        }
        return AsyncValue<T>();
    }
    void reset() {
        if (_id == 0) {
            return;
        }
        const quint64 id = std::exchange(_id, 0);
        if (auto core = _core.lock()) { // kept alive while it lets go
            core->removeListener(id);
        }
        _core.reset();
    }

private:
    template <typename>
    friend class Query;
    template <typename, typename>
    friend class Family;
    Watch(std::weak_ptr<state_detail::QueryCore<T>> core, quint64 id) : _core(std::move(core)), _id(id) {}

    std::weak_ptr<state_detail::QueryCore<T>> _core;
    quint64 _id = 0;
};

template <typename T>
class Query {
public:
    using Loader = std::function<QFuture<T>()>;

    explicit Query(Loader loader, QueryLifetime lifetime = QueryLifetime::AutoDispose)
        : _core(std::make_shared<state_detail::QueryCore<T>>(std::move(loader), lifetime)) {}
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // Starts watching; onChange runs after every change of the state.
    [[nodiscard]] Watch<T> watch(std::function<void()> onChange = {}) {
        const quint64 id = _core->addListener(std::move(onChange));
        return Watch<T>(_core, id);
    }
    AsyncValue<T> state() const { return _core->state(); }
    // Loads again for the watchers, or drops the value when nobody watches.
    void invalidate() { _core->invalidate(); }
    // The value without watching (see QueryCore::fetch).
    QFuture<T> fetch() { return _core->fetch(); }
    bool isWatched() const { return _core->isWatched(); }
    // True while a value is held or loading.
    bool isStarted() const { return _core->isStarted(); }
    quint64 generation() const { return _core->generation(); }

    // For the notifier that owns the query: replaces the state with data.
    void setValue(T value) { _core->setValue(std::move(value)); }

private:
    std::shared_ptr<state_detail::QueryCore<T>> _core;
};

// Auto-dispose queries keyed by an argument (an id), made on first watch and
// dropped when their last watcher lets go.
template <typename K, typename T>
class Family {
public:
    using Loader = std::function<QFuture<T>(const K &)>;

    explicit Family(Loader loader) : _loader(std::move(loader)), _members(std::make_shared<Members>()) {}
    Family(const Family &) = delete;
    Family &operator=(const Family &) = delete;

    [[nodiscard]] Watch<T> watch(const K &key, std::function<void()> onChange = {}) {
        auto &member = (*_members)[key];
        if (!member) {
            member = std::make_shared<state_detail::QueryCore<T>>(
                [loader = _loader, key] { return loader(key); }, QueryLifetime::AutoDispose);
            std::weak_ptr<Members> members = _members;
            member->setOnUnwatched([members, key] {
                if (auto map = members.lock()) {
                    map->erase(key);
                }
            });
        }
        auto core = member; // the map entry may go while the listener is added
        const quint64 id = core->addListener(std::move(onChange));
        return Watch<T>(core, id);
    }

    AsyncValue<T> state(const K &key) const {
        auto it = _members->find(key);
        return it == _members->end() ? AsyncValue<T>() : it->second->state();
    }
    void invalidate(const K &key) {
        auto it = _members->find(key);
        if (it != _members->end()) {
            auto core = it->second;
            core->invalidate();
        }
    }
    void invalidateAll() {
        auto members = *_members; // invalidate may drop members
        for (auto &entry : members) {
            entry.second->invalidate();
        }
    }
    QFuture<T> fetch(const K &key) {
        auto it = _members->find(key);
        if (it != _members->end()) {
            return it->second->fetch();
        }
        try {
            return _loader(key);
        } catch (...) {
            return failedFuture<T>(std::current_exception());
        }
    }
    // True while the member for the key exists (watched).
    bool contains(const K &key) const { return _members->count(key) != 0; }
    qsizetype size() const { return qsizetype(_members->size()); }

private:
    using Members = std::map<K, std::shared_ptr<state_detail::QueryCore<T>>>;
    Loader _loader;
    std::shared_ptr<Members> _members;
};

// State held and changed by a notifier object: build() gives the first state
// (asynchronously), and the notifier's own operations publish later ones with
// setState(). The state is kept for the notifier's life.
template <typename T>
class AsyncNotifier {
public:
    virtual ~AsyncNotifier() = default;
    AsyncNotifier(const AsyncNotifier &) = delete;
    AsyncNotifier &operator=(const AsyncNotifier &) = delete;

    [[nodiscard]] Watch<T> watch(std::function<void()> onChange = {}) { return _query.watch(std::move(onChange)); }
    // The current state; the first read starts build().
    AsyncValue<T> state() {
        if (!_query.isStarted()) {
            auto once = _query.watch();
        }
        return _query.state();
    }
    QFuture<T> fetch() { return _query.fetch(); }

protected:
    AsyncNotifier() : _query([this] { return build(); }, QueryLifetime::Kept) {}
    virtual QFuture<T> build() = 0;
    void setState(T value) { _query.setValue(std::move(value)); }

private:
    Query<T> _query;
};
