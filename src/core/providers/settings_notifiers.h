#pragma once

#include "core/providers/list_sort.h"
#include "l10n/locale_tag.h"
#include "lib/state/query.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class PreferencesStore;

// The settings, each behind a notifier that reads its key when first watched
// (falling back to a default) and, when changed, stores the new value first
// and publishes it second: watchers see a value only once it is stored, and a
// failed write reaches the caller with the published value unchanged. A value
// of the wrong type in the store makes the notifier hold an error.
template <typename T>
class SettingNotifier : public AsyncNotifier<T> {
protected:
    explicit SettingNotifier(PreferencesStore &store) : _store(store) {}
    PreferencesStore &store() const { return _store; }
    // The value read from the store; throws for a stored value it cannot use.
    virtual T read() const = 0;
    QFuture<T> build() override { return readyFuture(read()); }

private:
    PreferencesStore &_store;
};

// A boolean setting with its key and default.
class BoolSettingNotifier : public SettingNotifier<bool> {
public:
    QCoro::Task<void> set(bool value);
    const QString &key() const { return _key; }

protected:
    BoolSettingNotifier(PreferencesStore &store, QString key, bool defaultValue);
    bool read() const override;

private:
    QString _key;
    bool _default;
};

// dark_mode, default true: the dark theme (false: light).
class ThemeModeNotifier : public BoolSettingNotifier {
public:
    explicit ThemeModeNotifier(PreferencesStore &store);
};

// log_traffic, default false: write session log files.
class LogTrafficNotifier : public BoolSettingNotifier {
public:
    explicit LogTrafficNotifier(PreferencesStore &store);
};

// tts_enabled, default false: read terminal output aloud.
class TtsEnabledNotifier : public BoolSettingNotifier {
public:
    explicit TtsEnabledNotifier(PreferencesStore &store);
};

// delete_detection, default true: the terminal's delete detection.
class DeleteDetectionNotifier : public BoolSettingNotifier {
public:
    explicit DeleteDetectionNotifier(PreferencesStore &store);
};

// first_run_complete, default false: the first-run wizard has been offered.
class FirstRunCompleteNotifier : public SettingNotifier<bool> {
public:
    explicit FirstRunCompleteNotifier(PreferencesStore &store);
    QCoro::Task<void> markComplete();

protected:
    bool read() const override;
};

// app_locale: a language tag; absent means the system's locale.
class LocaleNotifier : public SettingNotifier<std::optional<LocaleTag>> {
public:
    explicit LocaleNotifier(PreferencesStore &store);
    // Absent removes the key.
    QCoro::Task<void> set(std::optional<LocaleTag> locale);

protected:
    std::optional<LocaleTag> read() const override;
};

// refresh_interval, default 5 seconds; a stored number is used as it is, a
// new one is clamped to 1..15.
class RefreshIntervalNotifier : public SettingNotifier<int> {
public:
    static constexpr int kDefault = 5;
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 15;

    explicit RefreshIntervalNotifier(PreferencesStore &store);
    QCoro::Task<void> set(int seconds);

protected:
    int read() const override;
};

// The interval a refresh timer runs with for the stored (or default) value
// of refresh_interval: below 1 second it runs every second, and a value a
// timer cannot hold in milliseconds runs at the maximum of 15 seconds; any
// other value as stored. Every reader of the interval goes through this.
int effectiveRefreshInterval(std::optional<int> seconds);

// project_sort by name, default connectedDesc (also for a name no value has).
class ProjectSortNotifier : public SettingNotifier<ProjectSort> {
public:
    explicit ProjectSortNotifier(PreferencesStore &store);
    QCoro::Task<void> set(ProjectSort sort);

protected:
    ProjectSort read() const override;
};

// agent_sort by name, default custom (also for a name no value has).
class AgentSortNotifier : public SettingNotifier<AgentSort> {
public:
    explicit AgentSortNotifier(PreferencesStore &store);
    QCoro::Task<void> set(AgentSort sort);

protected:
    AgentSort read() const override;
};

// project_custom_order: the user's own project order, stored as the JSON text
// of the list of ids ("[3,1,2]"); the empty list when absent. A text that is
// not a JSON list of whole numbers is an error.
class ProjectCustomOrderNotifier : public SettingNotifier<QList<qint64>> {
public:
    explicit ProjectCustomOrderNotifier(PreferencesStore &store);
    QCoro::Task<void> set(QList<qint64> ids);

protected:
    QList<qint64> read() const override;
};
