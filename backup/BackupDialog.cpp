/*
 * Runs each backup operation by placing one control of the component inside the borderless modal
 * host window TBackupForm. Each run follows the same order: createControl makes the control and
 * starts the poll, put writes its input properties, runModal blocks in exec, the result properties
 * are read back, and destroyControl removes the control. Timer1Timer ends exec with the
 * ModalResult of whichever control field is set, so at most one of bb, br, bm and bt should be
 * live at a time. Compression runs on a worker thread while the window's event loop keeps running,
 * and progress is posted back to that loop.
 */
#include "backup/BackupDialog.h"

#include <QScopeGuard>

#include "backup/BackupTargets.h"
#include "common/Messages.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>
#include <stdexcept>

namespace {

// Dispatch identifiers of the properties written or read here.
namespace bbId {
// Each control numbers its properties on its own, so one name has a different identifier in each
// table and one number means different properties in different controls; always use the table of
// the control being addressed.
constexpr int ModalResult = 229, BackupClient = 230, BackupMode = 231, RemoteDBPath = 232,
              LocalDBPath = 233, BackupFileName = 234, AllowClearLiveSales = 235, AutoStart = 236,
              ExternalBackupMethod = 237, ExternalBackupCommand = 238;
}
namespace brId {
constexpr int AutoStart = 230, LocalDBPath = 231, ModalResult = 232, BackupClient = 233,
              BackupFileName = 234;
}
namespace bmId {
constexpr int BackupClient = 229, LocalDBPath = 230, RemoteDBPath = 231, ModalResult = 232;
}
namespace btId {
constexpr int BackupClient = 229, TransferFileName = 230, ModalResult = 232, RemoteFileName = 233,
              RemoteHost = 234, RemoteUser = 235, RemotePass = 236, BackupMode = 237,
              RemoteDBPath = 238, AutoStart = 239;
}

// Turns a refused property write into std::runtime_error naming the control's class and the
// identifier, so a wrong table or control fails loudly instead of leaving an input unset.
void put(TVaultixControl* control, int dispId, const QVariant& value) {
    if (!control->SetDispProperty(dispId, value))
        throw std::runtime_error(std::string(control->className()) + " has no property " +
                                 std::to_string(dispId));
}

} // namespace

// The host has no parent and no margins, so the one control fills it; 410x251 is only the size
// before createControl resizes it to the control. The timer repeats, but each tick stops it first.
TBackupForm::TBackupForm(TBackup& owner) : QDialog(nullptr), Backup(owner) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    resize(410, 251);
    Timer1.setInterval(100);
    Timer1.setSingleShot(false);
    connect(&Timer1, &QTimer::timeout, this, &TBackupForm::Timer1Timer);
}

// Picks the first live control in the order bb, br, bm, bt. With none live, the poll stays stopped
// and the modal run is not ended from here.
void TBackupForm::Timer1Timer() {
    Timer1.stop();
    TVaultixControl* control = nullptr;
    int id = 0;
    if (Backup.bb) {
        control = Backup.bb;
        id = bbId::ModalResult;
    } else if (Backup.br) {
        control = Backup.br;
        id = brId::ModalResult;
    } else if (Backup.bm) {
        control = Backup.bm;
        id = bmId::ModalResult;
    } else if (Backup.bt) {
        control = Backup.bt;
        id = btId::ModalResult;
    }
    if (!control)
        return;
    // A result of 0 restarts the poll for another 100 ms; any other value is handed to done, so
    // exec in runModal returns exactly that value.
    const int result = control->GetDispProperty(id).toInt();
    if (result == 0)
        Timer1.start();
    else
        done(result);
}

void TBackupForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Centres on the available area of the current screen; for example, a 410x251 window on a
    // screen centred at (960,520) moves to (756,395), since rect().center() is (204,125).
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

// ---------------------------------------------------------------------------------------

TBackup::TBackup() : BackupFront(fDialogs) {
    // Checks for a QApplication rather than just a QCoreApplication, because the host window is a
    // widget.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::runtime_error("The backup component needs a window system");
    f = std::make_unique<TBackupForm>(*this);
}

