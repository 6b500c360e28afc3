#include "support/sshd_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

const char *const kSshd = "/usr/sbin/sshd";
// Throwaway users are named kUserPrefix + pid + "x" + counter, so a later run
// can tell whether the process that made one still lives.
const char *const kUserPrefix = "qvt";
// Directories are kDirPrefix + pid + "-" + six mkdtemp characters, so cleanUpStale() can read the
// owning pid back.
const char *const kDirPrefix = "quorvane-sshd-";

std::atomic<int> gCounter{0};

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// kill with signal 0 only probes. Any error other than ESRCH, such as EPERM for another user's
// process, still means the pid exists.
bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

QByteArray readAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &data, QFile::Permissions mode) {
    QFile file(path);
    // A short write counts as failure as well as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        fail(QStringLiteral("cannot write ") + path);
    }
    file.close();
    // Permissions are set after closing. The open above creates the file with default permissions
    // first.
    file.setPermissions(mode);
}

void appendFile(const QString &path, const QByteArray &data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(data) != data.size()) {
        fail(QStringLiteral("cannot append to ") + path);
    }
}

void makeDir(const QString &path, mode_t mode) {
    // An existing directory is accepted. The chmod then applies the mode in both cases, since
    // mkdir's mode is reduced by the umask.
    if (::mkdir(QFile::encodeName(path).constData(), mode) != 0 && errno != EEXIST) {
        fail(QStringLiteral("cannot create ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
    }
    ::chmod(QFile::encodeName(path).constData(), mode);
}

QString randomText(int length) {
    // The alphabet has no l, I, O, 0 or 1. It holds 57 characters: sizeof is 58 with the
    // terminating NUL, so bounded(57) picks an index from 0 to 56.
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString text;
    for (int i = 0; i < length; ++i) {
        text.append(QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]));
    }
    return text;
}

// A port that is free at this moment. sshd may still lose it to another
// process before it binds; the caller retries then.
quint16 pickPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one. The socket
    // is closed again, so the port is only likely to be free.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        fail(QStringLiteral("cannot find a free port"));
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Kills every process of a throwaway user: its sessions, screen and tmux
// servers. Only ever called for users this fixture created.
void killProcessesOf(uid_t uid) {
    // Never sweeps root's processes, whatever the caller passes.
    if (uid == 0) {
        return;
    }
    // Repeats until no live process of the user is left, at most 50 rounds of 20 ms. Killed
    // processes can take a moment to go, and new ones may have been forked meanwhile.
    for (int round = 0; round < 50; ++round) {
        bool found = false;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isPid = false;
            const pid_t pid = entry.toInt(&isPid);
            if (!isPid) {
                continue;
            }
            struct stat info {};
            if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 ||
                info.st_uid != uid) {
                continue;
            }
            // A zombie is gone already; it only waits for its parent.
            const QByteArray stat = readAll(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
            // The command name in parentheses may itself contain ')', so the last one is used. The
            // state letter follows it after one space, for example "123 (sleep) Z ..." gives Z.
            const qsizetype close = stat.lastIndexOf(')');
            if (close < 0 || stat.mid(close + 2, 1) != "Z") {
                found = true;
                ::kill(pid, SIGKILL);
            }
        }
        if (!found) {
            return;
        }
        QThread::msleep(20);
    }
}

// useradd, userdel and chpasswd fail at once when another process holds the
// password file lock; with many test processes that happens.
int runWithLockRetry(const QString &program, const QStringList &args, QByteArray *output,
                     const QByteArray &input = {}) {
    QDeadlineTimer deadline(std::chrono::seconds(60));
    int code = -1;
    for (;;) {
        code = runProgram(program, args, output, input);
        // Retries only while the tool's output mentions a lock. Any other failure, or 60 s of
        // retries, returns the exit code as it is. The jittered 20–99 ms pause spreads out
        // processes that collide.
        if (code == 0 || deadline.hasExpired() || !output->contains("lock")) {
            return code;
        }
        QThread::msleep(20 + QRandomGenerator::global()->bounded(80));
    }
}

