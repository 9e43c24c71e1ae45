// The program's start-up steps: the visual style and its error box, the icon beside the
// program, the title and font, the log object and program folder; the developer options.

#include "AppTestSupport.h"
#include "app/AppIcon.h"
#include "app/AppOptions.h"
#include "app/UiFont.h"
#include "env/Locations.h"
#include "env/Log.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace app_testing;

namespace {

// Puts the real style back for the tests that follow.
class StyleRestorer final {
public:
    // Re-applies the real visual style. An empty result from applyVisualStyle counts as success,
    // so a failure to put the style back shows up in this test instead of leaving later tests with
    // the default look.
    ~StyleRestorer() { EXPECT_TRUE(applyVisualStyle(*qApp).isEmpty()); }
};

// applyProgramStartup runs before the restorer is made, so the restorer's destructor re-applies
// the style after every case below has cleared or broken the sheet.
TEST(StartupTest, VisualStyleIsAppliedFromTheResourcesOrReportedInAnErrorBox) {
    applyProgramStartup();
    StyleRestorer restore;
    ::TempDir dir;
    // Writes the given bytes to a file of that name in the temporary folder and returns its path.
    // A case can then name a style file whose content is chosen here; a failed open is reported by
    // the EXPECT but the path is still returned.
    auto write = [&](const char* name, const QByteArray& text) {
        QFile f(dir.file(QLatin1String(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    struct Case {
        const char* name;
        QString file;
        bool applies;
    };
    // Only the resource style applies; a missing file, one holding only whitespace and one with an
    // unclosed brace each fail.
    const Case cases[] = {
        {"the style in the resources", kAquaGraphite, true},
        {"a missing style sheet", dir.file(QStringLiteral("missing.qss")), false},
        {"an empty style sheet", write("empty.qss", "  \n"), false},
        {"a style sheet that does not parse", write("broken.qss", "QWidget { color: red; \n"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the default look each time.
        qApp->setStyleSheet(QString());
        // Collects the message boxes shown while it lives, in seen, so each case sees only its own
        // boxes.
        MessageAnswerer messages;
        EXPECT_EQ(setUpVisualStyle(*qApp, c.file), c.applies);
        if (c.applies) {
            EXPECT_TRUE(messages.seen.empty());
            EXPECT_FALSE(qApp->styleSheet().isEmpty());
            // Graphite face, aqua accent.
            const QColor face = QApplication::palette().color(QPalette::Button);
            // Red and blue within 24 of each other and lightness under 128 make a dark, nearly
            // grey button face.
            EXPECT_LT(std::abs(face.red() - face.blue()), 24);
            EXPECT_LT(face.lightness(), 128);
            // The highlight's blue and green must each exceed its red by more than 80, a
            // blue-green accent.
            const QColor accent = QApplication::palette().color(QPalette::Highlight);
            EXPECT_GT(accent.blue(), accent.red() + 80);
            EXPECT_GT(accent.green(), accent.red() + 80);
        } else {
            // A failure shows exactly one plain, critical box naming the style in quotes; ASSERT
            // stops before seen[0] is read from an empty list.
            ASSERT_EQ(messages.seen.size(), 1u);
            EXPECT_TRUE(messages.seen[0].plainBox);
            EXPECT_EQ(messages.seen[0].icon, QMessageBox::Critical);
            EXPECT_TRUE(messages.seen[0].text.contains(QStringLiteral("\"Aqua Graphite\"")))
                << messages.seen[0].text.toStdString();
            // The default look stays.
            EXPECT_TRUE(qApp->styleSheet().isEmpty());
        }
    }
}

TEST(StartupTest, ApplicationIsTitledAndUsesTheWindowFont) {
    applyProgramStartup();
    // applyProgramStartup sets the display name, and applicationTitle gives the same text; the
    // font is the UI family at 13 pixels.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Pellisar"));
    EXPECT_EQ(applicationTitle(), QStringLiteral("Pellisar"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(QApplication::font().family(), uiFontFamily());
    EXPECT_EQ(QApplication::font().pixelSize(), 13);
}

// Compares icons by the colour at the centre of a 16 x 16 rendering, which is enough to tell a
// solid test picture from the built-in icon.
QColor iconColour(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8);
}

TEST(StartupTest, IconBesideTheProgramReplacesTheBuiltInOne) {
    ::TempDir dir;
    // The override makes the program seem to run from the temporary bin folder, so the icon is
    // looked for in its Res subfolder.
    const QString program = dir.file(QStringLiteral("bin/dolvane"));
    // QImage::save does not create folders, so Res must exist before the icon is written at the
    // save below.
    QDir().mkpath(dir.file(QStringLiteral("bin/Res")));
    setModuleNameOverride(program);
    EXPECT_EQ(brevikIconFile(), dir.file(QStringLiteral("bin/Res/Brevik.ico")));

    // None there: the built-in icon.
    const QIcon builtIn = builtInIcon();
    ASSERT_FALSE(builtIn.isNull());
    // No icon file exists yet, so applicationIcon falls back to the built-in one.
    EXPECT_EQ(iconColour(applicationIcon()), iconColour(builtIn));

    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(QColor(200, 30, 160));
    // A solid 32 x 32 picture saved as ICO at the looked-for path; the next applicationIcon call
    // picks it up, though an earlier call found nothing there.
    ASSERT_TRUE(picture.save(brevikIconFile(), "ICO"));
    EXPECT_EQ(iconColour(applicationIcon()), QColor(200, 30, 160));

    // Clears the override so later tests see the real program path.
    setModuleNameOverride(QString());
}

TEST(StartupTest, LogObjectAndProgramFolderLiveFromStartUpToTheEnd) {
    ::TempDir dir;
    // Both overrides are set before StartupUnits is made, so the log file goes to the temporary
    // logs folder and clientRoot comes from the temporary program path.
    setLogsFolderOverride(dir.file(QStringLiteral("logs")));
    setModuleNameOverride(dir.file(QStringLiteral("bin/dolvane")));
    QDir().mkpath(dir.file(QStringLiteral("bin")));
    {
        // The log object and program folder live as long as units; the inner block ends that
        // lifetime before the checks after it.
        StartupUnits units;
        // The one log object of the process exists: a second is refused.
        EXPECT_THROW(CLog second, SilentAbort);
        EXPECT_FALSE(clientRoot().isEmpty());
        EXPECT_TRUE(clientRoot().endsWith(u'/'));
        DebugOut(QStringLiteral("start-up test line"));
        // Exactly one log file is made; its name is not fixed, so it is found by listing the
        // folder.
        const QStringList logs = QDir(dir.file(QStringLiteral("logs"))).entryList(QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        QFile log(dir.file(QStringLiteral("logs/")) + logs.first());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("start-up test line"));
    }
    // Released at the end: a new one can be made, and nothing is written without one.
    EXPECT_NO_THROW(CLog again);
    // Resets both overrides so later tests use the real paths.
    setModuleNameOverride(QString());
    setLogsFolderOverride(QString());
}

// parseAppArguments returns an empty optional and fills the error text on any bad argument list.
TEST(AppOptionsTest, DeveloperOptionsAreParsed) {
    struct Case {
        const char* name;
        QStringList args;
        bool ok;
        bool run;
        std::vector<int> ticks;
        std::optional<bool> priorTo;
        QDate cutOff;
        std::optional<Answer> answer;
        bool compress;
    };
    // Dates are taken as day/month/year or ISO; --all leaves priorTo false and no cut-off,
    // --prior-to sets it true with the date, and compression stays on unless --no-compress is
    // given.
    const Case cases[] = {
        {"none", {}, true, false, {}, std::nullopt, {}, std::nullopt, true},
        {"a timed run",
         {"--run", "/data/SHOP.GDB", "--tick", "1", "--tick", "6", "--prior-to", "01/01/2023",
          "--answer-no"},
         true,
         true,
         {1, 6},
         true,
         QDate(2023, 1, 1),
         Answer::No,
         true},
        {"iso date, yes, no compression",
         {"--drop", "/data/SHOP.GDB", "--prior-to", "2022-07-31", "--answer-yes", "--no-compress"},
         true,
         false,
         {},
         true,
         QDate(2022, 7, 31),
         Answer::Yes,
         false},
        {"remove all", {"--all"}, true, false, {}, false, {}, std::nullopt, true},
        {"both modes",
         {"--all", "--prior-to", "01/01/2023"},
         false,
         false,
         {},
         std::nullopt,
         {},
         std::nullopt,
         true},
        {"an unknown category",
         {"--tick", "10"},
         false,
         false,
         {},
         std::nullopt,
         {},
         std::nullopt,
         true},
        {"a bad date",
         {"--prior-to", "31/02/2023"},
         false,
         false,
         {},
         std::nullopt,
         {},
         std::nullopt,
         true},
        {"two files",
         {"--drop", "/a.GDB", "--run", "/b.GDB"},
         false,
         false,
         {},
         std::nullopt,
         {},
         std::nullopt,
         true},
        {"two answers",
         {"--answer-yes", "--answer-no"},
         false,
         false,
         {},
         std::nullopt,
         {},
         std::nullopt,
         true},
        {"a missing value", {"--run"}, false, false, {}, std::nullopt, {}, std::nullopt, true},
        {"an unknown option", {"--fast"}, false, false, {}, std::nullopt, {}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto o = parseAppArguments(c.args, &error);
        // ASSERT, so a failed parse never reaches the field checks that dereference o; the
        // parser's error is printed on mismatch.
        ASSERT_EQ(o.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(o->run, c.run);
        EXPECT_EQ(o->ticks, c.ticks);
        EXPECT_EQ(o->priorTo, c.priorTo);
        EXPECT_EQ(o->cutOff, c.cutOff);
        EXPECT_EQ(o->answer, c.answer);
        EXPECT_EQ(o->compress, c.compress);
    }
    QString error;
    // The file given to --run is held in drop, the same field --drop fills.
    EXPECT_EQ(parseAppArguments({"--run", "/data/SHOP.GDB"}, &error)->drop,
              QStringLiteral("/data/SHOP.GDB"));
}

} // namespace
