/*
 * Builds the application's shared context and tears it down. The constructor opens the database,
 * loads the preferences, builds the repositories, settings notifiers and queries over them, and
 * then marks leftover running jobs idle. Services and models are made on the first call to their
 * provider and kept in unique_ptrs, so the destructor can release them in a chosen order. Job
 * writes, both at start and when a session without a session manager ends, pass through
 * _afterJobsWrite, which invalidates the job queries only when rows changed.
 */
#include "core/providers/app_context.h"

#include "lib/async/errors.h"

#include <QDebug>
#include <QFile>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace {

// A failed open and a read error throw the same AppError naming the path, so the caller gets an
// error instead of partial text.
QString readVersionAsset(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("Unable to load asset: %1").arg(path));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw AppError(QStringLiteral("Unable to load asset: %1").arg(path));
    }
    return QString::fromUtf8(bytes).trimmed();
}

// Loads the store before returning it, so _preferences already holds the file's values when the
// notifiers below are built from it.
PreferencesStore loadedPreferences(const QString &path) {
    PreferencesStore store(path);
    store.load();
    return store;
}

} // namespace

// Members are initialised in their header declaration order, which this list follows: the
// repositories get the database first and the notifiers get the loaded preferences. The query
// lambdas capture this and reach the repositories only when a query loads.
AppContext::AppContext(AppContextOptions options)
    : _database(options.databasePath),
      _preferences(loadedPreferences(options.preferencesPath)),
      _agentRepo(_database),
      _projectRepo(_database),
      _jobRepo(_database),
      _backupService(_agentRepo, _projectRepo),
      _darkMode(_preferences),
      _locale(_preferences),
      _refreshInterval(_preferences),
      _logTraffic(_preferences),
      _ttsEnabled(_preferences),
      _deleteDetection(_preferences),
      _firstRunComplete(_preferences),
      _projectSort(_preferences),
      _agentSort(_preferences),
      _projectCustomOrder(_preferences),
      _agentList([this] { return _agentRepo.getAll(); }),
      _projectList([this] { return _projectRepo.getAll(); }),
      _runningJobs([this] { return _jobRepo.getRunning(); }),
      _agentLastConnected([this] { return _jobRepo.getLastConnectedByAgent(); }),
      _projectLastConnected([this] { return _jobRepo.getLastConnectedByProject(); }),
      _agentDetail([this](const qint64 &id) { return _agentRepo.getById(id); }),
      _projectDetail([this](const qint64 &id) { return _projectRepo.getById(id); }),
      _jobDetail([this](const qint64 &id) { return _jobRepo.getById(id); }),
      _projectJobs([this](const qint64 &id) { return _jobRepo.getByProject(id); }),
      _appVersion([path = options.versionAsset] { return readyFuture(readVersionAsset(path)); }, QueryLifetime::Kept),
      _logDirectoryPath([] { return futureFromTask(SshService::logDirectoryPath()); }, QueryLifetime::Kept) {
    // Copied because the lazy providers read them long after options is gone.
    _wakeLockBusAddress = options.wakeLockBusAddress;
    _sshLimits = options.sshLimits;
    // No session of this run exists yet; the database's first work, before
    // any list reads the jobs.
    _afterJobsWrite(_jobRepo.idleRunningWithoutSessionManager(jobDisconnectedSummary));
}

// The agent id arrives as text; a value such as "abc" sets ok to false, and then nothing is
// written.
void AppContext::_sessionEnded(const EndedSession &ended) {
    if (ended.sessionManager != QLatin1String("none")) {
        return;
    }
    bool ok = false;
    const qint64 agentId = ended.agentId.toLongLong(&ok);
    if (!ok) {
        return;
    }
    _afterJobsWrite(_jobRepo.idleRunningOf(agentId, ended.projectId, jobDisconnectedSummary));
}

