// The mask editor's find presets: the find-text rules, the presets file and its checks, and the
// dialog that manages them.
#include "masks/mask_find_presets.h"
#include "masks/mask_find_presets_dialog.h"

#include "core/translations.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "ui/choice_dialog.h"
#include "ui/dialog_host.h"
#include "ui/dialog_util.h"
#include "core/qml_screen.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace zorv;
using namespace zorv::test;

namespace {

// A missing or unreadable file gives an empty array, the same as an empty file, so tests that care
// whether it exists ask QFile::exists().
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing folders first. The file is closed when the function returns, so its content is
// on disk before a store loads it.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList texts(const MaskFindPresetStore &store)
{
    QStringList out;
    for (const MaskFindPreset &preset : store.items())
        out.append(preset.text);
    return out;
}

// Empty when the layout is fine; otherwise the offending texts, one per line, so that a failed
// comparison names them.
QString layoutProblems(QQuickItem *root)
{
    return (clippedTexts(root) + overlappingTexts(root)).join(u'\n');
}

// Runs the event loop until the store's task is done and hands back its result, which lets the
// tests call the store as if it were synchronous.
MaskFindPresetChange await(QCoro::Task<MaskFindPresetChange> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

// The tests work from the bottom up: the text rules first, then the store and its file, then the
// dialog's controller, and last the dialog on screen. Stores share nothing but the file path, so a
// second store on the same path sees just what was written.
class TestMaskFindPresets : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Many checks compare with literal English messages, so the locale is set again after a
        // test that may have changed it.
        Translations::instance().setLocale(u"en-US"_s);
        // Replaces the previous test's folder, which is deleted with its content.
        _dir.emplace();
        // The "presets" folder does not exist yet, so the store has to create it on its first
        // write.
        _path = _dir->filePath(u"presets/mask_find_presets.json"_s);
    }

