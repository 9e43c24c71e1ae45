/*
 * Turns the shared command-line options into a RunChoices: category ticks, the removal mode, a
 * cut-off date and whether to compress. SharedRunOptions registers its options on a caller's
 * parser; parse runs that parser and answers --help or --version at once, and otherwise read
 * checks the values in a fixed order, stopping at the first problem with a nullopt and text in
 * *error. The free helpers derive cut-offs from the current date, refuse future ones and turn
 * terse parser errors into hints of what an option takes.
 */
#include "cleaning/RunArguments.h"

#include "cleaning/CategoryTree.h"
#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/Format.h"

#include <QCommandLineParser>
#include <QRegularExpression>

// A four-digit year with one- or two-digit month and day is read as year-month-day, and an
// impossible one such as month 13 gives an invalid date; other text goes to txt2Date, whose 0 is
// taken as failure.
QDate parseCutOffDate(const QString& text) {
    const QString t = text.trimmed();
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{1,2}-\\d{1,2}$"));
    if (iso.match(t).hasMatch())
        return QDate::fromString(t, QStringLiteral("yyyy-M-d"));
    const TDateTime value = txt2Date(t);
    return value == 0 ? QDate() : dateTimeFromValue(value).date();
}

// The text must be a whole integer and an id a fresh CategoryTree knows; anything else gives
// nullopt.
std::optional<int> parseCategoryId(const QString& text) {
    bool ok = false;
    const int id = text.toInt(&ok);
    if (!ok || CategoryTree().indexOfCategory(id) < 0)
        return std::nullopt;
    return id;
}

QDate defaultCutOffDate() {
    return QDate(currentDate().year(), 1, 1);
}

// The first of the current month moved back by months: 0 gives this month's first day, 3 in May
// gives the first of February.
QDate keepMonthsCutOff(int months) {
    const QDate today = currentDate();
    return QDate(today.year(), today.month(), 1).addMonths(-months);
}

// Today itself and invalid dates pass, giving an empty string; only a date strictly after today
// yields the refusal text.
QString futureCutOffRefusal(const QDate& cutOff) {
    if (!cutOff.isValid() || cutOff <= currentDate())
        return QString();
    return QStringLiteral("The cut-off date %1 is after today; nothing was done. Choose a date "
                          "in the past.")
        .arg(cutOff.toString(QStringLiteral("dd/MM/yyyy")));
}

QString programVersion() {
    return QStringLiteral(DOLVANE_VERSION);
}

void prepareParser(QCommandLineParser& parser) {
    // Compacted short options make "-ab" read as -a -b; options after positional arguments are
    // still parsed as options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
}

// Only a reference to the parser is kept, so it must outlive this object; the caller may add its
// own options to the same parser.
SharedRunOptions::SharedRunOptions(QCommandLineParser& parser)
    : fParser(parser), fTick(QStringLiteral("tick"), QString(), QStringLiteral("ID")),
      fAll(QStringLiteral("all")),
      fPriorTo(QStringLiteral("prior-to"), QString(), QStringLiteral("DATE")),
      fKeepMonths(QStringLiteral("keep-months"), QString(), QStringLiteral("N")),
      fNoCompress(QStringLiteral("no-compress")), fHelp(QStringList{"h", "help"}),
      fVersion(QStringLiteral("version")) {
    for (const QCommandLineOption* o :
         {&fTick, &fAll, &fPriorTo, &fKeepMonths, &fNoCompress, &fHelp, &fVersion})
        fParser.addOption(*o);
}

// Takes the option name without dashes. The table also covers take-offline, which this class does
// not register; an unknown name yields an empty string.
QString optionNeeds(const QString& option) {
    static const std::pair<const char*, const char*> needs[] = {
        {"tick", "a category id (see the list in --help)"},
        {"prior-to", "a date (YYYY-MM-DD, or day first as the date field takes it)"},
        {"keep-months", "a number of months (0 or more)"},
        {"take-offline", "a number of seconds (0 to 86400)"},
    };
    for (const auto& [name, what] : needs) {
        if (option == QLatin1String(name))
            return QStringLiteral("--") + option + QStringLiteral(" needs ") + QLatin1String(what);
    }
    return QString();
}