// GNU screen keeps a user's sockets in a directory named after the user, and
// refuses it to anyone but its owner: one left behind by an earlier throwaway
// user of the same name (process ids come round again) would stop every screen
// session of the new one with "You are not the owner of ...".
void removeScreenDirectory(const QString &name) {
    QDir(QStringLiteral("/run/screen/S-") + name).removeRecursively();
}

void deleteUser(const QString &name, uid_t uid) {
    // Processes go first. userdel -f -r then also removes the home under the fixture directory.
    // Its result is ignored, so cleanup goes on regardless.
    killProcessesOf(uid);
    QByteArray output;
    runWithLockRetry(QStringLiteral("userdel"), {QStringLiteral("-f"), QStringLiteral("-r"), name}, &output);
    removeScreenDirectory(name);
}

QString keyTypeName(SshdFixture::KeyType type) {
    switch (type) {
    case SshdFixture::KeyType::Ed25519:
        return QStringLiteral("ed25519");
    case SshdFixture::KeyType::Rsa:
        return QStringLiteral("rsa");
    case SshdFixture::KeyType::Ecdsa:
        return QStringLiteral("ecdsa");
    }
    return {};
}

QString firstWord(const QString &line) {
    // Keyword of a config line, lowercased and cut at whitespace or '='. Both "PermitListen none"
    // and "permitlisten=none" give "permitlisten".
    return line.trimmed().section(QRegularExpression(QStringLiteral("[\\s=]+")), 0, 0).toLower();
}

} // namespace

