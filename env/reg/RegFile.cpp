/*
 * Converts between regedit-style registry files and lists of key and value changes, and writes
 * stored keys back out as such files. Import runs decodeFile, then the line-by-line Parser, then
 * applyRegChanges; parsing stops at the first error, so nothing reaches a hive from a bad file.
 * applyRegChanges opens each hive the changes use, starts a write transaction on each, and commits
 * them only after every change has run. Export resolves the key's stored spelling, walks its
 * subtree with walkKeyTree, and builds each key's block with regValueLine and hexLine;
 * encodeRegFile turns the result into bytes.
 */
#include "env/reg/RegFile.h"

#include <QSet>
#include <QStringConverter>
#include <QtEndian>
#include <map>
#include <memory>
#include <vector>

namespace {

// Compared against the trimmed first line of an imported file, and written as the first line of
// every export.
const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00");
// regedit breaks hex data once a line has reached this many characters.
constexpr int kMaxHexChars = 77;

// Root names match in any letter case, as either the long or the short form; any other root yields
// nothing, so the caller reports the line.
std::optional<HiveRoot> rootFromName(const QString& name) {
    const QString upper = name.toUpper();
    if (upper == QLatin1String("HKEY_LOCAL_MACHINE") || upper == QLatin1String("HKLM"))
        return HiveRoot::LocalMachine;
    if (upper == QLatin1String("HKEY_CURRENT_USER") || upper == QLatin1String("HKCU"))
        return HiveRoot::CurrentUser;
    return std::nullopt;
}

// Backslashes are doubled before quotes are escaped; the other order would double the backslashes
// just added for the quotes. For example, a"b becomes a\"b, and c:\d becomes c:\\d.
QString escapeRegString(const QString& text) {
    QString result = text;
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return result;
}

// Text that fits a quoted string on one line of a file.
bool quotable(const QString& text) {
    // Text holding CR, LF or NUL would break the file's line structure, so regValueLine writes
    // such a string as hex(1) data instead.
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

QByteArray utf16WithTerminator(const QString& text) {
    // The buffer starts as all zeros, so its last two bytes are the terminator without a separate
    // write. For example, "ab" gives 6 bytes: 61 00 62 00 00 00.
    QByteArray bytes((text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian(text[i].unicode(), bytes.data() + 2 * i);
    return bytes;
}

QString textFromUtf16(const QByteArray& bytes) {
    QString text;
    // A trailing odd byte is dropped by the loop condition; hexValue rejects odd lengths for text
    // before this is called.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(qFromLittleEndian<quint16>(bytes.constData() + i));
    // The one terminator the registry keeps with text is no part of the text; any other
    // NUL is, and stays.
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// Produces regedit's wrapped hex form: two lowercase digits per byte, separated by commas, with no
// comma after the last byte.
QString hexLine(const QString& lineStart, const QString& prefix, const QByteArray& bytes) {
    QString out = lineStart + prefix;
    // The length is counted from the start of the output line, so the name and prefix take room on
    // the first line. For example, "a"=hex: starts at 8 and reaches 77 after 23 bytes, where the
    // line wraps.
    int lineLength = int(out.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out += QStringLiteral("%1").arg(quint8(bytes[i]), 2, 16, QLatin1Char('0'));
        if (i == bytes.size() - 1)
            break;
        out += QLatin1Char(',');
        lineLength += 3;
        // A continuation line begins with two spaces, hence the count restarts at 2 rather than 0.
        if (lineLength >= kMaxHexChars) {
            out += QStringLiteral("\\\r\n  ");
            lineLength = 2;
        }
    }
    return out;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString decodeFile(const QByteArray& content) {
    auto decode = [](QStringConverter::Encoding encoding, const QByteArray& bytes) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throw RegFileError(1, QStringLiteral("the file is not valid text"));
        return text;
    };
    // A leading byte-order mark chooses the decoder and is left out of the text.
    if (content.startsWith("\xFF\xFE"))
        return decode(QStringConverter::Utf16LE, content.mid(2));
    if (content.startsWith("\xFE\xFF"))
        return decode(QStringConverter::Utf16BE, content.mid(2));
    if (content.startsWith("\xEF\xBB\xBF"))
        return decode(QStringConverter::Utf8, content.mid(3));
    // Without a mark the file is read as UTF-8; invalid bytes raise an error instead of being
    // replaced.
    return decode(QStringConverter::Utf8, content);
}

// Reads a quoted string starting at pos (on the opening quote); pos ends after the closing
// quote. The file escapes "\" and '"' with a backslash.
QString readQuoted(const QString& line, qsizetype& pos, int lineNo) {
    QString result;
    ++pos;
    while (pos < line.size()) {
        const QChar c = line[pos++];
        if (c == QLatin1Char('"'))
            return result;
        if (c == QLatin1Char('\\')) {
            // A backslash as the last character of the line falls through to the "not closed"
            // error.
            if (pos >= line.size())
                break;
            const QChar escaped = line[pos++];
            if (escaped != QLatin1Char('\\') && escaped != QLatin1Char('"'))
                throw RegFileError(lineNo, QStringLiteral("unknown escape \\%1 in a quoted text "
                                                          "(write a backslash as \\\\)")
                                               .arg(escaped));
            result += escaped;
            continue;
        }
        result += c;
    }
    throw RegFileError(lineNo, QStringLiteral("a quoted text is not closed"));
}

// Each comma-separated piece must be one or two hex digits, so "f" gives 0x0f. An empty data
// string gives no bytes, since its only piece is both empty and last.
QByteArray parseHexBytes(const QString& data, int lineNo) {
    QByteArray bytes;
    const QStringList pieces = data.split(QLatin1Char(','));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString piece = pieces[i].trimmed();
        // Only a trailing empty piece is allowed, so "01,02," gives two bytes while "01,,02" is
        // rejected.
        if (piece.isEmpty() && i == pieces.size() - 1)
            break; // nothing after the last comma
        if (piece.isEmpty() || piece.size() > 2 || !isHexDigit(piece[0]) ||
            (piece.size() == 2 && !isHexDigit(piece[1])))
            throw RegFileError(lineNo,
                               QStringLiteral("\"%1\" is not a hexadecimal byte").arg(piece));
        bytes.append(char(piece.toUInt(nullptr, 16)));
    }
    return bytes;
}

// hex(1) and hex(2) data become text values and hex(4) becomes an integer; every other type keeps
// its raw bytes.
HiveValue hexValue(const QString& name, int type, const QByteArray& bytes, int lineNo) {
    switch (type) {
    case RegType::String:
    case RegType::ExpandString:
        if (bytes.size() % 2 != 0)
            throw RegFileError(lineNo, QStringLiteral("text data has an odd number of bytes"));
        {
            const QString text = textFromUtf16(bytes);
            // Stored as UTF-8, a lone surrogate would come back as another character.
            if (!text.isValidUtf16())
                throw RegFileError(lineNo, QStringLiteral("the text data is not valid UTF-16"));
            return HiveValue::fromText(name, text, type);
        }
    case RegType::DWord:
        if (bytes.size() != 4)
            throw RegFileError(lineNo, QStringLiteral("a dword value needs 4 bytes"));
        // The four bytes are little-endian, so 01 00 00 00 gives 1.
        return HiveValue::fromInteger(name, qFromLittleEndian<qint32>(bytes.constData()));
    default:
        // Plain hex: data reaches this case as RegType::Binary.
        return HiveValue::fromBytes(name, bytes, type);
    }
}

// Holds the split lines and a cursor over them; parseData moves the cursor forward over
// continuation lines, so run resumes after the last line a value used.
class Parser final {
public:
    // Splitting on LF and dropping a trailing CR accepts both CR LF and LF line ends.
    explicit Parser(const QString& text) : fLines(text.split(QLatin1Char('\n'))) {
        for (QString& line : fLines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
        }
    }

    QList<RegChange> run() {
        // The header is compared after trimming, so leading or trailing blanks on it are
        // tolerated.
        if (fLines.isEmpty() || fLines[0].trimmed() != kHeader)
            throw RegFileError(1,
                               QStringLiteral("the file does not begin with \"%1\"").arg(kHeader));
        for (fIndex = 1; fIndex < fLines.size(); ++fIndex) {
            // Stored as UTF-8, a lone surrogate would come back as another character.
            if (!fLines[fIndex].isValidUtf16())
                throw RegFileError(lineNo(), QStringLiteral("the line is not valid UTF-16"));
            const QString line = fLines[fIndex].trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('[')))
                keyLine(line);
            else if (line.startsWith(QLatin1Char('"')) || line.startsWith(QLatin1Char('@')))
                valueLine(line);
            else
                throw RegFileError(lineNo(),
                                   QStringLiteral("the line is neither a key nor a value"));
        }
        return fChanges;
    }

private:
    // fIndex is 0-based while messages count lines from 1.
    int lineNo() const { return int(fIndex) + 1; }

    // A name is stored as given or not at all: a NUL would be cut off by the programs that
    // read names as C strings, and the registry's own limits hold.
    void checkName(const QString& name, const QString& what, int maxLength) const {
        if (name.contains(QChar(0)))
            throw RegFileError(lineNo(),
                               QStringLiteral("a %1 name holds a NUL character").arg(what));
        if (name.size() > maxLength)
            throw RegFileError(
                lineNo(),
                QStringLiteral("a %1 name is longer than %2 characters").arg(what).arg(maxLength));
    }

    void checkKeyPath(const QString& path) const {
        // Empty parts are skipped, so a doubled backslash does not count as a level.
        const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.size() > kMaxKeyDepth)
            throw RegFileError(lineNo(), QStringLiteral("the key is %1 levels deep; keys nest at "
                                                        "most %2 levels")
                                             .arg(parts.size())
                                             .arg(kMaxKeyDepth));
        for (const QString& part : parts)
            checkName(part, QStringLiteral("key"), kMaxKeyNameLength);
    }

    void keyLine(const QString& line) {
        if (!line.endsWith(QLatin1Char(']')))
            throw RegFileError(lineNo(), QStringLiteral("a key line must end with \"]\""));
        // This strips the surrounding brackets; for example, [-HKCU\A] leaves -HKCU\A, and the
        // leading '-' marks a deletion.
        QString name = line.mid(1, line.size() - 2);
        const bool remove = name.startsWith(QLatin1Char('-'));
        if (remove)
            name.remove(0, 1);
        const auto key = parseRegKeyPath(name);
        if (!key)
            throw RegFileError(lineNo(), QStringLiteral("\"%1\" is not under HKEY_LOCAL_MACHINE or "
                                                        "HKEY_CURRENT_USER")
                                             .arg(name));
        // A bare root such as [-HKLM] parses to an empty path and is refused here.
        if (remove && key->path.isEmpty())
            throw RegFileError(lineNo(), QStringLiteral("a root key cannot be deleted"));
        checkKeyPath(key->path);
        RegChange change;
        change.kind = remove ? RegChange::Kind::DeleteKey : RegChange::Kind::CreateKey;
        change.key = *key;
        change.line = lineNo();
        fChanges.append(change);
        // Values after a deleted key belong to no key; regedit passes over them.
        fKey = remove ? std::nullopt : key;
        fSkipValues = remove;
    }

    void valueLine(const QString& line) {
        const int first = lineNo();
        qsizetype pos = 0;
        QString name;
        // "@" names the default value, which is stored under an empty name.
        if (line[0] == QLatin1Char('@'))
            pos = 1;
        else
            name = readQuoted(line, pos, first);
        checkName(name, QStringLiteral("value"), kMaxValueNameLength);
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            throw RegFileError(first, QStringLiteral("\"=\" expected after the value name"));
        const QString data = line.mid(pos + 1).trimmed();

        RegChange change;
        change.line = first;
        // The data is parsed even when values are being skipped, because parseData consumes
        // continuation lines and the cursor must still pass over them; bad data is reported even
        // under a deleted key.
        change.value = parseData(name, data, first);
        if (data == QLatin1String("-"))
            change.kind = RegChange::Kind::DeleteValue;
        else
            change.kind = RegChange::Kind::SetValue;
        // Values after a [-key] line are dropped without a key, as regedit does.
        if (fSkipValues)
            return;
        if (!fKey)
            throw RegFileError(first, QStringLiteral("a value before the first key"));
        change.key = *fKey;
        fChanges.append(change);
    }

    HiveValue parseData(const QString& name, const QString& data, int first) {
        // For "-" only the name matters; the DeleteValue change carries it in value.name.
        if (data == QLatin1String("-"))
            return HiveValue::fromText(name, QString());
        if (data.startsWith(QLatin1Char('"'))) {
            qsizetype pos = 0;
            const QString text = readQuoted(data, pos, first);
            if (!data.mid(pos).trimmed().isEmpty())
                throw RegFileError(first, QStringLiteral("text after the closing quote"));
            return HiveValue::fromText(name, text);
        }
        if (data.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
            const QString digits = data.mid(6).trimmed();
            // One to eight digits always fit 32 bits; for example, dword:ffffffff casts to the
            // qint32 -1.
            bool ok = digits.size() >= 1 && digits.size() <= 8;
            for (const QChar c : digits)
                ok = ok && isHexDigit(c);
            if (!ok)
                throw RegFileError(first,
                                   QStringLiteral("a dword needs 1 to 8 hexadecimal digits"));
            return HiveValue::fromInteger(name, qint32(digits.toUInt(nullptr, 16)));
        }
        if (data.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
            int type = RegType::Binary;
            qsizetype colon = data.indexOf(QLatin1Char(':'));
            if (colon < 0)
                throw RegFileError(first, QStringLiteral("\":\" expected after hex"));
            // The type text lies between "hex" and the first colon: empty for hex:, or "(2)" for
            // hex(2):.
            const QString kind = data.mid(3, colon - 3).trimmed();
            if (!kind.isEmpty()) {
                // The size check ensures something sits between the parentheses; the type is read
                // in base 16, so hex(b) gives 11, matching what regValueLine writes.
                bool ok = kind.size() > 2 && kind.startsWith(QLatin1Char('(')) &&
                          kind.endsWith(QLatin1Char(')'));
                if (ok)
                    type = kind.mid(1, kind.size() - 2).toInt(&ok, 16);
                if (!ok)
                    throw RegFileError(first,
                                       QStringLiteral("\"hex%1\" is no value type").arg(kind));
            }
            QString bytes = data.mid(colon + 1);
            // Long data goes on over lines ending in "\".
            while (bytes.trimmed().endsWith(QLatin1Char('\\'))) {
                bytes = bytes.trimmed();
                bytes.chop(1);
                // Errors for a broken continuation name the value's first line, not the line that
                // was reached.
                if (++fIndex >= fLines.size() || fLines[fIndex].trimmed().isEmpty())
                    throw RegFileError(first,
                                       QStringLiteral("the hex data is continued on an empty "
                                                      "line or past the end of the file"));
                bytes += fLines[fIndex].trimmed();
            }
            // Bytes from every joined line are parsed together, since each joined line ends where
            // a comma belonged.
            return hexValue(name, type, parseHexBytes(bytes, first), first);
        }
        throw RegFileError(first, QStringLiteral("unknown value data \"%1\"").arg(data));
    }

    QStringList fLines;
    qsizetype fIndex = 0;
    std::optional<RegKeyPath> fKey;
    bool fSkipValues = false;
    QList<RegChange> fChanges;
};

// The key's names as stored (the case they were created with), or nothing when missing.
std::optional<std::pair<Hive::KeyId, QString>> resolveStored(const Hive& hive,
                                                             const QString& path) {
    // Walks the path one part at a time from the hive root; for an empty path the loop is skipped
    // and the root itself is checked.
    Hive::KeyId current = Hive::rootKey();
    QString stored;
    for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const auto id = hive.findKey(part, current);
        if (!id)
            return std::nullopt;
        QString name = part;
        // Looks up the spelling stored in the hive by comparing hiveNameKey forms; the given part
        // is kept if no subkey name matches.
        for (const QString& candidate : hive.subKeyNames(current)) {
            if (hiveNameKey(candidate) == hiveNameKey(part)) {
                name = candidate;
                break;
            }
        }
        stored += (stored.isEmpty() ? QString() : QStringLiteral("\\")) + name;
        current = *id;
    }
    // A final existence check also covers an empty path, where findKey was never called.
    if (!hive.keyExists(current))
        return std::nullopt;
    return std::make_pair(current, stored);
}

} // namespace

