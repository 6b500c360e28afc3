#pragma once

#include "lib/state/async_value.h"
#include "lib/state/future_result.h"

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <concepts>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <type_traits>
#include <typeinfo>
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
// - Loads that end are told in batches: every query whose load ended in one
//   turn of the event loop takes its new state at the end of that turn, and
//   then each change callback runs once, however many of its queries changed.
//   A callback is known by what it is: copies of one small closure (the same
//   type, the same captures, as `auto changed = [this] { render(); };` given
//   to several queries) are one callback. A std::function is its own.
// - A result equal to the data already held tells nobody, and neither does
//   the start of a reload that keeps data visible: watchers of a refresh that
//   changed nothing are never called. (The state still reads refreshing in
//   between.) Errors, first loads and setValue() of a different value are
//   told as before; setValue() and the start of a load are told at once.
//
// Everything happens on the thread that owns the query (the UI thread).
enum class QueryLifetime { AutoDispose, Kept };

template <typename T>
class Watch;
template <typename K, typename T>
class Family;

namespace state_detail {

// Who a change callback is (see above): the closure's type and bytes when it
// is small and trivially copyable, else a number of its own.
struct ListenerKey {
    const std::type_info *type = nullptr;
    quint64 unique = 0;
    unsigned char bytes[8 * sizeof(void *)] = {};

    bool operator<(const ListenerKey &other) const {
        if (!type || !other.type) {
            return std::make_tuple(type != nullptr, unique) < std::make_tuple(other.type != nullptr, other.unique);
        }
        if (*type != *other.type) {
            return type->before(*other.type);
        }
        return std::memcmp(bytes, other.bytes, sizeof(bytes)) < 0;
    }
};

inline quint64 nextUniqueListener() {
    static thread_local quint64 next = 0;
    return ++next;
}

template <typename F>
ListenerKey listenerKey(const F &callback) {
    ListenerKey key;
    if constexpr (std::is_class_v<F> && std::is_trivially_copyable_v<F> && sizeof(F) <= sizeof(key.bytes)) {
        key.type = &typeid(F);
        std::memcpy(key.bytes, static_cast<const void *>(&callback), sizeof(F));
    } else {
        key.unique = nextUniqueListener();
    }
    return key;
}

// A query as the end-of-turn batch sees it.
class BatchMember {
public:
    virtual ~BatchMember() = default;
    // Takes the state of the load that ended; true when its watchers are told.
    virtual bool takeEndedLoad() = 0;
    struct Call {
        std::weak_ptr<BatchMember> member;
        quint64 id;
        ListenerKey key;
    };
    virtual void appendListeners(std::vector<Call> &calls) = 0;
    // Runs listener `id` when it is still there; false when it is gone.
    virtual bool callListener(quint64 id) = 0;
};

class Batch {
public:
    static Batch &current() {
        static thread_local Batch batch;
        return batch;
    }

    void add(std::weak_ptr<BatchMember> member) {
        _members.push_back(std::move(member));
        if (_posted) {
            return;
        }
        if (QCoreApplication *app = QCoreApplication::instance()) {
            _posted = true;
            QMetaObject::invokeMethod(app, [] { Batch::current().flush(); }, Qt::QueuedConnection);
        } else {
            flush();
        }
    }

    void flush() {
        _posted = false;
        std::vector<std::weak_ptr<BatchMember>> members = std::exchange(_members, {});
        std::vector<std::shared_ptr<BatchMember>> changed;
        for (const auto &weak : members) {
            if (auto member = weak.lock(); member && member->takeEndedLoad()) {
                changed.push_back(std::move(member));
            }
        }
        std::vector<BatchMember::Call> calls;
        for (const auto &member : changed) {
            member->appendListeners(calls);
        }
        changed.clear();
        std::set<ListenerKey> done;
        for (const auto &call : calls) {
            if (done.count(call.key)) {
                continue;
            }
            auto member = call.member.lock(); // kept alive while it tells
            if (member && member->callListener(call.id)) {
                done.insert(call.key);
            }
        }
    }

private:
    std::vector<std::weak_ptr<BatchMember>> _members;
    bool _posted = false;
};

template <typename T>
class QueryCore : public BatchMember, public std::enable_shared_from_this<QueryCore<T>> {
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

    quint64 addListener(std::function<void()> listener, ListenerKey key) {
        const quint64 id = _nextListener++;
        _listeners.emplace(id, Listener{std::move(listener), key});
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
            // Data stays visible while it reloads: nobody needs telling yet.
            load(!_state.hasValue());
        }
    }

