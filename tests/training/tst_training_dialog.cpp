/*
 * Drives the training settings dialog, the preset manager and the import preview through their
 * controllers, loading the QML screens where layout matters. A test opens a temporary preset
 * store, builds a project whose host records what the dialog hands over, acts on a controller, and
 * then compares controller state, repository, recorded calls and files on disk. Saves, creates,
 * imports and mask counts finish later through the event loop, so their results are awaited before
 * the next step relies on them. The interface language is shared by the whole process, so a test
 * sets it before building its controllers and it is put back afterwards.
 */
#include "core/json.h"
#include "core/platform_paths.h"
#include "core/qml_screen.h"
#include "core/translations.h"
#include "screenshot.h"
#include "test_profile.h"
#include "text_layout.h"
#include "training/preset_manager_controller.h"
#include "ui/save_target.h"
#include "training/training_args_builder.h"
#include "training/training_settings_dialog_controller.h"
#include "training_fixture.h"
#include "full_drive.h"

#include <QCoroTask>
#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

using namespace zorv;
using namespace Qt::StringLiterals;

using test::settingsOf;

namespace {

// One profile's preset store.
struct Store {
    // Must stay declared before `path`, whose initialiser calls into it; members are initialised
    // in declaration order.
    QTemporaryDir dir;
    QString path = dir.filePath(u"presets/training_presets.json"_s);

    // Each call builds a new repository over the same file, so a second call on one Store acts
    // like restarting the studio: what it holds comes from disk and not from the first
    // repository's memory.
    std::unique_ptr<TrainingPresetRepository> open()
    {
        auto repo = std::make_unique<TrainingPresetRepository>(FilePresetStorage(path), test::windowsSchema());
        repo->load();
        return repo;
    }
};

// Declared ahead because the host keeps a pointer to a Project while Project::dialog creates the
// host. For the same reason the bodies of apply and presetsChanged stand after Project.
struct Project;

// Records what the dialog hands to the project session; the masks are whatever the test sets.
class RecordingHost : public TrainingDialogHost
{
public:
    // Without a project the host still answers mask questions, but applies and preset changes are
    // not recorded. The mask tests use it that way.
    explicit RecordingHost(Project *project = nullptr)
        : _project(project)
    {
    }
    void apply(const std::optional<QString> &id, const TrainingSettings &chosen) override;
    void presetsChanged() override;
    // The arguments are ignored, so the answer is the same for whatever settings the dialog asks
    // about.
    TrainingMaskInfo readMasks(const QString &, const std::optional<QString> &) const override { return masks; }
    int countMasks(const QString &) const override { return maskCount; }
    void openMaskEditor(bool allowPreprocessing, const std::optional<QString> &, std::function<void()> done) override
    {
        // Stands in for a whole editor session: the new mask count is in place before done() runs,
        // so a recount started by that callback reads the new number. done() has already been
        // called when this method returns.
        ++editorOpened;
        preprocessingOffered = allowPreprocessing;
        maskCount = masksAfterEditor;  // what the user left in the editor
        done();
    }
    void showInputsLocked() override { ++lockedShown; }

    // These three may be set before the dialog is built, because it can ask for masks as soon as
    // it exists; the counters below are read afterwards.
    TrainingMaskInfo masks;
    int maskCount = 0;
    int editorOpened = 0;
    bool preprocessingOffered = false;
    int masksAfterEditor = 0;
    int lockedShown = 0;

private:
    // Not owned. The project must outlive the host, and therefore the dialog that shares the host;
    // the tests get this by declaring the project before the dialog.
    Project *_project;
};

// What the dialog of a standard project with two source folders is given.
struct Project {
    QTemporaryDir dir;
    // Empty before the first apply, and also when the dialog applies settings without a preset id,
    // so `applies` is what tells whether an apply took place.
    std::optional<QString> applied;
    std::optional<TrainingSettings> appliedSettings;
    int applies = 0;
    int presetsChanged = 0;

    // Creates the two source folders but no lidar.ply, although dialog() passes its path on. A
    // test that needs the point cloud has to write the file itself.
    Project()
    {
        QDir().mkpath(dir.filePath(u"colmap/input/cam10"_s));
        QDir().mkpath(dir.filePath(u"colmap/input/cam2"_s));
    }

    // The source folders are read from disk at the time of the call, so folders must exist before
    // it. The repository is only borrowed and must stay alive as long as the dialog.
    std::unique_ptr<TrainingSettingsDialogController> dialog(TrainingPresetRepository *repo,
                                                              const TrainingSettings &settings,
                                                              std::optional<QString> presetId = std::nullopt)
    {
        TrainingDialogContext context;
        context.projectPath = dir.path();
        context.lidarPlyPath = dir.filePath(u"colmap/lidar.ply"_s);
        // An absent id stands for custom settings; an id that the repository does not know is
        // passed on unchanged, which one test relies on.
        context.presetId = std::move(presetId);
        context.settings = settings;
        return std::make_unique<TrainingSettingsDialogController>(
            context, std::make_shared<RecordingHost>(this), repo, test::windowsSchema(), TrainingSettingsDialogController::inputSourceFolders(dir.path()));
    }
};

void RecordingHost::apply(const std::optional<QString> &id, const TrainingSettings &chosen)
{
    // Guards the host that was built without a project; the mask tests would otherwise dereference
    // a null pointer here.
    if (!_project)
        return;
    _project->applied = id;
    _project->appliedSettings = chosen;
    ++_project->applies;
}

void RecordingHost::presetsChanged()
{
    if (_project)
        ++_project->presetsChanged;
}

// Returns a copied list, so a caller can edit rows while looping over it. The maps are snapshots
// too: after an edit the row must be fetched again to see its new value.
QList<QVariantMap> paneItems(TrainingSettingsDialogController &dialog, const QString &kind)
{
    QList<QVariantMap> out;
    for (const QVariantMap &item : dialog.pane()->items()) {
        if (item.value(u"kind"_s) == kind)
            out.append(item);
    }
    return out;
}

// A row that the pane does not show yields an empty map, whose values read as empty strings. A
// comparison with a non-empty expected value then fails instead of crashing.
QVariantMap paneRow(TrainingSettingsDialogController &dialog, const QString &group, const QString &id)
{
    for (const QVariantMap &item : paneItems(dialog, u"row"_s)) {
        if (item.value(u"group"_s) == group && item.value(u"rowId"_s) == id)
            return item;
    }
    return {};
}

// A value different from `current` that the row accepts.
QString otherValue(const QVariantMap &row)
{
    // Picks the new value by the kind of control and then by the form of the text. It may return
    // the current value when there is nothing else to choose, so callers must compare the two.
    const QString control = row.value(u"control"_s).toString();
    const QString current = row.value(u"value"_s).toString();
    if (control == u"toggle"_s)
        return current == row.value(u"onValue"_s).toString() ? row.value(u"offValue"_s).toString()
                                                             : row.value(u"onValue"_s).toString();
    // Takes the first choice that differs; a list holding only the current value falls through to
    // returning it.
    if (control == u"dropdown"_s) {
        for (const QVariant &choice : row.value(u"choices"_s).toList()) {
            const QString value = choice.toMap().value(u"value"_s).toString();
            if (value != current)
                return value;
        }
        return current;
    }
    // Whole numbers stay whole, since a row for an integer could refuse a fraction: "3" becomes
    // "7" and "0" becomes "1". Doubling alone would leave 0 unchanged.
    bool number = false;
    const double asNumber = current.toDouble(&number);
    if (number && !current.contains(u'.') && !current.contains(u'e'))
        return QString::number(current.toLongLong() * 2 + 1);
    // Numbers written with a point or an exponent are doubled, so "0.5" becomes "1", while zero,
    // which doubling cannot change, becomes "1.5".
    if (number)
        return asNumber == 0 ? u"1.5"_s : QString::number(asNumber * 2, 'g', 17);
    if (current.contains(u','))
        return current;  // a number list: editing keeps its shape, the value stays
    // Plain text, the empty string included, gets one letter more, which makes it different from
    // before.
    return current + u"x"_s;
}

QByteArray withFeatureCount(const QByteArray &exported, const char *count)
{
    // A hand-edited transfer file: the first preset gets a feature count.
    Json file = Json::parse(exported.toStdString());
    // The count is written as a JSON string and not as a number, the same form in which the
    // settings fixtures spell their values, such as "4096".
    file["presets"][0]["align"]["feature_extractor"]["SiftExtraction.max_num_features"] = count;
    return QByteArray::fromStdString(file.dump(2));
}

} // namespace

