/*
 * Implements a command-line registry tool over the hive files in the manner of the platform's reg
 * command. runRegCommand dispatches on the first argument to query, add, delete, import or export.
 * Each of these checks its key argument, parses only the switches allowed for that command, and
 * opens the hive file for the key's root. Usage mistakes are thrown as UsageError and printed with
 * a usage hint, while other exceptions print only their message. Every command returns 0 on
 * success and 1 otherwise, and hive-wait messages go to err for the length of the call.
 */
#include "env/reg/RegCommand.h"

#include "env/Hive.h"
#include "env/SafeFile.h"
#include "env/reg/RegFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cctype>
#include <optional>

namespace {

// Printed word for word, in the same wording as the platform's reg command.
const QString kSuccess = QStringLiteral("The operation completed successfully.");
const QString kNotFound =
    QStringLiteral("ERROR: The system was unable to find the specified registry key or value.");

// Kept apart from other exceptions so only these get the "Invalid syntax" text and the usage hint.
class UsageError final : public std::runtime_error {
public:
    explicit UsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The switches of one command: "/v NAME", "/ve", "/f" ... ("-v" works too).
struct Switches {
    // The optional tells "no /v" apart from /ve, which selects the unnamed default value as an
    // empty name.
    std::optional<QString> valueName; // /v NAME, or "" for /ve
    bool allValues = false;           // /va
    std::optional<QString> type;      // /t
    std::optional<QString> data;      // /d
    bool force = false;               // /f, /y
    bool recurse = false;             // /s
};

QString usage() {
    return QStringLiteral(
        "Usage:\n"
        "  dolvane-reg query KEY [/v NAME | /ve] [/s]\n"
        "  dolvane-reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD|REG_BINARY] [/d DATA] [/f]\n"
        "  dolvane-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
        "  dolvane-reg import FILE.reg\n"
        "  dolvane-reg export KEY FILE.reg [/y]\n"
        "\n"
        "KEY is HKLM\\SOFTWARE\\... (the machine-wide hive) or HKCU\\SOFTWARE\\... (the\n"
        "current user's). REG_DWORD data is decimal or 0x-hexadecimal; REG_BINARY data is\n"
        "hexadecimal digits (8 bytes hold a float setting).\n");
}

// Switches start at from, after the positional arguments; any further argument that is not a
// switch counts as too many. Names are lowercased, so "/VE" and "-ve" match, and allowed is a
// space-separated list. A repeated switch keeps its last value.
Switches parseSwitches(const QStringList& args, qsizetype from, const QString& allowed) {
    Switches s;
    for (qsizetype i = from; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg.size() < 2 || (arg[0] != QLatin1Char('/') && arg[0] != QLatin1Char('-')))
            throw UsageError(QStringLiteral("Too many arguments (\"%1\").").arg(arg));
        const QString name = arg.mid(1).toLower();
        if (!allowed.split(QLatin1Char(' ')).contains(name))
            throw UsageError(QStringLiteral("Invalid switch \"%1\".").arg(arg));
        // Takes the following argument and advances i, so a value such as "-1" is not read as a
        // switch; a switch at the end raises.
        auto next = [&]() -> QString {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("%1 needs a value.").arg(arg));
            return args[++i];
        };
        if (name == QLatin1String("v"))
            s.valueName = next();
        else if (name == QLatin1String("ve"))
            s.valueName = QString();
        else if (name == QLatin1String("va"))
            s.allValues = true;
        else if (name == QLatin1String("t"))
            s.type = next().toUpper();
        else if (name == QLatin1String("d"))
            s.data = next();
        else if (name == QLatin1String("f") || name == QLatin1String("y"))
            s.force = true;
        else if (name == QLatin1String("s"))
            s.recurse = true;
    }
    // /v and /ve both set valueName, and the later one wins; only /va together with either is
    // refused.
    if (s.valueName && s.allValues)
        throw UsageError(QStringLiteral("/v, /ve and /va exclude each other."));
    return s;
}

RegKeyPath keyArgument(const QString& text) {
    const auto key = parseRegKeyPath(text);
    if (!key)
        throw UsageError(QStringLiteral("\"%1\" is not a key under HKLM or HKCU.").arg(text));
    return *key;
}

// An unknown type prints in hex, for example 11 as "REG_0xb".
QString typeName(int type) {
    switch (type) {
    case RegType::None:
        return QStringLiteral("REG_NONE");
    case RegType::String:
        return QStringLiteral("REG_SZ");
    case RegType::ExpandString:
        return QStringLiteral("REG_EXPAND_SZ");
    case RegType::Binary:
        return QStringLiteral("REG_BINARY");
    case RegType::DWord:
        return QStringLiteral("REG_DWORD");
    case RegType::MultiString:
        return QStringLiteral("REG_MULTI_SZ");
    case RegType::QWord:
        return QStringLiteral("REG_QWORD");
    default:
        return QStringLiteral("REG_0x%1").arg(type, 0, 16);
    }
}

