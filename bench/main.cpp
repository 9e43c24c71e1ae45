// dolvane-bench [--rows N] [--seed S] [--keep DIR] [--rounds N]
//               [--compare-cli OTHER | --compare-window | --compare-windows OTHER |
//                --compare-archive]
//
// Measures, on identical copies of one generated station database:
//  (a) the select form on TBL_SALES against (b) Firebird's set-based delete of the same rows,
//      next to the client loop of one statement per row the select form used before;
//  the id-list form on the order detail tables against their set-based deletes;
//  (c) a whole dolvane-cli Sales+Purchases+Pricing run with compression against (d) what an
//      administrator would do by hand: the set-based deletes, then gbak -b -g piped into gbak -c;
//  (e) the cli run without compression against the set-based deletes with a commit.
// dolvane-bench --by-hand [--rows N] [--rounds R] [--compare-cli OTHER]: the whole run (and
// OTHER's) against an administrator's work by hand, isql-fb with the set-based deletes and
// then gbak -b -g | gbak -c, both with the machine's shared engine configuration.
// dolvane-bench --stop-times [--rows N] ...: the time from SIGTERM to the end of dolvane-cli
// at 20 moments spread evenly over a whole run with compression, and whether the station
// file stayed as it was each time.

#include "cleaning/CategoryRules.h"
#include "cleaning/DeleteBlock.h"
#include "cleaning/RunHost.h"
#include "cleaning/TableCleaner.h"
#include "cleaning/TriggerSwitch.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/Query.h"
#include "db/StatementBuilder.h"
#include "tools/StationDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QDateTime cutOff(midSampleDate(), QTime(0, 0));

class BenchHost final : public RunHost {
public:
    void SetStatus(const QString&) override {}
    void InitialiseProgress(int, qint64 max) override { fMax = max; }
    void StepProgress(int) override { ++fSteps; }
    Answer DlgAsk(const QString&) override { return Answer::No; }
    void DlgError(const QString& message) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(message));
    }
    void ShowMessage(const QString& text) override {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    bool priorToMode() const override { return true; }
    QDateTime cutOffDate() const override { return cutOff; }
    const CategoryTree& tree() const override { return fTree; }
    qint64 fSteps = 0, fMax = 0;

private:
    CategoryTree fTree;
};

void setParams(db::Connection& conx, const QString& path) {
    db::ConnectionFactory().prepare(conx, path);
}

// Switches the run's triggers off, as the run does on its work copy, so every way deletes
// under the same conditions. forcedWrites false as on the run's work copy; true leaves the
// file's own setting.
void prepareCopy(const QString& path, bool asWorkCopy) {
    db::Connection conx;
    setParams(conx, path);
    conx.Open();
    {
        db::Query q1(conx);
        TriggerSwitch triggers(q1);
        for (const ListedTrigger& t : triggers.listTriggers())
            triggers.SetTriggerStatus(t.name, false);
        conx.Commit();
    }
    conx.Close();
    if (asWorkCopy)
        conx.SetForcedWrites(false);
}

qint64 count(const QString& path, const QString& table) {
    db::Connection conx;
    setParams(conx, path);
    conx.Open();
    db::Query q(conx);
    q.SetSQL(db::StatementBuilder(q.dialect()).selectCount(table));
    return q.Open().asInt64(0, 0);
}

double seconds(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e9;
}

// Opens a connection with the cleaner's queries on it and times fn up to its commit.
double
timed(const QString& path,
      const std::function<void(db::Connection&, db::Query&, db::Query&, TableCleaner&)>& fn) {
    db::Connection conx;
    setParams(conx, path);
    conx.Open();
    db::Query q1(conx), q2(conx);
    BenchHost host;
    TableCleaner cleaner(conx, q1, q2, host);
    QElapsedTimer t;
    t.start();
    fn(conx, q1, q2, cleaner);
    conx.Commit();
    return seconds(t);
}

const QString salesTable = QStringLiteral("TBL_SALES");
const QString salesDates = QStringLiteral("TRANS_DATE;SALES_DATE");

// The select form as it was before: every selected key fetched to the client, then one
// prepared delete per row.
void clientLoop(db::Query& q1, TableCleaner& cleaner) {
    q1.SetSQL(cleaner.GenerateSQLQuery(salesTable, salesDates));
    cleaner.bindCutOff();
    const db::ResultSet rows = q1.Open(1);
    q1.Close();
    const QString sql =
        db::StatementBuilder(q1.dialect()).deleteByKey(salesTable, rows.columnName(0));
    for (qsizetype r = 0; r < rows.rowCount(); ++r)
        cleaner.RunCommand(sql, rows.value(r, 0), true);
}

