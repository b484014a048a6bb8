// Profile files come from users and other programs: whatever their bytes, the
// parser must not crash, must give back untouched files byte for byte, and a
// written value must read back unchanged.
#include "ProfileDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using platform::profile::ProfileDocument;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    ProfileDocument doc = ProfileDocument::fromBytes(bytes);
    if (doc.toBytes() != bytes)
        std::abort();
    (void)doc.value(QStringLiteral("Init Data"), QStringLiteral("HostIp"));

    const struct {
        QString section;
        QString key;
        QString value;
    } writes[] = {
        { QStringLiteral("Init Data"), QStringLiteral("HostIp"), QStringLiteral("10.0.0.1") },
        { QStringLiteral("s"), QStringLiteral("k"), QStringLiteral(" \"quoted\" = ") },
        { QStringLiteral("Fresh Section"), QStringLiteral("x"), QString() },
    };
    for (const auto& w : writes) {
        doc.setValue(w.section, w.key, platform::profile::storedForm(w.value));
        const ProfileDocument again = ProfileDocument::fromBytes(doc.toBytes());
        if (again.value(w.section, w.key) != w.value)
            std::abort();
    }
    return 0;
}
