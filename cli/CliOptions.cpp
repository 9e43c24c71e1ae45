/*
 * Turns the command line into CliOptions or an error text. The arguments first pass a scan that
 * lifts out the optional --take-offline wait, then go through QCommandLineParser with the shared
 * options plus this tool's own. The values are then checked in order: help and version return at
 * once, --recover allows only --json, --force needs --take-offline, the wait must be 0 to 86400,
 * and at most one archive that does not yet exist is allowed. Exactly one file must be given, and
 * a relative local path is made absolute against the current folder.
 */
#include "cli/CliOptions.h"

#include "cleaning/RunArguments.h"
#include "common/PathBytes.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <climits>
#include <unistd.h>

// The usage text is built from this tool's own lines, then the shared options' lines, then the
// default cut-off and the exit statuses.
QString cliUsage() {
    return QStringLiteral(
               "usage: dolvane-cli [--all | --prior-to DATE | --keep-months N] [--tick ID]... "
               "[--backup]\n"
               "                   [--no-compress]"
               " [--dry-run] [--take-offline [SECONDS] [--force]]\n"
               "                   [--archive FILE] [--json] [--] FILE\n"
               "       dolvane-cli --recover [--json]\n"
               "  FILE               the station database (a local path, or the server path\n"
               "                     under which the database list names it)\n"
               "  --backup           back the database up before the run\n"
               "  --dry-run          run the cleaning on a throwaway copy (no backup, no\n"
               "                     compression, no copy back) and report per table what\n"
               "                     the run would remove; the file is not changed\n"
               "  --take-offline [SECONDS]\n"
               "                     when a database server serves the file, shut the\n"
               "                     database down through the server for the run and bring\n"
               "                     it online afterwards; open transactions are given\n"
               "                     SECONDS (60) to end, else nothing is done\n"
               "  --force            with --take-offline: roll back the transactions still\n"
               "                     open after the wait (their uncommitted work is lost)\n"
               "  --recover          bring online every station that a run which ended early\n"
               "                     left shut down (its offline marker); exit 0 when none\n"
               "                     stays shut down, else 1\n"
               "  --archive FILE     write every row the run removes into FILE, a new SQLite\n"
               "                     database (one table per station table, and archive_run),\n"
               "                     checked and written before the station file changes; an\n"
               "                     existing FILE is refused; without it the ArchiveFolder\n"
               "                     setting, when set, names the archive\n"
               "  --json             print one JSON object on stdout instead of the table\n"
               "  --                 end of the options: what follows is the file, even when\n"
               "                     it begins with \"-\"\n") +
           SharedRunOptions::usageLines() +
           QStringLiteral("Without --all or --prior-to the run removes the data dated before "
                          "1 January of this year.\n"
                          "Exit status: 0 done; 3 done with warnings (the file was cleaned, "
                          "but something\n"
                          "asked for did not happen, such as the compression); 1 failed (the "
                          "file is unchanged);\n"
                          "2 bad usage (nothing was done).\n");
}

namespace {

// Whether text reads as a number, whatever its sign: "-1" is a wait refused for its value,
// never an option "-1".
bool numberLike(const QString& text) {
    // Accepts an optional sign, digits, and an optional decimal part after a dot or comma, so
    // "1.5" is lifted out as a wait and later refused by toInt.
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+([.,][0-9]*)?$"));
    return number.match(text).hasMatch();
}

// --take-offline takes an optional number of seconds, which the parser cannot express: the
// number is taken out of the arguments here, as the next argument when it reads as a number
// and another argument (the file) follows it, or after "=".
QStringList takeOfflineWait(const QStringList& arguments, std::optional<QString>* wait) {
    static const QString option = QStringLiteral("--take-offline");
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QStringLiteral("--")) {
            // After "--" every argument is copied unchanged, so a file named "--take-offline=5" is
            // not split.
            rest << arguments.mid(i);
            break;
        }
        if (a.startsWith(option + QLatin1Char('='))) {
            *wait = a.mid(option.size() + 1);
            // The option is passed on bare so the parser sees it as set; the text after "=" is
            // kept as the wait even when it is empty or not a number.
            rest << option;
            continue;
        }
        rest << a;
        // The number is taken only when another argument follows it. In "--take-offline 30
        // db.gdb", 30 is the wait; in "--take-offline 30", i+2 equals the size, so 30 stays as the
        // file.
        if (a == option && i + 2 < arguments.size() && numberLike(arguments[i + 1]))
            *wait = arguments[++i];
    }
    return rest;
}

// The current folder with every byte of its name (Qt's own gives U+FFFD for bytes that are
// not UTF-8).
QString currentFolder() {
    char buffer[PATH_MAX];
    // When getcwd fails, for example with ERANGE on a path longer than the buffer, Qt's path is
    // used instead.
    return ::getcwd(buffer, sizeof buffer) ? pathFromBytes(QByteArray(buffer))
                                           : QDir::currentPath();
}

} // namespace

