// Every line parse accepts must give a rule that survives its text form, alone
// and inside a stored list; no input may crash the readers.
#include "core/models/port_forward.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = fuzzText(data, size);

    if (const auto forward = PortForward::parse(text)) {
        fuzzCheck(forward->bindPort() >= 1 && forward->bindPort() <= 65535, "bind port in range");
        fuzzCheck(forward->targetPort() >= 1 && forward->targetPort() <= 65535, "target port in range");
        fuzzCheck(!forward->targetHost().isEmpty(), "target host present");
        fuzzCheck(PortForward::parse(forward->format()) == *forward, "line round trip");
        fuzzCheck(PortForward::parseList(PortForward::formatList({*forward})) == QList<PortForward>{*forward},
                  "list round trip");
        (void)forward->describe();
    }

    const QList<PortForward> list = PortForward::parseList(text);
    fuzzCheck(PortForward::parseList(PortForward::formatList(list)) == list, "whole list round trip");
    return 0;
}