TBackup::~TBackup() {
    // Stops the poll before the QPointer fields are destroyed, so no tick reads them during
    // teardown.
    f->Timer1.stop();
}

// Uses the test factory when one is set. If the made object is not a T, the unique_ptr deletes it
// as the exception leaves.
template <typename T> T* TBackup::createControl(QPointer<T>& field, const char* className) {
    std::unique_ptr<TVaultixControl> made =
        fFactory ? fFactory(QString::fromLatin1(className))
                 : createVaultixControl(QString::fromLatin1(className));
    T* control = qobject_cast<T*>(made.get());
    if (!control)
        throw std::runtime_error(std::string("The backup component's control ") + className +
                                 " could not be created");
    f->resize(control->size());
    control->setParent(f.get());
    f->layout()->addWidget(control);
    // Released only after setParent, so the object always has exactly one owner, and no object is
    // leaked if an earlier step throws.
    static_cast<void>(made.release()); // the host window owns it now
    field = control;
    // The control's errors and questions go where the front's go.
    control->setMessages(messages());
    // Started only after field is set, so the first tick finds this control.
    f->Timer1.start();
    return control;
}

// Removes the widget from the layout before deleting it; clear leaves the field null either way.
template <typename T> void TBackup::destroyControl(QPointer<T>& field) {
    if (T* control = field) {
        f->layout()->removeWidget(control);
        delete control;
    }
    field.clear();
}

int TBackup::runModal() {
    // Blocks in the dialog's own event loop until Timer1Timer calls done; reject is empty, so
    // Escape cannot return early.
    return f->exec();
}

// Only the backup and restore controls and a running compression are told to stop.
void TBackup::cancelRunning() {
    if (bb)
        bb->Cancel();
    if (br)
        br->Cancel();
    if (fCompression)
        fCompression->cancel();
}

bool TBackup::Backup(TBackupClient backupClient, TBackupMode backupMode,
                     const QString& remoteDBPath, const QString& localDBPath,
                     QString& backupFileName, bool canClearLiveSales, int sqlVersion,
                     TDateTime monthEndDate, bool autoMode, int extBackupMethod,
                     const QString& extBackupCommand) {
    // Once cancelled, no control is shown, and the caller gets an empty file name.
    if (cancelled()) {
        backupFileName.clear();
        return false;
    }
    TFmBackupBackup* control = createControl(bb, "TFmBackupBackup");
    put(control, bbId::BackupClient, int(backupClient));
    put(control, bbId::BackupMode, int(backupMode));
    put(control, bbId::RemoteDBPath, remoteDBPath);
    put(control, bbId::LocalDBPath, localDBPath);
    put(control, bbId::BackupFileName, backupFileName);
    put(control, bbId::ExternalBackupMethod, extBackupMethod);
    put(control, bbId::ExternalBackupCommand, extBackupCommand);
    // This second write replaces the BackupFileName set above with the target that backupTarget
    // derives.
    put(control, bbId::BackupFileName,
        backupTarget(backupClient, backupMode, backupFileName, localDBPath, sqlVersion,
                     monthEndDate));
    put(control, bbId::AllowClearLiveSales, canClearLiveSales ? 1 : 0);
    // bmSqlUpdate always starts on its own, whatever autoMode says.
    put(control, bbId::AutoStart, autoMode || backupMode == bmSqlUpdate ? 1 : 0);

    const int result = runModal();
    // The written file name is read before the control is destroyed; any result other than
    // mrSuccess yields an empty name.
    backupFileName =
        result == mrSuccess ? control->GetDispProperty(bbId::BackupFileName).toString() : QString();
    destroyControl(bb);
    return result == mrSuccess;
}