QString displayData(const HiveValue& value) {
    if (value.isText())
        return value.text;
    if (value.type == RegType::DWord)
        return QStringLiteral("0x%1").arg(quint32(value.integer), 0, 16);
    return QString::fromLatin1(value.bytes.toHex().toUpper());
}

QString valueLine(const HiveValue& value) {
    const QString name = value.name.isEmpty() ? QStringLiteral("(Default)") : value.name;
    return QStringLiteral("    %1    %2    %3").arg(name, typeName(value.type), displayData(value));
}

bool confirm(QTextStream& out, QTextStream& in, const QString& question) {
    out << question << QStringLiteral(" (Yes/No)? ") << Qt::flush;
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

HiveValue valueFromSwitches(const Switches& s) {
    // Without /v the name is empty (the default value), the type is REG_SZ and the data is empty.
    const QString name = s.valueName.value_or(QString());
    const QString type = s.type.value_or(QStringLiteral("REG_SZ"));
    const QString data = s.data.value_or(QString());
    if (type == QLatin1String("REG_SZ"))
        return HiveValue::fromText(name, data);
    if (type == QLatin1String("REG_DWORD")) {
        bool ok = false;
        // "0x" data is read as unsigned 32-bit hex; anything else as decimal into 64 bits.
        qint64 number = data.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                            ? qint64(data.mid(2).toUInt(&ok, 16))
                            : data.toLongLong(&ok);
        // Empty data stands for 0; toLongLong fails on it, so ok is set here.
        if (data.isEmpty()) {
            ok = true;
            number = 0;
        }
        // Signed and unsigned forms both fit: "4294967295" is kept and stored as qint32 -1, while
        // "4294967296" is refused.
        if (!ok || number < -2147483648LL || number > 0xFFFFFFFFLL)
            throw UsageError(QStringLiteral("\"%1\" is no 32-bit number.").arg(data));
        return HiveValue::fromInteger(name, qint32(quint32(number)));
    }
    if (type == QLatin1String("REG_BINARY")) {
        const QByteArray digits = data.toLatin1();
        // An odd count such as "0A1" is refused; empty data gives zero bytes.
        bool ok = digits.size() % 2 == 0;
        for (const char c : digits)
            ok = ok && isxdigit(static_cast<unsigned char>(c));
        if (!ok)
            throw UsageError(
                QStringLiteral("\"%1\" is not an even number of hexadecimal digits.").arg(data));
        return HiveValue::fromBytes(name, QByteArray::fromHex(digits));
    }
    throw UsageError(QStringLiteral("Unsupported type \"%1\".").arg(type));
}

// Prints a key, its values and its subkeys' names, or with recurse everything below it.
// Returns false when part of the tree could not be read (said on err).
bool queryKey(const Hive& hive, Hive::KeyId key, const RegKeyPath& path, bool recurse,
              QTextStream& out, QTextStream& err) {
    auto printKey = [&](Hive::KeyId id, const QString& fullName) {
        // Read whole before printing, so a key that cannot be read prints nothing.
        QString text = QLatin1Char('\n') + fullName + QLatin1Char('\n');
        for (const HiveValue& value : hive.values(id))
            text += valueLine(value) + QLatin1Char('\n');
        out << text;
    };
    // Without /s: the key and its values, then a blank line and the full names of its direct
    // subkeys.
    if (!recurse) {
        printKey(key, path.fullName());
        const QStringList subs = hive.subKeyNames(key);
        if (!subs.isEmpty())
            out << '\n';
        for (const QString& sub : subs)
            out << path.fullName() << '\\' << sub << '\n';
        return true;
    }
    QStringList problems;
    // The depth passed is the number of components in the key's path. Problems are collected, not
    // thrown, so the rest of the tree still prints.
    walkKeyTree(hive, key, path.fullName(),
                int(path.path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size()), printKey,
                problems);
    for (const QString& problem : problems)
        err << QStringLiteral("ERROR: ") << problem << '\n';
    return problems.isEmpty();
}

// A key named on the command line that would nest deeper than the registry allows.
void checkKeyDepth(const RegKeyPath& key) {
    // Example: "SOFTWARE\A\B" is 3 deep; the name is cut to 200 characters in the message.
    const qsizetype depth = key.path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).size();
    if (depth > kMaxKeyDepth) {
        const QString name = key.fullName();
        throw UsageError(
            QStringLiteral("The key %1 is %2 levels deep; keys nest at most %3 levels.")
                .arg(name.size() > 200 ? name.left(200) + QStringLiteral("...") : name)
                .arg(depth)
                .arg(kMaxKeyDepth));
    }
}

