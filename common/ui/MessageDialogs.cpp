/*
 * Builds and runs the modal message dialog. CreateAdvMsgDialog creates a TMessageForm, a frameless
 * stay-on-top window of coloured panels holding the icon, the message, an optional check box and a
 * row of buttons, and returns what exec gives: mrFirstButton plus the index of the pressed
 * caption, or mrCancel. DlgAsk, DlgInfo, DlgError and DlgWarning supply captions, icon type and
 * title and translate that result, and DialogMessages offers them as the Messages interface. A
 * hook set through setMessageDialogHook is queued to each dialog, so it runs inside that dialog's
 * own loop.
 */
#include "common/ui/MessageDialogs.h"

#include "common/ui/Panels.h"

#include "common/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <memory>

namespace {

// Dark grey of the message and button panels; the white pnBack shows around and between them as
// one-pixel lines.
const QColor messageAreaColour(66, 69, 66);
// A label shorter than this is centred vertically in a band of this height that starts 18 pixels
// down (see the layout in the constructor).
constexpr int referenceHeight = 33;
constexpr int iconSize = 32;

// A single hook for the whole process, held in a function-local static; it is empty until
// setMessageDialogHook is called.
std::function<void(TMessageForm&)>& dialogHook() {
    static std::function<void(TMessageForm&)> hook;
    return hook;
}

// Any type other than these four gives a null icon. The icon space is still reserved whenever the
// type is not mtNone.
QIcon typeIcon(const QStyle& style, unsigned uType) {
    switch (uType) {
    case mtError:
        return style.standardIcon(QStyle::SP_MessageBoxCritical);
    case mtQuestion:
        return style.standardIcon(QStyle::SP_MessageBoxQuestion);
    case mtWarning:
        return style.standardIcon(QStyle::SP_MessageBoxWarning);
    case mtInformation:
        return style.standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return QIcon();
    }
}

// Windows line breaks of the callers' texts become the label's own.
QString displayText(QString text) {
    // The pairs are replaced first, so "\r\n" becomes one break and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// The busy cursor while the dialog is built; the normal one again on every way out.
class BusyCursor final {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { release(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    // May be called more than once. CreateAdvMsgDialog releases the cursor as soon as the form is
    // built, so the dialog runs with the normal cursor; the destructor covers an exception thrown
    // while building.
    void release() {
        if (fActive)
            QApplication::restoreOverrideCursor();
        fActive = false;
    }

private:
    bool fActive = true;
};

// Other stay-on-top windows of the application step back while the dialog is up, so they
// cannot cover it, and stay on top again afterwards.
class TopMostsSuspended final {
public:
    // Only visible stay-on-top windows other than the dialog are touched. Changing the flag of a
    // visible window hides it, hence show() right after.
    explicit TopMostsSuspended(const QWidget* dialog) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == dialog || !w->isVisible() ||
                !w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
                continue;
            fSuspended.emplace_back(w);
            w->setWindowFlag(Qt::WindowStaysOnTopHint, false);
            w->show();
        }
    }
    ~TopMostsSuspended() {
        for (const auto& w : fSuspended) {
            if (w) {
                w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
                w->show();
            }
        }
    }
    TopMostsSuspended(const TopMostsSuspended&) = delete;
    TopMostsSuspended& operator=(const TopMostsSuspended&) = delete;

private:
    // Guarded pointers: a window destroyed while the dialog is up is null at restore time and is
    // skipped.
    std::vector<QPointer<QWidget>> fSuspended;
};

// Lets pending events run once the dialog is gone, however the call ends.
class ProcessEventsOnExit final {
public:
    ProcessEventsOnExit() = default;
    ~ProcessEventsOnExit() { QCoreApplication::processEvents(); }
    ProcessEventsOnExit(const ProcessEventsOnExit&) = delete;
    ProcessEventsOnExit& operator=(const ProcessEventsOnExit&) = delete;
};

} // namespace

// Lays the dialog out by hand in a fixed order: the label's size, the icon, the wrap, the vertical
// positions, the buttons and the check box. The window size is derived from those, and then the
// panels and buttons are placed at that size and the window is centred on the primary screen.
TMessageForm::TMessageForm(const QString& Msg, const QStringList& Buttons, unsigned uType,
                           const QString& Header, int ButtonHeight, bool CloseEnabled,
                           bool CancelEnabled, bool AltF4Enabled, const QString& cbMessage,
                           const QString& cbRegSection, const QString& cbRegKey, int cbRegValue)
    : QDialog(nullptr), fEscEnabled(CancelEnabled), fAltF4(AltF4Enabled),
      fCloseEnabled(CloseEnabled) {
    setObjectName(QStringLiteral("TMessageForm"));
    // A tool window: no task-bar button.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (CloseEnabled)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(Header);
    QFont windowFont(QStringLiteral("Segoe UI"));
    windowFont.setPixelSize(13);
    setFont(windowFont);

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a nominal 800 by 600 area serves for both the wrap width and the
    // centring.
    const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    // A 1920-pixel-wide screen allows 1060 pixels of unwrapped text; longer lines are wrapped at
    // 1028 (32 less).
    const int maxTextWidth = screenRect.width() / 2 + 100;

    fPnBack = makeColourPanel(this, Qt::white, QStringLiteral("pnBack"));
    fPnMain = makeColourPanel(fPnBack, messageAreaColour, QStringLiteral("pnMain"));
    fPnButtons = makeColourPanel(fPnBack, messageAreaColour, QStringLiteral("pnButtons"));

    // The message, first at the size of its unwrapped lines.
    fMsgLabel = new QLabel(fPnMain);
    fMsgLabel->setObjectName(QStringLiteral("MsgLabel"));
    fMsgLabel->setTextFormat(Qt::PlainText);
    fMsgLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette labelPalette = fMsgLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    fMsgLabel->setPalette(labelPalette);
    const QString text = displayText(Msg);
    fMsgLabel->setText(text);
    const QFontMetrics metrics(fMsgLabel->font());
    // With no flags the size follows the text's own line breaks and does no wrapping.
    QSize labelSize = metrics.size(0, text);

    int iconWidth = 0;
    int iconHeight = 0;
    if (uType != mtNone) {
        fImage = new QLabel(fPnMain);
        fImage->setObjectName(QStringLiteral("image"));
        const QIcon icon = typeIcon(*style(), uType);
        if (!icon.isNull())
            fImage->setPixmap(icon.pixmap(iconSize, iconSize));
        iconWidth = iconSize;
        iconHeight = iconSize;
    }

    if (labelSize.width() > maxTextWidth) {
        const int width = maxTextWidth - 32;
        fMsgLabel->setWordWrap(true);
        // A practically unbounded height lets the bounding rectangle measure every wrapped line.
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 1 << 20),
                                                   Qt::AlignLeft | Qt::TextWordWrap, text);
        labelSize = QSize(width, wrapped.height());
    }

    int labelTop = 18;
    int iconTop = 18;
    // Example with a 16-pixel line: labelTop = 16 - 8 + 18 = 26. Because two lines would be taller
    // than the label, the 32-pixel icon is centred in the band, at iconTop = 16 - 16 + 18 = 18. A
    // label of two or more lines puts the icon at the label's top instead.
    if (labelSize.height() < referenceHeight) {
        labelTop = referenceHeight / 2 - labelSize.height() / 2 + 18;
        iconTop = 2 * metrics.height() > labelSize.height()
                      ? referenceHeight / 2 - iconHeight / 2 + 18
                      : labelTop;
    } else {
        iconTop = labelTop;
    }
    // 16 pixels of margin, the 32-pixel icon and a 15-pixel gap give a label left of 63; without
    // an icon it is 16.
    const int labelLeft = fImage ? iconWidth + 31 : 16;
    fMsgLabel->setGeometry(labelLeft, labelTop, labelSize.width(), labelSize.height());
    if (fImage)
        fImage->setGeometry(16, iconTop, iconWidth, iconHeight);

    int buttonWidth = 100;
    const QFontMetrics windowMetrics(font());
    // Every button gets the same width: at least 100, or the widest caption in the window's font
    // plus 8.
    for (const QString& caption : Buttons)
        buttonWidth = qMax(buttonWidth, windowMetrics.horizontalAdvance(caption) + 8);

    // While the buttons are made the window takes the button-face colour; it shows as the
    // outer frame.
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    const int count = int(Buttons.size());
    // Buttons are created last caption first, so fButtons[0] holds the last caption.
    // buttonForCaption undoes this reversal, and the right-anchored layout below puts fButtons[0]
    // rightmost, so the captions read left to right in the order given.
    for (int k = 0; k < count; ++k) {
        const int index = count - 1 - k;
        auto* button = new QPushButton(Buttons[index], fPnButtons);
        button->setObjectName(QStringLiteral("button%1").arg(index));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(true);
        // The result is mrFirstButton plus the caption's index, independent of the creation order.
        connect(button, &QPushButton::clicked, this,
                [this, index] { done(mrFirstButton + index); });
        fButtons.push_back(button);
        watch(button);
    }
    // Tab moves through the buttons in caption order, left to right.
    for (int i = 0; i + 1 < count; ++i)
        setTabOrder(buttonForCaption(i), buttonForCaption(i + 1));

    if (!cbMessage.isEmpty()) {
        fCbRegSection = cbRegSection;
        fCbRegKey = cbRegKey;
        fCbRegValue = cbRegValue;
        fCbMsg = new QCheckBox(cbMessage, fPnMain);
        fCbMsg->setObjectName(QStringLiteral("cbMsg"));
        QPalette cbPalette = fCbMsg->palette();
        cbPalette.setColor(QPalette::WindowText, Qt::white);
        fCbMsg->setPalette(cbPalette);
        fCbMsg->lower();
        watch(fCbMsg);
    }

    // With an icon and 300 pixels of text the width is 32 + 300 + 55 = 387; without an icon it is
    // 340.
    const int messageWidth = fImage ? iconWidth + labelSize.width() + 55 : labelSize.width() + 40;
    // Two buttons of 100 need 2 × 107 + 31 = 245 pixels.
    const int buttonsWidth = count * (buttonWidth + 7) + 31;
    const int clientWidth = std::max({220, messageWidth, buttonsWidth});
    // A 16-pixel text with 40-pixel buttons needs 16 + 40 + 67 = 123, which is raised to the 140
    // minimum; a check box adds 32.
    const int clientHeight = qMax(140, labelSize.height() + ButtonHeight + 67 + (fCbMsg ? 32 : 0));

    // The panels and the right-anchored buttons at the final size.
    setFixedSize(clientWidth, clientHeight);
    fPnBack->setGeometry(1, 1, clientWidth - 2, clientHeight - 2);
    // A 64-pixel button strip sits at the bottom of pnBack. pnMain fills the space above it and
    // leaves one pixel of pnBack's white between the two.
    const int stripTop = fPnBack->height() - 1 - 64;
    fPnButtons->setGeometry(1, stripTop, fPnBack->width() - 2, 64);
    fPnMain->setGeometry(1, 1, fPnBack->width() - 2, stripTop - 2);
    for (int k = 0; k < count; ++k) {
        // fButtons[0] sits 16 pixels from the strip's right edge, and each next button goes 7
        // pixels further left; all are 10 pixels below the strip's top.
        const int left = fPnButtons->width() - 16 - buttonWidth - (buttonWidth + 7) * k;
        fButtons[k]->setGeometry(left, 10, buttonWidth, ButtonHeight);
    }
    if (fCbMsg) {
        const int height = fCbMsg->sizeHint().height();
        fCbMsg->setGeometry(labelLeft, fPnMain->height() - height - 8, clientWidth - labelLeft,
                            height);
    }
    // Centred on the primary screen's full geometry, not only on its available area.
    move(screenRect.x() + (screenRect.width() - clientWidth) / 2,
         screenRect.y() + (screenRect.height() - clientHeight) / 2);

    // The panels and the label pass their mouse events to pnMouseEvent, so the frameless window
    // can be dragged by its background.
    for (QWidget* panel : {static_cast<QWidget*>(fPnMain), static_cast<QWidget*>(fMsgLabel),
                           static_cast<QWidget*>(fPnButtons)})
        panel->installEventFilter(this);
    // The first caption's button, the leftmost, starts with the focus; being auto-default, it is
    // the one Enter presses.
    if (count > 0)
        buttonForCaption(0)->setFocus();
}

