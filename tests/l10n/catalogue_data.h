#pragma once

// Reads the catalogue's data files, so tests can compare the generated code
// with the texts it was made from.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

inline QString catalogueDataDir()
{
    return QStringLiteral(QUORVANE_SOURCE_DIR "/src/l10n/data");
}

inline QJsonObject catalogueTexts(const QString &language)
{
    QFile file(catalogueDataDir() + u'/' + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline const QStringList &catalogueLanguages()
{
    static const QStringList languages{
        QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fr"),
        QStringLiteral("it"), QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("nl"),
        QStringLiteral("pl"), QStringLiteral("pt"), QStringLiteral("ru"), QStringLiteral("zh"),
        QStringLiteral("zh_Hant")};
    return languages;
}

// A template with {name} replaced by the value.
inline QString filled(QString text, const QString &name, const QString &value)
{
    return text.replace(u'{' + name + u'}', value);
}
