/*
 * Tests the message dialogs by answering each one from inside a hook instead of by hand. A
 * DialogAnswerer installs the hook for its lifetime. When a dialog call shows its form, the hook
 * waits for the form to become active and then runs the test's answer, which reads the form with
 * look, presses keys or clicks through buttonForCaption. If the form is still open afterwards, the
 * hook closes it, and the call returns the chosen result. Layout cases recompute the expected
 * geometry from the metrics of the same font. Other tables cover cancel routes, line breaks, the
 * check box setting, window dragging and the DialogMessages wrapper.
 */
#include "common/ui/MessageDialogs.h"
#include "common/Messages.h"
#include "common/ui/ScreenColormap.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

// Google Test looks up PrintTo for a value's type when it prints a failed comparison; without
// these, QString and QRect would print as raw bytes. Text is printed in quotes, and a rectangle as
// x,y followed by width x height.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace {

// Answers every dialog shown while it lives, with what the test does in `answer`.
class DialogAnswerer final {
public:
    // The hook runs on every dialog shown while this object lives, and shown counts them so a test
    // can tell how many dialogs appeared.
    explicit DialogAnswerer(std::function<void(TMessageForm&)> answer) {
        setMessageDialogHook([this, answer = std::move(answer)](TMessageForm& form) {
            ++shown;
            // Waits for the form to be the active window, so keys and clicks sent by the answer
            // reach it.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
            answer(form);
            // Never leave a test waiting for a person.
            if (form.isVisible())
                form.done(-1);
        });
    }
    // Clearing the hook stops later dialogs from calling into this object once it is gone.
    ~DialogAnswerer() { setMessageDialogHook({}); }
    // The hook captures this, so a copy would leave the installed hook pointing at the original
    // object.
    DialogAnswerer(const DialogAnswerer&) = delete;
    DialogAnswerer& operator=(const DialogAnswerer&) = delete;
    int shown = 0;
};

// ASSERT_NE returns from this helper only: a missing button fails the test but skips just the
// click, and the answerer then closes the form itself.
void click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The expected sizes are measured in this font at 13 pixels, on the assumption that the dialog
// draws its label and captions in the same font; a change to the dialog's font must be matched
// here.
QFont dialogFont() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    return font;
}

// The label wraps when its text is wider than this: half the primary screen plus 100, e.g. 740
// pixels on a 1280-wide screen.
int maxTextWidth() {
    return QGuiApplication::primaryScreen()->geometry().width() / 2 + 100;
}

// What a dialog looked like on screen.
struct Seen {
    QSize size;
    QPoint centre;
    QString title;
    QRect pnMain, pnButtons;
    // Empty when the dialog has no icon or keeps it hidden.
    std::optional<QRect> icon;
    QRect label;
    QString labelText;
    bool labelWraps = false;
    QStringList captionsLeftToRight;
    std::vector<QRect> buttonsLeftToRight;
    // Empty when the form has no check box.
    std::optional<QRect> checkBox;
    bool stayOnTop = false, frameless = false;
};

// Must be called from inside the hook, while the form is shown and before a button is clicked.
Seen look(TMessageForm& form) {
    Seen seen;
    seen.size = form.size();
    seen.centre = form.geometry().center();
    seen.title = form.windowTitle();
    seen.pnMain = form.pnMain()->geometry();
    seen.pnButtons = form.pnButtons()->geometry();
    if (form.image() && form.image()->isVisible())
        seen.icon = form.image()->geometry();
    seen.label = form.MsgLabel()->geometry();
    seen.labelText = form.MsgLabel()->text();
    seen.labelWraps = form.MsgLabel()->wordWrap();
    auto buttons = form.pnButtons()->findChildren<QPushButton*>();
    // Child order need not follow the screen, so the buttons are sorted by x to give left-to-right
    // order.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    for (auto* b : buttons) {
        seen.captionsLeftToRight << b->text();
        seen.buttonsLeftToRight.push_back(b->geometry());
    }
    if (form.cbMsg())
        seen.checkBox = form.cbMsg()->geometry();
    seen.stayOnTop = form.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.frameless = form.windowFlags().testFlag(Qt::FramelessWindowHint);
    return seen;
}

// One layout case: the message, the captions in caption order, the dialog type, the check box
// caption (empty for none) and the button height passed to the dialog.
struct GeometryCase {
    const char* name;
    QString message;
    QStringList buttons;
    unsigned type;
    QString checkBox;
    int buttonHeight;
};

