/*
 * Implements each setting notifier as a read() from the preferences store plus a setter that
 * writes the store and then publishes through setState. read() falls back to the notifier's
 * default for an absent key and throws AppError for a stored value it cannot use. Because each
 * setter writes first, a write that throws ends the task before setState, and watchers keep the
 * old value.
 */
#include "core/providers/settings_notifiers.h"

#include "core/services/preferences_store.h"
#include "lib/async/errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace {
// The store keys; values already stored are found only under these exact texts.
const QString kDarkMode = QStringLiteral("dark_mode");
const QString kAppLocale = QStringLiteral("app_locale");
const QString kRefreshInterval = QStringLiteral("refresh_interval");
const QString kLogTraffic = QStringLiteral("log_traffic");
const QString kTtsEnabled = QStringLiteral("tts_enabled");
const QString kDeleteDetection = QStringLiteral("delete_detection");
const QString kFirstRunComplete = QStringLiteral("first_run_complete");
const QString kProjectSort = QStringLiteral("project_sort");
const QString kAgentSort = QStringLiteral("agent_sort");
const QString kProjectCustomOrder = QStringLiteral("project_custom_order");
} // namespace

BoolSettingNotifier::BoolSettingNotifier(PreferencesStore &store, QString key, bool defaultValue)
    : SettingNotifier(store), _key(std::move(key)), _default(defaultValue) {}

// An absent key gives the default passed by the subclass, for example true for dark_mode.
bool BoolSettingNotifier::read() const { return store().getBool(_key).value_or(_default); }

QCoro::Task<void> BoolSettingNotifier::set(bool value) {
    store().setBool(_key, value);
    setState(value);
    co_return;
}

ThemeModeNotifier::ThemeModeNotifier(PreferencesStore &store) : BoolSettingNotifier(store, kDarkMode, true) {}
LogTrafficNotifier::LogTrafficNotifier(PreferencesStore &store) : BoolSettingNotifier(store, kLogTraffic, false) {}
TtsEnabledNotifier::TtsEnabledNotifier(PreferencesStore &store) : BoolSettingNotifier(store, kTtsEnabled, false) {}
DeleteDetectionNotifier::DeleteDetectionNotifier(PreferencesStore &store)
    : BoolSettingNotifier(store, kDeleteDetection, true) {}

FirstRunCompleteNotifier::FirstRunCompleteNotifier(PreferencesStore &store) : SettingNotifier(store) {}

bool FirstRunCompleteNotifier::read() const { return store().getBool(kFirstRunComplete).value_or(false); }

QCoro::Task<void> FirstRunCompleteNotifier::markComplete() {
    store().setBool(kFirstRunComplete, true);
    setState(true);
    co_return;
}

LocaleNotifier::LocaleNotifier(PreferencesStore &store) : SettingNotifier(store) {}

std::optional<LocaleTag> LocaleNotifier::read() const {
    const std::optional<QString> text = store().getText(kAppLocale);
    // An absent key reads as no locale; a present one is whatever parseLocaleTag makes of the
    // text.
    return text ? parseLocaleTag(*text) : std::nullopt;
}

QCoro::Task<void> LocaleNotifier::set(std::optional<LocaleTag> locale) {
    // An empty tag is treated like no tag: the key is removed rather than an empty value stored,
    // and nullopt is published.
    if (locale && !locale->isEmpty()) {
        store().setText(kAppLocale, formatLocaleTag(*locale));
        setState(locale);
    } else {
        store().remove(kAppLocale);
        setState(std::nullopt);
    }
    co_return;
}

RefreshIntervalNotifier::RefreshIntervalNotifier(PreferencesStore &store) : SettingNotifier(store) {}

int RefreshIntervalNotifier::read() const {
    const std::optional<qint64> stored = store().getInt(kRefreshInterval);
    if (!stored) {
        return kDefault;
    }
    // The store holds 64-bit integers, and only a value outside int's range is refused. A value
    // inside that range, such as 0 or 60, is returned unclamped and left to
    // effectiveRefreshInterval.
    if (*stored < std::numeric_limits<int>::min() || *stored > std::numeric_limits<int>::max()) {
        throw AppError(QStringLiteral("The preference %1 is out of range").arg(kRefreshInterval));
    }
    return int(*stored);
}

