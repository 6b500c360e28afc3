/*
 * Installs a public key on a remote account by logging in with a password and running the
 * authorized_keys command. installAuthorizedKey builds the command at once and hands a shared
 * Exchange to runExchange. runExchange connects, authenticates and runs the command under the
 * limits. It then closes the connection whatever the outcome and rethrows the first failure.
 */
#include "core/services/key_exchange.h"

#include "core/services/authorized_keys_command.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/ssh/ssh_connection.h"

#include <exception>
#include <memory>

namespace {

struct Exchange {
    QString host;
    int port;
    QString user;
    QString password;
    QString command;
    KeyExchangeLimits limits;
};

// The exchange's values live in one shared object for the whole coroutine.
QCoro::Task<void> runExchange(std::shared_ptr<const Exchange> exchange) {
    SshConnectionOptions options;
    options.knownHosts = exchange->limits.knownHosts ? *exchange->limits.knownHosts : KnownHostsFiles::defaults();
    // The connection belongs to this coroutine and is closed before it ends.
    auto connection = std::make_shared<SshConnection>(options);
    std::exception_ptr failure;
    try {
        // Arguments in locals: a temporary inside a co_await expression is not
        // safe with g++ 12.
        const QString host = exchange->host;
        const QString user = exchange->user;
        const SshCredentials credentials{{}, exchange->password};
        const QString timeoutText = QStringLiteral("Remote command timed out");
        co_await connection->connectTo(host, quint16(exchange->port), exchange->limits.connectTimeout);
        co_await connection->authenticate(user, credentials, exchange->limits.authenticationTimeout);
        QCoro::Task<SshExecResult> exec = connection->exec(exchange->command, exchange->limits.outputLimit);
        QCoro::Task<SshExecResult> limited =
            withTimeout(std::move(exec), exchange->limits.commandTimeout, timeoutText);
        const SshExecResult result = co_await std::move(limited);
        // exitStatus is optional, so an absent status also compares unequal to 0 and fails.
        if (result.exitStatus != 0) {
            throw AppError(QStringLiteral("The command on the host failed (") +
                           (result.exitStatus ? QStringLiteral("exit status ") + QString::number(*result.exitStatus)
                                              : QStringLiteral("no exit status")) +
                           QLatin1Char(')'));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Close errors are swallowed so they never hide the failure caught above.
    try {
        co_await connection->close();
    } catch (...) {
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

QCoro::Task<void> installAuthorizedKey(const QString &host, int port, const QString &user, const QString &password,
                                       const QString &publicKeyLine, const KeyExchangeLimits &limits) {
    // Refused before anything is sent.
    const QString command = authorizedKeysCommand(publicKeyLine);
    // Not a coroutine itself, so an exception from authorizedKeysCommand reaches the caller
    // directly.
    return runExchange(std::make_shared<const Exchange>(Exchange{host, port, user, password, command, limits}));
}
