#include "core/platform_paths.h"
#include "core/preferences_store.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "settings/studio_language.h"
#include "ui/app_colors.h"
#include "ui/dialog_folders.h"
#include "ui/dialog_util.h"
#include "ui/save_target.h"
#include "await_task.h"
#include "screenshot.h"
#include "test_profile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include "test_time.h"

#include <cmath>
#include <functional>

using namespace zorv;
using namespace Qt::StringLiterals;

namespace {

// WCAG's relative luminance of an opaque sRGB colour.
double luminance(QColor colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn over the opaque `bottom` with its own opacity.
QColor over(QColor top, QColor bottom)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// The colour that covers most of `rect` in `image`: the ground a text is drawn on (glyphs cover
// far less of their box than the ground does).
QColor groundOf(const QImage &image, QRect rect)
{
    rect = rect.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The part of `item` that is on screen: its box cut by every clipping ancestor.
QRectF shownRect(QQuickItem *item)
{
    QRectF rect = item->mapRectToScene(item->boundingRect());
    for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip())
            rect = rect.intersected(up->mapRectToScene(up->boundingRect()));
    }
    return rect;
}

bool isShown(QQuickItem *item)
{
    for (QQuickItem *up = item; up; up = up->parentItem()) {
        if (!up->isVisible() || up->opacity() <= 0.0)
            return false;
    }
    return true;
}

// Every shown text below `root` (labels, button texts, fields) with its colour. Disabled controls
// (the accept button before anything is picked) are inactive and need no contrast.
void collectTexts(QQuickItem *root, QList<QQuickItem *> &texts)
{
    if (!root->isVisible() || !root->isEnabled())
        return;
    const bool isText = root->inherits("QQuickText") || root->inherits("QQuickTextInput");
    if (isText && !root->property("text").toString().trimmed().isEmpty() && isShown(root))
        texts.append(root);
    for (QQuickItem *child : root->childItems())
        collectTexts(child, texts);
}

// Whether `text` is a detail line (size, date) of the highlighted row of a dialog's list: drawn
// over the selection, in the row's dimmed foreground for a folder.
bool isHighlightedDetail(QQuickItem *text)
{
    for (QQuickItem *up = text->parentItem(); up; up = up->parentItem()) {
        const QVariant highlighted = up->property("highlighted");
        const QVariant fileName = up->property("fileName");
        if (highlighted.isValid() && fileName.isValid())
            return highlighted.toBool() && text->property("text").toString() != fileName.toString();
    }
    return false;
}

// The popup item of the open file or folder dialog: the overlay's child that holds its list.
QQuickItem *dialogPopup(QQuickItem *content)
{
    QQuickItem *list = test::findItem(content, u"fileDialogListView"_s, /*visibleOnly=*/true);
    if (!list)
        list = test::findItem(content, u"folderDialogListView"_s, /*visibleOnly=*/true);
    for (QQuickItem *up = list; up && up->parentItem(); up = up->parentItem()) {
        if (up->parentItem()->inherits("QQuickOverlay"))
            return up;
    }
    return nullptr;
}

// The first button below `root` that `matches`.
QQuickItem *buttonWhere(QQuickItem *root, const std::function<bool(QQuickItem *)> &matches)
{
    if (!root)
        return nullptr;
    if (root->inherits("QQuickAbstractButton") && matches(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = buttonWhere(child, matches))
            return found;
    }
    return nullptr;
}

// The row of `name` in a dialog's list (Qt's delegates carry the file's name).
QQuickItem *listRow(QQuickItem *popup, const QString &name)
{
    return buttonWhere(test::findItem(popup, u"fileDialogListView"_s),
                       [&](QQuickItem *item) { return item->property("fileName").toString() == name; });
}

// The shown push button of `popup` that reads `text`.
QQuickItem *buttonReading(QQuickItem *popup, const QString &text)
{
    return buttonWhere(popup, [&](QQuickItem *item) { return item->isVisible() && item->property("text").toString() == text; });
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A replace question that counts its own copies (`live`) and answers whether it was asked about
// `expected`: a copy destroyed twice, or a string read after it was freed, shows in either.
struct CountingReplaceHook {
    std::shared_ptr<int> live;
    QString expected;

    CountingReplaceHook(std::shared_ptr<int> counter, QString path)
        : live(std::move(counter))
        , expected(std::move(path))
    {
        ++*live;
    }
    CountingReplaceHook(const CountingReplaceHook &other)
        : live(other.live)
        , expected(other.expected)
    {
        ++*live;
    }
    CountingReplaceHook(CountingReplaceHook &&other) noexcept
        : live(other.live)
        , expected(other.expected)
    {
        ++*live;
    }
    CountingReplaceHook &operator=(const CountingReplaceHook &) = delete;
    ~CountingReplaceHook() { --*live; }

    QCoro::Task<bool> operator()(QString path) const
    {
        const bool same = path == expected;
        co_return same;
    }
};

struct DialogCase {
    QString screen;  // the dialog's QML file
    QVariantMap properties;
    QString kind;    // its kind of file; its first folder is the kind's home
};

} // namespace

class TstFileDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestProfile> _profile;
    std::unique_ptr<test::ScreenHarness> _screen;
    QPointer<QObject> _dialog;
    StudioLanguage _language;
    QString _startFolder;

    // A page as the studio's root view sets the style up: dark, light text, the studio's ground.
    void loadPage(QSize size = QSize(1100, 760))
    {
        _screen = std::make_unique<test::ScreenHarness>(size);
        QVERIFY2(_screen->loadText("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Universal\n"
                                   "import Zorv.Studio\n"
                                   "Page { objectName: \"page\"\n"
                                   "  Universal.theme: Universal.Dark\n"
                                   "  Universal.foreground: AppColors.textPrimary\n"
                                   "  Universal.background: AppColors.background\n"
                                   "  background: Rectangle { color: AppColors.background } }\n"),
                 qPrintable(_screen->errors()));
    }