QPushButton* TMessageForm::buttonForCaption(int index) const {
    const int count = int(fButtons.size());
    // An index outside the captions gives nullptr.
    return index >= 0 && index < count ? fButtons[count - 1 - index] : nullptr;
}

void TMessageForm::watch(QWidget* widget) {
    widget->installEventFilter(this);
}

// Escape and Alt+F4 are always consumed, even when they are not allowed, so neither one reaches
// the focused control. A keypad modifier does not stop Alt+F4 from matching.
bool TMessageForm::FormKeyDown(const QKeyEvent& event) {
    if (event.key() == Qt::Key_Escape) {
        if (fEscEnabled)
            done(mrCancel);
        return true;
    }
    if (event.key() == Qt::Key_F4 && (event.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        if (fAltF4)
            done(mrCancel);
        return true;
    }
    return false;
}

bool TMessageForm::pnMouseEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The window system moves the window where it can; elsewhere it follows the mouse.
        if (windowHandle() && windowHandle()->startSystemMove())
            return true;
        // Manual dragging keeps the mouse's offset from the window's top-left corner, so the
        // window does not jump to the pointer.
        fDragging = true;
        fDragOffset = mouse->globalPosition().toPoint() - pos();
        return true;
    case QEvent::MouseMove:
        if (!fDragging)
            return false;
        move(mouse->globalPosition().toPoint() - fDragOffset);
        return true;
    case QEvent::MouseButtonRelease:
        if (!fDragging || mouse->button() != Qt::LeftButton)
            return false;
        fDragging = false;
        return true;
    default:
        return false;
    }
}

