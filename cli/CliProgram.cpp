#include "cli/CliProgram.h"

#include "cleaning/CleaningRun.h"
#include "cleaning/RunArguments.h"
#include "cleaning/RunPlan.h"
#include "cleaning/RunReport.h"
#include "cleaning/RunWorker.h"
#include "cleaning/ServedStation.h"
#include "cli/CliHost.h"
#include "cli/CliOptions.h"
#include "common/PathBytes.h"
#include "common/TerminationSignals.h"
#include "db/Connection.h"
#include "db/ConnectionFactory.h"
#include "db/Query.h"
#include "env/Locations.h"
#include "env/Log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <exception>

namespace {

// The size of the station file as the run sees it (its local path), or -1.
qint64 stationFileSize(const QString& local) {
    const QFileInfo info(local);
    return !local.isEmpty() && info.isFile() ? info.size() : -1;
}

struct Result {
    RunReport report;
    // What the start did with stations that runs ending early left shut down.
    QList<RecoveredStation> recovered;
    qint64 sizeBefore = -1;
    qint64 sizeAfter = -1;
    qint64 milliseconds = 0;
};

// The rows the station file lost: none when the run failed, whatever its copy lost before
// (a dry run's counts are what a run would remove).
RemovalReport removedFromStation(const CliOptions& o, const RunReport& report) {
    if (!o.dryRun && report.outcome() == ReportOutcome::Failed)
        return RemovalReport();
    return report.removed();
}

void printTable(std::FILE* out, const CliOptions& o, const Result& r) {
    const RunReport& report = r.report;
    const RemovalReport removed = removedFromStation(o, report);
    std::fprintf(out, "%-32s %15s\n", "Table", o.dryRun ? "Rows to remove" : "Rows removed");
    for (const auto& [table, rows] : removed.rows())
        std::fprintf(out, "%-32s %15llu\n", qPrintable(table),
                     static_cast<unsigned long long>(rows));
    std::fprintf(out, "%-32s %15llu\n", "Total", static_cast<unsigned long long>(removed.total()));
    if (!o.dryRun && r.sizeBefore >= 0 && r.sizeAfter >= 0) {
        std::fprintf(out, "\nFile size before %27lld bytes\n",
                     static_cast<long long>(r.sizeBefore));
        std::fprintf(out, "File size after %28lld bytes\n", static_cast<long long>(r.sizeAfter));
        std::fprintf(out, "Space won %34lld bytes\n",
                     static_cast<long long>(r.sizeBefore - r.sizeAfter));
    }
    const ArchiveReport& archive = report.archive();
    if (!archive.path.isEmpty()) {
        if (archive.written)
            std::fprintf(out, "\nArchive %s: %lld bytes\n", qPrintable(archive.path),
                         static_cast<long long>(archive.size));
        else if (o.dryRun)
            std::fprintf(out, "\nArchive %s: not written by a dry run\n", qPrintable(archive.path));
        else
            std::fprintf(out, "\nArchive %s: not written\n", qPrintable(archive.path));
    }
    // The cut-off the rows were chosen by, then the outcome and what went amiss.
    std::fprintf(out, "\n%s\n", qPrintable(modeText(o.priorTo, o.cutOff.date())));
    std::fprintf(out, "Outcome: %s\n", qPrintable(outcomeText(report.outcome())));
    if (report.offlineMs() >= 0)
        std::fprintf(out, "Time offline: %.1f s\n", double(report.offlineMs()) / 1000.0);
    for (const QString& line : recoveryLines(r.recovered))
        std::fprintf(out, "Recovered: %s\n", qPrintable(line));
    for (const QString& station : stationsStillOffline(r.recovered))
        std::fprintf(out, "Still offline: %s\n", qPrintable(station));
    for (const QString& message : report.messages())
        std::fprintf(out, "Message: %s\n", qPrintable(message));
    for (const QString& warning : report.warnings())
        std::fprintf(out, "Warning: %s\n", qPrintable(warning));
}

void printJson(std::FILE* out, const CliOptions& o, const CliHost& host, const Result& r) {
    const RunReport& report = r.report;
    const RemovalReport removed = removedFromStation(o, report);
    QJsonObject rows;
    for (const auto& [table, count] : removed.rows())
        rows.insert(table, qint64(count));
    QJsonArray steps;
    for (const CliHost::StepTime& s : host.steps())
        steps.append(QJsonObject{{"status", s.status}, {"milliseconds", s.milliseconds}});
    auto size = [](qint64 bytes) { return bytes >= 0 ? QJsonValue(bytes) : QJsonValue(); };

    QJsonObject json{
        {"file", readablePath(o.file)},
        {"outcome", outcomeKey(report.outcome())},
        {"dryRun", o.dryRun},
        {"mode", o.priorTo ? "prior-to" : "all"},
        {"backup", o.backup && !o.dryRun},
        {"compress", o.compress && !o.dryRun},
        {"rowsRemoved", rows},
        {"totalRowsRemoved", qint64(removed.total())},
        {"sizeBefore", size(r.sizeBefore)},
        {"sizeAfter", size(r.sizeAfter)},
        {"spaceWon", r.sizeBefore >= 0 && r.sizeAfter >= 0 ? QJsonValue(r.sizeBefore - r.sizeAfter)
                                                           : QJsonValue()},
        {"steps", steps},
        {"milliseconds", r.milliseconds},
        {"messages", QJsonArray::fromStringList(report.messages())},
        {"warnings", QJsonArray::fromStringList(report.warnings())},
        {"logRefusals", QJsonArray::fromStringList(logRefusals())},
        {"offlineMilliseconds",
         report.offlineMs() >= 0 ? QJsonValue(report.offlineMs()) : QJsonValue()},
        {"recovered", QJsonArray::fromStringList(recoveryLines(r.recovered))},
        {"offlineStations", QJsonArray::fromStringList(stationsStillOffline(r.recovered))},
    };
    // A name that is not UTF-8 is shown escaped; its bytes keep it recoverable.
    if (hasUndecodableBytes(o.file))
        json.insert(QStringLiteral("fileBytes"), QString::fromLatin1(bytesOfPath(o.file).toHex()));
    const ArchiveReport& archive = report.archive();
    if (archive.path.isEmpty()) {
        json.insert(QStringLiteral("archive"), QJsonValue());
    } else {
        QJsonObject archivedRows;
        for (const auto& [table, count] : archive.rows)
            archivedRows.insert(table, qint64(count));
        json.insert(QStringLiteral("archive"),
                    QJsonObject{{"path", archive.path},
                                {"written", archive.written},
                                {"size", archive.written ? QJsonValue(archive.size) : QJsonValue()},
                                {"rows", archivedRows}});
    }
    if (o.priorTo)
        json.insert(QStringLiteral("cutOff"), o.cutOff.date().toString(Qt::ISODate));
    if (report.outcome() == ReportOutcome::Failed)
        json.insert(QStringLiteral("message"), report.failureReason());
    std::fputs(QJsonDocument(json).toJson(QJsonDocument::Indented).constData(), out);
}

// --recover: brings online what markers name; 0 when no station stays shut down.
int recoverOnly(std::FILE* out, bool json) {
    const QList<RecoveredStation> stations = recoverOfflineStations();
    const QStringList offline = stationsStillOffline(stations);
    if (json) {
        const QJsonObject o{
            {"recovered", QJsonArray::fromStringList(recoveryLines(stations))},
            {"offlineStations", QJsonArray::fromStringList(offline)},
        };
        std::fputs(QJsonDocument(o).toJson(QJsonDocument::Indented).constData(), out);
    } else {
        if (stations.isEmpty())
            std::fprintf(out, "No station was left shut down.\n");
        for (const QString& line : recoveryLines(stations))
            std::fprintf(out, "%s\n", qPrintable(line));
    }
    std::fflush(out);
    return offline.isEmpty() ? 0 : 1;
}

} // namespace