QString RegKeyPath::fullName() const {
    // An empty path gives the root's name alone, without a trailing backslash.
    return path.isEmpty() ? hiveRootName(root) : hiveRootName(root) + QLatin1Char('\\') + path;
}

std::optional<RegKeyPath> parseRegKeyPath(const QString& text) {
    const qsizetype slash = text.indexOf(QLatin1Char('\\'));
    // The text up to the first backslash names the root; "HKLM" alone gives that root with an
    // empty path.
    const auto root = rootFromName(slash < 0 ? text : text.left(slash));
    if (!root)
        return std::nullopt;
    RegKeyPath key;
    key.root = *root;
    // Empty parts are dropped, so "HKCU\\A\\\\B\\" becomes the path "A\B".
    if (slash >= 0)
        key.path = text.mid(slash + 1)
                       .split(QLatin1Char('\\'), Qt::SkipEmptyParts)
                       .join(QLatin1Char('\\'));
    return key;
}

// The line number is kept both in the message text and in fLine for callers.
RegFileError::RegFileError(int line, const QString& message)
    : std::runtime_error(QStringLiteral("line %1: %2").arg(line).arg(message).toStdString()),
      fLine(line) {}

QList<RegChange> parseRegFile(const QByteArray& content) {
    // Decoding fully precedes parsing, so an encoding fault never yields partial changes.
    return Parser(decodeFile(content)).run();
}