// The filter watches the buttons, the check box, the panels and the label, so the dialog's keys
// work whichever control has the focus.
bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
    // Key preview: the dialog's rules come before the focused control.
    if (event->type() == QEvent::KeyPress && FormKeyDown(*static_cast<QKeyEvent*>(event)))
        return true;
    if ((watched == fPnMain || watched == fMsgLabel || watched == fPnButtons) &&
        pnMouseEvent(event))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
    if (!FormKeyDown(*event))
        QDialog::keyPressEvent(event);
}

void TMessageForm::closeEvent(QCloseEvent* event) {
    // A close request from outside (the window manager's close command or Alt+F4) cancels
    // only when the caller allowed it; the buttons close through done().
    event->ignore();
    // Either the close button or Alt+F4 being allowed lets a close request cancel.
    if (fCloseEnabled || fAltF4)
        done(mrCancel);
}

// The dialog's default Escape handling ends up here. Without fEscEnabled nothing happens, so this
// path cannot dismiss the dialog either.
void TMessageForm::reject() {
    if (fEscEnabled)
        done(mrCancel);
}

int CreateAdvMsgDialog(const QString& Msg, const QStringList& Buttons, unsigned uType,
                       const QString& Header, int ButtonHeight, bool CloseEnabled,
                       bool CancelEnabled, bool AltF4Enabled, const QString& cbMessage,
                       const QString& cbRegSection, const QString& cbRegKey, int cbRegValue) {
    // Pending events run before the dialog is built.
    QCoreApplication::processEvents();
    // Declared before the form, so it is destroyed after it: the pending events run once the
    // dialog is gone.
    ProcessEventsOnExit processAtEnd;
    BusyCursor busy;
    QApplication::beep();

    // A trailing line break is dropped.
    QString message = Msg;
    // Only one final "\r\n" is dropped; a bare "\n" at the end stays.
    if (message.endsWith(QStringLiteral("\r\n")))
        message.chop(2);

    auto form = std::make_unique<TMessageForm>(message, Buttons, uType, Header, ButtonHeight,
                                               CloseEnabled, CancelEnabled, AltF4Enabled, cbMessage,
                                               cbRegSection, cbRegKey, cbRegValue);
    busy.release();
    TopMostsSuspended topMosts(form.get());
    // The call is queued, so it runs from within exec's loop once the dialog is shown. The hook is
    // checked again there because it may have been cleared in the meantime.
    if (dialogHook()) {
        TMessageForm* shown = form.get();
        QMetaObject::invokeMethod(
            shown,
            [shown] {
                if (dialogHook())
                    dialogHook()(*shown);
            },
            Qt::QueuedConnection);
    }
    // exec blocks in its own loop. On return, the stay-on-top windows are restored first, then the
    // form is deleted, and the pending events run last.
    return form->exec();
}