int runProgram(const QString &program, const QStringList &args, QByteArray *output, const QByteArray &input,
               std::chrono::milliseconds timeout) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // A program that does not start within 10 s yields -1, with Qt's error text as its output.
    if (!process.waitForStarted(10000)) {
        if (output) {
            *output = process.errorString().toUtf8();
        }
        return -1;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    // The write channel is closed even with no input, so the program sees end of file instead of
    // waiting on stdin.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(int(timeout.count()));
    if (!finished) {
        process.kill();
        // After a kill, output is still collected so the caller can show what the program printed
        // before it hung.
        process.waitForFinished(2000);
    }
    if (output) {
        *output = process.readAll();
    }
    if (!finished || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

bool SshdFixture::runningAsRoot() { return ::geteuid() == 0; }

SshdFixture::SshdFixture() : SshdFixture(Options{}) {}

// stop() must cope with a half-built fixture here: _pid stays -1 until launch succeeds, _ownsUser
// false until useradd succeeds, _dir empty until mkdtemp succeeds.
SshdFixture::SshdFixture(Options options) : _options(std::move(options)) {
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

SshdFixture::~SshdFixture() { stop(); }

void SshdFixture::cleanUpStale() {
    static std::atomic<bool> done{false};
    // Runs once per process. Later fixtures skip the sweep because exchange returns true for them.
    if (done.exchange(true)) {
        return;
    }
    if (runningAsRoot()) {
        // Example: qvt1234x3 yields pid 1234; the user is deleted only if that process is gone.
        // Field 2 of the passwd line is the uid.
        const QRegularExpression ours(QStringLiteral("^%1(\\d+)x\\d+$").arg(QLatin1String(kUserPrefix)));
        const QList<QByteArray> lines = readAll(QStringLiteral("/etc/passwd")).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3) {
                continue;
            }
            const auto match = ours.match(QString::fromUtf8(fields[0]));
            if (match.hasMatch() && !processAlive(match.captured(1).toInt())) {
                deleteUser(match.captured(0), fields[2].toUInt());
            }
        }
    }
    const QRegularExpression dirs(QStringLiteral("^%1(\\d+)-").arg(QLatin1String(kDirPrefix)));
    const QStringList entries = QDir::temp().entryList({QLatin1String(kDirPrefix) + QLatin1Char('*')}, QDir::Dirs);
    for (const QString &entry : entries) {
        const auto match = dirs.match(entry);
        if (match.hasMatch() && !processAlive(match.captured(1).toInt())) {
            QFileInfo info(QDir::temp().filePath(entry));
            // Only directories owned by the effective user are removed, so a non-root run never
            // tries another user's leftovers.
            if (info.ownerId() == ::geteuid()) {
                QDir(info.filePath()).removeRecursively();
            }
        }
    }
}

void SshdFixture::start() {
    cleanUpStale();
    if (runningAsRoot()) {
        makeDir(QStringLiteral("/run/sshd"), 0755); // sshd's privilege separation directory
    }

    QByteArray pattern = QFile::encodeName(QDir::temp().filePath(
        QLatin1String(kDirPrefix) + QString::number(::getpid()) + QStringLiteral("-XXXXXX")));
    // mkdtemp creates the directory 0700. The makeDir call below keeps it and widens it to 0755.
    if (!::mkdtemp(pattern.data())) {
        fail(QStringLiteral("cannot create the fixture directory"));
    }
    _dir = QFile::decodeName(pattern);
    // Readable by the throwaway user: its home and authorized keys live here.
    makeDir(_dir, 0755);
    makeDir(_dir + QStringLiteral("/etc"), 0700);
    makeDir(_dir + QStringLiteral("/keys"), 0700);
    makeDir(_dir + QStringLiteral("/auth"), 0755);
    makeDir(_dir + QStringLiteral("/home"), 0755);

    // The host key goes in etc, where the config's HostKey line points; only the files matter
    // here.
    KeyPair host = generateKeyPair(_dir + QStringLiteral("/etc"), QStringLiteral("host_key"), _options.hostKeyType);
    Q_UNUSED(host);

    if (runningAsRoot()) {
        _root = Account{QStringLiteral("root"), QString(), QStringLiteral("/root"), 0};
        if (_options.createUser) {
            createUser();
        }
    } else {
        const passwd *me = ::getpwuid(::geteuid());
        if (!me) {
            fail(QStringLiteral("cannot look up the current user"));
        }
        // Without root the current user is both user() and the key login. Its password stays
        // empty, so hasPasswordUser() is false, and _root keeps an empty name.
        _user = Account{QString::fromLocal8Bit(me->pw_name), QString(), QString::fromLocal8Bit(me->pw_dir), me->pw_uid};
    }
    for (const Account *account : {&_user, &_root}) {
        if (account->name.isEmpty()) {
            continue;
        }
        const QString path = _dir + QStringLiteral("/auth/") + account->name;
        // The empty authorized keys file is created and chowned before any key is appended, so
        // each exists with its account's ownership. Accounts with an empty name are skipped.
        writeFile(path, {}, QFile::ReadOwner | QFile::WriteOwner);
        if (::chown(QFile::encodeName(path).constData(), account->uid, gid_t(-1)) != 0) {
            fail(QStringLiteral("cannot hand the authorized keys to ") + account->name);
        }
    }
    // This ed25519 OpenSSH key is the one sshClientArgs() looks up; creating it here, before
    // launch, means it always exists once construction succeeds.
    clientKey(KeyType::Ed25519, KeyFormat::OpenSsh);

    QString failure;
    // Only "Address already in use" is retried, up to 20 times, each with a fresh port from
    // launch(). Any other failure ends the loop and throws with sshd's log text.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (launch(&failure)) {
            writeFile(_dir + QStringLiteral("/keys/known_hosts"),
                      QStringLiteral("[127.0.0.1]:%1 ").arg(_port).toUtf8() + hostPublicKey() + '\n',
                      QFile::ReadOwner | QFile::WriteOwner);
            return;
        }
        if (!failure.contains(QStringLiteral("Address already in use"))) {
            break;
        }
    }
    fail(QStringLiteral("sshd did not start: ") + failure);
}