    // Opens `dialog` in the page's window and waits until its list shows the folder's entries.
    QQuickItem *open(const DialogCase &dialog)
    {
        _dialog = DialogUtil::openDialog(_screen->root(), qmlScreenUrl(dialog.screen), dialog.properties);
        if (!_dialog)
            return nullptr;
        QQuickItem *popup = nullptr;
        if (!test::waitUntil([&] { return (popup = dialogPopup(_screen->view()->contentItem())) != nullptr; }))
            return nullptr;
        // The folder is read on a worker thread; its rows come a moment later.
        const auto rows = [&] {
            QQuickItem *list = test::findItem(popup, u"fileDialogListView"_s);
            if (!list)
                list = test::findItem(popup, u"folderDialogListView"_s);
            return list ? list->property("count").toInt() : 0;
        };
        if (!test::waitUntil([&] { return rows() > 0; }))
            return nullptr;
        // Opening animates the popup's opacity and scale: wait until it has come to rest.
        if (!test::waitUntil([&] { return popup->opacity() == 1.0 && popup->scale() == 1.0; }))
            return nullptr;
        return popup;
    }

    static void makeFolder(const QString &path, const QStringList &files)
    {
        QDir().mkpath(path);
        for (const QString &name : files)
            QVERIFY(test::writeFile(QDir(path).filePath(name), "x"));
    }

    // A page holding one save dialog, set up as the screens set theirs up: of `kind` (the log
    // export's "logs"), or of none for a caller that names the folder at every opening (the
    // viewer's). It keeps its latest answer in `answered`. Null when it did not load.
    QObject *loadSaveDialog(const QString &kind)
    {
        _screen = std::make_unique<test::ScreenHarness>(QSize(1100, 760));
        const QString page = u"import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Universal\n"
                             "import QtQuick.Dialogs\nimport Zorv.Studio\n"
                             "Page { Universal.theme: Universal.Dark\n"
                             "  StudioFileDialog { objectName: \"saveDialog\"; fileMode: FileDialog.SaveFile\n"
                             "    folderKind: \"%1\"\n"
                             "    nameFilters: [\"Presets (*.zorvpreset)\"]\n"
                             "    property url answered\n"
                             "    onAccepted: answered = answer() } }\n"_s.arg(kind);
        if (!_screen->loadText(page.toUtf8())) {
            qWarning().noquote() << _screen->errors();
            return nullptr;
        }
        QObject *dialog = _screen->root()->findChild<QObject *>(u"saveDialog"_s);
        // A screen loaded into the studio's window finds it when made; this page was made first.
        if (dialog)
            dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(_screen->view()));
        return dialog;
    }

    // Opens the save dialog `dialog` as its caller does, proposing "proposed.zorvpreset" (in
    // `folder` when given); Qt's popup once it has come to rest, else null.
    QQuickItem *openSave(QObject *dialog, const QString &folder)
    {
        const QVariant where = folder.isEmpty() ? QVariant() : QVariant(QUrl::fromLocalFile(folder));
        if (!QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, u"proposed.zorvpreset"_s), Q_ARG(QVariant, where)))
            return nullptr;
        QQuickItem *popup = nullptr;
        if (!test::waitUntil([&] { return (popup = dialogPopup(_screen->view()->contentItem())) != nullptr; })
            || !test::waitUntil([&] { return popup->opacity() == 1.0 && popup->scale() == 1.0; }))
            return nullptr;
        return popup;
    }

    // Types `text` over the text of `field` (of the window `view`), as a person does.
    static void typeOver(QQuickView *view, QQuickItem *field, const QString &text)
    {
        QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(field));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : text)
            QTest::keyClick(view, c.toLatin1());
    }

    // The folder a dialog of `kind` opens in as the preferences file keeps it ("" for none).
    static QString keptFolder(const QString &kind)
    {
        return PreferencesStore::instance().getString(u"dialog_folders/"_s + kind).value_or(QString());
    }

    static QList<DialogCase> dialogs()
    {
        // The dialogs that screens declare inside themselves are the shared ones, set up as those
        // screens set them up (presets, log export, cloud download, the viewer, frame extraction).
        const QString file = u"ui/StudioFileDialog.qml"_s;
        const QString folder = u"ui/StudioFolderDialog.qml"_s;
        const int save = 2;  // FileDialog.SaveFile
        return {
            {u"workspace/VideoPickerDialog.qml"_s, {}, u"videos"_s},
            {u"projects/ProjectFolderDialog.qml"_s, {}, u"projects"_s},
            {u"masks/MaskFolderDialog.qml"_s, {{u"title"_s, t(u"mask_editor_select_mask_folder"_s)}}, u"masks"_s},
            {folder, {{u"folderKind"_s, u"frames"_s}, {u"title"_s, t(u"video_frames_folder_title"_s)}}, u"frames"_s},
            {file,
             {{u"folderKind"_s, u"presets"_s},
              {u"fileMode"_s, save},
              {u"title"_s, t(u"preset_export_title"_s)},
              {u"acceptLabel"_s, t(u"preset_export_save"_s)},
              {u"nameFilters"_s, QStringList{t(u"preset_file_type"_s) + u" (*.zorvpreset)"_s}}},
             u"presets"_s},
            {file,
             {{u"folderKind"_s, u"logs"_s},
              {u"fileMode"_s, save},
              {u"title"_s, t(u"log_manager_export_dialog_title"_s)},
              {u"nameFilters"_s, QStringList{u"Zip (*.zip)"_s}}},
             u"logs"_s},
            // The viewer's open dialog comes without a title of its own.
            {file, {{u"folderKind"_s, u"viewer"_s}, {u"nameFilters"_s, QStringList{u"(*.json)"_s}}}, u"viewer"_s},
        };
    }