// Qt Test runs init and cleanup around each data row, so no row inherits the profile or the
// language of the one before.
class TstTrainingDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::TestProfile> _profile;

private slots:
    void init() { _profile = std::make_unique<test::TestProfile>(); }
    void cleanup()
    {
        // Runs after a failed row as well, where the test returned early and could not restore the
        // language itself.
        Translations::instance().setLocale(u"en-US"_s);
        _profile.reset();
    }

    void everySettingCanBeSeenAndEdited_data();
    void everySettingCanBeSeenAndEdited();
    void sourceFoldersSortByTrailingNumber();
    void presetPickSaveAndApply();
    void applyRefusesInvalidRowsAndMissingLidar();
    void exportedPresetImportsOnAFreshProfile();
    void exportGoesWhereTheDialogSays_data();
    void exportGoesWhereTheDialogSays();
    void failedExportsSayWhyInTheStudiosLanguage_data();
    void failedExportsSayWhyInTheStudiosLanguage();
    void importRefusesWhatTypingWouldRefuse();
    void failedSaveIsShownAndKeepsTheOldPresets();
    void maskBoxes();
    void maskEditorRecountsOnClose();
    void managePresets_data();
    void managePresets();
};

// The row tags end up in the screenshot names, so they have to be usable in file names.
// managePresets runs over the same rows.
void TstTrainingDialog::everySettingCanBeSeenAndEdited_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addRow("en") << u"en-US"_s;
    QTest::addRow("ko") << u"ko-KR"_s;
    QTest::addRow("ja") << u"ja-JP"_s;
}