int query(const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() < 2)
        throw UsageError(QStringLiteral("query needs a key."));
    const RegKeyPath key = keyArgument(args[1]);
    const Switches s = parseSwitches(args, 2, QStringLiteral("v ve s"));
    // A missing hive file is reported as not found without opening it.
    if (!QFileInfo::exists(hiveFilePath(key.root))) {
        err << kNotFound << '\n';
        return 1;
    }
    const Hive hive(hiveFilePath(key.root), Hive::Access::Read);
    const auto id = hive.findKey(key.path);
    if (!id) {
        err << kNotFound << '\n';
        return 1;
    }
    // With /v or /ve only that value is printed, and /s is not used.
    if (s.valueName) {
        const auto value = hive.value(*id, *s.valueName);
        if (!value) {
            err << kNotFound << '\n';
            return 1;
        }
        out << '\n' << key.fullName() << '\n' << valueLine(*value) << '\n';
        return 0;
    }
    return queryKey(hive, *id, key, s.recurse, out, err) ? 0 : 1;
}

int add(const QStringList& args, QTextStream& out, QTextStream& in) {
    if (args.size() < 2)
        throw UsageError(QStringLiteral("add needs a key."));
    const RegKeyPath key = keyArgument(args[1]);
    const Switches s = parseSwitches(args, 2, QStringLiteral("v ve t d f"));
    if (!s.valueName && (s.type || s.data))
        throw UsageError(QStringLiteral("/t and /d need /v or /ve."));
    // Checked before the hive is opened for writing.
    checkKeyDepth(key);
    Hive hive(hiveFilePath(key.root), Hive::Access::Write);
    if (!s.valueName) {
        hive.createKey(key.path);
        out << kSuccess << '\n';
        return 0;
    }
    // Parsed before the key is created, so bad /t or /d data leaves the hive untouched.
    const HiveValue value = valueFromSwitches(s);
    const Hive::KeyId id = hive.createKey(key.path);
    // Asked before any lock is taken: the question may wait on a person.
    if (!s.force && hive.value(id, value.name)) {
        const QString shown = value.name.isEmpty() ? QStringLiteral("(Default)") : value.name;
        if (!confirm(out, in, QStringLiteral("Value %1 exists, overwrite").arg(shown))) {
            out << QStringLiteral("The operation was cancelled by the user.") << '\n';
            return 1;
        }
    }
    hive.setValue(id, value);
    out << kSuccess << '\n';
    return 0;
}

int remove(const QStringList& args, QTextStream& out, QTextStream& err, QTextStream& in) {
    if (args.size() < 2)
        throw UsageError(QStringLiteral("delete needs a key."));
    const RegKeyPath key = keyArgument(args[1]);
    const Switches s = parseSwitches(args, 2, QStringLiteral("v ve va f"));
    // An empty path is the root itself; deleting its values is still allowed.
    if (!s.valueName && !s.allValues && key.path.isEmpty())
        throw UsageError(QStringLiteral("A root key cannot be deleted."));
    if (!QFileInfo::exists(hiveFilePath(key.root))) {
        err << kNotFound << '\n';
        return 1;
    }
    Hive hive(hiveFilePath(key.root), Hive::Access::Write);
    const auto id = hive.findKey(key.path);
    // A named value that is missing is not found; /va on a key without values goes on.
    if (!id || (s.valueName && !hive.value(*id, *s.valueName))) {
        err << kNotFound << '\n';
        return 1;
    }
    QString question;
    if (s.valueName)
        question = QStringLiteral("Delete the registry value %1")
                       .arg(s.valueName->isEmpty() ? QStringLiteral("(Default)") : *s.valueName);
    else if (s.allValues)
        question =
            QStringLiteral("Delete all values under the registry key %1").arg(key.fullName());
    else
        question = QStringLiteral("Permanently delete the registry key %1").arg(key.fullName());
    if (!s.force && !confirm(out, in, question)) {
        out << QStringLiteral("The operation was cancelled by the user.") << '\n';
        return 1;
    }

    // All deletions share one transaction that is committed only after each of them has returned;
    // an exception skips the commit.
    Hive::WriteTransaction tx(hive);
    if (s.valueName) {
        hive.deleteValue(*id, *s.valueName);
    } else if (s.allValues) {
        for (const QString& name : hive.valueNames(*id))
            hive.deleteValue(*id, name);
    } else {
        // "SOFTWARE\A\B" gives parent "SOFTWARE\A" and name "B"; a top-level key gives the empty
        // path of the root.
        const qsizetype cut = key.path.lastIndexOf(QLatin1Char('\\'));
        const auto parent = hive.findKey(cut < 0 ? QString() : key.path.left(cut));
        if (parent)
            hive.deleteSubKey(*parent, key.path.mid(cut + 1));
    }
    tx.commit();
    out << kSuccess << '\n';
    return 0;
}

