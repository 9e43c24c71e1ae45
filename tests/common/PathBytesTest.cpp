// File names as the system gives them: bytes, kept whole through text, shown escaped where
// they are not UTF-8.

#include "common/PathBytes.h"

#include <gtest/gtest.h>

namespace {

TEST(PathBytes, EveryNameComesBackAsItsOwnBytesAndIsShownEscapedWhereItIsNotUtf8) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString shown;
        bool undecodable;
    };
    const Case cases[] = {
        {"plain", QByteArray("/data/SHOP.GDB"), QStringLiteral("/data/SHOP.GDB"), false},
        {"UTF-8", QByteArray("/data/Krak\xc3\xb3w.gdb"), QStringLiteral("/data/Krak\u00f3w.gdb"),
         false},
        {"Latin-1 bytes", QByteArray("bad\xff\xfeutf.gdb"), QStringLiteral("bad\\xFF\\xFEutf.gdb"),
         true},
        {"an overlong slash",
         QByteArray("a\xc0\xaf"
                    "b"),
         QStringLiteral("a\\xC0\\xAFb"), true},
        {"an encoded surrogate", QByteArray("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80"),
         true},
        {"cut short", QByteArray("x\xe2\x82"), QStringLiteral("x\\xE2\\x82"), true},
        {"a lone continuation",
         QByteArray("\x80"
                    "A"),
         QStringLiteral("\\x80A"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is turned from bytes into a path. The bytes must come back unchanged, the
        // readable form must write every byte outside valid UTF-8 as an escaped hex pair, and the
        // undecodable flag must match.
        const QString path = pathFromBytes(c.bytes);
        EXPECT_EQ(bytesOfPath(path), c.bytes);
        EXPECT_EQ(readablePath(path), c.shown);
        EXPECT_EQ(hasUndecodableBytes(path), c.undecodable);
        // For valid UTF-8 the path is just the decoded text, so it compares equal to any other
        // string built from those bytes.
        if (!c.undecodable) {
            EXPECT_EQ(path, QString::fromUtf8(c.bytes));
        }
    }
}

} // namespace
