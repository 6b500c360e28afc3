#pragma once

#include "core/database/database_helper.h"
#include "core/models/agent.h"
#include "core/models/job.h"
#include "core/models/project.h"
#include "core/models/timestamp.h"
#include "core/providers/bell_notifier.h"
#include "core/providers/forward_status_model.h"
#include "core/providers/settings_notifiers.h"
#include "core/repositories/agent_repository.h"
#include "core/repositories/job_repository.h"
#include "core/repositories/project_repository.h"
#include "core/services/backup_service.h"
#include "core/services/port_forward_service.h"
#include "core/services/preferences_store.h"
#include "core/services/ssh_service.h"
#include "core/services/tts_service.h"
#include "lib/platform/app_lifecycle.h"
#include "lib/platform/wake_lock.h"
#include "lib/state/query.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Where the context keeps its files; empty fields take the standard places.
struct AppContextOptions {
    QString databasePath{};    // default: quorvane.db in the application-support directory
    QString preferencesPath{}; // default: quorvane/preferences.json in the configuration directory
    QString versionAsset = QStringLiteral(":/VERSION.txt");
    // The D-Bus address the wake lock talks to; empty: the session bus.
    QString wakeLockBusAddress{};
    // Time limits of the SSH service (tests lengthen the redraw nudge).
    SshServiceLimits sshLimits{};
};

// Everything the screens reach records, services and settings through, made
// once in main() before the window and handed to every screen by reference.
// The names are the product's: plain providers give a service, queries and
// families an asynchronous value to watch, notifiers a setting with its change
// operations.
//
// Screens write through the repositories and then invalidate the queries
// concerned; nothing here refreshes itself from the database.
//
// Destroying the context disposes of the SSH service (which starts the
// disconnection of every session) and of the forward service (which stops
// every forward), and ends what is still loading without a word: pending
// loads of the queries are never seen, and the database's thread finishes the
// work already handed to it before it closes.
class AppContext {
public:
    explicit AppContext(AppContextOptions options = {});
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // The preferences (settings, sort orders, window geometry), read when the
    // context is made.
    PreferencesStore &preferences() { return _preferences; }
    DatabaseHelper &database() { return _database; }

    // Plain providers.
    AgentRepository &agentRepoProvider() { return _agentRepo; }
    ProjectRepository &projectRepoProvider() { return _projectRepo; }
    JobRepository &jobRepoProvider() { return _jobRepo; }
    BackupService &backupServiceProvider() { return _backupService; }

    // The one forward service and the one SSH service (made with it), each
    // made on first use and disposed with the context.
    PortForwardService &portForwardServiceProvider();
    SshService &sshServiceProvider();
    // The read-aloud service, initialised when made.
    TtsService &ttsServiceProvider();

    // Lists and maps, dropped when unwatched.
    Query<QList<Agent>> &agentListProvider() { return _agentList; }
    Query<QList<Project>> &projectListProvider() { return _projectList; }
    Query<QList<Job>> &runningJobsProvider() { return _runningJobs; }
    Query<QHash<qint64, Timestamp>> &agentLastConnectedProvider() { return _agentLastConnected; }
    Query<QHash<qint64, Timestamp>> &projectLastConnectedProvider() { return _projectLastConnected; }

    // Families by id, each member dropped when unwatched.
    Family<qint64, std::optional<Agent>> &agentDetailProvider() { return _agentDetail; }
    Family<qint64, std::optional<Project>> &projectDetailProvider() { return _projectDetail; }
    Family<qint64, std::optional<Job>> &jobDetailProvider() { return _jobDetail; }
    Family<qint64, QList<Job>> &projectJobsProvider() { return _projectJobs; }

    // After a job is written (its status, summary or connection time): every
    // query that shows jobs reads them again, wherever the job appears (the
    // running jobs, each project's jobs, each job's detail, the connection
    // times).
    void jobsChanged();

    // Jobs whose session lived only as long as its connection (session
    // manager "none") do not stay "running" once it is gone: when such a
    // session ends on its own, and at start for the sessions of an earlier
    // run, its running jobs become "idle" with the summary a disconnect
    // writes. Jobs in screen or tmux stay "running": their session lives on
    // the host.

