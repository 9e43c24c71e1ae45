#pragma once

// The main window `TfmMain`: the drop area for the station database, the category tree
// with the mode row and date field, the two progress channels with the status line, and
// Start / Close. The window is the cleaning run's host: Start hands the run to a worker
// thread, and the window only draws what the run tells it and answers its questions. The
// worker alone knows whether a run is going; every handler asks it.

#include "cleaning/CategoryTree.h"
#include "cleaning/CleaningRun.h"
#include "cleaning/RunHost.h"
#include "cleaning/RunReport.h"
#include "cleaning/RunWorker.h"
#include "db/Connection.h"
#include "db/Query.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;
class QUrl;
class TCategoryTreeView;
class TQelCalendar;
class TfmMain;

// Every panel of the window. A panel with a tag greater than 0 is a file-drop target:
// it takes one local file or folder dropped on it and hands it to the main window, and a
// click on it asks the window to choose a file instead. A panel may carry a caption,
// drawn centred.
class TPanel final : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr, int tag = 0);

    int tag() const { return fTag; }
    const QString& caption() const { return fCaption; }
    void setCaption(const QString& caption);

    // A colour the panel keeps whatever the visual style says (invalid: the style's).
    void setOwnColour(const QColor& colour);

    // Lets the operator move the borderless window by dragging this panel.
    void setMovesWindow(bool on) { fMovesWindow = on; }

    // True while a drag this drop target would take hovers over it.
    bool dropHighlighted() const { return fDropHover; }

    // The dropped items, once the drag-and-drop operation itself has finished (also the
    // file named on the command line).
    void WMDropFiles(const QList<QUrl>& urls);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TfmMain* form() const;
    bool dropsAllowed() const;
    // Takes or refuses a drag as it enters or moves over the panel.
    void answerDrag(QDropEvent* event);
    void setDropHover(bool on);

    int fTag = 0;
    QString fCaption;
    QColor fOwnColour;
    bool fMovesWindow = false;
    bool fDropHover = false;
    bool fPressed = false;
    bool fDragging = false;
    QPoint fPressAt;
    QPoint fDragOffset;
};

class TfmMain final : public QWidget, public RunHost {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The path of the database file dropped last; empty until the first drop.
    const QString& GDB() const { return fGDB; }
    // True while the cleaning run works: drops and Close are ignored meanwhile.
    bool runActive() const { return fWorker.running(); }
    // How the last run ended and what it removed.
    RunOutcome lastOutcome() const { return fOutcome; }
    // What the last run's report says: done, done with warnings or failed.
    ReportOutcome lastReportOutcome() const { return fReportOutcome; }
    const RemovalReport& lastRemoved() const { return fRemoved; }

    qint64 progressMaximum(int id) const { return id == 1 ? fMax1 : fMax2; }
    qint64 progressCurrent(int id) const { return id == 1 ? fCur1 : fCur2; }
    // The drawing surface of a channel (fBmp1, fBmp2).
    const QImage& progressSurface(int id) const { return id == 1 ? fBmp1 : fBmp2; }
    QString statusText() const;
    // What the run started last will do, in one line (shown in the run state).
    QString runSummaryText() const;

    // The window's own drop handling: `fGDB` takes the path, then DDComplete.
    void FilesDropped(const QString& path);
    // A dropped name the run cannot take: no file is shown as ready.
    void NameRefused();
    // Checks the dropped file as the run will (attaching only for as long as the check
    // takes) and enables Start when it passes; Start stays off for anything else.
    void DDComplete();
    // The way in without dragging (a click on the drop area, Ctrl+O): a file dialog for
    // Firebird databases, starting in the folder of the database used last. The chosen file
    // is taken as a drop of it would be.
    void OpenDatabaseDialog();
    // The folder the file dialog starts in.
    QString databaseDialogFolder() const;

    void cmOkClick();
    void cmCloseClick();
    // The system asks the program to end (SIGTERM, SIGINT, SIGHUP): as Close, at once
    // without a run; during a run, the run stops at its next safe point and the window
    // then closes. Open message boxes are closed unanswered.
    void EndRequested();
    bool endRequested() const { return fEndRequested; }

    // Shows the counters and rings as they are now, whatever the redraw rule skipped.
    void showProgressNow();

