#pragma once

// The arguments of dolvane-cli, read into the choices of a run.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

struct CliOptions {
    // --help or --version: print and end.
    bool help = false;
    bool version = false;
    QString file;
    bool priorTo = true;
    // --prior-to's date, else 1 January of the current year by the program's clock.
    QDateTime cutOff;
    std::vector<int> ticks;
    bool backup = false;
    bool compress = true;
    bool dryRun = false;
    // One JSON object on stdout instead of the table.
    bool json = false;
    // --take-offline [SECONDS]: a station its database server serves is shut down through the
    // server for the run, open transactions given that long to end (rolled back after it
    // only with --force).
    bool takeOffline = false;
    int offlineWait = 60;
    bool force = false;
    // --recover: only brings online the stations that runs ending early left shut down.
    bool recover = false;
    // --archive FILE: the removed rows go into this new SQLite file (absolute); empty: the
    // ArchiveFolder setting decides.
    QString archive;
};

// The options, or an error text for bad usage.
std::optional<CliOptions> parseCliArguments(const QStringList& arguments, QString* error);

QString cliUsage();