    // Lives exactly as long as the context: work that can finish after it
    // (a job's connection, a write) holds a QPointer to this and touches
    // the context again only while that is set.
    QObject *lifetime() { return &_lifetime; }

    // The version text of the application asset, trimmed; kept.
    Query<QString> &appVersionProvider() { return _appVersion; }
    // The session log directory's path; kept.
    Query<QString> &logDirectoryPathProvider() { return _logDirectoryPath; }

    // The forward statuses, from the forward service.
    ForwardStatusModel &forwardStatusProvider();
    // The bell state, kept from the SSH service's bell events from its first
    // use on.
    BellNotifier &bellStateProvider();

    // The one screen wake lock; each live job screen holds its own claim.
    WakeLock &wakeLockProvider();
    // The application's lifecycle (back in front, hidden, ...).
    AppLifecycle &appLifecycleProvider();

    // Settings.
    ThemeModeNotifier &darkModeProvider() { return _darkMode; }
    LocaleNotifier &localeProvider() { return _locale; }
    RefreshIntervalNotifier &refreshIntervalProvider() { return _refreshInterval; }
    LogTrafficNotifier &logTrafficProvider() { return _logTraffic; }
    TtsEnabledNotifier &ttsEnabledProvider() { return _ttsEnabled; }
    DeleteDetectionNotifier &deleteDetectionProvider() { return _deleteDetection; }
    FirstRunCompleteNotifier &firstRunCompleteProvider() { return _firstRunComplete; }
    ProjectSortNotifier &projectSortProvider() { return _projectSort; }
    AgentSortNotifier &agentSortProvider() { return _agentSort; }
    ProjectCustomOrderNotifier &projectCustomOrderProvider() { return _projectCustomOrder; }

private:
    void _sessionEnded(const EndedSession &ended);
    // Invalidates what shows jobs once `write` changed any.
    QCoro::Task<void> _afterJobsWrite(QFuture<int> write);

    // Declared in the order they are needed: the database outlives everything
    // that hands it work.
    DatabaseHelper _database;
    PreferencesStore _preferences;
    AgentRepository _agentRepo;
    ProjectRepository _projectRepo;
    JobRepository _jobRepo;
    BackupService _backupService;

    ThemeModeNotifier _darkMode;
    LocaleNotifier _locale;
    RefreshIntervalNotifier _refreshInterval;
    LogTrafficNotifier _logTraffic;
    TtsEnabledNotifier _ttsEnabled;
    DeleteDetectionNotifier _deleteDetection;
    FirstRunCompleteNotifier _firstRunComplete;
    ProjectSortNotifier _projectSort;
    AgentSortNotifier _agentSort;
    ProjectCustomOrderNotifier _projectCustomOrder;

    std::unique_ptr<PortForwardService> _portForwardService;
    std::unique_ptr<SshService> _sshService;
    std::unique_ptr<TtsService> _ttsService;
    std::unique_ptr<ForwardStatusModel> _forwardStatus;
    std::unique_ptr<BellNotifier> _bellState;
    QString _wakeLockBusAddress;
    SshServiceLimits _sshLimits;
    std::unique_ptr<WakeLock> _wakeLock;
    std::unique_ptr<AppLifecycle> _appLifecycle;

    Query<QList<Agent>> _agentList;
    Query<QList<Project>> _projectList;
    Query<QList<Job>> _runningJobs;
    Query<QHash<qint64, Timestamp>> _agentLastConnected;
    Query<QHash<qint64, Timestamp>> _projectLastConnected;
    Family<qint64, std::optional<Agent>> _agentDetail;
    Family<qint64, std::optional<Project>> _projectDetail;
    Family<qint64, std::optional<Job>> _jobDetail;
    Family<qint64, QList<Job>> _projectJobs;
    Query<QString> _appVersion;
    Query<QString> _logDirectoryPath;
    // Lives as long as the context: work that finishes later checks it.
    QObject _lifetime;
};
