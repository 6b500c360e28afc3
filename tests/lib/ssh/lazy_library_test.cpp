// libssh and the crypto library come into the process with the first call
// that needs them, not with the start; a library or function that is not
// there ends the program with a message that names it.
#include "lib/ssh/lazy_library.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <openssl/bn.h>

TEST(LazyLibrary, TheLibrariesComeWithTheFirstCallThatNeedsThem) {
    LazyLibrary libssh(QUORVANE_LIBSSH_SONAME);
    LazyLibrary libcrypto(QUORVANE_LIBCRYPTO_SONAME);
    ASSERT_FALSE(libssh.isLoaded());
    ASSERT_FALSE(libcrypto.isLoaded());

    // The crypto library alone: the application's own key code.
    BIGNUM *number = BN_new();
    ASSERT_NE(number, nullptr);
    ASSERT_EQ(BN_set_word(number, 65537), 1);
    EXPECT_EQ(BN_num_bits(number), 17);
    BN_clear_free(number);
    EXPECT_TRUE(libcrypto.isLoaded());
    EXPECT_FALSE(libssh.isLoaded());

    ssh_session session = ssh_new();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(libssh.isLoaded());
    const char *host = "127.0.0.1";
    EXPECT_EQ(ssh_options_set(session, SSH_OPTIONS_HOST, host), SSH_OK);
    EXPECT_FALSE(ssh_is_connected(session));
    ssh_free(session);
}

TEST(LazyLibraryDeathTest, AMissingLibraryOrFunctionIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(LazyLibrary("libquorvane-absent.so.0").symbol("anything"), "cannot load libquorvane-absent.so.0");
    EXPECT_DEATH(LazyLibrary(QUORVANE_LIBSSH_SONAME).symbol("ssh_quorvane_absent"),
                 "cannot find ssh_quorvane_absent in " QUORVANE_LIBSSH_SONAME);
}