    void findText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        QTest::addRow("Korean words with blanks") << u" 사람 , 차 "_s << u"person, car"_s;
        QTest::addRow("every comma, upper case")
            << u"Person\uFF0C자전거\u3001Tree"_s << u"person, bicycle, tree"_s;
        QTest::addRow("only commas and blanks") << u" , ,\u3001 "_s << QString();
        // Normalizing does not drop a word it cannot translate; the word stays so that
        // maskNonEnglishTerms() can name it to the user.
        QTest::addRow("unknown Korean word kept") << u"고양이"_s << u"고양이"_s;
        QTest::addRow("empty terms dropped") << u"car,,  ,bus"_s << u"car, bus"_s;
    }

    void findText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QCOMPARE(maskFindText(typed), normalized);
    }

    // The input is text that maskFindText() has already normalized, hence lower case with a comma
    // and a blank between terms. The result holds the whole offending terms, not single letters.
    void nonEnglishTerms_data()
    {
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QStringList>("reported");
        QTest::addRow("accented letter") << u"café, car"_s << QStringList{u"café"_s};
        QTest::addRow("unknown Korean word") << u"person, 고양이"_s << QStringList{u"고양이"_s};
        // The check looks at the letters, not at a dictionary, so a German word in plain letters
        // goes through.
        QTest::addRow("lower-case non-English word passes") << u"katze"_s << QStringList{};
        QTest::addRow("allowed signs") << u"r2-d2's car & bike/scooter."_s << QStringList{};
        QTest::addRow("empty") << QString() << QStringList{};
    }

    void nonEnglishTerms()
    {
        QFETCH(QString, normalized);
        QFETCH(QStringList, reported);
        QCOMPARE(maskNonEnglishTerms(normalized), reported);
    }

    // No file: the two built-in presets, and nothing is written until something changes; the
    // first change writes the exact format.
    void defaultsAndFileFormat()
    {
        MaskFindPresetStore store(_path);
        // An empty string means that loading went well, and a missing file counts as that.
        QCOMPARE(store.load(), QString());
        QVERIFY(store.isDefault());
        QCOMPARE(store.items().first().displayLabel(), u"Person"_s);
        QVERIFY(!QFile::exists(_path));
        QVERIFY(await(store.move(1, 1)).ok());
        QVERIFY(!QFile::exists(_path)); // a move onto itself writes nothing
        // The new preset gets index 2, behind the two built-in ones. Removing it next brings the
        // list back to the defaults, but the file now exists because something was changed.
        QVERIFY(await(store.add(u"  Trees "_s, u"tree"_s)).ok());
        QVERIFY(await(store.remove(2)).ok());
        // Compared byte by byte, so indentation, key order and the missing final line break are
        // part of the format. The presets have no label of their own, so no "label" key is
        // written.
        QCOMPARE(readAll(_path), QByteArray("{\n"
                                            "  \"version\": 1,\n"
                                            "  \"presets\": [\n"
                                            "    {\n"
                                            "      \"text\": \"person\",\n"
                                            "      \"builtIn\": \"person\"\n"
                                            "    },\n"
                                            "    {\n"
                                            "      \"text\": \"car\",\n"
                                            "      \"builtIn\": \"car\"\n"
                                            "    }\n"
                                            "  ]\n"
                                            "}"));
    }

    // Three entries are dropped: one without text, one with commas alone and one that is not an
    // object. The rest are cleaned on the way in, "Dog" to "dog" and the label to "My dog".
    void loadSkipsBadEntries()
    {
        QVERIFY(writeText(_path, R"({"version":1,"presets":[{"label":"no text"},{"text":" , ,"},"tree",
                                    {"text":"Dog","label":"  My dog "},{"text":"bus","builtIn":"bus"}]})"));
        MaskFindPresetStore store(_path);
        QCOMPARE(store.load(), QString());
        QCOMPARE(texts(store), (QStringList{u"dog"_s, u"bus"_s}));
        QCOMPARE(store.items().first().label, std::optional<QString>(u"My dog"_s));
        // Bad entries alone do not make the file unreadable, so it stays in place.
        QVERIFY(QDir(QFileInfo(_path).absolutePath()).entryList({u"*.corrupt-*"_s}).isEmpty());
    }

    void unreadableFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Valid JSON with a usable entry, but the top level must be an object.
        QTest::addRow("array") << QByteArray(R"([{"text":"dog"}])");
        QTest::addRow("object without presets") << QByteArray(R"({"version":1})");
        QTest::addRow("not JSON") << QByteArray("{\"presets\": [");
    }

    void unreadableFileIsSetAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeText(_path, content));
        MaskFindPresetStore store(_path);
        // Even here loading reports no error: the store falls back to the defaults, and the old
        // file is moved to a new name with its content untouched.
        QCOMPARE(store.load(), QString());
        QVERIFY(store.isDefault());
        QVERIFY(!QFile::exists(_path));
        const QStringList aside = QDir(QFileInfo(_path).absolutePath()).entryList({u"mask_find_presets.json.corrupt-*"_s});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readAll(QFileInfo(_path).absolutePath() + u'/' + aside.first()), content);
    }

    // Loading takes a long list as it is; adding refuses past twenty.
    void limitsAndChecks()
    {
        QByteArray many = "{\"presets\":[";
        for (int i = 0; i < 25; ++i)
            many += (i ? "," : "") + QByteArray("{\"text\":\"thing") + QByteArray::number(i) + "\"}";
        many += "]}";
        QVERIFY(writeText(_path, many));
        MaskFindPresetStore full(_path);
        full.load();
        QCOMPARE(full.items().size(), 25);
        const MaskFindPresetChange tooMany = await(full.add({}, u"bird"_s));
        QVERIFY(tooMany.refused);
        // The limit is tested before adding and never shortens a list that is already longer: 25
        // stay 25.
        QCOMPARE(tooMany.refused->message, u"You can keep at most 20 presets."_s);
        QCOMPARE(full.items().size(), 25);

        MaskFindPresetStore store(_dir->filePath(u"other.json"_s));
        // Gives the refusal's message, or an empty string if the preset was accepted. An accepted
        // call does add to the store, so the order of the checks below matters.
        const auto refusal = [&](const QString &label, const QString &text) {
            const MaskFindPresetChange change = await(store.add(label, text));
            return change.refused ? change.refused->message : QString();
        };
        // The typed text is normalized before the comparison, so "Person" meets the built-in
        // "person". The message quotes the label of the preset it clashes with.
        QCOMPARE(refusal({}, u"Person"_s), u"This text is already saved as \u201cPerson\u201d."_s);
        QCOMPARE(refusal({}, u" , "_s), u"Enter what to find."_s);
        QCOMPARE(refusal({}, u"dog, café"_s), u"Use English words only: café"_s);
        QCOMPARE(refusal(QString(31, u'x'), u"dog"_s), u"The label can have at most 30 characters."_s);
        // 30 characters are allowed and 31 are not. The earlier refusals left no "dog" behind, so
        // the text is still free here.
        QCOMPARE(refusal(QString(30, u'x'), u"dog"_s), QString());
        QCOMPARE(refusal(u"tree"_s, u"tree"_s), QString());
        // A label that only repeats the text is not stored.
        QCOMPARE(store.items().last().label, std::nullopt);
        // The same terms in another order are not a repeat.
        QCOMPARE(refusal({}, u"car, person"_s), QString());
        // The two defaults plus dog, tree and "car, person".
        QCOMPARE(store.items().size(), 5);
    }

    void editingBuiltInAndMoving()
    {
        MaskFindPresetStore store(_path);
        // "Person" is what the built-in preset shows anyway, so saving it unchanged keeps the
        // preset built-in. A different label, as in the next edit, turns it into the user's own.
        QVERIFY(await(store.update(0, u"Person"_s, u"person"_s)).ok());
        QCOMPARE(store.items().first().builtIn, std::optional<QString>(u"person"_s));
        QVERIFY(store.isDefault());
        QVERIFY(await(store.update(0, u"People"_s, u"person"_s)).ok());
        QCOMPARE(store.items().first().builtIn, std::nullopt);
        QCOMPARE(store.items().first().displayLabel(), u"People"_s);
        QVERIFY(!store.isDefault());
        // An edit may keep its own text without counting as a repeat.
        QVERIFY(await(store.update(1, u"Cars"_s, u"car"_s)).ok());
        QVERIFY(await(store.move(1, 0)).ok());
        QCOMPARE(texts(store), (QStringList{u"car"_s, u"person"_s}));
        // A second store reads the file back, which shows that the edits and the move were written
        // and not just held in memory.
        MaskFindPresetStore reread(_path);
        reread.load();
        QCOMPARE(reread.items(), store.items());
    }

    // A file that cannot be written leaves the change in memory and says why.
    void writeFailureKeepsTheChange()
    {
        // A plain file takes the place of the folder, so neither the folder nor the presets file
        // in it can be created.
        QVERIFY(writeText(_dir->filePath(u"blocker"_s), "a file where a folder should be"));
        MaskFindPresetStore store(_dir->filePath(u"blocker/mask_find_presets.json"_s));
        const MaskFindPresetChange change = await(store.add({}, u"dog"_s));
        // A refusal and a write error are separate results: a refused change is not made, while
        // one that could not be written stays in the list, here as the third preset.
        QVERIFY(!change.refused);
        QVERIFY(!change.writeError.isEmpty());
        QCOMPARE(store.items().size(), 3);
    }

    void dialogStates()
    {
        MaskFindPresetStore store(_path);
        {
            // A text of blanks counts as none, so the dialog opens on its list. Without a text to
            // save the add panel stays closed.
            MaskFindPresetsDialogController empty(&store, u"   "_s, /*dialogs=*/nullptr);
            QVERIFY(!empty.panelOpen());
        }
        DialogHost dialogHost{nullptr};  // no studio window behind the dialogs
        ChoiceDialogService dialogs{dialogHost};
        MaskFindPresetsDialogController dialog(&store, u"  Dog "_s, &dialogs);
        QCOMPARE(dialog.editingIndex(), MaskFindPresetsDialogController::addingPreset);
        // The field shows the text trimmed but keeps its capital; it becomes "dog" when saved.
        QCOMPARE(dialog.findField(), u"Dog"_s);
        QVERIFY(!dialog.canAdd());
        // While the panel is open no row moves or goes.
        dialog.remove(0);
        dialog.moveDown(0);
        // Row actions finish later through the event loop, so the test gives them time to do
        // damage before comparing.
        zorv::test::watchFor(20);
        QCOMPARE(texts(store), (QStringList{u"person"_s, u"car"_s}));
        QCoro::waitFor(dialog.submitNow());
        QVERIFY(!dialog.panelOpen());
        QVERIFY(dialog.changed());
        QCOMPARE(texts(store), (QStringList{u"person"_s, u"car"_s, u"dog"_s}));

        // A refused edit keeps the panel open with what was typed.
        dialog.startEdit(2);
        dialog.setFindField(u"car"_s);
        // Row 2 is "dog", and "car" already belongs to row 1, so the edit is refused.
        QCoro::waitFor(dialog.submitNow());
        QVERIFY(dialog.panelOpen());
        QCOMPARE(dialog.errorText(), u"This text is already saved as \u201cCar\u201d."_s);
        QCOMPARE(dialog.findField(), u"car"_s);
        dialog.cancelEdit();
        QCOMPARE(dialog.errorText(), QString());

        // Everything deleted: the empty list can be put back to the defaults after a yes.
        for (int i = 2; i >= 0; --i) {
            // Goes from the last row to the first, so the indexes still to come stay valid and the
            // count after each removal equals i. The wait is needed because remove() returns
            // before the list has changed.
            dialog.remove(i);
            QTRY_COMPARE(dialog.count(), i);
        }
        QVERIFY(dialog.canRestore());
        QString asked;
        dialogs.setPresenter([&asked](const ChoiceRequest &request, std::function<void(int)> answer) {
            asked = request.body.first().text;
            // Stands in for the user and picks the second choice, the one that confirms, right
            // away.
            answer(1);
        });
        QCoro::waitFor(dialog.restoreDefaultsNow());
        QCOMPARE(asked, u"Your 0 presets will be replaced by the defaults: Person, Car."_s);
        QVERIFY(store.isDefault());
        QVERIFY(!dialog.canRestore());
    }

    void fullListRefusesAdding()
    {
        MaskFindPresetStore store(_path);
        // Together with the two defaults this gives exactly 20, the limit.
        for (int i = 0; i < 18; ++i)
            QVERIFY(await(store.add({}, u"thing%1"_s.arg(i))).ok());
        MaskFindPresetsDialogController dialog(&store, u"bird"_s, /*dialogs=*/nullptr);
        QCOMPARE(dialog.count(), 20);
        // The panel opens with its text even though the list is full; the refusal comes on
        // submitting.
        QCoro::waitFor(dialog.submitNow());
        QCOMPARE(dialog.errorText(), u"You can keep at most 20 presets."_s);
        dialog.cancelEdit();
        // The panel is closed by now, so it is the full list that blocks adding, not an open panel
        // as in dialogStates().
        QVERIFY(!dialog.canAdd());
    }

    void screens_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en-US", "ko-KR", "ja-JP"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    // The dialog with a user preset, the add panel showing a refusal, in each language: every
    // text fits its box.
    void screens()
    {
        QFETCH(QString, language);
        Translations::instance().setLocale(language);
        const QString tag = language.left(2);
        MaskFindPresetStore store(_path);
        QVERIFY(await(store.add(u"Tripods and stands"_s, u"tripod, light stand"_s)).ok());
        MaskFindPresetsDialogController controller(&store, u"person"_s, /*dialogs=*/nullptr);
        // "person" is a default preset, so this submit is refused and the dialog opens with the
        // error already showing.
        QCoro::waitFor(controller.submitNow());
        ScreenHarness screen(QSize(900, 760));
        QVERIFY2(screen.loadText("import QtQuick\nRectangle { color: '#161616' }\n"), qPrintable(screen.errors()));
        QObject *dialog = DialogUtil::openDialog(screen.root(), qmlScreenUrl(u"masks/MaskFindPresetsDialog.qml"),
                                                 {{u"controller"_s, QVariant::fromValue(&controller)}});
        QVERIFY(dialog);
        // The item may not exist yet when the wait begins, so it is tested for null before its
        // visibility.
        QTRY_VERIFY(screen.find(u"maskPresetPanelError"_s) && screen.find(u"maskPresetPanelError"_s)->isVisible());
        screen.grab(u"mask_find_presets_dialog_"_s + tag);
        // Checked from the window's content item, which takes in more than the plain rectangle the
        // dialog was opened on.
        QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        controller.cancelEdit();
        QTRY_VERIFY(!screen.find(u"maskPresetPanel"_s)->isVisible());
        screen.grab(u"mask_find_presets_dialog_list_"_s + tag);
        QCOMPARE(layoutProblems(screen.view()->contentItem()), QString());
        // Emits the button's signal directly, so the check does not depend on where the button
        // lies on the screen.
        QMetaObject::invokeMethod(screen.find(u"maskPresetClose"_s), "clicked");
        QTRY_COMPARE(dialog->property("action").toString(), u"close"_s);
        // Deleted here because the controller it uses is a local of this function.
        delete dialog;
    }

private:
    std::optional<QTemporaryDir> _dir;
    QString _path;
};

QTEST_MAIN(TestMaskFindPresets)
#include "tst_mask_find_presets.moc"