// Walks the pane once for each of four setting combinations, editing and resetting rows it has not
// met before, and finally compares the rows it met with the catalogue.
void TstTrainingDialog::everySettingCanBeSeenAndEdited()
{
    QFETCH(QString, locale);
    // Set before the dialog and the screen are created, so that texts built during construction
    // are already in the row's language.
    Translations::instance().setLocale(locale);
    const QString lang = QString::fromLatin1(QTest::currentDataTag());
    Store store;
    auto repo = store.open();
    Project project;
    auto dialog = project.dialog(repo.get(), settingsOf(R"({"model":"default"})"));

    test::ScreenHarness screen;
    QVERIFY2(screen.load(qmlScreenUrl(u"training/TrainingSettingsDialog.qml"),
                         {{u"controller"_s, QVariant::fromValue(dialog.get())}}),
             qPrintable(screen.errors()));
    QQuickItem *pane = screen.find(u"settingsPane"_s);
    QVERIFY(pane);

    // Keys have the form "group:id" and are kept across passes. A later pass therefore edits only
    // the rows that the new choices brought in, while it still checks the texts of each section
    // shown.
    QSet<QString> seen;
    // Collected over the passes and judged after the last one, so a single run reports the cut-off
    // texts of all sections instead of stopping at the first.
    QStringList clipped;
    // Shows each section at the top of the pane, checks its texts, edits each row and puts it back.
    auto walk = [&](const QString &pass) {
        // The list is fixed before the loop, so scrolling cannot change what is being iterated.
        const QList<QVariantMap> sections = paneItems(*dialog, u"section"_s);
        for (const QVariantMap &section : sections) {
            const QString key = section.value(u"key"_s).toString();
            QMetaObject::invokeMethod(pane, "scrollToKey", Q_ARG(QVariant, key), Q_ARG(QVariant, false));
            const QString sectionId = section.value(u"sectionId"_s).toString();
            screen.grab(u"training_settings_%1_%2_%3"_s.arg(lang, pass, sectionId));
            for (const QString &text : test::clippedTexts(screen.view()->contentItem()))
                clipped.append(sectionId + u": "_s + text);
        }
        for (const QVariantMap &row : paneItems(*dialog, u"row"_s)) {
            const QString group = row.value(u"group"_s).toString();
            const QString id = row.value(u"rowId"_s).toString();
            const QString rowKey = group + u':' + id;
            // The model row is left out because changing it swaps the modeling rows under the
            // loop. The test switches the model itself between passes.
            if (id == u"#model"_s || seen.contains(rowKey))
                continue;
            seen.insert(rowKey);
            QMetaObject::invokeMethod(pane, "scrollToKey", Q_ARG(QVariant, row.value(u"key"_s)), Q_ARG(QVariant, false));
            // The visual item for a row may be created only once the view has handled the scroll,
            // so this keeps processing events until the item turns up.
            QTRY_VERIFY2(screen.find(u"settingRow_%1_%2"_s.arg(group, id)), qPrintable(rowKey));
            const QString before = row.value(u"value"_s).toString();
            const QString next = otherValue(row);
            dialog->setValue(group, id, next);
            // Fetched again because `row` still holds the state from before the edit.
            const QVariantMap edited = paneRow(*dialog, group, id);
            // A locked row must ignore the edit. There is nothing to reset then, so the remaining
            // checks are passed over.
            if (row.value(u"locked"_s).toBool()) {
                QCOMPARE(edited.value(u"value"_s).toString(), before);
                continue;
            }
            QCOMPARE(edited.value(u"value"_s).toString(), next);
            // `next` equals `before` for a number list or a dropdown with one choice, and such a
            // row must not be marked as changed. The comparison assumes the row started at the
            // value that a reset gives.
            QVERIFY2(edited.value(u"changed"_s).toBool() == (next != before), qPrintable(rowKey + u" "_s + before + u" -> "_s + next));
            // Puts the row back so that a later row is tested against the same settings, and
            // proves that a reset restores the starting value.
            dialog->resetRow(group, id);
            QCOMPARE(paneRow(*dialog, group, id).value(u"value"_s).toString(), before);
        }
    };

    walk(u"default"_s);
    // The rows that only apply under other choices.
    dialog->setValue(u"align"_s, u"matcher"_s, u"spatial"_s);
    // These choices stay in force for the remaining passes; nothing sets them back.
    dialog->setValue(u"align"_s, u"aligner"_s, u"gps"_s);
    dialog->setValue(u"align"_s, u"per_source_camera"_s, u"true"_s);
    walk(u"conditions"_s);
    // Changing the model replaces the modeling table, so the rows that only this model has appear
    // for the first time in the next pass.
    dialog->setValue(u"modeling"_s, u"#model"_s, u"mcmc"_s);
    walk(u"mcmc"_s);
    // This pass contributes text and edit checks only. The comparison with the catalogue below
    // asks for the rows of the other two models.
    dialog->setValue(u"modeling"_s, u"#model"_s, u"kelvra"_s);
    walk(u"kelvra"_s);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u" | "_s)));

    // Every catalogue row of the alignment group and of both engine tables was reached.
    QSet<QString> expected;
    // The folder names are the two that Project creates, so the catalogue is asked about the same
    // sources as the dialog was given.
    for (const SettingSection &section : TrainingSettingCatalog::align(false, false, {u"cam2"_s, u"cam10"_s}))
        for (const SettingRow &row : section.rows)
            expected.insert(u"align:"_s + row.id);
    // Model rows are excluded here because the walk skips them; otherwise they would be reported
    // as missing.
    for (const QString &model : {u"default"_s, u"mcmc"_s})
        for (const SettingSection &section : TrainingSettingCatalog::modeling(test::windowsSchema(), model))
            for (const SettingRow &row : section.rows)
                if (!row.isModel())
                    expected.insert(u"modeling:"_s + row.id);
    // Only rows absent from the walk count. Rows that were seen but are not in `expected`, such as
    // those of the third model, do no harm.
    const QSet<QString> missing = expected - seen;
    QVERIFY2(missing.isEmpty(), qPrintable(QStringList(missing.cbegin(), missing.cend()).join(u", "_s)));
}

// Folders with a trailing number come first, by its numeric value, so cam2 precedes cam10. Equal
// numbers fall back to the name, a1 before b1, and a name without a number goes last.
void TstTrainingDialog::sourceFoldersSortByTrailingNumber()
{
    QTemporaryDir dir;
    for (const char *name : {"cam10", "plain", "cam2", "b1", "a1"})
        QVERIFY(QDir().mkpath(dir.filePath(u"colmap/input/"_s + QLatin1String(name))));
    // A plain file whose name would otherwise sort among the numbered folders; it must not appear
    // in the list.
    QVERIFY(test::writeFile(dir.filePath(u"colmap/input/file3.jpg"_s), "x"));
    QCOMPARE(TrainingSettingsDialogController::inputSourceFolders(dir.path()),
             QStringList({u"a1"_s, u"b1"_s, u"cam2"_s, u"cam10"_s, u"plain"_s}));
    // A project folder that does not exist gives an empty list and no error.
    QVERIFY(TrainingSettingsDialogController::inputSourceFolders(dir.filePath(u"none"_s)).isEmpty());
}

void TstTrainingDialog::presetPickSaveAndApply()
{
    Store store;
    auto repo = store.open();
    // waitFor runs an event loop until the coroutine has finished, so the preset is stored and its
    // id known before the dialog is built.
    const PresetChange mine = QCoro::waitFor(repo->create(u"Mine"_s, settingsOf(R"({"model":"default","modeling":{"--sh-degree":"1"}})")));
    QVERIFY(mine.ok());
    Project project;
    // A preset id that no longer exists reads as custom settings.
    auto dialog = project.dialog(repo.get(), settingsOf(R"({"model":"default"})"), u"gone"_s);
    QCOMPARE(dialog->presetName(), t(u"queue_preset_custom"_s));
    QCOMPARE(dialog->footerText(), t(u"training_settings_footer_custom"_s));

    // Custom settings without changes switch without asking.
    dialog->pickPreset(mine.preset->id());
    QVERIFY(!dialog->prompt()->confirmOpen());
    QCOMPARE(dialog->presetName(), u"Mine"_s);
    // Right after picking, the settings equal the preset, so there is nothing to save. The edit
    // from "1" to "2" below is what enables saving.
    QVERIFY(!dialog->canSave());

    dialog->setValue(u"modeling"_s, u"--sh-degree"_s, u"2"_s);
    QVERIFY(dialog->modified());
    QVERIFY(dialog->canSave());
    // Choosing the current preset while modified asks first; declining keeps the edit.
    dialog->pickPreset(mine.preset->id());
    QVERIFY(dialog->prompt()->confirmOpen());
    dialog->prompt()->answerConfirm(false);
    QCOMPARE(paneRow(*dialog, u"modeling"_s, u"--sh-degree"_s).value(u"value"_s), QVariant(u"2"_s));

    dialog->save();
    // Saving completes asynchronously. The footer text is the sign that it is done, and only then
    // are the repository and the host's counter worth reading.
    QTRY_COMPARE(dialog->footerText(), t(u"training_settings_saved"_s, {{u"name"_s, u"Mine"_s}}));
    QCOMPARE(repo->byId(mine.preset->id())->settings().modelingValue(u"--sh-degree"_s), std::optional(u"2"_s));
    QCOMPARE(project.presetsChanged, 1);
    QVERIFY(!dialog->modified());

    // Save as proposes a unique copy name; a taken name keeps the card open with the reason.
    dialog->saveAs();
    QVERIFY(dialog->prompt()->nameOpen());
    QCOMPARE(dialog->prompt()->nameInitial(), t(u"training_settings_preset_copy_name"_s, {{u"name"_s, u"Mine"_s}}));
    // Differs from the stored "Mine" only in case and is still refused, so names are compared
    // without regard to case.
    dialog->prompt()->submitName(u"mine"_s);
    // Wait for the busy state to end before looking at nameOpen: the card is open while the
    // request runs too, so checking at once would prove nothing.
    QTRY_VERIFY(!dialog->prompt()->nameBusy());
    QVERIFY(dialog->prompt()->nameOpen());
    QVERIFY(!dialog->prompt()->nameError().isEmpty());
    // The same card takes a second attempt, with no new saveAs() in between.
    dialog->prompt()->submitName(u"Second"_s);
    QTRY_VERIFY(!dialog->prompt()->nameOpen());
    QCOMPARE(dialog->presetName(), u"Second"_s);

    QSignalSpy closed(dialog.get(), &TrainingSettingsDialogController::closed);
    dialog->apply();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(project.applies, 1);
    // Save as made the new preset the current one, so the id handed over is that of "Second" and
    // not of the preset picked earlier.
    QCOMPARE(project.applied, repo->byName(u"Second"_s)->id());
}

