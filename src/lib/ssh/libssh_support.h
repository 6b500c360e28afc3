#pragma once

// Helpers around libssh shared by the connection worker and the key reader.
// Only the SSH layer includes this header.

#include "lib/ssh/known_hosts.h"

#include <QByteArray>
#include <QString>

#include <libssh/libssh.h>

#include <memory>

namespace ssh_support {

// ssh_init() once per process, and the capture of libssh's warnings for
// this thread (libssh reports some failures only through its log).
void ensureInitialised();
// The last warning or error libssh logged on this thread, then forgotten.
QString takeLastLogMessage();

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// Reads a private key text (OpenSSH or PEM form). A key that needs a
// passphrase fails at once: the passphrase callback refuses. Null with the
// library's text in `error` on failure.
KeyPtr importPrivateKey(const QByteArray &text, QString *error);

// "SHA256:" and the unpadded Base64 of the key's SHA-256, as OpenSSH shows it.
QString fingerprint(ssh_key key);

// Applies the host-key policy to a session whose key exchange is done:
// throws HostKeyError for a changed or other-type key, Error when a file
// cannot be read or written; records a first key in files.own.
void verifyHostKey(ssh_session session, const QString &host, int port, const KnownHostsFiles &files);

} // namespace ssh_support