QString applicationTitle() {
    return QGuiApplication::applicationDisplayName();
}

namespace {
QString captionOrTitle(const QString& caption) {
    return caption.isEmpty() ? applicationTitle() : caption;
}
} // namespace

int DlgAsk(const QString& question, const QString& caption, const QString& cbMessage,
           const QString& cbKey, int /*cbValue*/) {
    // Close, Escape and Alt+F4 are all disabled, so the answer is normally one of the two buttons;
    // any other result is passed on unchanged.
    const int result = CreateAdvMsgDialog(question, {QStringLiteral("&Yes"), QStringLiteral("&No")},
                                          mtQuestion, captionOrTitle(caption), 40, false, false,
                                          false, cbMessage, QStringLiteral("Dialogs"), cbKey, 0);
    if (result == mrFirstButton)
        return idYes;
    if (result == mrFirstButton + 1)
        return idNo;
    return result;
}

int DlgInfo(const QString& Msg, const QString& caption) {
    // Returns 1 whatever the dialog gives.
    CreateAdvMsgDialog(Msg, {QStringLiteral("&Ok")}, mtInformation, captionOrTitle(caption), 40,
                       false, false, false);
    return 1;
}

int DlgError(const QString& Message, const QString& caption) {
    const int result = CreateAdvMsgDialog(Message, {QStringLiteral("&Ok")}, mtError,
                                          captionOrTitle(caption), 40, false, false, false);
    // Ok becomes 1; any other result is passed on unchanged.
    return result == mrFirstButton ? 1 : result;
}

int DlgWarning(const QString& Message, const QString& caption) {
    const int result = CreateAdvMsgDialog(Message, {QStringLiteral("&Ok")}, mtWarning,
                                          captionOrTitle(caption), 40, false, false, false);
    return result == mrFirstButton ? 1 : result;
}

void DialogMessages::error(const QString& message, const QString& caption) {
    DlgError(message, caption);
}

void DialogMessages::warning(const QString& message, const QString& caption) {
    DlgWarning(message, caption);
}

void DialogMessages::info(const QString& message, const QString& caption) {
    DlgInfo(message, caption);
}

Answer DialogMessages::ask(const QString& question, const QString& caption) {
    // Any result other than idYes counts as No.
    return answerOf(DlgAsk(question, caption, QString(), QString(), idYes));
}

// The new hook replaces the old one for every later dialog, and an empty function turns it off. A
// call that is already queued checks the hook again when it runs.
void setMessageDialogHook(std::function<void(TMessageForm&)> hook) {
    dialogHook() = std::move(hook);
}