    // The category tree; the node table it shows is tree().
    TCategoryTreeView& categoryView() const { return *tv; }
    CategoryTree& mutableTree() { return fTree; }

    // The run's host.
    void SetStatus(const QString& s) override;
    void InitialiseProgress(int id, qint64 max) override;
    void StepProgress(int id) override;
    void AdvanceProgress(int id, qint64 steps) override;
    Answer DlgAsk(const QString& question) override;
    void DlgError(const QString& message) override;
    void DlgWarning(const QString& message) override;
    void ShowMessage(const QString& text) override;
    bool priorToMode() const override;
    QDateTime cutOffDate() const override;
    const CategoryTree& tree() const override { return fTree; }
    // The backup component's control shows its job, which works on a thread of its own;
    // the window's end cancels it through stop.
    QString Backup(const QString& remoteDBPath, const QString& localDBPath, const QString& workCopy,
                   Messages& told, StopRequest* stop) override;
    bool compresses() const override { return fCompress; }
    bool Sweep(const QString& remoteDBPath, const QString& localDBPath, Messages& told,
               StopRequest* stop) override;
    bool stopRequested() const override;

    // Shows a channel (1, or 2 for any other number). Outside a run the ring is redrawn at
    // once; during a run only the rings whose percentage moved are.
    void UpdateProgress(int id);

    // The compression step can be left out (a developer's option, as dolvane-cli has).
    void setCompress(bool on) { fCompress = on; }

    // Window heights of the two states.
    static constexpr int designWidth = 505;
    static constexpr int designHeight = 474;

signals:
    void statusChanged(const QString& status);
    // A ring was redrawn (during a run: because its percentage changed).
    void ringRedrawn(int id);
    void runFinished(RunOutcome outcome);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // The tail of Start, once the worker has finished.
    void runEnded(RunOutcome outcome);
    // Why the run could not start on fGDB, in the operator's words; empty when it can.
    // refusal, or none when it only says the file is in use and a server serves local.
    QString servedOrRefused(const QString& refusal, const QString& local) const;
    // Shows the log files refused since the last time, if any.
    void showLogRefusals();
    QString fileRefusal();
    void FormShow();
    void buildComponents();
    void layoutPanels();
    // Only the checked mode button is a Tab stop.
    void modeTabStop();
    void enterRunState();
    // Moves and shrinks the window into its screen's free area where it does not fit.
    void keepOnScreen();
    void redrawRing(int id);
    void refreshLabels();
    // Widths from the captions' size hints where the designed pixels would clip them.
    void fitCaptions();
    // A drawing surface that matches its image's size and device pixel ratio.
    void matchRingSurface(QImage& surface, const QLabel* image) const;

    // Components, owned by their parents for the life of the window.
    TPanel* Panel3 = nullptr;
    TPanel* Panel4 = nullptr;
    TPanel* Panel1 = nullptr;
    TPanel* pn01 = nullptr;
    QLabel* LMDLabel1 = nullptr;
    TCategoryTreeView* tv = nullptr;
    TPanel* Panel7 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    TQelCalendar* QelCalendar1 = nullptr;
    QLabel* lbRunSummary = nullptr;
    TPanel* pnStatusText = nullptr;
    TPanel* Panel6 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* lbStatus1 = nullptr;
    TPanel* Panel5 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* lbStatus2 = nullptr;
    TPanel* Panel2 = nullptr;
    QPushButton* cmOk = nullptr;
    QPushButton* cmClose = nullptr;

    db::Connection conx;
    db::Query q1;
    db::Query q2;
    CategoryTree fTree;

    QImage fBmp1;
    QImage fBmp2;
    qint64 fMax1 = 0;
    qint64 fCur1 = 0;
    qint64 fMax2 = 0;
    qint64 fCur2 = 0;
    // The percentage each ring shows, -1 before the first drawing.
    int fShownPercent[2] = {-1, -1};

    QString fGDB;
    bool fFirstShowDone = false;
    bool fEndRequested = false;
    bool fCompress = true;
    RunOutcome fOutcome = RunOutcome::Failed;
    ReportOutcome fReportOutcome = ReportOutcome::Failed;
    int fLogRefusalsShown = 0;
    RemovalReport fRemoved;
    // Last: a run still going ends before the connection it uses goes.
    RunWorker fWorker{conx, q1, q2, *this};
};