// If the context is destroyed while the write is pending, the QPointer to _lifetime reads null on
// resume, so jobsChanged is not called on a dead context. A failed write is only logged, and zero
// changed rows skips invalidation.
QCoro::Task<void> AppContext::_afterJobsWrite(QFuture<int> write) {
    QPointer<QObject> alive(&_lifetime);
    int changed = 0;
    try {
        changed = co_await write;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Job status update error: ") + errorText(std::current_exception());
        co_return;
    }
    if (alive && changed > 0) {
        jobsChanged();
    }
}

// The agent and project lists are not invalidated, because they read only their own repositories.
void AppContext::jobsChanged() {
    _runningJobs.invalidate();
    _projectJobs.invalidateAll();
    _jobDetail.invalidateAll();
    _agentLastConnected.invalidate();
    _projectLastConnected.invalidate();
}

AppContext::~AppContext() {
    // Screens have gone by now; the lock gives back what is still held.
    _wakeLock.reset();
    _appLifecycle.reset();
    // The models that listen to the services go first.
    _bellState.reset();
    _forwardStatus.reset();
    _ttsService.reset();
    // Each service's disposal starts work that looks after itself (sessions
    // wind down, forwards close) and copes with the service being gone.
    if (_sshService) {
        _sshService->dispose();
        _sshService.reset();
    }
    if (_portForwardService) {
        _portForwardService->dispose();
        _portForwardService.reset();
    }
}

// sshServiceProvider and forwardStatusProvider both call this, so they share one forward service.
PortForwardService &AppContext::portForwardServiceProvider() {
    if (!_portForwardService) {
        _portForwardService = std::make_unique<PortForwardService>();
    }
    return *_portForwardService;
}

// Making the SSH service first forces the forward service to exist. The sessionEnded connection is
// tied to _lifetime.
SshService &AppContext::sshServiceProvider() {
    if (!_sshService) {
        _sshService = std::make_unique<SshService>(&portForwardServiceProvider(), _sshLimits);
        QObject::connect(_sshService.get(), &SshService::sessionEnded, &_lifetime,
                         [this](const EndedSession &ended) { _sessionEnded(ended); });
    }
    return *_sshService;
}

TtsService &AppContext::ttsServiceProvider() {
    if (!_ttsService) {
        _ttsService = std::make_unique<TtsService>();
        _ttsService->init();
    }
    return *_ttsService;
}

// Calling this also creates the forward service when it does not exist yet.
ForwardStatusModel &AppContext::forwardStatusProvider() {
    if (!_forwardStatus) {
        _forwardStatus = std::make_unique<ForwardStatusModel>(portForwardServiceProvider());
    }
    return *_forwardStatus;
}

// Also creates the SSH service if needed. The connection's context is the notifier itself, so the
// connection is dropped when _bellState is reset.
BellNotifier &AppContext::bellStateProvider() {
    if (!_bellState) {
        _bellState = std::make_unique<BellNotifier>();
        QObject::connect(&sshServiceProvider(), &SshService::bellEvent, _bellState.get(),
                         [bells = _bellState.get()](const BellEvent &event) {
                             bells->ring(event.agentId, event.projectId, event.time);
                         });
    }
    return *_bellState;
}

// With an address, the bus connection is named after this object's address in hex, so two live
// contexts never share a connection name.
WakeLock &AppContext::wakeLockProvider() {
    if (!_wakeLock) {
        if (_wakeLockBusAddress.isEmpty()) {
            _wakeLock = std::make_unique<WakeLock>();
        } else {
            const QString name = QStringLiteral("quorvane-wake-lock-%1").arg(quintptr(this), 0, 16);
            _wakeLock = std::make_unique<WakeLock>(QDBusConnection::connectToBus(_wakeLockBusAddress, name));
        }
    }
    return *_wakeLock;
}

AppLifecycle &AppContext::appLifecycleProvider() {
    if (!_appLifecycle) {
        _appLifecycle = std::make_unique<AppLifecycle>();
    }
    return *_appLifecycle;
}