void TstTrainingDialog::applyRefusesInvalidRowsAndMissingLidar()
{
    Store store;
    auto repo = store.open();
    Project project;
    auto dialog = project.dialog(repo.get(), settingsOf(R"({"model":"default"})"));
    // The row takes the text as typed. An invalid value is kept and marked, and it is apply() that
    // refuses to go on.
    dialog->setValue(u"modeling"_s, u"--max-steps"_s, u"lots"_s);
    // Hides the faulty row behind a filter, so that apply() has to clear the filter before it can
    // lead the user to the row.
    dialog->setQuery(u"nothing matches this"_s);
    QSignalSpy scroll(dialog.get(), &TrainingSettingsDialogController::scrollRequested);
    dialog->apply();
    QCOMPARE(project.applies, 0);
    QVERIFY(dialog->footerIsError());
    QCOMPARE(dialog->footerText(), t(u"training_settings_fix_one_error"_s));
    QCOMPARE(dialog->query(), QString());  // the filter that hid the row is cleared
    QCOMPARE(scroll.count(), 1);
    // The scroll target is the section that holds the faulty row, given by its pane key.
    QCOMPARE(scroll.first().first().toString(), u"section:modeling-basic"_s);

    dialog->setValue(u"modeling"_s, u"--max-steps"_s, u"30000"_s);
    // The settings are now valid as values, but they call for a point cloud that the project does
    // not have yet. That is reported in a message card instead of the footer.
    dialog->setValue(u"modeling"_s, u"--init-type"_s, u"lidar"_s);
    dialog->apply();
    QVERIFY(dialog->prompt()->messageOpen());
    QCOMPARE(project.applies, 0);
    dialog->prompt()->closeMessage();
    // The content is a mere stub; for apply() it is enough that the file is there.
    QVERIFY(test::writeFile(project.dir.filePath(u"colmap/lidar.ply"_s), "ply"));
    dialog->apply();
    QCOMPARE(project.applies, 1);
    QCOMPARE(project.appliedSettings->modelingValue(u"--init-type"_s), std::optional(u"lidar"_s));
}

void TstTrainingDialog::exportedPresetImportsOnAFreshProfile()
{
    // Sets values in the alignment and modeling groups, nested mapper and extractor options
    // included, so that a group lost on the way would show up in the argument lists compared
    // below.
    const TrainingSettings tuned = settingsOf(R"({"model":"mcmc",
        "align":{"matcher":"exhaustive","feature_extractor":{"SiftExtraction.max_num_features":"4096"},
                 "mapper":{"Mapper.min_num_matches":"20"}},
        "modeling":{"--max-steps":"12000","--sh-degree":"2"}})");
    Store first;
    auto home = first.open();
    QVERIFY(QCoro::waitFor(home->create(u"Tuned"_s, tuned)).ok());
    QVERIFY(QCoro::waitFor(home->create(u"Unchecked"_s, settingsOf(R"({"model":"default"})"))).ok());
    PresetManagerController exporter(home.get(), {});
    // User presets start checked, so unchecking this one leaves exactly "Tuned" to be exported.
    exporter.setChecked(home->byName(u"Unchecked"_s)->id(), false);
    QTemporaryDir out;
    // The pickers open in the documents folder until a transfer was made, then where it was made.
    QCOMPARE(exporter.transferFolder().toLocalFile(), QDir(PlatformPaths::documents()).exists()
                                                          ? PlatformPaths::documents() : QDir::homePath());
    exporter.exportTo(QUrl::fromLocalFile(out.filePath(u"moved.ZORVPRESET"_s)));  // the extension is recognised in any case
    QVERIFY2(QFile::exists(out.filePath(u"moved.ZORVPRESET"_s)), qPrintable(exporter.status()));
    QCOMPARE(exporter.transferFolder(), QUrl::fromLocalFile(out.path()));
    QCOMPARE(exporter.status(), t(u"preset_exported_one"_s, {{u"count"_s, 1},
                                                           {u"path"_s, out.filePath(u"moved.ZORVPRESET"_s)}}));

    Store second;
    auto away = second.open();
    int changes = 0;
    // The callback runs when the stored presets have changed; counting the calls shows that one
    // import reports once.
    PresetManagerController importer(away.get(), [&changes] { ++changes; });
    // Only reads the file and opens a preview. Nothing is stored until importAll().
    importer.importFrom(out.filePath(u"moved.ZORVPRESET"_s));
    QVERIFY2(importer.preview(), qPrintable(importer.status()));
    const QVariantList items = importer.preview()->items();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().toMap().value(u"name"_s), QVariant(u"Tuned"_s));
    QCOMPARE(items.first().toMap().value(u"refused"_s), QVariant(false));
    QCOMPARE(importer.preview()->sourceLine(),
             t(u"preset_import_source_engine"_s, {{u"file"_s, u"moved.ZORVPRESET"_s}, {u"platform"_s, u"Windows"_s},
                                                 {u"engine"_s, QLatin1String(TrainingPresetRepository::engineVersion)}}));

    test::ScreenHarness screen;
    QVERIFY2(screen.load(qmlScreenUrl(u"training/PresetImportPreview.qml"),
                         {{u"preview"_s, QVariant::fromValue(importer.preview())}}),
             qPrintable(screen.errors()));
    screen.grab(u"training_preset_import_preview"_s);
    const QStringList clipped = test::clippedTexts(screen.view()->contentItem());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u" | "_s)));

    importer.preview()->importAll();
    // The preview is dropped when the import has finished, so its absence is what to wait for.
    QTRY_VERIFY(!importer.preview());
    QCOMPARE(changes, 1);
    const auto arrived = away->byName(u"Tuned"_s);
    QVERIFY(arrived);
    QVERIFY(importer.selected().contains(arrived->id()));  // checked at once

    // The same engine and alignment argument lists on both machines.
    const TrainingArgsBuilder builder(test::windowsSchema());
    // One fixed time goes into both plans, so anything derived from the clock is the same on both
    // sides and only the settings can make a difference.
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    const TrainingLaunchPlan there = builder.plan(true, now, std::nullopt, u"/p"_s, home->byName(u"Tuned"_s)->settings());
    const TrainingLaunchPlan here = builder.plan(true, now, std::nullopt, u"/p"_s, arrived->settings());
    QCOMPARE(here.modelingArgs, there.modelingArgs);
    QCOMPARE(here.colmapArgs, there.colmapArgs);
    // Two lists that had both lost the tuned value would still be equal, so one known value is
    // looked for as well.
    QVERIFY(here.modelingArgs.contains(u"12000"_s));

    // A second import of the same file: the name clash offers keep-both or replace.
    importer.importFrom(out.filePath(u"moved.ZORVPRESET"_s));
    QVERIFY(importer.preview());
    QVariantMap item = importer.preview()->items().first().toMap();
    QVERIFY(item.value(u"segments"_s).toBool());
    // With no choice made, keeping both is assumed: "Tuned" is taken, so the line announces the
    // free name "Tuned (2)".
    QCOMPARE(item.value(u"nameLine"_s).toString(), t(u"preset_import_name_exists"_s, {{u"name"_s, u"Tuned (2)"_s}}));
    importer.preview()->setChoice(0, u"replace"_s);
    // Read again after the choice, since the earlier map is a copy and would still show the old
    // line.
    item = importer.preview()->items().first().toMap();
    QCOMPARE(item.value(u"nameLine"_s).toString(), t(u"preset_import_replaces"_s, {{u"name"_s, u"Tuned"_s}}));
    importer.preview()->importAll();
    QTRY_VERIFY(!importer.preview());
    // Still one preset: the import overwrote the existing one and added no second.
    QCOMPARE(away->userPresets().size(), 1);
}

