#include "core/services/key_exchange.h"

#include "core/services/authorized_keys_command.h"
#include "lib/async/errors.h"
#include "lib/async/timeout.h"
#include "lib/ssh/ssh_connection.h"

#include <exception>
#include <memory>

QCoro::Task<void> installAuthorizedKey(QString host, int port, QString user, QString password, QString publicKeyLine,
                                       KeyExchangeLimits limits) {
    const QString command = authorizedKeysCommand(publicKeyLine); // throws before anything is sent
    SshConnectionOptions options;
    options.knownHosts = limits.knownHosts ? *limits.knownHosts : KnownHostsFiles::defaults();
    // The connection belongs to this coroutine and is closed before it ends.
    auto connection = std::make_shared<SshConnection>(options);
    std::exception_ptr failure;
    try {
        co_await connection->connectTo(host, quint16(port), limits.connectTimeout);
        co_await connection->authenticate(user, SshCredentials{{}, password}, limits.authenticationTimeout);
        const SshExecResult result = co_await withTimeout(connection->exec(command),
                                                          limits.commandTimeout,
                                                          QStringLiteral("Remote command timed out"));
        if (result.exitStatus != 0) {
            throw AppError(QStringLiteral("The command on the host failed (") +
                           (result.exitStatus ? QStringLiteral("exit status ") + QString::number(*result.exitStatus)
                                              : QStringLiteral("no exit status")) +
                           QLatin1Char(')'));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await connection->close();
    } catch (...) {
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
