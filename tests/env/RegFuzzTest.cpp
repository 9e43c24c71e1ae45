// Generated .reg files, most of them broken on purpose (deep nesting, long names, every
// escape, NUL characters, invalid UTF-16, truncated and mangled lines), through the
// importer: it either takes a file whole or refuses it naming a line of the file, and
// never crashes. What it takes is applied to a hive and must export and read back.
//
// The suite runs a fixed number of files; DOLVANE_FUZZ_ROUNDS asks for more (see
// scripts/fuzz-reg.sh), DOLVANE_FUZZ_SEED for another sequence.

#include "HiveSandbox.h"
#include "env/reg/RegFile.h"

#include <QRandomGenerator>
#include <QStringConverter>
#include <gtest/gtest.h>

namespace {

// Builds one .reg file per call to next() from a seeded QRandomGenerator, so a seed and a round
// number reproduce a file. A file has a header, a blank line, and one to five keys, each with zero
// to five values and a closing blank line. Faults happen only in hostile files.
class RegFileGenerator final {
public:
    explicit RegFileGenerator(quint32 seed) : fRandom(seed) {}

    QByteArray next() {
        // Some files are made without any fault, so the importer's taking side is tried too.
        fHostile = chance(70);
        QStringList lines;
        lines.append(!fault(5) ? QStringLiteral("Windows Registry Editor Version 5.00")
                               : randomText(40));
        lines.append(QString());
        // bounded's upper limit is exclusive, so this gives 1 to 5 keys.
        const int keys = int(fRandom.bounded(1, 6));
        for (int k = 0; k < keys; ++k) {
            lines.append(keyLine());
            const int values = int(fRandom.bounded(0, 6));
            for (int v = 0; v < values; ++v)
                lines.append(valueLine());
            lines.append(QString());
        }
        if (fault(20)) {
            // A line cut short anywhere, as a transfer that broke off leaves it.
            QString& line = lines[qsizetype(fRandom.bounded(lines.size()))];
            // The new length ranges from 0 to the full length, so a line may also come out empty
            // or unchanged.
            line.truncate(qsizetype(fRandom.bounded(line.size() + 1)));
        }
        if (fault(10))
            lines.insert(qsizetype(fRandom.bounded(lines.size() + 1)), randomText(30));
        // Lines are joined with CRLF in 80% of files. The hex continuations always use CRLF, so LF
        // files mix both breaks.
        return encode(lines.join(chance(80) ? QStringLiteral("\r\n") : QStringLiteral("\n")));
    }

private:
    // bounded(100) gives 0 to 99, so chance(70) is true for 70 of those 100 values.
    bool chance(int percent) { return int(fRandom.bounded(100)) < percent; }
    bool fault(int percent) { return fHostile && chance(percent); }

    QChar randomChar() {
        // These are characters with a meaning in .reg syntax, plus NUL and code units that are not
        // plain text.
        static const char16_t kSpecial[] = {u'\\', u'"',   u'[',   u']',   u'=', u'@',
                                            u';',  u'-',   u',',   u':',   u' ', u'\t',
                                            0,     0xD800, 0xDC00, 0xFFFF, 0xE9};
        if (fault(15))
            return QChar(kSpecial[fRandom.bounded(int(std::size(kSpecial)))]);
        return QChar(char16_t(u'a' + fRandom.bounded(26)));
    }