int import(const QStringList& args, QTextStream& out, QTextStream& err) {
    if (args.size() != 2)
        throw UsageError(QStringLiteral("import needs exactly one file."));
    QFile file(args[1]);
    // Opening a FIFO would wait for a writer for ever.
    if (QFileInfo::exists(args[1]) && !QFileInfo(args[1]).isFile()) {
        err << QStringLiteral("ERROR: %1 is not a regular file. Nothing was imported.").arg(args[1])
            << '\n';
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        err << QStringLiteral("ERROR: Cannot open %1: %2").arg(args[1], file.errorString()) << '\n';
        return 1;
    }
    try {
        // The whole file is read and parsed before any change is applied.
        applyRegChanges(parseRegFile(file.readAll()));
    } catch (const RegFileError& e) {
        err << QStringLiteral("ERROR: %1: %2. Nothing was imported.")
                   .arg(args[1], QString::fromStdString(e.what()))
            << '\n';
        return 1;
    }
    out << kSuccess << '\n';
    return 0;
}

int exportKey(const QStringList& args, QTextStream& out, QTextStream& err, QTextStream& in) {
    if (args.size() < 3)
        throw UsageError(QStringLiteral("export needs a key and a file."));
    const RegKeyPath key = keyArgument(args[1]);
    // Switches start at index 3, after the key and the file.
    const Switches s = parseSwitches(args, 3, QStringLiteral("y"));
    if (!QFileInfo::exists(hiveFilePath(key.root))) {
        err << kNotFound << '\n';
        return 1;
    }
    const Hive hive(hiveFilePath(key.root), Hive::Access::Read);
    if (!hive.findKey(key.path)) {
        err << kNotFound << '\n';
        return 1;
    }
    QStringList problems;
    // Built before asking, so the read problems are known; what could be read is written anyway.
    const QByteArray bytes = encodeRegFile(exportRegText(hive, key, problems));
    if (!s.force && QFileInfo::exists(args[2]) &&
        !confirm(out, in, QStringLiteral("File %1 already exists. Overwrite").arg(args[2]))) {
        out << QStringLiteral("The operation was cancelled by the user.") << '\n';
        return 1;
    }
    // The export replaces the name whole; a link or a special file there is refused.
    requireRegularOrMissing(args[2]);
    // QSaveFile writes a temporary file and renames it onto the name at commit, so the old file
    // remains when writing fails.
    QSaveFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        err << QStringLiteral("ERROR: Cannot write %1: %2").arg(args[2], file.errorString())
            << '\n';
        return 1;
    }
    // The file is written, but the run still returns 1 when part of the tree was left out.
    if (!problems.isEmpty()) {
        for (const QString& problem : problems)
            err << QStringLiteral("ERROR: ") << problem << '\n';
        err << QStringLiteral("ERROR: %1 holds what could be read; the keys above are left out.")
                   .arg(args[2])
            << '\n';
        return 1;
    }
    out << kSuccess << '\n';
    return 0;
}

} // namespace

int runRegCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                  QTextStream& in) {
    // A wait for a hive another program is writing is said where this command speaks.
    const HiveWaitNotifier previous = setHiveWaitNotifier([&err](const QString& text) {
        err << text << '\n';
        err.flush();
    });
    // Puts the previous notifier back on every return and on any exception, since the lambda
    // refers to err, which outlives only this call.
    struct Restore {
        const HiveWaitNotifier& notifier;
        ~Restore() { setHiveWaitNotifier(notifier); }
    } restore{previous};
    try {
        // The command is matched case-insensitively; with no arguments value(0) is empty.
        const QString command = arguments.value(0).toLower();
        if (command.isEmpty() || command == QLatin1String("/?") || command == QLatin1String("-h") ||
            command == QLatin1String("--help")) {
            out << usage();
            // No command prints the usage and fails; an explicit help request succeeds.
            return command.isEmpty() ? 1 : 0;
        }
        if (command == QLatin1String("query"))
            return query(arguments, out, err);
        if (command == QLatin1String("add"))
            return add(arguments, out, in);
        if (command == QLatin1String("delete"))
            return remove(arguments, out, err, in);
        if (command == QLatin1String("import"))
            return import(arguments, out, err);
        if (command == QLatin1String("export"))
            return exportKey(arguments, out, err, in);
        throw UsageError(QStringLiteral("Unknown command \"%1\".").arg(arguments[0]));
    } catch (const UsageError& e) {
        err << QStringLiteral("ERROR: Invalid syntax. ") << QString::fromStdString(e.what()) << '\n'
            << QStringLiteral("Type \"dolvane-reg /?\" for usage.") << '\n';
    } catch (const std::exception& e) {
        err << QStringLiteral("ERROR: ") << QString::fromStdString(e.what()) << '\n';
    }
    return 1;
}
