/*
 * Turns location text into a RouteState, matches paths against route patterns segment by segment,
 * and builds location text back. Query names and values are percent-encoded, so parsing the result
 * gives them back unchanged.
 */
#include "lib/router/location.h"

#include <QUrl>

namespace {

// Plus is replaced before percent-decoding, so an encoded "%2B" stays a plus: "a+b%2B" becomes "a
// b+". Path segments pass false, so their "+" stays.
QString decodeComponent(QString text, bool plusIsBlank) {
    if (plusIsBlank) {
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
    }
    return QUrl::fromPercentEncoding(text.toUtf8());
}

QStringList segments(QStringView path) {
    QStringList result;
    // Empty parts are dropped, so "/jobs//12/" and "jobs/12" both give the segments jobs and 12.
    for (QStringView part : path.split(u'/', Qt::SkipEmptyParts)) {
        result.append(part.toString());
    }
    return result;
}

} // namespace

std::optional<QString> RouteState::queryParameter(const QString &name) const {
    const auto it = query.constFind(name);
    if (it == query.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

RouteState parseLocation(const QString &location) {
    RouteState state;
    state.location = location;
    QString path = location;
    QString queryText;
    // The fragment is cut first, so a "?" after "#" is not read as a query.
    const qsizetype fragment = path.indexOf(QLatin1Char('#'));
    if (fragment >= 0) {
        path.truncate(fragment);
    }
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        queryText = path.mid(question + 1);
        path.truncate(question);
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    // "jobs/12//" becomes "/jobs/12", while "/" stays as the root.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    state.path = path;
    for (const QString &pair : queryText.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = decodeComponent(eq >= 0 ? pair.left(eq) : pair, true);
        const QString value = eq >= 0 ? decodeComponent(pair.mid(eq + 1), true) : QString();
        // Only the first value of a repeated name is kept; a pair without "=" gives its name an
        // empty value.
        if (!state.query.contains(name)) {
            state.query.insert(name, value);
        }
    }
    return state;
}

bool matchRoutePattern(QStringView pattern, QStringView path, QHash<QString, QString> *params) {
    const QStringList want = segments(pattern);
    const QStringList have = segments(path);
    if (want.size() != have.size()) {
        return false;
    }
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char(':'))) {
            // With pattern "/jobs/:id" and path "/jobs/a%20b", id becomes "a b".
            found.insert(want[i].mid(1), decodeComponent(have[i], false));
        } else if (want[i] != have[i]) {
            return false;
        }
    }
    // params is written only on a match, and then replaced whole.
    if (params) {
        *params = std::move(found);
    }
    return true;
}

QString buildLocation(const QString &path, const QList<std::pair<QString, QString>> &query) {
    QString result = path;
    QChar separator = QLatin1Char('?');
    for (const auto &[name, value] : query) {
        result += separator;
        result += QString::fromLatin1(QUrl::toPercentEncoding(name));
        result += QLatin1Char('=');
        result += QString::fromLatin1(QUrl::toPercentEncoding(value));
        separator = QLatin1Char('&');
    }
    return result;
}

QString encodePathSegment(const QString &segment) { return QString::fromLatin1(QUrl::toPercentEncoding(segment)); }