bool TBackup::Restore(TBackupClient backupClient, const QString& localDBPath,
                      QString& backupFileName, bool autoMode) {
    if (cancelled())
        return false;
    TFmBackupRestore* control = createControl(br, "TFmBackupRestore");
    put(control, brId::BackupClient, int(backupClient));
    put(control, brId::LocalDBPath, localDBPath);
    put(control, brId::AutoStart, autoMode ? 1 : 0);
    // Only automatic mode passes the file in; otherwise FormShow lets the operator choose it.
    if (autoMode)
        put(control, brId::BackupFileName, backupFileName);
    else
        control->FormShow();

    const int result = runModal();
    // Read whatever the result, so the caller learns which file was used even after a failure.
    backupFileName = control->GetDispProperty(brId::BackupFileName).toString();
    destroyControl(br);
    return result == mrSuccess;
}

bool TBackup::runCompression(VaultixJob& job) {
    if (cancelled())
        return false;
    // A stop from the window's thread cancels it while it runs.
    fCompression = &job;
    // Clears fCompression on every way out, including an exception from loop setup.
    const auto forget = qScopeGuard([this] { fCompression = nullptr; });
    QEventLoop loop;
    const auto onProgress = progress();
    bool done = false;
    // The job and its commit (the check of the restored copy, the rename) both work off
    // the window's thread, so a stop is read while either works.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            // Each report is queued onto loop, which lives in the calling thread, so onProgress
            // always runs on the window's thread.
            job.run({}, [&loop, onProgress](qint64 position, qint64 maximum) {
                if (onProgress)
                    QMetaObject::invokeMethod(
                        &loop, [onProgress, position, maximum] { onProgress(position, maximum); },
                        Qt::QueuedConnection);
            });
            // A stop reported during run is handled by discarding the copy; done stays false and
            // commit is skipped.
            if (cancelled() && job.discard())
                return;
            job.commit();
            done = true;
        } catch (const std::exception&) {
            // The job wrote why into the log; Sweep warns.
        }
    }));
    // finished is emitted from the worker thread, so the connection is queued, and a worker that
    // ends before exec starts still ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // Waits for the thread to finish before the QThread is destroyed and before done is read.
    worker->wait();
    return done;
}

void TBackup::Manager(TBackupClient backupClient, const QString& remoteDBPath,
                      const QString& localDBPath) {
    // Any exception from creating the control or writing its properties is shown through
    // messages() instead of being raised.
    try {
        TFmBackupManager* control = createControl(bm, "TFmBackupManager");
        put(control, bmId::BackupClient, int(backupClient));
        put(control, bmId::RemoteDBPath, remoteDBPath);
        put(control, bmId::LocalDBPath, localDBPath);
        runModal();
        destroyControl(bm);
    } catch (const std::exception& e) {
        messages().error(QString::fromUtf8(e.what()));
    }
}

bool TBackup::SendDataForReview(TBackupClient backupClient, TBackupMode backupMode,
                                const QString& remoteDBPath, const QString& localDBPath,
                                const QString& host, const QString& user, const QString& pass) {
    QString file;
    if (backupMode == bmSendFiles) {
        file = localDBPath;
    } else {
        // A fresh daily backup, made for bcQelvaro whatever the caller's client.
        Backup(bcQelvaro, bmRequest, remoteDBPath, localDBPath, file, false, 0, 0, true, 0,
               QString());
    }
    // A failed or cancelled backup leaves file empty, so nothing is sent and no message is shown.
    if (file.isEmpty())
        return false;

    TFmBackupTransfer* control = createControl(bt, "TFmBackupTransfer");
    put(control, btId::BackupClient, int(backupClient));
    put(control, btId::BackupMode, int(backupMode));
    put(control, btId::RemoteDBPath, remoteDBPath);
    put(control, btId::TransferFileName, file);
    put(control, btId::RemoteFileName, QString());
    put(control, btId::RemoteHost, host);
    put(control, btId::RemoteUser, user);
    put(control, btId::RemotePass, pass);
    // The transfer always starts without the operator.
    put(control, btId::AutoStart, 1);

    const int result = runModal();
    destroyControl(bt);
    if (result == mrSuccess)
        messages().info(QStringLiteral("Data successfully transferred for review."));
    else
        messages().error(QStringLiteral("Data could NOT be transferred for review."));
    return result == mrSuccess;
}