private slots:
    void initTestCase()
    {
        _profile = std::make_unique<test::TestProfile>();
        QVERIFY(_profile->isValid());
        // The working folder holds what a source checkout does: no dialog may open there.
        _startFolder = QDir::currentPath();
        const QString work = _profile->path(u"checkout"_s);
        makeFolder(work + u"/app"_s, {u"CMakeLists.txt"_s});
        QVERIFY(QDir::setCurrent(work));
        makeFolder(PlatformPaths::videos() + u"/Trips"_s, {u"walk.mp4"_s});
        makeFolder(PlatformPaths::videos(), {u"garden.mp4"_s, u"notes.txt"_s});
        makeFolder(PlatformPaths::pictures() + u"/Masks"_s, {u"0001.png"_s});
        makeFolder(PlatformPaths::documents() + u"/Projects/Chair"_s, {u"project.json"_s});
        makeFolder(PlatformPaths::documents(), {u"training.zorvpreset"_s});
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(_startFolder);
        _language.start(u"en-US"_s);
    }

    void cleanup()
    {
        delete _dialog;
        _screen.reset();
        _language.apply(u"en-US"_s);
    }

    // Every text of every dialog stands out from the ground it is drawn on (4.5:1, computed on the
    // window's pixels), the date line over the selected folder included; the dialog has a title,
    // and its panels are all of the dark theme.
    void everyTextIsReadable_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("dialog");
        const QList<DialogCase> all = dialogs();
        for (const QString &locale : {u"en-US"_s, u"ko-KR"_s, u"ja-JP"_s}) {
            for (int i = 0; i < all.size(); ++i) {
                QTest::addRow("%s %s", qPrintable(all.at(i).kind), qPrintable(locale.left(2))) << locale << i;
            }
        }
    }

    void everyTextIsReadable()
    {
        QFETCH(QString, locale);
        QFETCH(int, dialog);
        Translations::instance().setLocale(locale);
        loadPage();
        const DialogCase shown = dialogs().at(dialog);
        QQuickItem *popup = open(shown);
        QVERIFY2(popup, qPrintable(shown.screen + u" did not open with its folder listed"_s));

        const QString name = u"file_dialog_%1_%2"_s.arg(shown.kind, locale.left(2));
        const QImage image = _screen->grab(name).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!image.isNull());

        const QString title = _dialog->property("title").toString();
        QVERIFY2(!title.trimmed().isEmpty(), "the dialog has no title");

        QList<QQuickItem *> texts;
        collectTexts(popup, texts);
        QStringList unreadable;
        QStringList light;
        bool titleShown = false;
        int highlightedDetails = 0;
        for (QQuickItem *text : texts) {
            const QRect rect = shownRect(text).toAlignedRect();
            if (rect.width() < 2 || rect.height() < 2)
                continue;  // scrolled out of the list's view
            const QString words = text->property("text").toString();
            titleShown = titleShown || words == title;
            const QColor ground = groundOf(image, rect);
            const QColor colour = over(text->property("color").value<QColor>(), ground);
            const double ratio = contrast(colour, ground);
            if (isHighlightedDetail(text)) {
                ++highlightedDetails;
                qInfo("highlighted row's detail \"%s\": %.2f:1", qPrintable(words), ratio);
            }
            if (ratio < 4.5)
                unreadable << u"\"%1\" %2 on %3 (%4:1)"_s.arg(words, colour.name(), ground.name()).arg(ratio, 0, 'f', 2);
            // The selected row's accent is the one coloured ground; every other is dark.
            if (luminance(ground) > 0.25)
                light << u"\"%1\" on %2"_s.arg(words, ground.name());
        }
        QVERIFY2(texts.size() >= 4, qPrintable(u"only %1 texts found"_s.arg(texts.size())));
        QVERIFY2(titleShown, qPrintable(u"the title \"%1\" is not shown"_s.arg(title)));
        // The first row is selected when the list opens: its date line over the selection is
        // among the texts measured.
        QVERIFY2(highlightedDetails > 0, "no detail line of the selected row was measured");
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(u"; "_s)));
        QVERIFY2(light.isEmpty(), qPrintable(u"light panels in a dark dialog: "_s + light.join(u"; "_s)));
    }

    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("other");  // switched to while the dialog is open
        QTest::addRow("ko, then ja") << u"ko-KR"_s << u"ja-JP"_s;
        QTest::addRow("ja, then ko") << u"ja-JP"_s << u"ko-KR"_s;
    }

    // Qt draws parts of the dialog itself: its labels read in the studio's language
    // (Qt's catalogues, the studio's words where those have none), also after a switch while it
    // is open, and the dates of its list take the language's own form.
    void qtTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, other);
        // The language the studio starts in: Qt's own dates (the list's) take the default locale.
        _language.start(language);
        loadPage();
        const DialogCase save = dialogs().at(4);  // the preset export: a save dialog with a filter
        QCOMPARE(save.kind, u"presets"_s);
        QQuickItem *popup = open(save);
        QVERIFY(popup);
        _screen->grab(u"file_dialog_qt_texts_"_s + language.left(2));
        const auto shownWords = [popup] {
            QList<QQuickItem *> texts;
            collectTexts(popup, texts);
            QStringList words;
            for (QQuickItem *text : std::as_const(texts))
                words << text->property("text").toString();
            return words;
        };
        QStringList words = shownWords();
        for (const QString &english : {u"File name"_s, u"Filter"_s})
            QVERIFY2(!words.contains(english), qPrintable(words.join(u" | "_s)));
        QVERIFY2(words.contains(t(u"file_dialog_file_name"_s)), qPrintable(words.join(u" | "_s)));
        QVERIFY2(words.contains(t(u"file_dialog_filter"_s)), qPrintable(words.join(u" | "_s)));
        // The preset file's line in the list.
        const QDateTime modified = QFileInfo(PlatformPaths::documents() + u"/training.zorvpreset"_s).lastModified();
        const QString date = QLocale(language).toString(modified, QLocale::ShortFormat);
        QVERIFY2(words.contains(date), qPrintable(date + u" is not among: "_s + words.join(u" | "_s)));
        // Qt's own catalogue answers for its other texts.
        QVERIFY(QCoreApplication::translate("QFileDialog", "File &name:") != u"File &name:"_s);

        _language.apply(other);
        words = shownWords();
        QVERIFY2(words.contains(t(u"file_dialog_file_name"_s)), qPrintable(words.join(u" | "_s)));
        QVERIFY2(words.contains(t(u"file_dialog_filter"_s)), qPrintable(words.join(u" | "_s)));
    }


    // The file a save dialog answers, composed from its parts: the typed name in the folder shown
    // (whatever the list highlights), with the extension the filter asks for.
    void composedAnswer_data()
    {
        QTest::addColumn<QString>("selected");  // the dialog's selectedFile, relative to the root ("" none)
        QTest::addColumn<bool>("bare");         // selectedFile handed over without the file scheme
        QTest::addColumn<QString>("folder");    // the folder shown, relative to the root
        QTest::addColumn<QString>("typed");     // the name field
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("expected");  // relative to the root
        QTest::addRow("a folder highlighted") << "B/sub" << false << "B" << "mine" << "ply" << "B/mine.ply";
        QTest::addRow("nothing selected") << "" << false << "B" << "mine.ply" << "ply" << "B/mine.ply";
        QTest::addRow("a name without the extension") << "" << false << "B" << "mine" << "zip" << "B/mine.zip";
        QTest::addRow("the extension in capitals") << "" << false << "B" << "Mine.PLY" << "ply" << "B/Mine.PLY";
        QTest::addRow("another extension keeps its own") << "" << false << "B" << "mine.txt" << "ply" << "B/mine.txt.ply";
        QTest::addRow("no required extension") << "" << false << "B" << "scan.zip" << "" << "B/scan.zip";
        QTest::addRow("spaces around the name") << "" << false << "B" << "  my scan  " << "" << "B/my scan";
        QTest::addRow("a stale pick of the folder left") << "A/old.ply" << false << "B" << "mine" << "ply" << "B/mine.ply";
        QTest::addRow("Return's bare path") << "B/mine" << true << "B" << "mine" << "ply" << "B/mine.ply";
        QTest::addRow("a file picked, field emptied") << "B/old.ply" << false << "B" << "" << "ply" << "B/old.ply";
        QTest::addRow("a stale pick, field emptied: the folder") << "A/old.ply" << false << "B" << "" << "ply" << "B";
        QTest::addRow("a folder highlighted, field emptied: the folder") << "B/sub" << false << "B" << "" << "ply" << "B";
        QTest::addRow("a name naming a sub-folder: the folder") << "" << false << "B" << "sub" << "ply" << "B/sub";
        // "{root}" stands for the fixture's folder, "~" for the home folder.
        QTest::addRow("a full path") << "B/old.ply" << false << "B" << "{root}/A/My Models/my room" << "ply"
                                     << "A/My Models/my room.ply";
        QTest::addRow("a path from the home folder") << "" << false << "B" << "~/Models/mine" << "ply" << "~/Models/mine.ply";
    }

    void composedAnswer()
    {
        QFETCH(QString, selected);
        QFETCH(bool, bare);
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        QFETCH(QString, suffix);
        QFETCH(QString, expected);
        const QDir root(_profile->path(u"compose"_s));
        makeFolder(root.filePath(u"A"_s), {u"old.ply"_s});
        makeFolder(root.filePath(u"B/sub"_s), {});
        makeFolder(root.filePath(u"B"_s), {u"old.ply"_s});
        const QString selectedPath = selected.isEmpty() ? QString() : root.filePath(selected);
        const QUrl selectedUrl = bare ? QUrl(selectedPath) : (selected.isEmpty() ? QUrl() : QUrl::fromLocalFile(selectedPath));
        typed.replace(u"{root}"_s, root.path());
        const QUrl answer = SaveTarget::compose(selectedUrl, QUrl::fromLocalFile(root.filePath(folder)), typed, suffix);
        QVERIFY(answer.isLocalFile());
        QCOMPARE(answer.toLocalFile(),
                 expected.startsWith(u"~/"_s) ? PlatformPaths::userProfile() + expected.mid(1) : root.filePath(expected));
    }

    void filterSuffix_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("suffix");
        QTest::addRow("one extension") << QStringList{u"Zip (*.zip)"_s} << u"zip"_s;
        QTest::addRow("a label with spaces") << QStringList{u"Splat models (*.ply)"_s} << u"ply"_s;
        QTest::addRow("one extension in two cases") << QStringList{u"PLY (*.ply *.PLY)"_s} << u"ply"_s;
        QTest::addRow("two extensions") << QStringList{u"Presets (*.zorvpreset *.json)"_s} << QString();
        QTest::addRow("any file") << QStringList{u"All (*)"_s} << QString();
        QTest::addRow("a second filter for any file") << QStringList{u"Zip (*.zip)"_s, u"All files (*)"_s} << QString();
        QTest::addRow("no filter") << QStringList() << QString();
    }

    void filterSuffix()
    {
        QFETCH(QStringList, filters);
        QFETCH(QString, suffix);
        QCOMPARE(SaveTarget::filterSuffix(filters), suffix);
    }

    // Qt's own save dialog, driven with the pointer and the keyboard as a person does: the name
    // stays in its field across changes of folder, Save can be pressed as soon as a name is typed,
    // and the answer is the name in the folder shown, whatever the list highlights.
    void aSaveAnswersTheNameInTheFolderShown_data()
    {
        QTest::addColumn<QStringList>("steps");  // "enter:<folder>", "type:<name>", "click:<row>"
        QTest::addColumn<QString>("expected");   // relative to the folder the dialog opens in
        QTest::addRow("the proposed name, in another folder") << QStringList{u"enter:B"_s} << u"B/proposed.zorvpreset"_s;
        QTest::addRow("a typed name without the extension")
            << QStringList{u"enter:B"_s, u"type:mine"_s} << u"B/mine.zorvpreset"_s;
        QTest::addRow("a typed name with the extension in capitals")
            << QStringList{u"enter:B"_s, u"type:Mine.ZORVPRESET"_s} << u"B/Mine.ZORVPRESET"_s;
        QTest::addRow("typed, then another folder") << QStringList{u"type:mine"_s, u"enter:B"_s} << u"B/mine.zorvpreset"_s;
        QTest::addRow("a folder highlighted") << QStringList{u"type:mine"_s, u"click:A"_s} << u"mine.zorvpreset"_s;
        QTest::addRow("a file picked in the list") << QStringList{u"enter:B"_s, u"click:there.zorvpreset"_s}
                                                   << u"B/there.zorvpreset"_s;
        // The row the list highlights (the one clicked last) lies under an item of the list's own.
        QTest::addRow("the highlighted file clicked again")
            << QStringList{u"enter:B"_s, u"click:there.zorvpreset"_s, u"type:mine"_s, u"click:there.zorvpreset"_s}
            << u"B/there.zorvpreset"_s;
        // "{root}" stands for the folder the dialog opens in.
        QTest::addRow("a full path typed") << QStringList{u"type:{root}/elsewhere/My Models/my room"_s}
                                           << u"{root}/elsewhere/My Models/my room.zorvpreset"_s;
        QTest::addRow("a full path typed, then another folder")
            << QStringList{u"type:{root}/elsewhere/mine"_s, u"enter:B"_s} << u"{root}/elsewhere/mine.zorvpreset"_s;
    }

    void aSaveAnswersTheNameInTheFolderShown()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        const QDir root(_profile->path(u"save_%1"_s.arg(QTest::currentDataTag()).replace(u' ', u'_').remove(u',')));
        steps.replaceInStrings(u"{root}"_s, root.path());
        expected.replace(u"{root}"_s, root.path());
        makeFolder(root.filePath(u"A"_s), {u"a.zorvpreset"_s});
        makeFolder(root.filePath(u"B"_s), {u"there.zorvpreset"_s});
        makeFolder(root.path(), {u"here.zorvpreset"_s});
        _screen = std::make_unique<test::ScreenHarness>(QSize(1100, 760));
        QVERIFY2(_screen->loadText("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Universal\n"
                                   "import QtQuick.Dialogs\nimport Zorv.Studio\n"
                                   "Page { Universal.theme: Universal.Dark\n"
                                   "  StudioFileDialog { objectName: \"saveDialog\"; fileMode: FileDialog.SaveFile\n"
                                   "    nameFilters: [\"Presets (*.zorvpreset)\"]\n"
                                   "    property url answered\n"
                                   "    onAccepted: answered = answer() } }\n"),
                 qPrintable(_screen->errors()));
        QObject *dialog = _screen->root()->findChild<QObject *>(u"saveDialog"_s);
        QVERIFY(dialog);
        // A screen loaded into the studio's window finds it when made; this page was made first.
        QVERIFY(dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(_screen->view())));
        QVERIFY(QMetaObject::invokeMethod(dialog, "openFor", Q_ARG(QVariant, u"proposed.zorvpreset"_s),
                                          Q_ARG(QVariant, QUrl::fromLocalFile(root.path()))));
        QQuickItem *popup = nullptr;
        QVERIFY(test::waitUntil([&] { return (popup = dialogPopup(_screen->view()->contentItem())) != nullptr; }));
        QVERIFY(test::waitUntil([&] { return popup->opacity() == 1.0 && popup->scale() == 1.0; }));
        QQuickItem *field = test::findItem(popup->parentItem(), u"fileNameTextField"_s);
        QVERIFY(field);
        QQuickItem *save = buttonReading(popup->parentItem(), t(u"file_dialog_save"_s));
        QVERIFY(save);
        QTRY_COMPARE(field->property("text").toString(), u"proposed.zorvpreset"_s);
        QVERIFY(save->isEnabled());
        // A screen reader names the field as its label does.
        QCOMPARE(QQmlProperty(field, u"Accessible.name"_s, qmlContext(field)).read().toString(), t(u"file_dialog_file_name"_s));
        QQuickView *view = _screen->view();
        QString shownName = u"proposed.zorvpreset"_s;
        for (const QString &step : steps) {
            const QString what = step.section(u':', 1);
            if (step.startsWith(u"enter:"_s)) {
                QQuickItem *row = nullptr;
                QVERIFY(test::waitUntil([&] { return (row = listRow(popup, what)) != nullptr; }));
                QTest::mouseDClick(view, Qt::LeftButton, {}, centreOf(row));
                QTRY_COMPARE(dialog->property("currentFolder").toUrl().toLocalFile(), root.filePath(what));
            } else if (step.startsWith(u"click:"_s)) {
                QQuickItem *row = nullptr;
                QVERIFY(test::waitUntil([&] { return (row = listRow(popup, what)) != nullptr; }));
                QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(row));
                if (!QFileInfo(QDir(dialog->property("currentFolder").toUrl().toLocalFile()).filePath(what)).isDir())
                    shownName = what;
            } else if (step.startsWith(u"type:"_s)) {
                QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(field));
                QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
                for (const QChar c : what)
                    QTest::keyClick(view, c.toLatin1());
                shownName = what;
            }
            // The name stays in the field, and Save can be pressed, without Return.
            QTRY_COMPARE(field->property("text").toString(), shownName);
            QTRY_VERIFY(save->isEnabled());
        }
        _screen->grab(u"save_dialog_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(save));
        QTRY_COMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("answered").toUrl(), QUrl::fromLocalFile(root.filePath(expected)));
    }

    // After a save to a typed path of each kind, the next save dialog opens in a real folder: the
    // one its caller names (the viewer's result folder), or the last folder saved into (the log
    // export's); the preferences keep only a folder that is there. A relative name typed there
    // lands under the folder the dialog shows.
    void theNextSaveOpensInARealFolder_data()
    {
        QTest::addColumn<QString>("kind");   // "" for a caller that names the folder (the viewer)
        QTest::addColumn<QString>("typed");  // in the first dialog, which opens in {root}
        QTest::addColumn<QString>("saved");  // the first answer
        QTest::addColumn<QString>("next");   // where the next dialog opens once that file is written
        // "{root}" stands for the folder the first dialog opens in, "{home}" for the home folder and
        // "{other}" for a folder elsewhere.
        for (const QString &kind : {QString(), u"logs"_s}) {
            const char *caller = kind.isEmpty() ? "viewer" : "log export";
            const auto row = [&](const char *name, const QString &typed, const QString &saved, const QString &next) {
                QTest::addRow("%s, %s", caller, name) << kind << typed << saved << (kind.isEmpty() ? u"{root}"_s : next);
            };
            row("a path from the home folder", u"~/Documents/My Models/tilde export"_s,
                u"{home}/Documents/My Models/tilde export.zorvpreset"_s, u"{home}/Documents/My Models"_s);
            row("a relative path", u"Sub1/relative one"_s, u"{root}/Sub1/relative one.zorvpreset"_s, u"{root}/Sub1"_s);
            row("a full path", u"{other}/full one"_s, u"{other}/full one.zorvpreset"_s, u"{other}"_s);
            row("a folder not there yet", u"New/Deeper/fresh one"_s, u"{root}/New/Deeper/fresh one.zorvpreset"_s,
                u"{root}/New/Deeper"_s);
            row("a name", u"plain one"_s, u"{root}/plain one.zorvpreset"_s, u"{root}"_s);
        }
    }

    void theNextSaveOpensInARealFolder()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QFETCH(QString, next);
        const QString root = _profile->path(u"next_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','));
        const QString other = _profile->path(u"other_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','));
        const QString home = PlatformPaths::userProfile();
        QVERIFY(home.startsWith(_profile->root()));
        for (QString *text : {&typed, &saved, &next}) {
            text->replace(u"{root}"_s, root);
            text->replace(u"{home}"_s, home);
            text->replace(u"{other}"_s, other);
        }
        makeFolder(root + u"/Sub1"_s, {u"in sub.zorvpreset"_s});
        makeFolder(root, {u"here.zorvpreset"_s});
        makeFolder(other, {u"there.zorvpreset"_s});
        makeFolder(home + u"/Documents/My Models"_s, {});
        // The caller's folder, or the kind's last one.
        const QString asked = kind.isEmpty() ? root : QString();
        if (!kind.isEmpty())
            PreferencesStore::instance().setString(u"dialog_folders/"_s + kind, root);

        QObject *dialog = loadSaveDialog(kind);
        QVERIFY(dialog);
        QQuickView *view = _screen->view();
        QQuickItem *popup = openSave(dialog, asked);
        QVERIFY(popup);
        QCOMPARE(QDir(dialog->property("currentFolder").toUrl().toLocalFile()), QDir(root));
        QQuickItem *field = test::findItem(popup->parentItem(), u"fileNameTextField"_s);
        QQuickItem *save = buttonReading(popup->parentItem(), t(u"file_dialog_save"_s));
        QVERIFY(field && save);
        typeOver(view, field, typed);
        QTRY_COMPARE(field->property("text").toString(), typed);
        QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(save));
        QTRY_COMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("answered").toUrl().toLocalFile(), saved);
        // Only a folder that is there is kept, before the writer has made the one named.
        if (!kind.isEmpty()) {
            const QString kept = keptFolder(kind);
            QVERIFY2(QDir::isAbsolutePath(kept) && QFileInfo(kept).isDir(), qPrintable(kept));
        }
        // As the writer does: the file, in the folders it makes.
        QVERIFY(test::writeFile(saved, "saved"));
        QTRY_VERIFY(!popup->isVisible());

        popup = openSave(dialog, asked);
        QVERIFY(popup);
        const QString opened = dialog->property("currentFolder").toUrl().toLocalFile();
        QCOMPARE(QDir(opened), QDir(next));
        QVERIFY2(QFileInfo(opened).isDir(), qPrintable(opened));
        // The list shows the folder's files (the one just saved among them).
        QQuickItem *list = test::findItem(popup, u"fileDialogListView"_s);
        QVERIFY(list);
        QTRY_VERIFY(list->property("count").toInt() > 0);
        field = test::findItem(popup->parentItem(), u"fileNameTextField"_s);
        save = buttonReading(popup->parentItem(), t(u"file_dialog_save"_s));
        QVERIFY(field && save);
        QTRY_COMPARE(field->property("text").toString(), u"proposed.zorvpreset"_s);
        typeOver(view, field, u"Sub2/relative two"_s);
        QTRY_COMPARE(field->property("text").toString(), u"Sub2/relative two"_s);
        _screen->grab(u"save_dialog_next_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','));
        QTest::mouseClick(view, Qt::LeftButton, {}, centreOf(save));
        QTRY_COMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("answered").toUrl().toLocalFile(), QDir(next).filePath(u"Sub2/relative two.zorvpreset"_s));
        if (!kind.isEmpty()) {
            QCOMPARE(QDir(keptFolder(kind)), QDir(next));
            PreferencesStore::instance().remove(u"dialog_folders/"_s + kind);
        }
    }

    // Return in the name field does what the accept button does: it saves a name, and enters a
    // folder that the name names ("~" and relative names read as the answer reads them), where the
    // next name is saved.
    void returnSaves_data()
    {
        QTest::addColumn<QStringList>("names");  // each typed, then Return
        QTest::addColumn<QString>("entered");    // the folder shown after the first Return, when there are two
        QTest::addColumn<QString>("expected");   // "{root}" the folder it opens in, "{home}" the home folder
        QTest::addRow("a name") << QStringList{u"mine"_s} << QString() << u"{root}/mine.zorvpreset"_s;
        QTest::addRow("a path with its folders") << QStringList{u"B/deeper/mine"_s} << QString()
                                                 << u"{root}/B/deeper/mine.zorvpreset"_s;
        QTest::addRow("a sub-folder's name, then a name")
            << QStringList{u"B"_s, u"mine"_s} << u"{root}/B"_s << u"{root}/B/mine.zorvpreset"_s;
        QTest::addRow("a folder from the home folder, then a name")
            << QStringList{u"~/Documents"_s, u"mine"_s} << u"{home}/Documents"_s << u"{home}/Documents/mine.zorvpreset"_s;
    }

    void returnSaves()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, entered);
        QFETCH(QString, expected);
        const QString root = _profile->path(u"return_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','));
        const QString home = PlatformPaths::userProfile();
        for (QString *text : {&entered, &expected}) {
            text->replace(u"{root}"_s, root);
            text->replace(u"{home}"_s, home);
        }
        makeFolder(root + u"/B"_s, {u"there.zorvpreset"_s});
        makeFolder(root, {u"here.zorvpreset"_s});
        makeFolder(home + u"/Documents"_s, {});
        QObject *dialog = loadSaveDialog({});
        QVERIFY(dialog);
        QQuickView *view = _screen->view();
        QQuickItem *popup = openSave(dialog, root);
        QVERIFY(popup);
        QQuickItem *field = test::findItem(popup->parentItem(), u"fileNameTextField"_s);
        QVERIFY(field);
        for (qsizetype i = 0; i < names.size(); ++i) {
            typeOver(view, field, names.at(i));
            QTRY_COMPARE(field->property("text").toString(), names.at(i));
            QTest::keyClick(view, Qt::Key_Return);
            if (i + 1 < names.size()) {
                // A folder entered, with its name used up; the dialog stays.
                QTRY_COMPARE(QDir(dialog->property("currentFolder").toUrl().toLocalFile()), QDir(entered));
                QTRY_COMPARE(field->property("text").toString(), QString());
                QVERIFY(dialog->property("visible").toBool());
            }
        }
        QTRY_COMPARE(dialog->property("visible").toBool(), false);
        QCOMPARE(dialog->property("answered").toUrl().toLocalFile(), expected);
    }

    // The replace question a screen passes in is asked about the file, and every copy made of it
    // on the way is dropped once: none is destroyed twice, nor its string read after it was freed.
    void aReplaceHookIsAskedAndDroppedOnce()
    {
        const QString path = _profile->path(u"replace/there.ply"_s);
        makeFolder(QFileInfo(path).absolutePath(), {u"there.ply"_s});
        auto live = std::make_shared<int>(0);
        {
            const CountingReplaceHook hook(live, path);
            const SaveTarget::AskReplace ask(hook);
            // Waited for as it is, not inside another coroutine, where its frame ends as soon
            // as it answers (it throws nothing, so waitFor returns).
            QVERIFY(QCoro::waitFor(SaveTarget::mayReplace(path, ask)));
            QCOMPARE(*live, 2);
        }
        QCOMPARE(*live, 0);
    }

    // The darker selection is the dialog list's alone: the dialog's other controls and the page
    // under it keep the studio's accent, also after the dialog has been shown and closed.
    void onlyTheListTakesTheDarkerSelection()
    {
        loadPage();
        const DialogCase folder = dialogs().at(1);  // the project folder dialog
        QQuickItem *popup = open(folder);
        QVERIFY(popup);
        const auto accentOf = [](QObject *object) {
            return QQmlProperty(object, u"Universal.accent"_s, qmlContext(object)).read().value<QColor>();
        };
        QQuickItem *list = test::findItem(popup, u"folderDialogListView"_s);
        QVERIFY(list);
        QCOMPARE(accentOf(list), AppColors::darkAccent());
        QCOMPARE(accentOf(popup->parent()), AppColors::accent());
        QCOMPARE(accentOf(_screen->root()), AppColors::accent());
        QVERIFY(QMetaObject::invokeMethod(_dialog, "reject"));
        QTRY_COMPARE(_dialog->property("visible").toBool(), false);
        QCOMPARE(accentOf(_screen->root()), AppColors::accent());
    }

    // Every file and folder dialog of the studio is one of the shared ones, which take the style's
    // dark look, a title and the folder of their kind.
    void everyDialogIsAStudioDialog()
    {
        const QString sources = test::sourceDir() + u"/app/src"_s;
        QVERIFY(QDir(sources).exists());
        const QRegularExpression declared(u"^\\s*(FileDialog|FolderDialog)\\s*\\{"_s,
                                          QRegularExpression::MultilineOption);
        QStringList plain;
        int files = 0;
        QDirIterator it(sources, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            if (path.endsWith(u"/ui/StudioFileDialog.qml"_s) || path.endsWith(u"/ui/StudioFolderDialog.qml"_s))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            if (declared.match(QString::fromUtf8(file.readAll())).hasMatch())
                plain << QDir(sources).relativeFilePath(path);
        }
        QVERIFY(files > 100);
        QVERIFY2(plain.isEmpty(), qPrintable(u"Qt's dialogs used directly: "_s + plain.join(u", "_s)));
    }

    // Where each kind opens: the last folder used while it still exists, else the kind's home
    // folder; never the working folder.
    void folderDecision_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("remembered");  // relative to the profile; "" for none
        QTest::addColumn<QString>("expected");    // "home" or "remembered"
        QTest::addRow("videos start in Videos") << u"videos"_s << QString() << u"home"_s;
        QTest::addRow("frames start in Pictures") << u"frames"_s << QString() << u"home"_s;
        QTest::addRow("masks start in Pictures") << u"masks"_s << QString() << u"home"_s;
        QTest::addRow("projects start in Documents") << u"projects"_s << QString() << u"home"_s;
        QTest::addRow("the last folder wins") << u"videos"_s << u"picked/Trips"_s << u"remembered"_s;
        QTest::addRow("a removed last folder falls back") << u"logs"_s << u"picked/gone"_s << u"home"_s;
    }

    void folderDecision()
    {
        QFETCH(QString, kind);
        QFETCH(QString, remembered);
        QFETCH(QString, expected);
        const QString storePath = _profile->path(u"decision.ini"_s);
        QFile::remove(storePath);
        PreferencesStore store(storePath);
        DialogFolders folders(store);
        const QString home = DialogFolders::homeFolder(kind);
        QVERIFY(home.startsWith(_profile->root()));
        QString last;
        if (!remembered.isEmpty()) {
            last = _profile->path(remembered);
            QDir().mkpath(last);
            folders.remember(kind, QUrl::fromLocalFile(last));
            if (remembered.endsWith(u"gone"_s))
                QVERIFY(QDir(last).removeRecursively());
        }
        const QString chosen = folders.folderFor(kind).toLocalFile();
        QVERIFY(QFileInfo(chosen).isDir());
        QVERIFY(QDir(chosen) != QDir(QDir::currentPath()));
        const QString want = expected == u"home"_s ? home : last;
        QCOMPARE(QDir(chosen), QDir(want));
    }

    // Only local folders of known kinds are kept: a web address, a file name or an unknown kind
    // leaves the store as it was; a file's folder stands in for a missing folder.
    void rememberKeepsOnlyLocalFolders()
    {
        const QString storePath = _profile->path(u"remember.ini"_s);
        QFile::remove(storePath);
        PreferencesStore store(storePath);
        DialogFolders folders(store);
        const QString trips = _profile->path(u"picked/Trips"_s);
        QDir().mkpath(trips);
        QVERIFY(test::writeFile(trips + u"/walk.mp4"_s, "x"));

        folders.remember(u"videos"_s, QUrl(u"https://example.invalid/videos"_s));
        QCOMPARE(QDir(folders.folderFor(u"videos"_s).toLocalFile()), QDir(PlatformPaths::videos()));
        folders.remember(u"../../etc"_s, QUrl::fromLocalFile(trips));
        QVERIFY(store.getString(u"dialog_folders/../../etc"_s) == std::nullopt);
        folders.remember(u"videos"_s, QUrl(), QUrl::fromLocalFile(trips + u"/walk.mp4"_s));
        QCOMPARE(QDir(folders.folderFor(u"videos"_s).toLocalFile()), QDir(trips));
        // Another kind keeps its own folder.
        QCOMPARE(QDir(folders.folderFor(u"projects"_s).toLocalFile()), QDir(PlatformPaths::documents()));
    }

    // A dialog opens in the last folder used for its kind of file, else the kind's home folder,
    // never in the process's working folder.
    void opensInTheKindsFolder_data()
    {
        QTest::addColumn<int>("dialog");
        const QList<DialogCase> all = dialogs();
        for (int i = 0; i < all.size(); ++i)
            QTest::addRow("%s", qPrintable(all.at(i).kind)) << i;
    }

    void opensInTheKindsFolder()
    {
        QFETCH(int, dialog);
        const DialogCase shown = dialogs().at(dialog);
        PreferencesStore::instance().remove(u"dialog_folders/"_s + shown.kind);
        loadPage();
        QQuickItem *popup = open(shown);
        QVERIFY(popup);
        const QString first = _dialog->property("currentFolder").toUrl().toLocalFile();
        QVERIFY2(QDir(first) != QDir(QDir::currentPath()), qPrintable(first));
        QCOMPARE(QDir(first), QDir(DialogFolders::homeFolder(shown.kind)));

        // The user goes elsewhere and accepts; the next dialog of the kind opens there.
        const QString elsewhere = _profile->path(u"elsewhere_"_s + shown.kind);
        makeFolder(elsewhere, {u"clip.mp4"_s});
        QDir().mkpath(elsewhere + u"/inner"_s);
        // As the path bar and the list do: the dialog shown (Qt's popup behind `popup`) moves.
        QObject *shownDialog = popup->parent();
        QVERIFY(shownDialog && (shownDialog->inherits("QQuickFileDialogImpl") || shownDialog->inherits("QQuickFolderDialogImpl")));
        QVERIFY(shownDialog->setProperty("currentFolder", QUrl::fromLocalFile(elsewhere)));
        QVERIFY(QMetaObject::invokeMethod(_dialog, "accept"));
        QTRY_COMPARE(_dialog->property("visible").toBool(), false);
        delete _dialog;

        QVERIFY(open(shown));
        QCOMPARE(QDir(_dialog->property("currentFolder").toUrl().toLocalFile()), QDir(elsewhere));
    }

    // The video picker's filter reads whole in the dialog's filter box at the studio's window size,
    // in each language.
    void theVideoFilterReadsWhole_data()
    {
        QTest::addColumn<QString>("locale");
        for (const QString &locale : {u"en-US"_s, u"ko-KR"_s, u"ja-JP"_s})
            QTest::addRow("%s", qPrintable(locale.left(2))) << locale;
    }

    void theVideoFilterReadsWhole()
    {
        QFETCH(QString, locale);
        Translations::instance().setLocale(locale);
        loadPage(QSize(1280, 720));
        QQuickItem *popup = open(dialogs().at(0));
        QVERIFY(popup);
        _screen->grab(u"video_picker_filter_"_s + locale.left(2));
        QList<QQuickItem *> boxes;
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->inherits("QQuickComboBox") && item->isVisible())
                boxes << item;
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(popup);
        QCOMPARE(boxes.size(), 1);
        const QString filter = boxes.first()->property("displayText").toString();
        QVERIFY2(filter.startsWith(t(u"video_picker_filter"_s)), qPrintable(filter));
        auto *shown = boxes.first()->property("contentItem").value<QQuickItem *>();
        QVERIFY(shown);
        // The box's text field scrolls rather than elides: what it shows is its width less its padding.
        const qreal room = shown->width() - shown->property("leftPadding").toReal() - shown->property("rightPadding").toReal();
        const qreal needed = shown->property("contentWidth").toReal();
        QVERIFY2(needed <= room, qPrintable(u"\"%1\" needs %2 px, the box shows %3"_s.arg(filter).arg(needed).arg(room)));
    }

    // The filter lists each extension once and matches names in any case: a camera's CLIP.MP4 is
    // listed beside a clip.mp4, and other files stay out.
    void theVideoFilterMatchesAnyCase()
    {
        loadPage();
        QQuickItem *popup = open(dialogs().at(0));
        QVERIFY(popup);
        const QString folder = _profile->path(u"any_case"_s);
        makeFolder(folder, {u"a.MP4"_s, u"b.mp4"_s, u"c.Mov"_s, u"d.txt"_s, u"e.MP4.txt"_s});
        QObject *shownDialog = popup->parent();
        QVERIFY(shownDialog && shownDialog->inherits("QQuickFileDialogImpl"));
        QVERIFY(shownDialog->setProperty("currentFolder", QUrl::fromLocalFile(folder)));
        QQuickItem *list = test::findItem(popup, u"fileDialogListView"_s);
        QVERIFY(list);
        auto *model = list->property("model").value<QObject *>();
        QVERIFY(model);
        const auto names = [&] {
            QStringList out;
            const int count = model->property("count").toInt();
            for (int i = 0; i < count; ++i) {
                QVariant name;
                QMetaObject::invokeMethod(model, "get", Q_RETURN_ARG(QVariant, name), Q_ARG(int, i), Q_ARG(QString, u"fileName"_s));
                out << name.toString();
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE(names(), (QStringList{u"a.MP4"_s, u"b.mp4"_s, u"c.Mov"_s}));
    }
};

QTEST_MAIN(TstFileDialogs)
#include "tst_file_dialogs.moc"