void applyRegChanges(const QList<RegChange>& changes) {
    // Hives are locked in a fixed order, so two imports cannot wait on each other.
    std::map<HiveRoot, std::unique_ptr<Hive>> hives;
    // Only roots the changes name are opened, each exactly once.
    for (const RegChange& change : changes) {
        if (!hives.count(change.key.root))
            hives[change.key.root] =
                std::make_unique<Hive>(hiveFilePath(change.key.root), Hive::Access::Write);
    }
    // Transactions are opened in map order, which is the fixed hive order used for locking.
    std::vector<std::unique_ptr<Hive::WriteTransaction>> transactions;
    transactions.reserve(hives.size());
    for (auto& [root, hive] : hives)
        transactions.push_back(std::make_unique<Hive::WriteTransaction>(*hive));

    for (const RegChange& change : changes) {
        Hive& hive = *hives.at(change.key.root);
        switch (change.kind) {
        case RegChange::Kind::CreateKey:
            hive.createKey(change.key.path);
            break;
        case RegChange::Kind::DeleteKey: {
            // The path is split at its last backslash: "A\B\C" gives parent "A\B" and name "C";
            // "A" gives an empty parent and name "A".
            const qsizetype cut = change.key.path.lastIndexOf(QLatin1Char('\\'));
            const QString parent = cut < 0 ? QString() : change.key.path.left(cut);
            if (const auto id = hive.findKey(parent))
                hive.deleteSubKey(*id, change.key.path.mid(cut + 1));
            break;
        }
        case RegChange::Kind::SetValue:
            // createKey's result is the target key, so setting a value under a missing key creates
            // that key first.
            hive.setValue(hive.createKey(change.key.path), change.value);
            break;
        case RegChange::Kind::DeleteValue:
            // A value under a missing key is passed over without error.
            if (const auto id = hive.findKey(change.key.path))
                hive.deleteValue(*id, change.value.name);
            break;
        }
    }
    // Commits run only after every change has run; any exception before this point leaves every
    // transaction uncommitted.
    for (auto& transaction : transactions)
        transaction->commit();
}

