// The functions of libssh that the application calls, each forwarded to the
// library opened at the first call (see lazy_library.h). A call to a function
// missing here does not link: add it with the parameters its header gives.
#include "lib/ssh/lazy_library.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

namespace {
// Each forward here has the exact name of a libssh function. The lookup still reaches the
// library's own function and not the forward, because dlsym on the RTLD_LOCAL handle searches only
// that library and its dependencies. The forward is extern "C" and matches a declaration in the
// included headers, so a parameter list that differs from the header fails to compile. A name the
// installed library lacks ends the program at that function's first call, not at start. The
// function-local static makes the lookup thread-safe and one-time for each function.
constinit LazyLibrary libssh(QUORVANE_LIBSSH_SONAME);
} // namespace

// clang-format off
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_cancel_forward, (ssh_session session, const char *address, int port), (session, address, port))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_change_pty_size, (ssh_channel channel, int cols, int rows), (channel, cols, rows))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_close, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_channel_free, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_listen_forward, (ssh_session session, const char *address, int port, int *bound_port), (session, address, port, bound_port))
QUORVANE_LAZY_FORWARD(libssh, ssh_channel, ssh_channel_new, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_open_forward, (ssh_channel channel, const char *remotehost, int remoteport, const char *sourcehost, int localport), (channel, remotehost, remoteport, sourcehost, localport))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_open_session, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_read_nonblocking, (ssh_channel channel, void *dest, uint32_t count, int is_stderr), (channel, dest, count, is_stderr))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_request_exec, (ssh_channel channel, const char *cmd), (channel, cmd))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_request_pty_size, (ssh_channel channel, const char *term, int cols, int rows), (channel, term, cols, rows))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_request_shell, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_request_subsystem, (ssh_channel channel, const char *subsystem), (channel, subsystem))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_send_eof, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, uint32_t, ssh_channel_window_size, (ssh_channel channel), (channel))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_channel_write, (ssh_channel channel, const void *data, uint32_t len), (channel, data, len))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_clean_pubkey_hash, (unsigned char **hash), (hash))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_connect, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_disconnect, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_event_add_session, (ssh_event event, ssh_session session), (event, session))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_event_free, (ssh_event event), (event))
QUORVANE_LAZY_FORWARD(libssh, ssh_event, ssh_event_new, (void), ())
QUORVANE_LAZY_FORWARD(libssh, int, ssh_event_remove_session, (ssh_event event, ssh_session session), (event, session))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_free, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, const char *, ssh_get_error, (void *error), (error))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_get_error_code, (void *error), (error))
QUORVANE_LAZY_FORWARD(libssh, char *, ssh_get_fingerprint_hash, (enum ssh_publickey_hash_type type, unsigned char *hash, size_t len), (type, hash, len))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_get_poll_flags, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_get_publickey_hash, (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char **hash, size_t *hlen), (key, type, hash, hlen))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_get_server_publickey, (ssh_session session, ssh_key *key), (session, key))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_get_status, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_init, (void), ())
QUORVANE_LAZY_FORWARD(libssh, int, ssh_is_connected, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_key_free, (ssh_key key), (key))
QUORVANE_LAZY_FORWARD(libssh, enum ssh_keytypes_e, ssh_key_type, (const ssh_key key), (key))
QUORVANE_LAZY_FORWARD(libssh, const char *, ssh_key_type_to_char, (enum ssh_keytypes_e type), (type))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_message_channel_request_open_destination_port, (ssh_message msg), (msg))
QUORVANE_LAZY_FORWARD(libssh, ssh_channel, ssh_message_channel_request_open_reply_accept, (ssh_message msg), (msg))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_message_subtype, (ssh_message msg), (msg))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_message_type, (ssh_message msg), (msg))
QUORVANE_LAZY_FORWARD(libssh, ssh_session, ssh_new, (void), ())
QUORVANE_LAZY_FORWARD(libssh, int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void *value), (session, type, value))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_pki_export_pubkey_base64, (const ssh_key key, char **b64_key), (key, b64_key))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_pki_import_privkey_base64, (const char *b64_key, const char *passphrase, ssh_auth_callback auth_fn, void *auth_data, ssh_key *pkey), (b64_key, passphrase, auth_fn, auth_data, pkey))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_remove_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_send_ignore, (ssh_session session, const char *data), (session, data))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_session_export_known_hosts_entry, (ssh_session session, char **pentry_string), (session, pentry_string))
QUORVANE_LAZY_FORWARD(libssh, enum ssh_known_hosts_e, ssh_session_is_known_server, (ssh_session session), (session))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_set_log_callback, (ssh_logging_callback cb), (cb))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_set_log_level, (int level), (level))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_set_message_callback, (ssh_session session, int(*ssh_bind_message_callback)(ssh_session session, ssh_message msg, void *data), void *data), (session, ssh_bind_message_callback, data))
QUORVANE_LAZY_FORWARD(libssh, void, ssh_string_free_char, (char *s), (s))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_userauth_password, (ssh_session session, const char *username, const char *password), (session, username, password))
QUORVANE_LAZY_FORWARD(libssh, int, ssh_userauth_publickey, (ssh_session session, const char *username, const ssh_key privkey), (session, username, privkey))
// clang-format on