// What the save dialog answers decides where the presets go: a name without the extension gets it,
// the dialog's folder alone (no name) or a folder that takes no files says why in a message and
// writes nothing, and a file that is there is replaced only when the user confirms. The status line
// follows: an earlier export's success never stays there after a refusal.
void TstTrainingDialog::exportGoesWhereTheDialogSays_data()
{
    QTest::addColumn<QString>("answer");   // relative to the output folder, or absolute
    QTest::addColumn<QString>("written");  // relative to the output folder; "" for nothing
    QTest::addColumn<bool>("there");       // the written file is there before
    QTest::addColumn<int>("confirm");      // -1: no question; 0 declined; 1 confirmed
    QTest::addColumn<QString>("reasonKey");
    // The rows cover the three outcomes: written, refused with a reason, and declined. "old"
    // without its extension shows that the replace question concerns the completed name,
    // old.zorvpreset.
    QTest::addRow("a name without the extension") << "Mine" << "Mine.zorvpreset" << false << -1 << "";
    QTest::addRow("the dialog's folder, no name") << "" << "" << false << -1 << "save_no_file_name";
    QTest::addRow("a file that is there, declined") << "old.zorvpreset" << "old.zorvpreset" << true << 0 << "";
    QTest::addRow("a file that is there, confirmed") << "old" << "old.zorvpreset" << true << 1 << "";
    // sysfs takes no new files even from root, whereas the permission bits of an ordinary folder
    // would not stop a test run as root.
    QTest::addRow("a folder nobody may write into") << "/sys/zorv-presets" << "" << false << -1 << "save_folder_not_writable";
}