std::optional<CliOptions> parseCliArguments(const QStringList& given, QString* error) {
    std::optional<QString> wait;
    const QStringList arguments = takeOfflineWait(given, &wait);
    QCommandLineParser parser;
    prepareParser(parser);
    const SharedRunOptions shared(parser);
    const QCommandLineOption backup(QStringLiteral("backup"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption takeOffline(QStringLiteral("take-offline"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption recover(QStringLiteral("recover"));
    const QCommandLineOption archive(QStringLiteral("archive"), QString(), QStringLiteral("FILE"));
    parser.addOptions({backup, dryRun, json, takeOffline, force, recover, archive});

    // Each failed check stores its text in *error and ends the parse with no options.
    auto fail = [&](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    const auto choices = shared.parse(QStringLiteral("dolvane-cli"), arguments, error);
    if (!choices)
        return std::nullopt;
    CliOptions o;
    o.help = choices->help;
    o.version = choices->version;
    if (o.help || o.version)
        return o;
    o.ticks = choices->ticks;
    // Without --all or --prior-to the run is in prior-to mode; an unset cut-off falls back to
    // defaultCutOffDate at midnight.
    o.priorTo = choices->priorTo.value_or(true);
    o.cutOff =
        QDateTime(choices->cutOff.isValid() ? choices->cutOff : defaultCutOffDate(), QTime(0, 0));
    o.compress = choices->compress;
    o.backup = parser.isSet(backup);
    o.dryRun = parser.isSet(dryRun);
    o.json = parser.isSet(json);
    o.takeOffline = parser.isSet(takeOffline);
    o.force = parser.isSet(force);
    o.recover = parser.isSet(recover);
    if (o.recover) {
        // Recovery runs nothing else: no file, no run choices.
        for (const QString& a : given) {
            // This is checked on the arguments as given, before the wait is lifted out, so any
            // other argument, a file included, is refused.
            if (a != QLatin1String("--recover") && a != QLatin1String("--json"))
                return fail(QStringLiteral("--recover takes only --json, not ") + a);
        }
        return o;
    }
    if (o.force && !o.takeOffline)
        return fail(QStringLiteral("--force goes with --take-offline"));
    if (wait) {
        bool ok = false;
        // toInt takes only an integer, so "1.5" or an empty text fails here; "-1" and "90000"
        // parse but fall outside 0 to 86400.
        o.offlineWait = wait->toInt(&ok);
        // A day is more than any back office's transaction should take.
        if (!ok || o.offlineWait < 0 || o.offlineWait > 86400)
            return fail(optionNeeds(QStringLiteral("take-offline")) + QStringLiteral(": ") + *wait);
    }

    const QStringList archives = parser.values(archive);
    if (archives.size() > 1)
        return fail(QStringLiteral("one --archive only"));
    if (!archives.isEmpty()) {
        if (archives.first().isEmpty())
            return fail(QStringLiteral("--archive needs a file name"));
        o.archive = QFileInfo(archives.first()).absoluteFilePath();
        // An archive is never replaced: refused before anything is done.
        const QFileInfo existing(o.archive);
        // isSymLink is checked as well, because exists() follows the link and is false for a link
        // whose target is missing.
        if (existing.exists() || existing.isSymLink())
            return fail(QStringLiteral("the archive file exists already: ") + o.archive);
    }

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        // "--take-offline soon FILE": the word after the option was meant as its wait.
        const qsizetype at = arguments.indexOf(QStringLiteral("--take-offline"));
        if (o.takeOffline && !wait && at >= 0 && at + 1 < arguments.size() &&
            arguments[at + 1] == files.first())
            return fail(optionNeeds(QStringLiteral("take-offline")) + QStringLiteral(": ") +
                        files.first());
        return fail(QStringLiteral("one database file only"));
    }
    if (files.isEmpty() || files.first().isEmpty())
        return fail(QStringLiteral("no database file given"));
    o.file = files.first();
    // A relative local path is made absolute; a server form ("srv:/data/SHOP.GDB") stays,
    // unless a local file has that name ("a:b.gdb" in the current folder).
    const qsizetype colon = o.file.indexOf(QLatin1Char(':'));
    const qsizetype slash = o.file.indexOf(QLatin1Char('/'));
    const bool serverForm =
        colon > 0 && (slash < 0 || colon < slash) && !QFileInfo(o.file).isFile();
    // cleanPath removes "." and ".." segments: folder /home/op with ../db/x.gdb gives
    // /home/db/x.gdb.
    if (!serverForm && !o.file.startsWith(QLatin1Char('/')))
        o.file = QDir::cleanPath(currentFolder() + QLatin1Char('/') + o.file);
    return o;
}