void walkKeyTree(const Hive& hive, Hive::KeyId start, const QString& fullName, int depth,
                 const std::function<void(Hive::KeyId, const QString&)>& visit,
                 QStringList& problems) {
    struct Pending {
        Hive::KeyId id;
        QString fullName;
        int depth;
    };
    // An explicit stack replaces recursion; each entry carries its own name and depth.
    std::vector<Pending> stack{{start, fullName, depth}};
    QSet<Hive::KeyId> seen;
    while (!stack.empty()) {
        const Pending key = std::move(stack.back());
        stack.pop_back();
        // A key met a second time means the tree loops back on itself; it is reported once and not
        // expanded again.
        if (seen.contains(key.id)) {
            problems.append(
                QStringLiteral("%1: the key is its own ancestor; left out").arg(key.fullName));
            continue;
        }
        seen.insert(key.id);
        try {
            visit(key.id, key.fullName);
            const auto subs = hive.subKeys(key.id);
            // A key at the maximum depth is still visited; only its subkeys are left out.
            if (!subs.isEmpty() && key.depth >= kMaxKeyDepth) {
                problems.append(
                    QStringLiteral("%1: its subkeys lie deeper than %2 levels; left out")
                        .arg(key.fullName)
                        .arg(kMaxKeyDepth));
                continue;
            }
            // Pushed last to first, so the first subkey comes out next.
            for (auto it = subs.crbegin(); it != subs.crend(); ++it)
                stack.push_back(
                    {it->first, key.fullName + QLatin1Char('\\') + it->second, key.depth + 1});
        } catch (const HiveError& e) {
            problems.append(key.fullName + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
}

QString exportRegText(const Hive& hive, const RegKeyPath& key, QStringList& problems) {
    const auto found = resolveStored(hive, key.path);
    if (!found)
        throw HiveError(QStringLiteral("The key %1 does not exist").arg(key.fullName()));
    RegKeyPath stored = key;
    stored.path = found->second;
    QString out = kHeader + QStringLiteral("\r\n");
    // The depth of the start key is its number of path parts; for example, "SOFTWARE\A" gives 2,
    // and an empty path gives 0.
    const int depth = int(stored.path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size());
    // Only problems added by this walk become comment lines, even when the caller's list already
    // holds entries.
    const qsizetype firstProblem = problems.size();
    walkKeyTree(
        hive, found->first, stored.fullName(), depth,
        [&](Hive::KeyId id, const QString& name) {
            // Values are read before the key is written out, so a key that cannot be read
            // leaves nothing half written.
            QString text = QStringLiteral("\r\n[") + name + QStringLiteral("]\r\n");
            for (const HiveValue& value : hive.values(id))
                text += regValueLine(value) + QStringLiteral("\r\n");
            out += text;
        },
        problems);
    // The file says itself what it lacks.
    for (qsizetype i = firstProblem; i < problems.size(); ++i)
        out += QStringLiteral("\r\n; Not exported: ") +
               QString(problems[i]).replace(QLatin1Char('\n'), QLatin1Char(' ')) +
               QStringLiteral("\r\n");
    // The text ends with a blank line, as regedit exports do.
    out += QStringLiteral("\r\n");
    return out;
}

QString exportRegText(const Hive& hive, const RegKeyPath& key) {
    // The problems are dropped here, but the exported text still holds them as comment lines.
    QStringList problems;
    return exportRegText(hive, key, problems);
}

QByteArray encodeRegFile(const QString& text) {
    QStringEncoder encoder(QStringConverter::Utf16LE);
    // The text is converted as it stands, so its line breaks must already be CR LF.
    return QByteArray("\xFF\xFE") + QByteArray(encoder.encode(text));
}

QString regValueLine(const HiveValue& value) {
    // An empty name is written as @, which the parser reads back as the default value.
    const QString start = value.name.isEmpty() ? QStringLiteral("@=")
                                               : QLatin1Char('"') + escapeRegString(value.name) +
                                                     QStringLiteral("\"=");
    switch (value.type) {
    case RegType::String:
        // Only text without line breaks or NULs is written quoted.
        if (quotable(value.text))
            return start + QLatin1Char('"') + escapeRegString(value.text) + QLatin1Char('"');
        return hexLine(start, QStringLiteral("hex(1):"), utf16WithTerminator(value.text));
    case RegType::ExpandString:
        // Expandable strings are always written as hex(2), with their terminator included.
        return hexLine(start, QStringLiteral("hex(2):"), utf16WithTerminator(value.text));
    case RegType::DWord:
        // Always eight lowercase digits: 255 gives dword:000000ff and -1 gives dword:ffffffff.
        return start +
               QStringLiteral("dword:%1").arg(quint32(value.integer), 8, 16, QLatin1Char('0'));
    case RegType::Binary:
        return hexLine(start, QStringLiteral("hex:"), value.bytes);
    default:
        // Other types are written with their number in unpadded hex, for example hex(7): or
        // hex(b):, which parseData reads back in base 16.
        return hexLine(start, QStringLiteral("hex(%1):").arg(value.type, 0, 16), value.bytes);
    }
}
