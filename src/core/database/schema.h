#pragma once

#include <QList>
#include <QString>

class Database;

// The version of the schema that this build writes, kept in the file's
// user_version.
inline constexpr int kSchemaVersion = 9;

// Creates the tables of the current schema in an empty file.
void createSchema(Database &db);

// Brings the tables of a file at `oldVersion` (1 to 8) up to the current
// schema, step by step; every step whose number is above the old version runs.
void upgradeSchema(Database &db, int oldVersion);

// The statements of the step that brings a file to `version`, in order.
QList<QString> upgradeStatements(int version);