void SshdFixture::createUser() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Names count up through gCounter, e.g. qvt4321x1 then qvt4321x2. The atomic counter keeps
        // fixtures in one process apart; the pid keeps processes apart.
        const QString name = QStringLiteral("%1%2x%3").arg(QLatin1String(kUserPrefix)).arg(::getpid()).arg(++gCounter);
        const QString home = _dir + QStringLiteral("/home/") + name;
        QByteArray output;
        const int code = runWithLockRetry(
            QStringLiteral("useradd"),
            {QStringLiteral("-m"), QStringLiteral("-d"), home, QStringLiteral("-s"), _options.shell,
             QStringLiteral("-c"), QStringLiteral("quorvane test"), name},
            &output);
        // Exit code 9 is the one this code treats as the name being taken; it moves on to the next
        // counter value, up to 10 names.
        if (code == 9) { // name taken (a leftover of a live process); next one
            continue;
        }
        if (code != 0) {
            fail(QStringLiteral("useradd failed: ") + QString::fromUtf8(output));
        }
        // Set before the later steps, so a failed lookup or chpasswd still lets stop() delete the
        // new user.
        _ownsUser = true;
        removeScreenDirectory(name);
        const passwd *entry = ::getpwnam(name.toUtf8().constData());
        if (!entry) {
            fail(QStringLiteral("new user not found: ") + name);
        }
        _user = Account{name, randomText(20), home, entry->pw_uid};
        // chpasswd reads "name:password" lines from stdin, so the generated 20-character password
        // never appears in an argument list.
        const int set = runWithLockRetry(QStringLiteral("chpasswd"), {}, &output,
                                         (name + QLatin1Char(':') + _user.password + QLatin1Char('\n')).toUtf8());
        if (set != 0) {
            fail(QStringLiteral("chpasswd failed: ") + QString::fromUtf8(output));
        }
        return;
    }
    fail(QStringLiteral("no free name for the throwaway user"));
}

