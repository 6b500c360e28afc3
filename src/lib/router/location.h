#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

// A location of the application: a path such as "/jobs/12" with an optional
// query ("?rawSsh=true"), and what a route made of it.
struct RouteState {
    QString location;              // the full text as asked for
    QString path;                  // the path, without a trailing "/"
    QString pattern;               // the route that matched ("/jobs/:id"); empty when none did
    QHash<QString, QString> params; // path parameters, decoded
    QHash<QString, QString> query;  // query parameters, decoded (the first of repeated names)

    QString param(const QString &name) const { return params.value(name); }
    std::optional<QString> queryParameter(const QString &name) const;
};

// Splits a location into its path (without a trailing "/", "/" for the root)
// and its decoded query parameters. Query decoding is the standard one:
// percent escapes and "+" for a blank.
RouteState parseLocation(const QString &location);

// Matches a path against a pattern of literal segments and ":name"
// parameters; the parameters come back decoded. Case-sensitive.
bool matchRoutePattern(QStringView pattern, QStringView path, QHash<QString, QString> *params = nullptr);

// A location from a path and query parameters, each value percent-encoded
// so that it arrives unchanged after decoding.
QString buildLocation(const QString &path, const QList<std::pair<QString, QString>> &query = {});

// A path segment percent-encoded (for ids and names put into paths).
QString encodePathSegment(const QString &segment);
