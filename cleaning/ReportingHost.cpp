#include "cleaning/ReportingHost.h"

#include "env/FileSafety.h"

#include <QFileInfo>

QString ReportingHost::plain(const QString& text) const {
    // The component's texts break their lines the Windows way; every front (the terminal,
    // the JSON, a dialog) takes a line break as one "\n".
    QString named = text;
    named.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    named.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!fWorkCopy.isEmpty())
        named.replace(fWorkCopy, QStringLiteral("the run's copy of ") + fStationFile);
    return named;
}

void ReportingHost::SetStatus(const QString& s) {
    fReport.addStatus(s);
    fHost.SetStatus(s);
}

void ReportingHost::DlgError(const QString& text) {
    const QString message = plain(text);
    fReport.addMessage(message);
    fHost.DlgError(message);
}

void ReportingHost::DlgWarning(const QString& text) {
    const QString message = plain(text);
    fReport.addWarning(message);
    fHost.DlgWarning(message);
}

void ReportingHost::ShowMessage(const QString& shown) {
    const QString text = plain(shown);
    fReport.addMessage(text);
    fHost.ShowMessage(text);
}

QString ReportingHost::Backup(const QString& remoteDBPath, const QString& localDBPath,
                              const QString& workCopy, Messages& told, StopRequest* stop) {
    const QString made = fHost.Backup(remoteDBPath, localDBPath, workCopy, told, stop);
    // Made from the run's private work copy, the backup is as private as it; it is a backup
    // of the station file, so the station's group reads it as it reads the station file.
    if (!made.isEmpty() && QFileInfo(made).isFile())
        giveModeOf(made, localDBPath);
    return made;
}
