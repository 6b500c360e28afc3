// Whatever a paste yields must be usable as it stands; no input may crash the parser.
#include "core/models/connection_string.h"

#include "fuzz_input.h"

// Parses fuzzer text as a pasted connection string. A rejected input is fine. An accepted one must
// hold something, keep any port within 1 to 65535, have no empty host or username, and hold
// forwards that survive storage; its toString must not crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzzText(data, size);
    const auto parsed = ConnectionString::parse(text);
    if (!parsed) {
        return 0;
    }
    fuzzCheck(!parsed->isEmpty(), "a result holds something");
    if (parsed->port) {
        fuzzCheck(*parsed->port >= 1 && *parsed->port <= 65535, "port in range");
    }
    if (parsed->host) {
        fuzzCheck(!parsed->host->isEmpty(), "host not empty");
    }
    if (parsed->username) {
        fuzzCheck(!parsed->username->isEmpty(), "user not empty");
    }
    for (const PortForward &forward : parsed->forwards) {
        fuzzCheck(forward.roundTrips(), "forward survives being stored");
    }
    (void)parsed->toString();
    return 0;
}