// error must point to a string. A message such as "Missing value after '--tick'." has "tick"
// captured and is replaced by "--tick needs a category id (see the list in --help)".
std::optional<RunChoices> SharedRunOptions::parse(const QString& program,
                                                  const QStringList& arguments,
                                                  QString* error) const {
    // The parser skips the first entry, the program's name.
    if (!fParser.parse(QStringList{program} + arguments)) {
        *error = fParser.errorText();
        // "Missing value after '--tick'." says nothing of what the option takes.
        static const QRegularExpression missing(QStringLiteral("^Missing value after '-*([^']+)'"));
        if (const auto m = missing.match(*error); m.hasMatch()) {
            if (QString needs = optionNeeds(m.captured(1)); !needs.isEmpty())
                *error = needs;
        }
        return std::nullopt;
    }
    // With --help or --version no other value is checked, so bad ticks or dates do not stop the
    // help text.
    if (fParser.isSet(fHelp) || fParser.isSet(fVersion)) {
        RunChoices c;
        c.help = fParser.isSet(fHelp);
        c.version = fParser.isSet(fVersion);
        return c;
    }
    return read(error);
}

std::optional<RunChoices> SharedRunOptions::read(QString* error) const {
    RunChoices c;
    auto fail = [&](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    // --tick may repeat; ids are kept in the given order, duplicates included, and the first bad
    // one ends the parse.
    for (const QString& value : fParser.values(fTick)) {
        const auto id = parseCategoryId(value);
        if (!id)
            return fail(optionNeeds(QStringLiteral("tick")) + QStringLiteral(": ") + value);
        c.ticks.push_back(*id);
    }
    const QStringList dates = fParser.values(fPriorTo);
    const QStringList keep = fParser.values(fKeepMonths);
    // Each of the three mode options counts at most once here, so a sum over 1 means two different
    // ones were given; a repeated single one is caught just below.
    if (int(fParser.isSet(fAll)) + int(!dates.isEmpty()) + int(!keep.isEmpty()) > 1)
        return fail(QStringLiteral("--all, --prior-to and --keep-months exclude each other"));
    if (dates.size() > 1)
        return fail(QStringLiteral("one --prior-to only"));
    if (keep.size() > 1)
        return fail(QStringLiteral("one --keep-months only"));
    if (fParser.isSet(fAll))
        c.priorTo = false;
    if (!dates.isEmpty()) {
        c.cutOff = parseCutOffDate(dates.first());
        if (!c.cutOff.isValid())
            return fail(optionNeeds(QStringLiteral("prior-to")) + QStringLiteral(": ") +
                        dates.first());
        c.priorTo = true;
    }
    if (!keep.isEmpty()) {
        bool ok = false;
        // Surrounding spaces are ignored, and 12000 months is the thousand-year bound the comment
        // above names.
        const int months = keep.first().trimmed().toInt(&ok);
        // Past a thousand years every date is kept anyway; the bound keeps the sum in range.
        if (!ok || months < 0 || months > 12000)
            return fail(optionNeeds(QStringLiteral("keep-months")) + QStringLiteral(": ") +
                        keep.first());
        // Months are never negative here, so this cut-off never lies after today, unlike a
        // --prior-to date, which the refusal check below may reject.
        c.cutOff = keepMonthsCutOff(months);
        c.priorTo = true;
    }
    // A cut-off after today would remove rows the operator means to keep.
    if (const QString refusal = futureCutOffRefusal(c.cutOff); !refusal.isEmpty())
        return fail(refusal);
    // Compression is on unless --no-compress is given.
    c.compress = !fParser.isSet(fNoCompress);
    return c;
}

// Fixed help text for these options only, with descriptions aligned in one column.
QString SharedRunOptions::usageLines() {
    return QStringLiteral(
        "  --tick ID          click the category with that id in the tree: a tick spreads\n"
        "                     to the children, an untick to the parents\n"
        "  --all              choose \"Remove All Selected Data\"\n"
        "  --prior-to DATE    choose \"Remove Data Prior To:\" with DATE (yyyy-mm-dd, or day\n"
        "                     first as the date field takes it); the mode and date both\n"
        "                     programs start with are prior to 1 January of this year;\n"
        "                     a date after today is refused\n"
        "  --keep-months N    choose \"Remove Data Prior To:\" with the first day of the\n"
        "                     month N months before this one (0: this month), for\n"
        "                     scheduled runs\n"
        "  --no-compress      leave out the compression step of the run\n"
        "  -h, --help         print this text and end\n"
        "  --version          print the version and end\n");
}