void SshdFixture::writeConfig() {
    const QString config = configText();
    writeFile(_dir + QStringLiteral("/etc/sshd_config"), config.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
}

QString SshdFixture::configText() const {
    const QStringList defaults = {
        QStringLiteral("AddressFamily inet"),
        QStringLiteral("HostKey %1/etc/host_key").arg(_dir),
        QStringLiteral("PidFile none"),
        QStringLiteral("LogLevel VERBOSE"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PasswordAuthentication yes"),
        QStringLiteral("PermitEmptyPasswords no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("PermitRootLogin prohibit-password"),
        QStringLiteral("AuthorizedKeysFile %1/auth/%u .ssh/authorized_keys").arg(_dir),
        // The fixture's files live under /tmp, which strict modes reject.
        QStringLiteral("StrictModes no"),
        QStringLiteral("AllowTcpForwarding yes"),
        QStringLiteral("AllowStreamLocalForwarding no"),
        QStringLiteral("GatewayPorts no"),
        QStringLiteral("PermitListen any"),
        QStringLiteral("PermitOpen any"),
        QStringLiteral("X11Forwarding no"),
        QStringLiteral("PermitTTY yes"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("PrintLastLog no"),
        QStringLiteral("UseDNS no"),
        QStringLiteral("MaxStartups 200"),
        QStringLiteral("MaxSessions 100"),
        QStringLiteral("MaxAuthTries 10"),
        QStringLiteral("LoginGraceTime 60"),
        QStringLiteral("ClientAliveInterval 0"),
        QStringLiteral("TCPKeepAlive yes"),
        QStringLiteral("Subsystem sftp internal-sftp"),
    };
    QStringList head;
    QStringList tail;
    bool inMatch = false;
    for (const QString &line : _options.config) {
        // Once a Match line is seen, it and every later line go to the tail. sshd applies Match
        // settings to all lines up to the next Match, so these must follow the global settings.
        inMatch = inMatch || firstWord(line) == QStringLiteral("match");
        (inMatch ? tail : head).append(line);
    }
    QStringList overridden;
    for (const QString &line : head) {
        overridden.append(firstWord(line));
    }
    // Port and ListenAddress always come first and are not among the overridable defaults.
    QStringList lines = {QStringLiteral("# quorvane test sshd"), QStringLiteral("Port %1").arg(_port),
                         QStringLiteral("ListenAddress 127.0.0.1")};
    lines += head;
    for (const QString &line : defaults) {
        // A default is dropped when a head line has the same keyword. For example, "PermitListen
        // none" in the options removes "PermitListen any".
        if (!overridden.contains(firstWord(line))) {
            lines.append(line);
        }
    }
    lines += tail;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool SshdFixture::launch(QString *failure) {
    // Each attempt picks a new port and rewrites the config, since the Port line is in the config.
    _port = pickPort();
    writeConfig();
    const QString logPath = _dir + QStringLiteral("/sshd.log");
    // The log is appended to across attempts, and across a reload. Its size now marks where this
    // attempt's lines begin, so an earlier "Server listening" or error line is not read again.
    const qint64 logStart = QFileInfo(logPath).size();

    const QByteArray config = QFile::encodeName(_dir + QStringLiteral("/etc/sshd_config"));
    const QByteArray logFile = QFile::encodeName(logPath);
    // argv is built before fork, so the child only calls functions that do not allocate.
    std::vector<const char *> argv = {kSshd, "-D", "-f", config.constData(), "-E", logFile.constData(), nullptr};
    // Both descriptors are close-on-exec in the parent. dup2 clears that flag on the copies made
    // onto 0, 1 and 2 in the child.
    const int logFd = ::open(logFile.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        fail(QStringLiteral("cannot open the sshd log"));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec. sshd dies with this
        // process, so a crashed test leaves no daemon behind.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect; the death signal would then never
        // come, so the child exits.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // The signal mask and ignored signals survive exec, so they are reset to defaults for
        // sshd.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        ::close_range(3, ~0U, 0);
        ::execv(kSshd, const_cast<char *const *>(argv.data()));
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0) {
        fail(QStringLiteral("fork failed"));
    }
    _pid = pid;

    // sshd in -D mode logs this line once it has bound the port; it is the only readiness signal
    // used.
    const QByteArray ready = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(_port).toUtf8();
    QDeadlineTimer deadline(std::chrono::seconds(15));
    for (;;) {
        const QByteArray text = readAll(logPath).mid(logStart);
        if (text.contains(ready)) {
            return true;
        }
        int status = 0;
        // The child has exited, is reaped here, and what it logged becomes the failure text that
        // start() checks for a busy port.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            *failure = QString::fromUtf8(readAll(logPath).mid(logStart));
            return false;
        }
        if (deadline.hasExpired()) {
            *failure = QStringLiteral("no \"Server listening\" line within 15 s: ") + QString::fromUtf8(text);
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, &status, 0);
            _pid = -1;
            return false;
        }
        QThread::msleep(5);
    }
}

void SshdFixture::stop() {
    // SIGTERM first, with up to 5 s to exit, polled every 5 ms. Then SIGKILL and a blocking wait,
    // so no zombie is left.
    if (_pid > 0) {
        ::kill(_pid, SIGTERM);
        int status = 0;
        QDeadlineTimer deadline(std::chrono::seconds(5));
        while (::waitpid(_pid, &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            QThread::msleep(5);
        }
        _pid = -1;
    }
    // The user goes before the directory, because its home lives under the directory.
    removeUser();
    if (!_dir.isEmpty()) {
        QDir(_dir).removeRecursively();
        _dir.clear();
    }
}

void SshdFixture::removeUser() {
    if (_ownsUser) {
        deleteUser(_user.name, _user.uid);
        _ownsUser = false;
    }
}

SshdFixture::KeyPair SshdFixture::generateKeyPair(const QString &directory, const QString &name, KeyType type,
                                                  KeyFormat format, const QByteArray &passphrase) {
    const QString path = QDir(directory).filePath(name);
    // Old files are removed first, since ssh-keygen asks before overwriting. With stdin closed by
    // runProgram, that question would make it fail.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    // An empty passphrase gives an unencrypted private key.
    QStringList args = {QStringLiteral("-q"), QStringLiteral("-t"), keyTypeName(type), QStringLiteral("-N"),
                        QString::fromUtf8(passphrase), QStringLiteral("-C"), QStringLiteral("quorvane-test"),
                        QStringLiteral("-f"), path};
    if (type == KeyType::Rsa) {
        // RSA keys get 2048 bits and ECDSA keys the 256-bit curve; ed25519 has a fixed size.
        args << QStringLiteral("-b") << QStringLiteral("2048");
    } else if (type == KeyType::Ecdsa) {
        args << QStringLiteral("-b") << QStringLiteral("256");
    }
    if (format == KeyFormat::Pem) {
        args << QStringLiteral("-m") << QStringLiteral("PEM");
    }
    QByteArray output;
    if (runProgram(QStringLiteral("ssh-keygen"), args, &output) != 0) {
        fail(QStringLiteral("ssh-keygen failed: ") + QString::fromUtf8(output));
    }
    return KeyPair{path, readAll(path), readAll(path + QStringLiteral(".pub")).trimmed()};
}

const SshdFixture::KeyPair &SshdFixture::clientKey(KeyType type, KeyFormat format) {
    // Keys are cached by the pair (type, format). std::map keeps references to its elements valid
    // across later insertions, so returned references stay usable.
    const auto id = std::make_pair(int(type), int(format));
    auto found = _keys.find(id);
    if (found != _keys.end()) {
        return found->second;
    }
    // File names follow client_<type>, with _pem added for PEM, e.g. client_rsa_pem.
    const QString name = QStringLiteral("client_%1%2").arg(keyTypeName(type),
                                                           format == KeyFormat::Pem ? QStringLiteral("_pem") : QString());
    KeyPair pair = generateKeyPair(_dir + QStringLiteral("/keys"), name, type, format);
    // A key made after construction is authorized for every account with a name, the same as the
    // default one.
    for (const Account *account : {&_user, &_root}) {
        if (!account->name.isEmpty()) {
            authorizeKey(pair.publicKey, account->name);
        }
    }
    return _keys.emplace(id, std::move(pair)).first->second;
}

void SshdFixture::authorizeKey(const QByteArray &publicKeyLine, const QString &account) {
    const QString name = account.isEmpty() ? _user.name : account;
    appendFile(_dir + QStringLiteral("/auth/") + name, publicKeyLine.trimmed() + '\n');
}

QByteArray SshdFixture::hostPublicKey() const {
    const QList<QByteArray> parts = readAll(_dir + QStringLiteral("/etc/host_key.pub")).trimmed().split(' ');
    // A .pub line is "type base64 comment"; the comment is dropped. A file with fewer than two
    // fields yields an empty key.
    return parts.size() >= 2 ? parts[0] + ' ' + parts[1] : QByteArray();
}

void SshdFixture::replaceHostKey(std::optional<KeyType> type) {
    if (type) {
        _options.hostKeyType = *type;
    }
    generateKeyPair(_dir + QStringLiteral("/etc"), QStringLiteral("host_key"), _options.hostKeyType);
    const QString logPath = _dir + QStringLiteral("/sshd.log");
    const QByteArray ready = QStringLiteral("Server listening on 127.0.0.1 port %1.").arg(_port).toUtf8();
    // On the same port the ready line is the same text as before, so the number of times it
    // appears, not its presence, tells the reload apart.
    const qsizetype before = readAll(logPath).count(ready);
    // On SIGHUP sshd re-executes itself and reads its keys again.
    ::kill(_pid, SIGHUP);
    QDeadlineTimer deadline(std::chrono::seconds(15));
    while (readAll(logPath).count(ready) <= before) {
        int status = 0;
        // Throws after 15 s, or at once when the daemon has exited instead of coming back.
        if (deadline.hasExpired() || ::waitpid(_pid, &status, WNOHANG) == _pid) {
            fail(QStringLiteral("sshd did not come back with its new host key: ") + log());
        }
        QThread::msleep(5);
    }
    // The client's known_hosts must be rewritten, or strict host key checking would reject the new
    // key.
    writeFile(_dir + QStringLiteral("/keys/known_hosts"),
              QStringLiteral("[127.0.0.1]:%1 ").arg(_port).toUtf8() + hostPublicKey() + '\n',
              QFile::ReadOwner | QFile::WriteOwner);
}

QString SshdFixture::log() const { return QString::fromUtf8(readAll(_dir + QStringLiteral("/sshd.log"))); }

QStringList SshdFixture::sshClientArgs(const QString &account) const {
    // start() has already created this key, so the lookup finds it on any constructed fixture.
    const auto found = _keys.find(std::make_pair(int(KeyType::Ed25519), int(KeyFormat::OpenSsh)));
    return {QStringLiteral("-F"), QStringLiteral("/dev/null"),
            QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + _dir + QStringLiteral("/keys/known_hosts"),
            QStringLiteral("-o"), QStringLiteral("GlobalKnownHostsFile=/dev/null"),
            QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=yes"),
            QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
            QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
            QStringLiteral("-o"), QStringLiteral("IdentityFile=") + found->second.privateKeyPath,
            QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
            QStringLiteral("-p"), QString::number(_port),
            QStringLiteral("-l"), account.isEmpty() ? _user.name : account,
            host()};
}