    void setValue(T value) {
        ++_generation;
        stopWatching();
        _started = true;
        if (sameData(value)) {
            _state = AsyncValue<T>::data(std::move(value));
            return;
        }
        _state = AsyncValue<T>::data(std::move(value));
        notify();
    }

    bool takeEndedLoad() override {
        if (_endedGeneration != _generation || !_running.isValid()) {
            return false; // overtaken since it ended
        }
        QFuture<T> future = std::exchange(_running, QFuture<T>());
        return take(future);
    }

    void appendListeners(std::vector<Call> &calls) override {
        for (const auto &entry : _listeners) {
            if (entry.second.call) {
                calls.push_back(Call{this->weak_from_this(), entry.first, entry.second.key});
            }
        }
    }

    bool callListener(quint64 id) override {
        auto it = _listeners.find(id);
        if (it == _listeners.end() || !it->second.call) {
            return false;
        }
        auto keep = this->shared_from_this();
        auto listener = it->second.call; // the listener may remove itself
        listener();
        return true;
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
    // Starts a load; announce: tell the watchers of the new state (they are
    // then told of its end whatever it gives).
    void load(bool announce) {
        const quint64 generation = ++_generation;
        stopWatching();
        _started = true;
        // A reload over data tells its end only when that changed something.
        const bool reload = !announce && _state.hasValue();
        _loadTold = announce || !_state.hasValue();
        _state = AsyncValue<T>::loading(_state.optionalValue());
        QFuture<T> future;
        try {
            future = _loader();
        } catch (...) {
            _state = AsyncValue<T>::failure(std::current_exception());
            if (announce || reload) {
                notify();
            }
            return;
        }
        if (future.isFinished()) {
            if (take(future) && (announce || reload)) {
                notify();
            }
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

    // Runs inside the watcher's own signal, so the watcher goes later. The
    // load's result is taken at the end of the turn (see Batch).
    void finished(quint64 generation) {
        if (generation != _generation) {
            return;
        }
        if (_watcher) {
            _watcher->disconnect();
            _watcher.release()->deleteLater();
        }
        _endedGeneration = generation;
        Batch::current().add(this->weak_from_this());
    }

    // The data held (or kept while reloading) equals `value`, and the
    // watchers were not told of a load since they saw it.
    bool sameData(const T &value) const {
        if constexpr (std::equality_comparable<T>) {
            return _state.hasValue() && (!_state.isLoading() || !_loadTold) && _state.value() == value;
        } else {
            return false;
        }
    }

    // The state a finished load gives; true when the watchers are to hear it.
    bool take(QFuture<T> future) {
        FutureOutcome<T> outcome = futureOutcome(future);
        if (outcome.error) {
            _state = AsyncValue<T>::failure(outcome.error);
            return true;
        }
        const bool same = sameData(*outcome.value);
        _state = AsyncValue<T>::data(std::move(*outcome.value));
        return !same;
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
            if (it != _listeners.end() && it->second.call) {
                auto listener = it->second.call; // the listener may remove itself
                listener();
            }
        }
    }

    struct Listener {
        std::function<void()> call;
        ListenerKey key;
    };

    Loader _loader;
    QueryLifetime _lifetime;
    AsyncValue<T> _state;
    bool _started = false;
    // The watchers were told that the running (or last) load started.
    bool _loadTold = true;
    quint64 _generation = 0;
    quint64 _endedGeneration = 0;
    QFuture<T> _running;
    std::unique_ptr<QFutureWatcher<T>> _watcher;
    std::map<quint64, Listener> _listeners;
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

    // Starts watching; onChange runs after every change of the state (see
    // above for what is told and when).
    template <typename F = std::function<void()>>
    [[nodiscard]] Watch<T> watch(F onChange = F()) {
        const state_detail::ListenerKey key = state_detail::listenerKey(onChange);
        const quint64 id = _core->addListener(std::function<void()>(std::move(onChange)), key);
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

    template <typename F = std::function<void()>>
    [[nodiscard]] Watch<T> watch(const K &key, F onChange = F()) {
        const state_detail::ListenerKey listener = state_detail::listenerKey(onChange);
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
        const quint64 id = core->addListener(std::function<void()>(std::move(onChange)), listener);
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

    template <typename F = std::function<void()>>
    [[nodiscard]] Watch<T> watch(F onChange = F()) {
        return _query.watch(std::move(onChange));
    }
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