void TstTrainingDialog::exportGoesWhereTheDialogSays()
{
    QFETCH(QString, answer);
    QFETCH(QString, written);
    QFETCH(bool, there);
    QFETCH(int, confirm);
    QFETCH(QString, reasonKey);
    if (answer.startsWith(u'/') && !QFileInfo(u"/sys"_s).isDir())
        QSKIP("no sysfs on this system");
    Store store;
    auto presets = store.open();
    QVERIFY(QCoro::waitFor(presets->create(u"Tuned"_s, settingsOf(R"({"model":"mcmc"})"))).ok());
    PresetManagerController exporter(presets.get(), {});
    QTemporaryDir earlierOut;
    const QString earlier = QDir(earlierOut.path()).filePath(u"earlier.zorvpreset"_s);
    // A first, successful export leaves its message on the status line. The checks at the end then
    // show whether a refusal replaces it and a declined question leaves it alone.
    exporter.exportTo(QUrl::fromLocalFile(earlier));
    const QString earlierStatus = t(u"preset_exported_one"_s, {{u"count"_s, 1}, {u"path"_s, earlier}});
    QCOMPARE(exporter.status(), earlierStatus);
    QTemporaryDir out;
    const QDir folder(out.path());
    if (there)
        QVERIFY(test::writeFile(folder.filePath(written), "the user's own file"));
    const QString target = answer.startsWith(u'/') ? answer : folder.filePath(answer);
    // Without a name the save dialog hands over the folder itself, so the row passes the folder's
    // path as the target.
    exporter.exportTo(QUrl::fromLocalFile(answer.isEmpty() ? out.path() : target));
    PresetPrompt *prompt = exporter.prompt();
    // The question is already open when exportTo returns, so no waiting is needed here or after
    // the answer.
    QCOMPARE(prompt->confirmOpen(), confirm >= 0);
    if (confirm >= 0) {
        QCOMPARE(prompt->confirmMessage(), SaveTarget::replaceMessage(folder.filePath(written)));
        prompt->answerConfirm(confirm == 1);
    }
    // Hidden files are listed too, so that a leftover temporary file with a leading dot would be
    // noticed.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList{written});
    // Nothing lands beside the folder either.
    QCOMPARE(QFileInfo::exists(out.path() + u".zorvpreset"_s), false);
    if (!written.isEmpty()) {
        QFile file(folder.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The old bytes may remain only if the user declined. In the row without a question,
        // confirm is -1 and the freshly written file must differ from the marker text.
        QCOMPARE(bytes == "the user's own file", confirm == 0);
    }
    QCOMPARE(prompt->messageOpen(), !reasonKey.isEmpty());
    if (!reasonKey.isEmpty()) {
        const QFileInfo file(answer.isEmpty() ? out.path() : target);
        const QString reason = t(reasonKey, {{u"path"_s, QDir::toNativeSeparators(file.absoluteFilePath())},
                                             {u"folder"_s, file.absolutePath()},
                                             {u"reason"_s, QString()}});
        // The message names the file that would have been written, extension included. For a bare
        // folder no extension is added.
        const QString refused = answer.isEmpty() ? out.path() : PresetManagerController::withExtension(target);
        const QString expected = t(u"preset_write_failed"_s, {{u"path"_s, QDir::toNativeSeparators(refused)},
                                                             {u"reason"_s, reason}});
        // The system's own words are not known here and go in as an empty reason. The expected
        // text is therefore cut right after the translated reason, and only the beginning of the
        // message is compared.
        const QString upToReason = expected.left(expected.indexOf(reason) + reason.size());
        QVERIFY2(prompt->messageText().startsWith(upToReason), qPrintable(prompt->messageText() + u" | "_s + expected));
        QCOMPARE(exporter.status(), prompt->messageText());
    } else if (confirm == 0) {
        QCOMPARE(exporter.status(), earlierStatus);  // nothing new was written, nothing failed
    } else {
        QCOMPARE(exporter.status(), t(u"preset_exported_one"_s, {{u"count"_s, 1}, {u"path"_s, folder.filePath(written)}}));
    }
}

// An export the drive cannot take says why in the studio's language, with the system's own words
// where it gave some and the advice that fits, in the message and on the status line: a full drive
// and a read-only one are told before the replace question (nothing could be replaced); a file past
// the size the system allows fails while writing. The file that was there stays as it was.
void TstTrainingDialog::failedExportsSayWhyInTheStudiosLanguage_data()
{
    // The first callback adds one more column to those the helper defines, and the second fills it
    // per row. A failure that shows only while writing comes after the replace question; the
    // others are found before it.
    test::addRefusalRows([] { QTest::addColumn<bool>("asked"); },  // whether the replace question comes first
                         [](QTestData &row, const test::Refusal &refusal) { row << refusal.whileWriting; });
}

void TstTrainingDialog::failedExportsSayWhyInTheStudiosLanguage()
{
    QFETCH(QString, how);
    QFETCH(QString, locale);
    QFETCH(QString, adviceKey);
    QFETCH(int, systemError);
    QFETCH(bool, asked);
    Translations::instance().setLocale(locale);
    Store store;
    auto presets = store.open();
    QVERIFY(QCoro::waitFor(presets->create(u"Tuned"_s, settingsOf(R"({"model":"mcmc"})"))).ok());
    PresetManagerController exporter(presets.get(), {});
    QTemporaryDir out;
    const QString folder = QDir(out.path()).filePath(u"drive"_s);
    std::optional<test::SmallDrive> drive;
    // A non-empty answer says why this machine cannot provide the drive; the row is then skipped
    // and not failed.
    if (const QString refused = test::mountSmallDriveForRow(drive, how, folder); !refused.isEmpty())
        QSKIP(qPrintable(refused));
    // Rows that need no mounted drive still need the folder; where it exists already this changes
    // nothing.
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(u"mine.zorvpreset"_s);
    // Has to come before the drive is filled or made read-only, because afterwards the user's file
    // could not be written.
    QVERIFY(test::writeFile(target, "the user's own file"));
    if (how == u"no room"_s)
        QVERIFY(drive->fill(u"another program's.bin"_s));
    if (how == u"read-only"_s)
        QVERIFY(drive->makeReadOnly());
    // Listed after the preparation, since filling the drive adds a file of its own.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    {
        // The limit object lives only in this block, so it is gone before the checks below do
        // their own work.
        std::optional<test::FileSizeLimit> limit;
        if (how == u"size limit"_s) {
            limit.emplace(100);
            QVERIFY(limit->set());
        }
        exporter.exportTo(QUrl::fromLocalFile(target));
        PresetPrompt *prompt = exporter.prompt();
        QCOMPARE(prompt->confirmOpen(), asked);
        if (asked)
            prompt->answerConfirm(true);
    }
    PresetPrompt *prompt = exporter.prompt();
    QVERIFY(prompt->messageOpen());
    const QString notice = prompt->messageText();
    QCOMPARE(exporter.status(), notice);
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Even in the row that confirmed the replacement, the failed write must leave the old content
    // whole.
    QCOMPARE(kept.readAll(), QByteArray("the user's own file"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
    QVERIFY2(notice.contains(t(adviceKey)), qPrintable(notice));
    QVERIFY2(notice.contains(target), qPrintable(notice));
    // Error number 0 means that the system gave no words to expect, and the check that follows
    // then holds for any notice.
    const QString system = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : QString();
    QVERIFY2(notice.contains(system), qPrintable(notice));
    if (locale != u"en-US"_s) {
        // Paths and the system's words may stay in Latin letters. Any others that remain in a
        // Korean or Japanese notice point to a text that was not translated.
        const QString rest = test::latinLeftIn(notice, {target, folder, system});
        QVERIFY2(rest.isEmpty(), qPrintable(notice + u" | "_s + rest));
    }
}

void TstTrainingDialog::importRefusesWhatTypingWouldRefuse()
{
    Store first;
    auto home = first.open();
    QVERIFY(QCoro::waitFor(home->create(u"Zero features"_s, settingsOf(R"({"model":"default"})"))).ok());
    QVERIFY(QCoro::waitFor(home->create(u"Fine"_s, settingsOf(R"({"model":"default"})"))).ok());
    QByteArray text = TrainingPresetTransfer::exportPresets(home->userPresets());
    // Edits the exported text and not the preset, since the repository is the normal way in and
    // the point is a file changed by hand.
    text = withFeatureCount(text, "0");
    QVERIFY(!text.isEmpty());
    QTemporaryDir out;
    QVERIFY(test::writeFile(out.filePath(u"edited.zorvpreset"_s), text));
    // Well-formed JSON, but a list where a preset file is expected, so the refusal comes from the
    // structure and not from a syntax error.
    QVERIFY(test::writeFile(out.filePath(u"not.zorvpreset"_s), "[1, 2]"));

    Store second;
    auto away = second.open();
    PresetManagerController importer(away.get(), {});
    importer.importFrom(out.filePath(u"not.zorvpreset"_s));
    QVERIFY(!importer.preview());
    QVERIFY(!importer.status().isEmpty());
    importer.importFrom(out.filePath(u"missing.zorvpreset"_s));
    QVERIFY(!importer.preview());
    // An empty error leaves just the fixed beginning of the message, which is the part that can be
    // compared on any system.
    QVERIFY(importer.status().startsWith(t(u"preset_read_failed"_s, {{u"error"_s, QString()}})));

    // The reader drops the value a user could not type, and says so under the item.
    importer.importFrom(out.filePath(u"edited.zorvpreset"_s));
    QVERIFY2(importer.preview(), qPrintable(importer.status()));
    QVariantList items = importer.preview()->items();
    // Both presets are still offered: the bad value is dropped, not the preset that carried it.
    QCOMPARE(items.size(), 2);
    QVERIFY(items[0].toMap().value(u"notes"_s).toStringList().join(u' ').contains(u"max_num_features"_s));
    importer.preview()->cancel();
    QVERIFY(!importer.preview());
    QVERIFY(away->userPresets().isEmpty());  // cancel stores nothing

    // Items the preview is handed are checked again as typed values: one that a reader let
    // through is listed with the reason and left out of the import.
    PresetImportPreview preview;
    preview.platform = u"windows"_s;
    preview.items = {PresetImportItem{u"Bad steps"_s, settingsOf(R"({"model":"default","modeling":{"--max-steps":"many"}})"), {}},
                     PresetImportItem{u"Fine"_s, settingsOf(R"({"model":"default"})"), {}}};
    // Built directly from hand-made items, bypassing the reader, to show that the controller
    // checks the values on its own.
    PresetImportPreviewController checked(u"edited.zorvpreset"_s, preview, away.get());
    items = checked.items();
    const QVariantMap refused = items[0].toMap();
    QVERIFY(refused.value(u"refused"_s).toBool());
    QVERIFY(refused.value(u"refusals"_s).toStringList().first().contains(u"--max-steps"_s));
    QVERIFY(!items[1].toMap().value(u"refused"_s).toBool());
    // The label counts what will be imported: one of the two items, since the other is refused.
    QCOMPARE(checked.importLabel(), t(u"preset_import_count_one"_s, {{u"count"_s, 1}}));
    QSignalSpy finished(&checked, &PresetImportPreviewController::finished);
    // Both spies are connected before the import starts, so that an early finish cannot be missed.
    QSignalSpy importEnded(checked.job(), &JobState::finished);
    checked.importAll();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(away->byName(u"Fine"_s));
    QVERIFY(!away->byName(u"Bad steps"_s));
    QCOMPARE(importEnded.size(), 1);
    // Leaving out a refused item is not a failure, so the job still ends as ok.
    QVERIFY(importEnded.first().first().value<JobOutcome>().ok);
    QVERIFY(!checked.job()->running());
    QCOMPARE(checked.job()->errorText(), QString());
    // An ended import is not offered again: a second press stores nothing twice.
    const qsizetype storedOnce = away->userPresets().size();
    QVERIFY(!checked.canImport());
    checked.importAll();
    // Checked without waiting: the second press must not even start a job.
    QVERIFY(!checked.job()->running());
    QCOMPARE(importEnded.size(), 1);
    QCOMPARE(away->userPresets().size(), storedOnce);
}

void TstTrainingDialog::failedSaveIsShownAndKeepsTheOldPresets()
{
    Store store;
    auto repo = store.open();
    const PresetChange mine = QCoro::waitFor(repo->create(u"Mine"_s, settingsOf(R"({"model":"default","modeling":{"--sh-degree":"1"}})")));
    QVERIFY(mine.ok());
    // Taken while the store is intact, to be compared byte for byte once the failed saves are
    // over.
    const QByteArray onDisk = test::readFile(store.path);

    Project project;
    auto dialog = project.dialog(repo.get(), mine.preset->settings(), mine.preset->id());
    // The store's folder turns into a file: every write fails (root ignores read-only folders).
    const QString folder = store.dir.filePath(u"presets"_s);
    // The folder is moved aside and not deleted, so the original preset file survives unchanged
    // for the check at the end.
    QVERIFY(QDir().rename(folder, folder + u".kept"_s));
    QVERIFY(test::writeFile(folder, "not a folder"));

    test::ScreenHarness screen;
    QVERIFY2(screen.load(qmlScreenUrl(u"training/TrainingSettingsDialog.qml"),
                         {{u"controller"_s, QVariant::fromValue(dialog.get())}}),
             qPrintable(screen.errors()));

    dialog->setValue(u"modeling"_s, u"--sh-degree"_s, u"3"_s);
    dialog->save();
    // The failure arrives asynchronously like a success would, so wait for the footer to turn into
    // an error before reading its text.
    QTRY_VERIFY(dialog->footerIsError());
    QVERIFY(dialog->footerText().contains(store.path));
    // Checks the screen as well as the controller: the footer item must pick up the new text
    // through its binding.
    QTRY_COMPARE(screen.find(u"trainingSettingsFooter"_s)->property("text").toString(), dialog->footerText());
    screen.grab(u"training_settings_save_failed"_s);
    QVERIFY(dialog->modified());  // the edit is still there to retry
    // The repository in memory must not run ahead of the disk. After the failed write it still has
    // "1", not the "3" that was tried.
    QCOMPARE(repo->byId(mine.preset->id())->settings().modelingValue(u"--sh-degree"_s), std::optional(u"1"_s));
    QCOMPARE(project.presetsChanged, 0);

    // Save as with a failing store: the name card says why and nothing is created.
    dialog->saveAs();
    dialog->prompt()->submitName(u"Other"_s);
    QTRY_VERIFY(!dialog->prompt()->nameBusy());
    QVERIFY(dialog->prompt()->nameOpen());
    QVERIFY(dialog->prompt()->nameError().contains(store.path));
    QVERIFY(!repo->byName(u"Other"_s));
    // Closes the card that the failed name left open.
    dialog->prompt()->cancelName();

    // The file on disk still holds the old preset, and a fresh start reads it.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(folder + u".kept"_s, folder));
    QCOMPARE(test::readFile(store.path), onDisk);
    // A new repository reads the file again; the old one could answer from memory and prove
    // nothing about the disk.
    auto reopened = store.open();
    QCOMPARE(reopened->byName(u"Mine"_s)->settings().modelingValue(u"--sh-degree"_s), std::optional(u"1"_s));
}

void TstTrainingDialog::maskBoxes()
{
    Store store;
    auto repo = store.open();
    Project project;
    TrainingDialogContext context;
    context.projectPath = project.dir.path();
    context.settings = settingsOf(R"({"model":"default"})");
    auto host = std::make_shared<RecordingHost>();
    // Masks are on for modeling and off for preprocessing, so the two boxes must disagree: the
    // training box is lit and the alignment box is not.
    host->masks = TrainingMaskInfo{/*settingsFileExists=*/false, /*keepPurpose=*/true, /*preprocessing=*/false, /*modeling=*/true};
    host->maskCount = 3;
    // Locks the inputs, so that openMasks() at the end has to show the notice instead of the
    // editor.
    context.inputsLocked = true;
    TrainingSettingsDialogController dialog(context, host, repo.get(), test::windowsSchema(), {});
    // Before the count arrives both boxes show the no-mask texts.
    QCOMPARE(dialog.maskBox().value(u"first"_s).toString(), t(u"training_settings_no_masks"_s));
    // The count is fetched in the background. The texts below contain it, so they are read only
    // after it has arrived.
    QTRY_COMPARE(dialog.maskCount(), 3);
    QCOMPARE(dialog.alignMaskBox().value(u"text"_s).toString(),
             t(u"training_settings_align_mask_unused"_s, {{u"count"_s, 3}}));
    QVERIFY(!dialog.alignMaskBox().value(u"lit"_s).toBool());
    QCOMPARE(dialog.maskBox().value(u"second"_s).toString(),
             t(u"training_settings_mask_trains_with"_s, {{u"mode"_s, u"segment"_s}}));
    QVERIFY(dialog.maskBox().value(u"lit"_s).toBool());
    dialog.openMasks();
    QCOMPARE(host->lockedShown, 1);
    // A locked project never reaches the mask editor.
    QCOMPARE(host->editorOpened, 0);
}

void TstTrainingDialog::maskEditorRecountsOnClose()
{
    Store store;
    auto repo = store.open();
    Project project;
    TrainingDialogContext context;
    context.projectPath = project.dir.path();
    context.settings = settingsOf(R"({"model":"default"})");
    context.is360V1 = true;
    auto host = std::make_shared<RecordingHost>();
    host->maskCount = 1;
    // Differs from the first count, so a dialog that did not count again would stay at 1.
    host->masksAfterEditor = 4;
    TrainingSettingsDialogController dialog(context, host, repo.get(), test::windowsSchema(), {});
    // The first count must have arrived before the editor opens; a late one could otherwise be
    // mistaken for the recount.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.maskCount(), 1, 5000);
    dialog.openMasks();
    // The recording editor returns at once with its callback already run, so these checks need no
    // waiting.
    QCOMPARE(host->editorOpened, 1);
    QCOMPARE(host->lockedShown, 0);
    // The rig pipeline aligns without masks, so the editor offers no preprocessing.
    QVERIFY(!host->preprocessingOffered);
    // The masks made in the editor show once it has closed.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.maskCount(), 4, 5000);
}

void TstTrainingDialog::managePresets_data()
{
    // Borrows the locale rows, so a language added there is covered here too.
    everySettingCanBeSeenAndEdited_data();
}

void TstTrainingDialog::managePresets()
{
    QFETCH(QString, locale);
    Translations::instance().setLocale(locale);
    Store store;
    auto repo = store.open();
    int changes = 0;
    PresetManagerController manager(repo.get(), [&changes] { ++changes; });

    // Nothing of the user's to export yet.
    QVERIFY(!manager.prepareExport());
    QCOMPARE(manager.status(), t(u"preset_export_select_one"_s));
    // The first preset in the full list is a built-in one, which the next check confirms before
    // the test relies on it.
    const QString quick = repo->all().first().id();
    QVERIFY(isBuiltInPresetId(quick));
    manager.setChecked(quick, true);  // built-ins take no check
    QVERIFY(manager.selected().isEmpty());

    manager.duplicate(quick);
    QTRY_COMPARE(changes, 1);
    // A copy by value: its id stays good for later lookups, but its name remains the one from
    // before the rename.
    const TrainingPreset copy = repo->userPresets().first();
    // The duplicate starts checked, so it is part of the next export without further action.
    QVERIFY(manager.selected().contains(copy.id()));
    QCOMPARE(manager.status(), t(u"preset_duplicated_as"_s, {{u"name"_s, copy.name()}}));

    // A refused name stays in the card; a good one renames.
    manager.rename(copy.id());
    QVERIFY(manager.prompt()->nameOpen());
    // Blanks alone count as no name and are refused, whereas the blanks around " Renamed " below
    // are trimmed and the name is accepted.
    manager.prompt()->submitName(u"   "_s);
    QTRY_VERIFY(!manager.prompt()->nameBusy());
    QVERIFY(manager.prompt()->nameOpen());
    QVERIFY(!manager.prompt()->nameError().isEmpty());
    manager.prompt()->submitName(u" Renamed "_s);
    QTRY_VERIFY(!manager.prompt()->nameOpen());
    QCOMPARE(repo->byId(copy.id())->name(), u"Renamed"_s);

    test::ScreenHarness screen;
    QVERIFY2(screen.load(qmlScreenUrl(u"training/PresetManageDialog.qml"),
                         {{u"manager"_s, QVariant::fromValue(&manager)}}),
             qPrintable(screen.errors()));
    // The row's item may appear only after the list has been laid out, so wait for it before
    // taking the picture and checking the texts.
    QTRY_VERIFY(screen.find(u"presetRow_"_s + copy.id()));
    screen.grab(u"training_presets_manage_"_s + QString::fromLatin1(QTest::currentDataTag()));
    QStringList clipped = test::clippedTexts(screen.view()->contentItem());
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u" | "_s)));

    // Declining the delete keeps the preset; confirming removes it and its check.
    manager.remove(copy.id());
    QVERIFY(manager.prompt()->confirmOpen());
    screen.grab(u"training_presets_delete_"_s + QString::fromLatin1(QTest::currentDataTag()));
    // Nothing has been started when the user declines, so the preset can be looked up at once. The
    // confirmed delete below has to be awaited.
    manager.prompt()->answerConfirm(false);
    QVERIFY(repo->byId(copy.id()));
    manager.remove(copy.id());
    manager.prompt()->answerConfirm(true);
    QTRY_VERIFY(!repo->byId(copy.id()));
    QVERIFY(manager.selected().isEmpty());
    // With the only user preset gone there is again nothing to export, as at the start.
    QVERIFY(!manager.prepareExport());
}

// The screen tests need an application object with GUI support, which this macro creates and the
// guiless variant does not.
QTEST_MAIN(TstTrainingDialog)
#include "tst_training_dialog.moc"
