#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <string>

// A throwaway home directory for one test: HOME and the XDG directories point
// into it while it lives, and are put back afterwards. The documents directory
// is HOME/Documents, as on a desktop without xdg-user-dirs.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return _dir.path(); }
    QString documents() const;
    QString configDir() const;   // XDG_CONFIG_HOME
    QString dataDir() const;     // XDG_DATA_HOME
    // A path inside the home directory.
    QString file(const QString &relative) const;

private:
    void setEnv(const char *name, const QString &value);
    QTemporaryDir _dir;
    std::map<std::string, std::optional<QByteArray>> _saved;
};