TEST(AdvDialogs, GeometryByTable) {
    const QFontMetrics fm(dialogFont());
    const QString longLine =
        QStringLiteral("The station database could not be copied to the temporary folder ")
            .repeated(6);
    // Each case clicks its last caption, so the result must be 100 plus that caption's index: 100
    // for one button, 101 for two.
    const GeometryCase cases[] = {
        {"info, one short line", "Done", {"&Ok"}, mtInformation, {}, 40},
        {"question, two buttons", "Back up?", {"&Yes", "&No"}, mtQuestion, {}, 40},
        {"no icon", "Plain", {"&Ok"}, mtNone, {}, 40},
        {"long line wraps", longLine, {"&Ok"}, mtError, {}, 40},
        {"three lines", "Old size: 1\r\nNew size: 2\r\nRate: 3", {"&Ok"}, mtWarning, {}, 40},
        {"wide captions", "Which?", {"Restore the backup now", "&Cancel", "x"}, mtQuestion, {}, 30},
        {"check box", "Again?", {"&Yes", "&No"}, mtQuestion, "Do not ask again", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Seen> seen;
        int result = 0;
        {
            // Scoped to this case, so its hook is removed before the next case installs another.
            DialogAnswerer answer([&](TMessageForm& form) {
                seen = look(form);
                click(form.buttonForCaption(int(c.buttons.size()) - 1));
            });
            // The three false flags turn off close, Escape and Alt+F4. The check box setting is
            // kept under section Dialogs and key Key.
            result = CreateAdvMsgDialog(c.message, c.buttons, c.type, "Header", c.buttonHeight,
                                        false, false, false, c.checkBox, "Dialogs", "Key", 9);
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(result, 100 + int(c.buttons.size()) - 1);
        EXPECT_TRUE(seen->stayOnTop);
        EXPECT_TRUE(seen->frameless);
        EXPECT_EQ(seen->title, "Header");

        // The label: unwrapped lines, or wrapped at half the screen + 68.
        const QString text = QString(c.message).replace("\r\n", "\n");
        QSize labelSize = fm.size(0, text);
        const bool wraps = labelSize.width() > maxTextWidth();
        EXPECT_EQ(seen->labelWraps, wraps);
        if (wraps) {
            labelSize.setWidth(maxTextWidth() - 32);
            // A wrapped label is checked only loosely: it must be taller than two lines.
            EXPECT_GT(seen->label.height(), 2 * fm.height());
        } else {
            EXPECT_EQ(seen->label.size(), labelSize);
        }
        // From here on, the label's actual size drives the expected layout, so wrapped and
        // unwrapped cases share the checks below.
        labelSize = seen->label.size();
        const bool icon = c.type != mtNone;
        EXPECT_EQ(seen->icon.has_value(), icon);
        // The label starts 16 pixels from the left, or at 63 when the 32-pixel icon at x 16 comes
        // first (16 + 32 + 15).
        EXPECT_EQ(seen->label.left(), icon ? 63 : 16);
        // Labels under 33 pixels are centred on y 34, the middle of the icon at 18 with height 32;
        // a 16-pixel label gets top 16 - 8 + 18 = 26. Taller labels start at 18, level with the
        // icon's top.
        if (labelSize.height() < 33) {
            EXPECT_EQ(seen->label.top(), 16 - labelSize.height() / 2 + 18);
            if (icon) { // the text line is centred on the icon's middle
                EXPECT_NEAR(seen->label.center().y(), seen->icon->center().y(), 1);
            }
        } else {
            EXPECT_EQ(seen->label.top(), 18);
        }
        if (icon) {
            EXPECT_EQ(*seen->icon, QRect(16, 18, 32, 32));
        }

        // Buttons: one width for all, right to left from 16 pixels off the edge, 7 apart.
        int buttonWidth = 100;
        // The buttons share one width: the widest caption plus 8, never less than 100.
        for (const auto& caption : c.buttons)
            buttonWidth =
                std::max(buttonWidth, QFontMetrics(dialogFont()).horizontalAdvance(caption) + 8);
        EXPECT_EQ(seen->captionsLeftToRight, c.buttons);
        const int n = int(c.buttons.size());
        // With an icon, the message needs 32 for the icon, the label and 55 of margins; without
        // one, it needs the label plus 40.
        const int messageWidth = icon ? 32 + labelSize.width() + 55 : labelSize.width() + 40;
        // For two 100-wide buttons, the row needs 2 * 107 + 31 = 245, the width the two-button
        // question shows below. One button needs only 138, so the 220 floor wins.
        const int width = std::max({220, messageWidth, n * (buttonWidth + 7) + 31});
        // The label, the button height, 67 of margins and 32 for a check box, but never below 140.
        const int height = std::max(140, labelSize.height() + c.buttonHeight + 67 +
                                             (c.checkBox.isEmpty() ? 0 : 32));
        EXPECT_EQ(seen->size, QSize(width, height));
        // The button panel is the bottom 64 pixels inside a 1-pixel inset, and the main panel
        // takes the rest above it.
        EXPECT_EQ(seen->pnButtons, QRect(1, height - 2 - 65, width - 4, 64));
        EXPECT_EQ(seen->pnMain, QRect(1, 1, width - 4, height - 69));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(c.buttons[i].toStdString());
            // k counts buttons from the right. For width 245 and button width 100, the rightmost
            // sits at 245 - 4 - 16 - 100 = 125 and the next at 125 - 107 = 18.
            const int k = n - 1 - i;
            EXPECT_EQ(seen->buttonsLeftToRight[i],
                      QRect(width - 4 - 16 - buttonWidth - (buttonWidth + 7) * k, 10, buttonWidth,
                            c.buttonHeight));
        }
        EXPECT_EQ(seen->checkBox.has_value(), !c.checkBox.isEmpty());
        if (seen->checkBox) {
            EXPECT_EQ(seen->checkBox->left(), seen->label.left());
            // The check box lines up with the label's left, and its bottom is 8 pixels above the
            // main panel's bottom.
            EXPECT_EQ(seen->checkBox->bottom() + 1, seen->pnMain.height() - 8);
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the primary screen, allowing one pixel for odd sizes.
        EXPECT_NEAR(seen->centre.x(), screen.center().x(), 1);
        EXPECT_NEAR(seen->centre.y(), screen.center().y(), 1);
    }
}

// With an empty caption, each dialog takes the application display name as its title. Each fixed
// kind shows its style's standard icon at 32 pixels and the listed captions.
TEST(AdvDialogs, FixedKindsHaveTheirSizesIconsAndTitle) {
    QGuiApplication::setApplicationDisplayName("Pellisar");
    struct Kind {
        const char* name;
        std::function<int()> show;
        QStyle::StandardPixmap icon;
        QStringList captions;
        QSize size;
        int expected;
    };
    const Kind kinds[] = {
        {"info",
         [] { return DlgInfo("Done", ""); },
         QStyle::SP_MessageBoxInformation,
         {"&Ok"},
         {220, 140},
         1},
        {"error",
         [] { return DlgError("Failed", ""); },
         QStyle::SP_MessageBoxCritical,
         {"&Ok"},
         {220, 140},
         1},
        {"warning",
         [] { return DlgWarning("Careful", ""); },
         QStyle::SP_MessageBoxWarning,
         {"&Ok"},
         {220, 140},
         1},
        {"ask",
         [] { return DlgAsk("Sure?", "", "", "", 6); },
         QStyle::SP_MessageBoxQuestion,
         {"&Yes", "&No"},
         {245, 140},
         6},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::optional<Seen> seen;
        QImage icon;
        DialogAnswerer answer([&](TMessageForm& form) {
            seen = look(form);
            // Converted to QImage so it can be compared pixel by pixel with the style's own icon.
            icon = form.image()->pixmap().toImage();
            click(form.buttonForCaption(0));
        });
        // DlgAsk is passed 6, which its first button returns; the single-button kinds return 1.
        EXPECT_EQ(kind.show(), kind.expected);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->title, "Pellisar");
        EXPECT_EQ(seen->size, kind.size);
        EXPECT_EQ(seen->captionsLeftToRight, kind.captions);
        EXPECT_EQ(icon, QApplication::style()->standardIcon(kind.icon).pixmap(32, 32).toImage());
    }
    // A caption of the caller's own is kept.
    QString title;
    DialogAnswerer answer([&](TMessageForm& form) {
        title = form.windowTitle();
        click(form.buttonForCaption(0));
    });
    DlgError("Failed", "Backup");
    EXPECT_EQ(title, "Backup");
}

// Escape on the form and on a button, and Alt+F4, all leave the dialog open, and close() reports a
// refusal. Only the click on No ends it, with 7.
TEST(AdvDialogs, DlgAskAnswersNoWithSevenAndIgnoresEscapeAndAltF4) {
    bool stillShownAfterKeys = false;
    bool closeRefused = false;
    QString focused;
    DialogAnswerer answer([&](TMessageForm& form) {
        focused = form.focusWidget() ? form.focusWidget()->objectName() : QString();
        QTest::keyClick(&form, Qt::Key_Escape);
        QTest::keyClick(form.buttonForCaption(0), Qt::Key_Escape);
        QTest::keyClick(form.buttonForCaption(0), Qt::Key_F4, Qt::AltModifier);
        // close() returns false when the close event is ignored, which is what closeRefused
        // records.
        closeRefused = !form.close();
        stillShownAfterKeys = form.isVisible();
        click(form.buttonForCaption(1));
    });
    EXPECT_EQ(DlgAsk("Do you wish to do a backup beforehand?", "", "", "", 6), 7);
    EXPECT_TRUE(stillShownAfterKeys);
    EXPECT_TRUE(closeRefused);
    EXPECT_EQ(answer.shown, 1);
}

TEST(AdvDialogs, KeysAnswerThroughTheFocusedButtonAndAccessKeys) {
    {
        DialogAnswerer answer([](TMessageForm& form) {
            // Tab order runs in caption order; Enter presses the focused button.
            form.buttonForCaption(0)->setFocus();
            // Focus starts on the first caption, so Tab must reach the second one, and Return on
            // it answers 7.
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(form.focusWidget(), form.buttonForCaption(1));
            QTest::keyClick(form.focusWidget(), Qt::Key_Return);
        });
        EXPECT_EQ(DlgAsk("Sure?"), 7);
    }
    {
        DialogAnswerer answer(
            [](TMessageForm& form) { QTest::keyClick(form.buttonForCaption(0), Qt::Key_Space); });
        EXPECT_EQ(DlgAsk("Sure?"), 6);
    }
    {
        DialogAnswerer answer([](TMessageForm& form) {
            // The access key presses the button, which lets go after its own animation.
            QTest::keyClick(form.windowHandle(), Qt::Key_N, Qt::AltModifier);
            EXPECT_TRUE(form.buttonForCaption(1)->isDown());
            // The form closes only after the button is released, so the test waits for it rather
            // than checking at once.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }));
        });
        EXPECT_EQ(DlgAsk("Sure?"), 7);
    }
}

// One cancel case: which of the three cancel routes are allowed, the input sent, and the expected
// result (2 when the dialog is cancelled).
struct CancelCase {
    const char* name;
    bool closeEnabled, cancelEnabled, altF4Enabled;
    int key; // 0: a close request from the window system
    Qt::KeyboardModifiers modifiers;
    int expected; // 0: still open
};

TEST(AdvDialogs, CancelRulesByTable) {
    // Each route is opened only by its own flag. Alt+F4 disabled stays open even with close and
    // Escape enabled, and F4 without Alt, or with Ctrl added, never cancels.
    const CancelCase cases[] = {
        {"Escape enabled", false, true, false, Qt::Key_Escape, Qt::NoModifier, 2},
        {"Escape disabled", false, false, true, Qt::Key_Escape, Qt::NoModifier, 0},
        {"Alt+F4 enabled", false, false, true, Qt::Key_F4, Qt::AltModifier, 2},
        {"Alt+F4 disabled", true, true, false, Qt::Key_F4, Qt::AltModifier, 0},
        {"F4 alone", false, true, true, Qt::Key_F4, Qt::NoModifier, 0},
        {"Ctrl+Alt+F4", false, true, true, Qt::Key_F4, Qt::AltModifier | Qt::ControlModifier, 0},
        {"close with system menu", true, false, false, 0, Qt::NoModifier, 2},
        {"close refused", false, true, false, 0, Qt::NoModifier, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool open = false;
        DialogAnswerer answer([&](TMessageForm& form) {
            // With no key, the test asks the window to close, as the window system would.
            if (c.key)
                QTest::keyClick(form.buttonForCaption(0), Qt::Key(c.key), c.modifiers);
            else
                form.close();
            open = form.isVisible();
            // A dialog left open is ended by the second button, so every refused case returns 101.
            if (open)
                click(form.buttonForCaption(1));
        });
        const int result = CreateAdvMsgDialog("Go on?", {"&Go", "&Stop"}, mtQuestion, "", 40,
                                              c.closeEnabled, c.cancelEnabled, c.altF4Enabled);
        if (c.expected == 0) {
            EXPECT_TRUE(open);
            EXPECT_EQ(result, 101);
        } else {
            EXPECT_FALSE(open);
            EXPECT_EQ(result, c.expected);
        }
    }
}

TEST(AdvDialogs, TrailingLineBreakIsDroppedLoneReturnKept) {
    const QFontMetrics fm(dialogFont());
    struct Case {
        QString message;
        QString shown;
        int lines;
    };
    const Case cases[] = {
        {"Done\r\n", "Done", 1},
        {"Done\r", "Done\n", 2},
        {"Done\r\nagain\r\n", "Done\nagain", 2},
        {"A & B", "A & B", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        QString text;
        int height = 0;
        DialogAnswerer answer([&](TMessageForm& form) {
            text = form.MsgLabel()->text();
            height = form.MsgLabel()->height();
            click(form.buttonForCaption(0));
        });
        // A final \r\n is dropped, while a lone \r becomes a line break and stays, so "Done\r"
        // takes two lines. An ampersand in the message is shown as it is.
        DlgInfo(c.message, "");
        EXPECT_EQ(text, c.shown);
        // The height must equal the font's measure of the shown text and lie between the given
        // number of lines and one more.
        EXPECT_EQ(height, fm.size(0, c.shown).height());
        EXPECT_GE(height, c.lines * fm.lineSpacing() - fm.leading());
        EXPECT_LT(height, (c.lines + 1) * fm.lineSpacing());
    }
}

TEST(AdvDialogs, CheckBoxKeepsItsSettingAndPanelsDragTheWindow) {
    QString section, key;
    int value = -1;
    QPoint before, after, afterLabelDrag;
    DialogAnswerer answer([&](TMessageForm& form) {
        // Section Dialogs is supplied by DlgAsk itself, and the key is its fourth argument.
        section = form.pbCbRegSection();
        key = form.pbCbRegKey();
        // Read before anything is ticked, and expected to be 0.
        value = form.pbCbRegValue();
        EXPECT_EQ(form.cbMsg()->text(), "Do not ask again");
        before = form.pos();
        // A drag on the main panel from (5,5) to (55,35) must move the window by the same (50,30).
        QTest::mousePress(form.pnMain(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(form.pnMain(), QPoint(55, 35));
        QTest::mouseRelease(form.pnMain(), Qt::LeftButton, {}, QPoint(55, 35));
        after = form.pos();
        // The label passes drags on too: a 10-pixel drag to the left moves the window 10 to the
        // left.
        QTest::mousePress(form.MsgLabel(), Qt::LeftButton, {}, QPoint(2, 2));
        QTest::mouseMove(form.MsgLabel(), QPoint(-8, 2));
        QTest::mouseRelease(form.MsgLabel(), Qt::LeftButton, {}, QPoint(-8, 2));
        afterLabelDrag = form.pos();
        click(form.buttonForCaption(0));
    });
    EXPECT_EQ(DlgAsk("Again?", "", "Do not ask again", "AskBackup", 6), 6);
    EXPECT_EQ(section, "Dialogs");
    EXPECT_EQ(key, "AskBackup");
    EXPECT_EQ(value, 0);
    EXPECT_EQ(after - before, QPoint(50, 30));
    EXPECT_EQ(afterLabelDrag - after, QPoint(-10, 0));
}

TEST(AdvDialogs, DialogMessagesShowTheDialogs) {
    QGuiApplication::setApplicationDisplayName("Pellisar");
    DialogMessages messages;
    QStringList seen;
    DialogAnswerer answer([&](TMessageForm& form) {
        seen << form.windowTitle() + ": " + form.MsgLabel()->text();
        click(form.buttonForCaption(0));
    });
    // Only the warning passes its own caption; the others fall back to the display name. ask,
    // answered with the first button, gives Answer::Yes.
    messages.error("Invalid Date");
    messages.warning("Careful", "Backup");
    messages.info("Done");
    EXPECT_EQ(messages.ask("Do you wish to do a backup beforehand?"), Answer::Yes);
    EXPECT_EQ(seen, QStringList({"Pellisar: Invalid Date", "Backup: Careful", "Pellisar: Done",
                                 "Pellisar: Do you wish to do a backup beforehand?"}));
}

} // namespace

namespace {

TEST(ScreenColormapElsewhere, OnAPlatformOtherThanX11TheWindowsAreLeftAlone) {
    // The offscreen platform answers as X11 without a connection: a window and a question
    // over it show as they would without the filter.
    ScreenColormap filter;
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int shown = 0;
    // The hook cancels at once; shown reaching 1 shows that the dialog still appeared with the
    // filter installed.
    setMessageDialogHook([&shown](TMessageForm& form) {
        ++shown;
        form.done(mrCancel);
    });
    DlgInfo(QStringLiteral("Done"));
    setMessageDialogHook({});
    EXPECT_EQ(shown, 1);
}

} // namespace