// The count of the selected rows that sets the progress maximum.
void countSelected(db::Query& q1, TableCleaner& cleaner) {
    q1.SetSQL(db::StatementBuilder(q1.dialect())
                  .selectCount(salesTable, cleaner.dateCondition(salesDates)));
    cleaner.bindCutOff();
    q1.Open();
    q1.Close();
}

// The select form's delete loop alone, without the count that sets the progress maximum:
// without a savepoint per row, as the select form walks first, or with one.
void blockWithoutCount(db::Query& q1, db::Query& q2, TableCleaner& cleaner, bool perRowSavepoint) {
    const QString where = cleaner.dateCondition(salesDates);
    DeleteBlock(q2).run(DeleteBlock::selectForm(salesTable, firstColumnOf(q1, salesTable), where, 2,
                                                perRowSavepoint),
                        2, db::DbValue::timestamp(cutOff), {});
}

void execute(db::Query& q, const QString& sql) {
    q.Close();
    q.SetSQL(sql);
    for (int i = 0; i < q.ParamCount(); ++i)
        q.SetParam(i, db::DbValue::timestamp(cutOff));
    q.ExecSQL();
    q.Close();
}

QString deleteWhere(TableCleaner& cleaner, const SelectRule& r) {
    return db::StatementBuilder().deleteFrom(QString::fromLatin1(r.table),
                                             cleaner.dateCondition(QString::fromLatin1(r.dates)));
}

QString detailDelete(TableCleaner& cleaner, const IdListRule& r) {
    const SelectRule& h = orderHeaderRule();
    const db::StatementBuilder sql;
    const QString headers =
        sql.selectColumns({QStringLiteral("ORDER_ID")}, QString::fromLatin1(h.table),
                          cleaner.dateCondition(QString::fromLatin1(h.dates)));
    return sql.deleteFrom(QString::fromLatin1(r.table), sql.name(QString::fromLatin1(r.keyField)) +
                                                            QStringLiteral(" in (") + headers +
                                                            QLatin1Char(')'));
}

QString deleteAll(const IdListRule& r) {
    return db::StatementBuilder().deleteFrom(QString::fromLatin1(r.table));
}

// The set-based deletes of the order detail tables that take the id list.
void setBasedDetails(db::Query& q, TableCleaner& cleaner) {
    for (const IdListRule& r : orderDetailRules()) {
        if (r.takesIdList)
            execute(q, detailDelete(cleaner, r));
    }
}

// The id-list form on the same tables, with the ids collected as the rule collects them.
void idListForm(db::Query& q1, TableCleaner& cleaner, bool inEngine) {
    CategoryRules rules(cleaner, q1);
    const std::vector<qint32> ids = rules.collectOrderIds();
    const SelectRule& h = orderHeaderRule();
    const IdSource headers{QString::fromLatin1(h.table), QString::fromLatin1(h.dates),
                           QStringLiteral("ORDER_ID")};
    for (const IdListRule& r : orderDetailRules()) {
        if (r.takesIdList)
            cleaner.CleanTable(QString::fromLatin1(r.table), QString::fromLatin1(r.keyField), &ids,
                               QString(), true, inEngine ? &headers : nullptr);
    }
}

// Every delete of a Sales+Purchases+Pricing run in prior-to mode, one set-based statement
// per table, with the cut-off as its markers.
QStringList setBasedStatements(TableCleaner& cleaner) {
    QStringList statements;
    for (const SelectRule& r : salesRules())
        statements << deleteWhere(cleaner, r);
    for (const IdListRule& r : orderDetailRules())
        statements << (r.takesIdList ? detailDelete(cleaner, r) : deleteAll(r));
    statements << deleteWhere(cleaner, orderHeaderRule());
    for (const SelectRule& r : pricingRules())
        statements << deleteWhere(cleaner, r);
    return statements;
}

void setBasedRun(db::Query& q, TableCleaner& cleaner) {
    for (const QString& statement : setBasedStatements(cleaner))
        execute(q, statement);
}