    QString randomText(int maxLength) {
        QString text;
        const int length = int(fRandom.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += randomChar();
        return text;
    }

    QString name() {
        if (chance(3))
            return QString(fHostile ? int(fRandom.bounded(256, 400)) : kMaxKeyNameLength,
                           QLatin1Char('n')); // long
        QString text = randomText(12);
        // Backslashes are removed in 70% of names, so most names do not split into subkeys.
        return chance(70) ? text.remove(QLatin1Char('\\')) : text;
    }

    QString keyLine() {
        QString path = !fault(20) ? QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Fuzz")
                                  : (chance(50) ? QStringLiteral("HKLM\\SOFTWARE\\Fuzz")
                                                : QStringLiteral("HKEY_NOWHERE\\x"));
        // Deep paths of 500 to 529 segments use "d" for each segment, which keeps the line short
        // enough to read.
        const int depth = fault(5) ? int(fRandom.bounded(500, 530)) : int(fRandom.bounded(0, 6));
        for (int i = 0; i < depth; ++i)
            path += QLatin1Char('\\') + (depth > 100 ? QStringLiteral("d") : name());
        // The '-' prefix marks a key deletion, and a fault drops the closing bracket.
        return QLatin1Char('[') + (chance(10) ? QStringLiteral("-") : QString()) + path +
               (!fault(5) ? QStringLiteral("]") : QString());
    }

    QString quoted(const QString& text) {
        QString result = QStringLiteral("\"");
        for (const QChar c : text) {
            if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
                result += !fault(10) ? QStringLiteral("\\") + c : QString(c);
            else
                result += c;
        }
        if (fault(10)) // every escape, the unknown ones too
            result += QLatin1Char('\\') + QChar(char16_t(fRandom.bounded(32, 127)));
        return result + (!fault(5) ? QStringLiteral("\"") : QString());
    }

    QString hexBytes(int count) {
        QString result;
        for (int i = 0; i < count; ++i) {
            // Each byte becomes two lowercase hex digits, so 10 gives "0a".
            result += QStringLiteral("%1").arg(fRandom.bounded(256), 2, 16, QLatin1Char('0'));
            if (i + 1 < count)
                result += chance(10) ? QStringLiteral(",\\\r\n  ") : QStringLiteral(",");
        }
        return result;
    }

    QString data() {
        // Clean files only draw cases 0 to 4. Hostile files also get a continuation with nothing
        // after it and plain random text.
        switch (fRandom.bounded(fHostile ? 7 : 5)) {
        case 0:
            return quoted(randomText(20));
        case 1:
            // One byte is repeated zero to five times, so the dword holds 0 to 10 hex digits, such
            // as "a7a7a7".
            return QStringLiteral("dword:") + hexBytes(1).repeated(int(fRandom.bounded(0, 6)));
        case 2:
            return QStringLiteral("hex:") + hexBytes(int(fRandom.bounded(0, 40)));
        case 3: {
            const int type = int(fRandom.bounded(0, 12));
            // Types 0 to 11 are printed in hex, so type 10 gives "hex(a):". The byte count is even
            // unless a fault makes it odd.
            return QStringLiteral("hex(%1):").arg(type, 0, 16) +
                   hexBytes(int(fRandom.bounded(0, 20)) * (!fault(20) ? 2 : 1));
        }
        case 4:
            return QStringLiteral("-");
        case 5:
            return QStringLiteral("hex:") + hexBytes(3) + QStringLiteral(",\\");
        default:
            return randomText(15);
        }
    }

    QString valueLine() {
        const QString start = chance(15) ? QStringLiteral("@") : quoted(name());
        return start + (!fault(5) ? QStringLiteral("=") : QString()) + data();
    }

    QByteArray encode(const QString& text) {
        QByteArray bytes;
        // The three encodings are UTF-16LE with a BOM, UTF-8 without a BOM, and UTF-8 with a BOM.
        switch (fRandom.bounded(3)) {
        case 0:
            bytes =
                QByteArray("\xFF\xFE") + QByteArray(QStringEncoder(QStringEncoder::Utf16LE)(text));
            if (fault(10))
                bytes.chop(1); // an odd number of bytes
            break;
        case 1:
            bytes = text.toUtf8();
            break;
        default:
            bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
            break;
        }
        // One to three random bytes may then be overwritten anywhere, including inside a BOM.
        for (int flips = fault(15) ? int(fRandom.bounded(1, 4)) : 0; flips > 0 && !bytes.isEmpty();
             --flips)
            bytes[qsizetype(fRandom.bounded(bytes.size()))] = char(fRandom.bounded(256));
        return bytes;
    }

    QRandomGenerator fRandom;
    bool fHostile = true;
};

int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // Unset, non-numeric, zero and negative values all fall back.
    return ok && value > 0 ? value : fallback;
}

TEST(RegFuzz, ImporterTakesAFileWholeOrRefusesItNamingALine) {
    HiveSandbox sandbox;
    // The run defaults to 300 rounds with seed 24.
    const int rounds = envNumber("DOLVANE_FUZZ_ROUNDS", 300);
    const quint32 seed = quint32(envNumber("DOLVANE_FUZZ_SEED", 24));
    RegFileGenerator generator(seed);
    int taken = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray file = generator.next();
        // The hex of the first 300 bytes is enough to see the failing file without running the
        // generator again.
        SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << ": "
                                        << file.left(300).toHex().constData());
        // A refusal must name a line from 1 to the count of LF characters plus one.
        const qsizetype lines = file.count('\n') + 1;
        QList<RegChange> changes;
        try {
            changes = parseRegFile(file);
        } catch (const RegFileError& e) {
            ++refused;
            EXPECT_GE(e.line(), 1);
            EXPECT_LE(e.line(), lines);
            EXPECT_TRUE(
                QString::fromUtf8(e.what()).startsWith(QStringLiteral("line %1: ").arg(e.line())))
                << e.what();
            continue;
        }
        ++taken;
        // A taken file must apply whole. Its SOFTWARE subtree is then exported from each hive that
        // exists and must parse again with no export problems.
        ASSERT_NO_THROW(applyRegChanges(changes));
        // Whatever was taken reads back as a file the importer takes again.
        for (const HiveRoot root : {HiveRoot::CurrentUser, HiveRoot::LocalMachine}) {
            // A root that no change touched has no hive file.
            if (!QFileInfo::exists(hiveFilePath(root)))
                continue;
            const Hive hive(hiveFilePath(root), Hive::Access::Read);
            RegKeyPath key;
            key.root = root;
            key.path = QStringLiteral("SOFTWARE");
            if (!hive.findKey(key.path))
                continue;
            QStringList problems;
            const QByteArray exported = encodeRegFile(exportRegText(hive, key, problems));
            EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
            EXPECT_NO_THROW(parseRegFile(exported));
        }
        // Each file starts from empty hives, so the exports stay small.
        QFile::remove(hiveFilePath(HiveRoot::CurrentUser));
        // Removing both hive files means each round starts from empty hives.
        QFile::remove(hiveFilePath(HiveRoot::LocalMachine));
    }
    // The generator must exercise both sides.
    EXPECT_GT(taken, rounds / 20);
    // With 300 rounds, more than 15 files must be taken and more than 75 refused.
    EXPECT_GT(refused, rounds / 4);
}

} // namespace