int runCli(const QStringList& arguments, std::FILE* out, std::FILE* err,
           TerminationSignals* endSignals) {
    QString error;
    const auto options = parseCliArguments(arguments, &error);
    if (!options) {
        std::fprintf(err, "dolvane-cli: %s\n%s", qPrintable(error), qPrintable(cliUsage()));
        return 2;
    }
    if (options->help) {
        std::fputs(qPrintable(cliUsage()), out);
        return 0;
    }
    if (options->version) {
        std::fprintf(out, "dolvane-cli %s\n", qPrintable(programVersion()));
        return 0;
    }

    if (options->recover)
        return recoverOnly(out, options->json);

    CliHost host(err);
    // Qt's file functions and the engine take a file name as text: a name whose bytes are
    // not UTF-8 would reach them as another name. Refused with that reason before anything
    // is looked at.
    if (hasUndecodableBytes(options->file)) {
        Result r;
        r.report.addMessage(nameNotUtf8Refusal(options->file));
        r.report.addStatus(CleaningRun::failedStatus());
        r.report.finish(false);
        for (const QString& message : r.report.messages())
            std::fprintf(err, "%s\n", qPrintable(message));
        if (options->json)
            printJson(out, *options, host, r);
        else
            printTable(out, *options, r);
        std::fflush(out);
        return exitStatusOf(r.report.outcome());
    }
    host.setPriorToMode(options->priorTo);
    host.setCutOffDate(options->cutOff);
    host.setBackupAnswer(options->backup);
    host.setOfflineAnswer(options->takeOffline, {options->offlineWait, options->force});
    host.setCompress(options->compress);
    for (const int id : options->ticks)
        host.mutableTree().toggle(host.tree().indexOfCategory(id));

    db::Connection conx;
    db::ConnectionFactory().prepare(conx, options->file);
    db::Query q1(conx);
    db::Query q2(conx);

    // The plan first, resolved once (the file mapped through the database list and checked),
    // before anything is copied or asked; the run takes it as it is.
    RunPlan plan = resolveRunPlan(options->file, host, options->dryRun);
    plan.backup = options->backup;
    if (!options->archive.isEmpty())
        plan.archive = options->archive;
    for (const QString& line : plan.lines())
        std::fprintf(err, "%s\n", qPrintable(line));

    Result r;
    // A station that a run which ended early (killed, crashed) left shut down is brought
    // online before anything else.
    r.recovered = recoverOfflineStations();
    for (const QString& line : recoveryLines(r.recovered))
        std::fprintf(err, "%s\n", qPrintable(line));
    std::fflush(err);

    QElapsedTimer clock;
    clock.start();
    r.sizeBefore = stationFileSize(plan.local);
    {
        // The same worker as the window's: the run on its own thread, this one answering.
        RunWorker worker(conx, q1, q2, host);
        if (endSignals)
            endSignals->watch(&worker, [&worker](int) { worker.requestStop(); });
        worker.runAndWait(plan);
        r.report = worker.report();
    }
    conx.Close();
    host.finish();
    r.milliseconds = clock.elapsed();
    r.sizeAfter = stationFileSize(plan.local);
    // A log file that is a link or not ours was left alone; the operator hears of it here.
    for (const QString& refusal : logRefusals())
        std::fprintf(err, "Warning: %s\n", qPrintable(refusal));

    if (options->json)
        printJson(out, *options, host, r);
    else
        printTable(out, *options, r);
    std::fflush(out);
    // A station still shut down is never reported as a plain success.
    const int status = exitStatusOf(r.report.outcome());
    return status == 0 && !stationsStillOffline(r.recovered).isEmpty() ? 3 : status;
}