// The same deletes as an isql script, the cut-off written out, committed at the end.
QByteArray setBasedScript() {
    BenchHost host;
    db::Connection unused;
    db::Query q1(unused), q2(unused);
    TableCleaner cleaner(unused, q1, q2, host);
    const QString literal = QStringLiteral("timestamp '%1'")
                                .arg(cutOff.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QString script;
    for (QString statement : setBasedStatements(cleaner))
        script += statement.replace(QRegularExpression(QStringLiteral(":V\\d+")), literal) +
                  QStringLiteral(";\n");
    return (script + QStringLiteral("commit;\n")).toUtf8();
}

struct ChildRun {
    int exitCode = -1;
    double seconds = 0;
    long peakKb = 0;
};

// Starts a program with its output thrown away and TMPDIR set.
pid_t startChild(const QString& program, const QStringList& args, const QString& tmpDir,
                 const QString& outFile = QString()) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TMPDIR", tmpDir.toLocal8Bit().constData(), 1);
        const QByteArray p = program.toLocal8Bit();
        std::vector<QByteArray> store;
        std::vector<char*> argv{const_cast<char*>(p.constData())};
        for (const QString& a : args)
            store.push_back(a.toLocal8Bit());
        for (auto& s : store)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const QByteArray out = outFile.isEmpty() ? QByteArray("/dev/null") : outFile.toLocal8Bit();
        if (!::freopen(out.constData(), "w", stdout) || !::freopen("/dev/null", "w", stderr))
            ::_exit(126);
        ::execv(p.constData(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Runs a program and reads its peak resident memory from the kernel's accounting.
ChildRun runChild(const QString& program, const QStringList& args, const QString& tmpDir,
                  const QString& outFile = QString()) {
    ChildRun r;
    QElapsedTimer t;
    t.start();
    const pid_t pid = startChild(program, args, tmpDir, outFile);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = seconds(t);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKb = usage.ru_maxrss;
    return r;
}

ChildRun shell(const QString& command, const QString& tmpDir) {
    return runChild(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), command}, tmpDir);
}

// The start of a command line of one of Firebird's own tools as an administrator runs it:
// with the machine's shared engine configuration, not the one this process gave its engine
// (FIREBIRD, which children would inherit), and the login.
QString adminTool(const QString& program) {
    const db::Login login = db::ConnectionFactory().login();
    return QStringLiteral("env -u FIREBIRD %1 -user %2 -password %3 ")
        .arg(program, login.user, login.password);
}

QString shellQuoted(const QString& s) {
    return QLatin1Char('\'') + QString(s).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

void line(const char* label, double s, const QString& note = QString()) {
    std::printf("%-52s %8.2f s  %s\n", label, s, qPrintable(note));
}
void ratio(const char* label, double r, const char* target) {
    std::printf("%-52s %8.2f    %s\n", label, r, target);
}
QString perSecond(qint64 rows, double s) {
    return QStringLiteral("%1 rows, %2 rows/s").arg(rows).arg(qint64(double(rows) / s));
}

} // namespace

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// (c) for this build's dolvane-cli and another one, side by side: each round runs both on
// fresh copies of the source, in alternating order; the medians are compared.
// A program that makes a whole run: what it is called in the figures, and its arguments
// around the runs' own (the run's file last).
struct Contender {
    QString label;
    QString program;
    QStringList before;
    QStringList after;
    // A file the run makes that must not exist before it (an archive); the last one stays.
    QString made;
};

// The two programs alternate on fresh copies of the same database, each round in the other
// order, and the medians are compared: a / b.
int compareWholeRuns(const Contender& a, const Contender& b, const QString& source,
                     const QString& dir, const QString& tmp, int rounds) {
    const QStringList runArgs = {
        "--prior-to", cutOff.date().toString(Qt::ISODate), "--tick", "3", "--tick", "4", "--tick",
        "9"};
    const QString c = dir + QStringLiteral("/C.GDB");
    std::vector<double> times[2];
    long peakKb[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const int which = (round + k) % 2;
            const Contender& who = which == 0 ? a : b;
            QFile::remove(c);
            QFile::copy(source, c);
            if (!who.made.isEmpty())
                QFile::remove(who.made);
            const QStringList args = who.before + runArgs + who.after + QStringList{c};
            const ChildRun r = runChild(who.program, args, tmp);
            if (r.exitCode != 0) {
                std::fprintf(stderr, "%s ended with %d\n", qPrintable(who.program), r.exitCode);
                return 1;
            }
            times[which].push_back(r.seconds);
            peakKb[which] = std::max(peakKb[which], r.peakKb);
        }
    }
    QFile::remove(c);
    auto rounds_ = [](const std::vector<double>& v) {
        QStringList s;
        for (double x : v)
            s << QString::number(x, 'f', 2);
        return s.join(QStringLiteral(", "));
    };
    for (int i = 0; i < 2; ++i)
        std::printf("(c) %-28s %.2f s (rounds %s), peak memory %.1f MB\n",
                    qPrintable((i == 0 ? a : b).label), medianOf(times[i]),
                    qPrintable(rounds_(times[i])), double(peakKb[i]) / 1024.0);
    std::printf("    %s / %s: %.3f\n", qPrintable(a.label), qPrintable(b.label),
                medianOf(times[0]) / medianOf(times[1]));
    for (const Contender* who : {&a, &b}) {
        if (!who->made.isEmpty())
            std::printf("    %s made %s: %.1f MB\n", qPrintable(who->label),
                        qPrintable(QFileInfo(who->made).fileName()),
                        double(QFileInfo(who->made).size()) / 1048576.0);
    }
    return 0;
}