QCoro::Task<void> RefreshIntervalNotifier::set(int seconds) {
    // Clamping applies only to new values: 30 is stored as 15 and 0 as 1.
    const int clamped = std::clamp(seconds, kMinimum, kMaximum);
    store().setInt(kRefreshInterval, clamped);
    setState(clamped);
    co_return;
}

int effectiveRefreshInterval(std::optional<int> seconds) {
    // Example: nullopt gives 5, 0 gives 1 and 60 gives 60.
    const int value = seconds.value_or(RefreshIntervalNotifier::kDefault);
    if (value < RefreshIntervalNotifier::kMinimum) {
        return RefreshIntervalNotifier::kMinimum;
    }
    // This bound keeps the value times 1000, the milliseconds, inside int. Anything above it falls
    // back to the maximum.
    if (value > std::numeric_limits<int>::max() / 1000) {
        return RefreshIntervalNotifier::kMaximum;
    }
    return value;
}

ProjectSortNotifier::ProjectSortNotifier(PreferencesStore &store) : SettingNotifier(store) {}

ProjectSort ProjectSortNotifier::read() const {
    const std::optional<QString> name = store().getText(kProjectSort);
    // An absent key and any unknown name both give connectedDesc.
    return name ? projectSortFromName(*name).value_or(ProjectSort::connectedDesc) : ProjectSort::connectedDesc;
}

QCoro::Task<void> ProjectSortNotifier::set(ProjectSort sort) {
    store().setText(kProjectSort, projectSortName(sort));
    setState(sort);
    co_return;
}

AgentSortNotifier::AgentSortNotifier(PreferencesStore &store) : SettingNotifier(store) {}

AgentSort AgentSortNotifier::read() const {
    const std::optional<QString> name = store().getText(kAgentSort);
    // Absent and unknown names both fall back to custom.
    return name ? agentSortFromName(*name).value_or(AgentSort::custom) : AgentSort::custom;
}

QCoro::Task<void> AgentSortNotifier::set(AgentSort sort) {
    store().setText(kAgentSort, agentSortName(sort));
    setState(sort);
    co_return;
}

ProjectCustomOrderNotifier::ProjectCustomOrderNotifier(PreferencesStore &store) : SettingNotifier(store) {}

QList<qint64> ProjectCustomOrderNotifier::read() const {
    const std::optional<QString> text = store().getText(kProjectCustomOrder);
    if (!text) {
        return {};
    }
    const std::string utf8 = text->toStdString();
    // Parsing with exceptions off turns invalid JSON into a discarded value instead of a throw, so
    // bad text and a non-array both reach the same AppError.
    const auto parsed = nlohmann::json::parse(utf8, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        throw AppError(QStringLiteral("The preference %1 is not a JSON list").arg(kProjectCustomOrder));
    }
    QList<qint64> ids;
    ids.reserve(qsizetype(parsed.size()));
    for (const auto &element : parsed) {
        // is_number_integer holds for signed and unsigned numbers alike, so 2.0 and 1.5 are
        // refused while 9223372036854775807 passes. An unsigned value above qint64's maximum, such
        // as 9223372036854775808, is refused because it does not fit.
        if (!element.is_number_integer() ||
            (element.is_number_unsigned() && element.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))) {
            throw AppError(QStringLiteral("The preference %1 holds an element that is not a whole number")
                               .arg(kProjectCustomOrder));
        }
        ids.append(element.get<qint64>());
    }
    return ids;
}

QCoro::Task<void> ProjectCustomOrderNotifier::set(QList<qint64> ids) {
    // Starts from an explicit empty array, so an empty list is stored as [] rather than as null.
    nlohmann::json array = nlohmann::json::array();
    for (qint64 id : ids) {
        array.push_back(id);
    }
    // Example: the ids {3, 1, 2} are stored as the text [3,1,2], which read() turns back into the
    // same list.
    store().setText(kProjectCustomOrder, QString::fromStdString(array.dump()));
    setState(ids);
    co_return;
}
