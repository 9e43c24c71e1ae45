#pragma once

// The record that a run has shut a served station down. It lies in one persistent folder
// of the machine (offlineMarkerFolder) from just before the shutdown until the station is
// online again, so that whatever ends the run (a kill, a crash, a power cut) the station's
// guardian, the next start of either program, `dolvane-cli --recover` or the boot-time unit
// can bring it online. A marker is a small JSON file written whole under its name; it holds
// no password. The live run and its guardian hold a shared lock on it: a marker that
// nobody holds belongs to a run that is gone.

#include <QDateTime>
#include <QString>
#include <QStringList>

// The folder of the markers: DOLVANE_OFFLINE_DIR when set; the system folder
// /var/lib/dolvane/offline when this account can write it (the package makes it);
// else $XDG_STATE_HOME/dolvane/offline (default ~/.local/state/dolvane/offline), made
// private to this account. Empty when none can be had.
QString offlineMarkerFolder();

// What a marker says.
struct OfflineRecord final {
    QString station;    // the station as the operator named it
    QString serverPath; // the database as its server names it
    QString localPath;  // the station's file
    QString user;       // the login's user name and where the login came from
    QString loginSource;
    qint64 pid = 0; // the run that shut it down
    QDateTime since;

    QByteArray toJson() const;
    // Throws std::runtime_error when the text is not a marker's.
    static OfflineRecord fromJson(const QByteArray& json);
};

class OfflineMarker final {
public:
    // Writes the marker whole under a new name in folder (offlineMarkerFolder() when empty)
    // and holds its lock. Throws std::system_error when it cannot; the station is then not
    // taken offline.
    explicit OfflineMarker(const OfflineRecord& record, const QString& folder = QString());
    // Removes the marker unless leave() was called.
    ~OfflineMarker();
    OfflineMarker(const OfflineMarker&) = delete;
    OfflineMarker& operator=(const OfflineMarker&) = delete;

    // The station is online again: the marker goes.
    void remove();
    // Lets go of the marker but leaves it for whoever brings the station online.
    void leave();
    const QString& path() const { return fPath; }

private:
    QString fPath;
    int fFd = -1;
};

// One station a marker names, and what became of it.
struct RecoveredStation final {
    QString marker;
    OfflineRecord record;
    bool online = false;
    // What happened, in a line for the operator.
    QString message;
};

// Brings online every station a marker that nobody holds names (the markers of this
// account in offlineMarkerFolder(), and those earlier versions left in the temporary
// folder tempDir, the platform's when empty). A marker is removed once its station is
// online; one that could not be brought online stays and says why.
QList<RecoveredStation> recoverOfflineStations(const QString& tempDir = QString());

// The lines a front shows for what recoverOfflineStations did.
QStringList recoveryLines(const QList<RecoveredStation>& stations);
// The stations still shut down after a recovery.
QStringList stationsStillOffline(const QList<RecoveredStation>& stations);