// A whole run against a database administrator's work by hand, on fresh copies of the same
// database, the ways alternating (each round in another order): this dolvane-cli (and
// another build when given), and by hand the set-based deletes with the triggers off (forced
// writes as the file has them, and again without them as on the run's work copy), committed,
// then gbak -b -g | gbak -c. Medians; the runs' compression from their own step times.
int againstByHand(const QString& thisCli, const QString& otherCli, const QString& dir,
                  const QString& tmp, int rounds,
                  const std::function<QString(const char*, bool)>& copy) {
    const QStringList runArgs = {"--json", "--prior-to", cutOff.date().toString(Qt::ISODate),
                                 "--tick", "3",          "--tick",
                                 "4",      "--tick",     "9"};
    const QString gbak = adminTool(QStringLiteral("gbak"));
    const QString isql = adminTool(QStringLiteral("isql-fb -q -bail"));
    const QString script = dir + QStringLiteral("/by-hand.sql");
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly) || f.write(setBasedScript()) < 0)
            throw std::runtime_error("cannot write the by-hand script");
    }
    const QString json = dir + QStringLiteral("/run.json");
    struct Way {
        QString label;
        std::vector<double> total, compression, deletes;
        long peakKb = 0;
    };
    std::vector<Way> ways = {
        {QStringLiteral("this dolvane-cli"), {}, {}, {}},
        {QStringLiteral("by hand, forced writes as the file has them"), {}, {}, {}},
        {QStringLiteral("by hand, without forced writes"), {}, {}, {}}};
    if (!otherCli.isEmpty())
        ways.push_back({QStringLiteral("the other dolvane-cli"), {}, {}, {}});
    const auto runTool = [&](Way& w, const QString& program) {
        const QString c = copy("C.GDB", false);
        // The run makes its own work copy: the file is as the station has it.
        const ChildRun r = runChild(program, runArgs + QStringList{c}, tmp, json);
        QFile::remove(c);
        if (r.exitCode != 0)
            throw std::runtime_error(
                qPrintable(program + QStringLiteral(" ended with ") + QString::number(r.exitCode)));
        QFile f(json);
        f.open(QIODevice::ReadOnly);
        double compressing = 0;
        for (const QJsonValue step : QJsonDocument::fromJson(f.readAll())["steps"].toArray()) {
            if (step["status"].toString() == QLatin1String("Compressing Data"))
                compressing += step["milliseconds"].toDouble() / 1000.0;
        }
        w.total.push_back(r.seconds);
        w.compression.push_back(compressing);
        w.peakKb = std::max(w.peakKb, r.peakKb);
    };
    const auto byHand = [&](Way& w, bool asWorkCopy) {
        const QString d = copy("D.GDB", asWorkCopy);
        const QString restored = dir + QStringLiteral("/D_RESTORED.GDB");
        QFile::remove(restored);
        const ChildRun deleted = shell(isql + QStringLiteral("-i ") + shellQuoted(script) +
                                           QLatin1Char(' ') + shellQuoted(d),
                                       tmp);
        if (deleted.exitCode != 0)
            throw std::runtime_error("the by-hand deletes failed");
        const double deletes = deleted.seconds;
        const ChildRun piped =
            shell(gbak + QStringLiteral("-b -g ") + shellQuoted(d) + QStringLiteral(" stdout | ") +
                      gbak + QStringLiteral("-c stdin ") + shellQuoted(restored),
                  tmp);
        QFile::remove(d);
        QFile::remove(restored);
        if (piped.exitCode != 0)
            throw std::runtime_error("the gbak pipe failed");
        w.total.push_back(deletes + piped.seconds);
        w.compression.push_back(piped.seconds);
        w.deletes.push_back(deletes);
        w.peakKb = std::max(w.peakKb, piped.peakKb);
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < ways.size(); ++k) {
            const size_t which = (k + size_t(round)) % ways.size();
            if (which == 0)
                runTool(ways[0], thisCli);
            else if (which == 3)
                runTool(ways[3], otherCli);
            else
                byHand(ways[which], which == 2);
        }
    }
    QFile::remove(json);
    QFile::remove(script);
    const auto all = [](const std::vector<double>& v) {
        QStringList parts;
        for (double x : v)
            parts << QString::number(x, 'f', 2);
        return parts.join(QStringLiteral(", "));
    };
    std::printf("medians of %d rounds, every round in brackets\n", rounds);
    for (const Way& w : ways) {
        const double total = medianOf(w.total), compression = medianOf(w.compression);
        std::printf("%-44s %7.2f s (%s)\n", qPrintable(w.label), total, qPrintable(all(w.total)));
        if (!w.deletes.empty())
            std::printf("    deletes %.2f s + gbak pipe %.2f s; the pipe's share %.2f; peak "
                        "memory (gbak) %.1f MB\n",
                        medianOf(w.deletes), compression, compression / total,
                        double(w.peakKb) / 1024.0);
        else
            std::printf("    its compression %.2f s, share %.2f; peak memory %.1f MB\n",
                        compression, compression / total, double(w.peakKb) / 1024.0);
    }
    const double withFw = medianOf(ways[1].total), withoutFw = medianOf(ways[2].total);
    for (size_t i : {size_t(0), size_t(3)}) {
        if (i >= ways.size())
            continue;
        const double t = medianOf(ways[i].total);
        std::printf("%-44s %7.3f against by hand, %.3f against by hand without forced writes\n",
                    qPrintable(ways[i].label + QStringLiteral(":")), t / withFw, t / withoutFw);
    }
    return 0;
}

