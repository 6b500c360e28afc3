#pragma once

#include "core/models/record_map.h"
#include "core/models/timestamp.h"

#include <QString>

#include <optional>

// The fields that Project::copyWith may replace; an absent one keeps the
// current value (so copyWith never clears an optional field).
struct ProjectChanges {
    std::optional<qint64> id{};
    std::optional<QString> name{};
    std::optional<QString> projectSlug{};
    std::optional<QString> description{};
    std::optional<QString> projectDirectory{};
    std::optional<QString> gitCloneUrl{};
    std::optional<Timestamp> updatedAt{};
};

// A directory or repository on an agent's host, as stored in the projects
// table. A plain value: a changed project is a new one.
struct Project {
    std::optional<qint64> id{}; // absent until stored
    QString name{};
    std::optional<QString> projectSlug{};      // joins the session key and names log files
    std::optional<QString> description{};
    std::optional<QString> projectDirectory{}; // entered, and made when missing
    std::optional<QString> gitCloneUrl{};      // cloned into the directory when it is missing
    QString status = QStringLiteral("active");
    Timestamp createdAt{};
    Timestamp updatedAt{};

    // Reads a row or a stored map keyed by column names. Throws AppError for a
    // missing name, created_at or updated_at, a value of the wrong type and a
    // date that does not parse.
    static Project fromMap(const RecordMap &map);
    // "id" first and only when set, then every other column in declaration order.
    RecordMap toMap() const;

    // This project with the given fields replaced; status and createdAt are kept.
    //     project.copyWith({.name = QStringLiteral("web"), .updatedAt = Timestamp::now()})
    Project copyWith(const ProjectChanges &changes) const;

    // The slug proposed for a name: lower-cased and trimmed, each run of
    // characters outside a-z and 0-9 replaced by one "_", no "_" at either end
    // ("My App 2!" gives "my_app_2").
    static QString slugify(const QString &name);

    bool operator==(const Project &other) const = default;
};