bool sameBytes(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

// SIGTERM at `moments` moments spread evenly over a whole run with compression: the time
// from the signal to the program's end, and what the station file holds afterwards.
int stopTimes(const QString& cli, const QString& source, const QString& dir, const QString& tmp,
              int moments) {
    const QStringList runArgs = {
        "--prior-to", cutOff.date().toString(Qt::ISODate), "--tick", "3", "--tick", "4", "--tick",
        "9"};
    const QString c = dir + QStringLiteral("/S.GDB");
    QFile::remove(c);
    QFile::copy(source, c);
    const ChildRun whole = runChild(cli, runArgs + QStringList{c}, tmp);
    if (whole.exitCode != 0) {
        std::fprintf(stderr, "the whole run ended with %d\n", whole.exitCode);
        return 1;
    }
    std::printf("\n-- SIGTERM during a whole run with compression (%.2f s without a stop) --\n",
                whole.seconds);
    std::vector<double> stops;
    int unchanged = 0, replaced = 0, other = 0, ended = 0;
    for (int k = 0; k < moments; ++k) {
        QFile::remove(c);
        QFile::copy(source, c);
        const double at = whole.seconds * (k + 0.5) / moments;
        const pid_t pid = startChild(cli, runArgs + QStringList{c}, tmp);
        ::usleep(useconds_t(at * 1e6));
        int status = 0;
        // A run quicker this time than the measured one may be over already.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ++ended;
            std::printf("    at %6.2f s: the run had ended before the signal\n", at);
            continue;
        }
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
        const double s = seconds(sinceSignal);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const bool same = sameBytes(source, c);
        stops.push_back(s);
        if (code == 1 && same)
            ++unchanged;
        else if (code == 3 && !same)
            ++replaced;
        else
            ++other;
        std::printf("    at %6.2f s: ended %.3f s after SIGTERM, exit %d, file %s\n", at, s, code,
                    same ? "unchanged" : "replaced");
    }
    QFile::remove(c);
    if (stops.empty())
        return 1;
    std::printf("(s) SIGTERM to end: median %.3f s, max %.3f s over %d moments (%d after the "
                "run's end)\n",
                medianOf(stops), *std::max_element(stops.begin(), stops.end()), int(stops.size()),
                ended);
    std::printf("    %d stopped with the file unchanged, %d too late (file replaced, exit 3), "
                "%d other\n",
                unchanged, replaced, other);
    return other == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    db::ClientGuard client;
    StationDbOptions options;
    options.salesRows = 1'000'000;
    QString keep;
    int rounds = 3;
    // Another build of dolvane-cli (an earlier commit, say): only the whole runs with
    // compression are measured, the two programs alternating on fresh copies.
    QString otherCli;
    // Another build of the window program: this window against that one, both offscreen.
    QString otherWindow;
    QStringList args = app.arguments().mid(1);
    // The window program against the command line, the same run through each (the window
    // offscreen, driven by its developer options).
    const bool compareWindow = args.removeAll(QStringLiteral("--compare-window")) > 0;
    // The run with --archive against the run without it.
    const bool compareArchive = args.removeAll(QStringLiteral("--compare-archive")) > 0;
    const bool measureStops = args.removeAll(QStringLiteral("--stop-times")) > 0;
    // The run against the work by hand, alternating rounds (with --compare-cli OTHER, that
    // build too).
    const bool byHand = args.removeAll(QStringLiteral("--by-hand")) > 0;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows"))
            options.salesRows = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--seed"))
            options.seed = args[i + 1].toULongLong();
        else if (args[i] == QLatin1String("--keep"))
            keep = args[i + 1];
        else if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--compare-cli"))
            otherCli = args[i + 1];
        else if (args[i] == QLatin1String("--compare-windows"))
            otherWindow = args[i + 1];
    }
    QTemporaryDir scratch;
    const QString dir = keep.isEmpty() ? scratch.path() : keep;
    QDir().mkpath(dir);
    const QString tmp = dir + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    const QString source =
        dir +
        QStringLiteral("/BENCH_%1_%2.GDB").arg(options.salesRows).arg(qulonglong(options.seed));
    bool same = true;
    try {
        if (!QFile::exists(source)) {
            QElapsedTimer t;
            t.start();
            createStationDatabase(source, options);
            std::printf("generated %lld sales rows in %.1f s\n",
                        static_cast<long long>(options.salesRows), seconds(t));
        }
        // Each measurement gets its own fresh copy of the source.
        auto copy = [&](const char* name, bool asWorkCopy) {
            QString path = dir + QLatin1Char('/') + QLatin1String(name);
            QFile::remove(path);
            if (!QFile::copy(source, path))
                throw std::runtime_error("cannot copy the generated database");
            prepareCopy(path, asWorkCopy);
            return path;
        };
        const QString bin = QCoreApplication::applicationDirPath();
        const Contender thisCli{
            QStringLiteral("this dolvane-cli"), bin + QStringLiteral("/dolvane-cli"), {}, {}, {}};
        if (measureStops)
            return stopTimes(thisCli.program, source, dir, tmp, 20);
        if (byHand)
            return againstByHand(thisCli.program, otherCli, dir, tmp, rounds, copy);
        if (!otherCli.isEmpty())
            return compareWholeRuns(thisCli, {otherCli, otherCli, {}, {}, {}}, source, dir, tmp,
                                    rounds);
        if (compareArchive) {
            const QString archive = dir + QStringLiteral("/ARCHIVE.sqlite");
            const Contender archiving{QStringLiteral("with --archive"),
                                      thisCli.program,
                                      {},
                                      {QStringLiteral("--archive"), archive},
                                      archive};
            const int status = compareWholeRuns(archiving, thisCli, source, dir, tmp, rounds);
            QFile::remove(archive);
            return status;
        }
        const QStringList windowRun = {QStringLiteral("--answer-no"), QStringLiteral("--run")};
        const Contender thisWindow{
            QStringLiteral("this window"), bin + QStringLiteral("/dolvane"), {}, windowRun, {}};
        if (compareWindow || !otherWindow.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            if (!otherWindow.isEmpty())
                return compareWholeRuns(thisWindow, {otherWindow, otherWindow, {}, windowRun, {}},
                                        source, dir, tmp, rounds);
            return compareWholeRuns(thisWindow, thisCli, source, dir, tmp, rounds);
        }
        const qint64 sales = count(source, salesTable);
        std::printf("cut-off %s; TBL_SALES rows: %lld\n",
                    qPrintable(cutOff.date().toString(Qt::ISODate)), static_cast<long long>(sales));

        std::printf("\n-- select form on TBL_SALES (work-copy conditions: triggers off, no forced "
                    "writes) --\n");
        // Each way runs once per round on its own fresh copy, in a rotated order, so a
        // busy machine or a warm file cache favours none of them; the medians are compared.
        struct Way {
            const char* file;
            std::function<void(db::Query&, db::Query&, TableCleaner&)> run;
            std::vector<double> times{};
            qint64 removed = 0;
        };
        std::vector<Way> ways = {
            {"A.GDB",
             [](db::Query&, db::Query&, TableCleaner& c) {
                 c.CleanTable(salesTable, salesDates, QStringLiteral("GEN_SALES_ID"), true);
             }},
            {"B.GDB", [](db::Query& q1, db::Query&,
                         TableCleaner& c) { execute(q1, deleteWhere(c, salesRules()[1])); }},
            {"E.GDB", [](db::Query& q1, db::Query& q2,
                         TableCleaner& c) { blockWithoutCount(q1, q2, c, false); }},
            {"G.GDB", [](db::Query& q1, db::Query&, TableCleaner& c) { countSelected(q1, c); }},
            {"F.GDB", [](db::Query& q1, db::Query&, TableCleaner& c) { clientLoop(q1, c); }},
            {"H.GDB",
             [](db::Query& q1, db::Query& q2, TableCleaner& c) {
                 countSelected(q1, c);
                 blockWithoutCount(q1, q2, c, true);
             }},
        };
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < ways.size(); ++k) {
                Way& w = ways[(k + size_t(round)) % ways.size()];
                const QString path = copy(w.file, true);
                w.times.push_back(timed(path, [&](auto&, db::Query& q1, db::Query& q2,
                                                  TableCleaner& c) { w.run(q1, q2, c); }));
                w.removed = sales - count(path, salesTable);
            }
        }
        auto median = [](const std::vector<double>& v) { return medianOf(v); };
        auto all = [](const std::vector<double>& v) {
            QStringList parts;
            for (double x : v)
                parts << QString::number(x, 'f', 2);
            return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
        };
        const double tA = median(ways[0].times), tB = median(ways[1].times),
                     tBlock = median(ways[2].times), tCount = median(ways[3].times),
                     tOld = median(ways[4].times), tGuarded = median(ways[5].times);
        const qint64 removedA = ways[0].removed, removedB = ways[1].removed;
        std::printf("medians of %d rounds; every round in brackets\n", rounds);
        line("(a) select form (count + block in the engine)", tA,
             perSecond(removedA, tA) + QLatin1Char(' ') + all(ways[0].times));
        line("    its delete block alone, without the count", tBlock, all(ways[2].times));
        line("    the count alone", tCount, all(ways[3].times));
        line("    before: count + block with a savepoint per row", tGuarded,
             QStringLiteral("ratio to (b) %1 ").arg(tGuarded / tB, 0, 'f', 2) + all(ways[5].times));
        line("(b) set-based delete", tB,
             perSecond(removedB, tB) + QLatin1Char(' ') + all(ways[1].times));
        ratio("    ratio (a)/(b)", tA / tB, "target <= 1.3");
        ratio("    ratio block alone/(b)", tBlock / tB, "");
        line("    before: client loop, one statement per row", tOld,
             QStringLiteral("ratio to (b) %1 ").arg(tOld / tB, 0, 'f', 2) + all(ways[4].times));
        same = same && removedA == removedB && ways[2].removed == removedB &&
               ways[4].removed == removedB && ways[5].removed == removedB;
        const QString a = dir + QStringLiteral("/A.GDB"), b = dir + QStringLiteral("/B.GDB");

        std::printf("\n-- id-list form on the order detail tables (same copies, after TBL_SALES) "
                    "--\n");
        const QString details[] = {
            QStringLiteral("TBL_ORDER_BUNKERED"), QStringLiteral("TBL_ORDER_TANK_DETAIL"),
            QStringLiteral("TBL_CINVOICE_PAYMENTS"), QStringLiteral("TBL_ORDER_DETAIL")};
        auto detailRows = [&](const QString& path) {
            qint64 n = 0;
            for (const QString& t : details)
                n += count(path, t);
            return n;
        };
        const qint64 detailsBefore = detailRows(source);
        const double tIdA =
            timed(a, [](auto&, db::Query& q1, auto&, TableCleaner& c) { idListForm(q1, c, true); });
        const double tIdB =
            timed(b, [](auto&, db::Query& q1, auto&, TableCleaner& c) { setBasedDetails(q1, c); });
        const QString f = dir + QStringLiteral("/F.GDB");
        const double tIdOld = timed(
            f, [](auto&, db::Query& q1, auto&, TableCleaner& c) { idListForm(q1, c, false); });
        const qint64 idRemovedA = detailsBefore - detailRows(a);
        const qint64 idRemovedB = detailsBefore - detailRows(b);
        line("(a) id-list form, 4 tables (ids collected + block)", tIdA,
             perSecond(idRemovedA, tIdA));
        line("(b) set-based deletes (where ORDER_ID in (select ...))", tIdB,
             perSecond(idRemovedB, tIdB));
        ratio("    ratio (a)/(b)", tIdA / tIdB, "");
        line("    before: one statement per id", tIdOld,
             QStringLiteral("ratio to (b) %1").arg(tIdOld / tIdB, 0, 'f', 2));
        same = same && idRemovedA == idRemovedB;
        for (const char* name : {"A.GDB", "B.GDB", "E.GDB", "F.GDB", "G.GDB"})
            QFile::remove(dir + QLatin1Char('/') + QLatin1String(name));

        std::printf("\n-- whole run: Sales + Purchases + Pricing, prior to the cut-off --\n");
        const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/dolvane-cli");
        const QStringList runArgs = {"--prior-to", cutOff.date().toString(Qt::ISODate),
                                     "--tick",     "3",
                                     "--tick",     "4",
                                     "--tick",     "9"};
        const QString c = dir + QStringLiteral("/C.GDB");
        QFile::remove(c);
        QFile::copy(source, c);
        const ChildRun runC = runChild(cli, runArgs + QStringList{c}, tmp);
        const double sizeC = double(QFileInfo(c).size()) / 1048576.0;
        QFile::remove(c);
        QFile::copy(source, c);
        const ChildRun runE =
            runChild(cli, runArgs + QStringList{QStringLiteral("--no-compress"), c}, tmp);
        QFile::remove(c);

        // By hand: the triggers switched off as the run does, forced writes as the file has.
        const QString d = copy("D.GDB", false);
        const double tD1 =
            timed(d, [](auto&, db::Query& q1, auto&, TableCleaner& cl) { setBasedRun(q1, cl); });
        const QString restored = dir + QStringLiteral("/D_RESTORED.GDB");
        const QString fbk = dir + QStringLiteral("/D.FBK");
        QFile::remove(restored);
        const QString gbak = adminTool(QStringLiteral("gbak"));
        const ChildRun piped =
            shell(gbak + QStringLiteral("-b -g ") + shellQuoted(d) + QStringLiteral(" stdout | ") +
                      gbak + QStringLiteral("-c stdin ") + shellQuoted(restored),
                  tmp);
        const double sizeD = double(QFileInfo(restored).size()) / 1048576.0;
        QFile::remove(restored);
        const ChildRun viaFile =
            shell(gbak + QStringLiteral("-b -g ") + shellQuoted(d) + QLatin1Char(' ') +
                      shellQuoted(fbk) + QStringLiteral(" && ") + gbak + QStringLiteral("-c ") +
                      shellQuoted(fbk) + QLatin1Char(' ') + shellQuoted(restored),
                  tmp);
        for (const QString& p : {d, restored, fbk})
            QFile::remove(p);
        // The same deletes on a copy without forced writes, as the run's work copy has it.
        const QString dOff = copy("D_OFF.GDB", true);
        const double tD1Off =
            timed(dOff, [](auto&, db::Query& q1, auto&, TableCleaner& cl) { setBasedRun(q1, cl); });
        QFile::remove(dOff);

        const double tD = tD1 + piped.seconds, tDOff = tD1Off + piped.seconds;
        line("(c) dolvane-cli run with compression", runC.seconds,
             QStringLiteral("exit %1, peak memory %2 MB (target < 100 MB)")
                 .arg(runC.exitCode)
                 .arg(double(runC.peakKb) / 1024.0, 0, 'f', 1));
        line("(d) by hand: set-based deletes + commit", tD1,
             QStringLiteral("forced writes as the file has them"));
        line("    + gbak -b -g | gbak -c", piped.seconds,
             QStringLiteral("exit %1").arg(piped.exitCode));
        line("    = (d)", tD);
        ratio("    ratio (c)/(d)", runC.seconds / tD, "target <= 1.3");
        line("(d') the same deletes without forced writes", tD1Off,
             QStringLiteral("as on the run's work copy"));
        line("    + the same gbak pipe = (d')", tDOff);
        ratio("    ratio (c)/(d')", runC.seconds / tDOff, "");
        line("    for comparison: gbak -b -g to a file, then gbak -c", viaFile.seconds,
             QStringLiteral("exit %1 (the pipe saves %2 s)")
                 .arg(viaFile.exitCode)
                 .arg(viaFile.seconds - piped.seconds, 0, 'f', 2));
        std::printf("    file size: %.1f MB before, %.1f MB after (c), %.1f MB after (d)\n",
                    double(QFileInfo(source).size()) / 1048576.0, sizeC, sizeD);
        line("(e) dolvane-cli run without compression", runE.seconds,
             QStringLiteral("exit %1, peak memory %2 MB")
                 .arg(runE.exitCode)
                 .arg(double(runE.peakKb) / 1024.0, 0, 'f', 1));
        ratio("    the compression's share of (c), ((c)-(e))/(c)",
              (runC.seconds - runE.seconds) / runC.seconds, "");
        line("    set-based deletes + commit (from (d))", tD1);
        ratio("    ratio (e)/set-based", runE.seconds / tD1, "target <= 1.5");
        ratio("    ratio (e)/set-based without forced writes", runE.seconds / tD1Off, "");
        if (!same)
            std::printf("\nthe in-engine forms and the set-based deletes removed different "
                        "numbers of rows\n");
        return runC.exitCode == 0 && runE.exitCode == 0 && piped.exitCode == 0 && same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
