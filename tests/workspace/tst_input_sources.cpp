/*
 * Tests the input source panel: how it finds source folders on disk, numbers them, adds and
 * removes them, and shows them in QML. A fixture holds plain values, and small fakes answer the
 * widget's ports from those values or write the widget's calls back into them. A test usually lays
 * out files, runs a widget coroutine to its end, and then reads the widget, the disk and the
 * fixture. Some tests put the real session or image controller in place of the fakes, and the last
 * ones drive loaded QML with mouse and keys. The locale and the explorer selection are
 * process-wide, so both are reset before each test.
 */
#include "core/file_util.h"
#include "image_controller_hooks.h"
#include "core/translations.h"
#include "inputs/image_listing.h"
#include "screenshot.h"
#include "accessible_tree.h"
#include "test_profile.h"
#include "text_layout.h"
#include "workspace/explorer_selection.h"
#include "workspace/input_source_widget.h"
#include "workspace/input_sources.h"
#include "workspace/input_source_wiring.h"
#include "projects/project_controller.h"
#include "inputs/image_controller.h"
#include <QAbstractItemModelTester>
#include <QImage>

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QRegularExpression>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "test_commands.h"


using namespace zorv;
using namespace zorv::test;
using namespace Qt::StringLiterals;

namespace {

// The input sources panel above the explorer's detail strip, as the work screen lays them out.
const QByteArray kPanelWithStrip = R"QML(
import QtQuick
import QtQuick.Layouts
import Zorv.Studio
Rectangle {
    id: root
    required property InputSourceWidget widget
    color: "#161616"
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        InputSourcesPanel { Layout.fillWidth: true; widget: root.widget }
        Item { Layout.fillHeight: true }
        ExplorerDetailStrip { objectName: "strip"; Layout.fillWidth: true; hint: I18n.t("explorer.hint") }
    }
}
)QML";


// Callers pass paths whose folders do not exist yet and rely on them being created. The default
// bytes are no real picture; the test that needs its pictures decoded saves a QImage instead.
bool touch(const QString &path, const QByteArray &bytes = "img")
{
    return writeFile(path, bytes);
}

QStringList entriesOf(const QString &folder)
{
    // QDir::System also lists broken links and special files, so a leftover of that kind fails a
    // comparison instead of going unnoticed. A folder that does not exist gives an empty list, as
    // an empty one does.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    return names;
}

// A project on disk with the session and image controller the panel talks to, made of plain
// values: what the panel asks for and what it changes can be read back.
struct PanelFixture {
    QTemporaryDir dir;
    QString project;
    // These two flags together choose the project kind: neither is standard, is360 alone is the
    // rig, and both are the equirectangular pipeline.
    bool is360 = false;
    bool v2 = false;
    // Read at the moment of the call, so a test can list its sources first and lock the inputs
    // afterwards.
    bool inputsLockedFlag = false;
    int lockedNotices = 0;
    // Shared by two fakes: what FakePanelFrames stores or removes is what FakeFrameLists hands
    // back, as if one controller stood behind both ports.
    QMap<QString, QStringList> images;  // the image controller's lists
    QMap<QString, int> excluded;        // frames excluded per source
    QString selectedImageSource;
    // Tells an explicit clearing apart from a source that was never selected, since
    // selectedImageSource is empty in both cases. It is not set back to false.
    bool sourceSelectionCleared = false;
    int resultsClosed = 0;
    // Goes up once per source refresh, which lets a test count how often discovery ran.
    int treeLoads = 0;
    QStringList thumbnails;
    QStringList opened;
    QStringList picks;                  // what the picker answers
    // The prepared answer of the 360 check, whatever files are passed to it.
    QList<Non360Report> non360;
    bool continueNon360 = false;
    int non360Dialogs = 0;
    QString non360Text;
    bool confirmDeletes = true;
    bool canRemove = true;
    QStringList deleteFailures;
    QStringList videoRequests;
    // The elaborated name declares the class ahead of its definition, which shared_ptr accepts.
    // The widget receives a bare pointer to this object, so the fixture keeps it alive.
    std::shared_ptr<class FakeVideoAdder> videoAdder;
    // Declared last and therefore destroyed first, while the values its fakes point to, the video
    // adder and the temporary folder still exist.
    std::unique_ptr<InputSourceWidget> widget;

    explicit PanelFixture(bool is360Project = false, bool v2Pipeline = false);

    // The folder that holds the sources. Only the rig, is360 without v2, uses colmap/images; the
    // other kinds use colmap/input. FakeProject::sourceImageFolder makes the same choice, and the
    // two must agree, or the tests would lay files where the widget does not look.
    QString root() const
    {
        return project + (is360 && !v2 ? QStringLiteral("/colmap/images") : QStringLiteral("/colmap/input"));
    }

    // A static coroutine with its arguments by value: they are copied into the coroutine frame, so
    // a caller's strings may go away before it finishes. It stands in for the controller's loading
    // by listing the source folder as it is on disk.
    static QCoro::Task<> load(PanelFixture *fx, QString id, QString projectPath)
    {
        QStringList files;
        const QString folder = fx->root() + QLatin1Char('/') + id;
        // The listing gives paths relative to the source folder; the map holds full ones, as the
        // thumbnail check expects.
        for (const QString &relative : ImageListing::listImages(folder))
            files.append(folder + QLatin1Char('/') + relative);
        // Replaces an earlier list of the same source, and stores an empty list for a folder
        // without images.
        fx->images.insert(id, files);
        co_return;
    }
    static QCoro::Task<> tree(PanelFixture *fx)
    {
        ++fx->treeLoads;
        co_return;
    }
    static QCoro::Task<QStringList> pick(PanelFixture *fx)
    {
        co_return fx->picks;
    }
    static QCoro::Task<QList<Non360Report>> findNon360(PanelFixture *fx)
    {
        co_return fx->non360;
    }
    // Counts the dialogs and keeps the last text, so a test can check both that the user was asked
    // and what was shown.
    static QCoro::Task<bool> answerNon360(PanelFixture *fx, QString text)
    {
        ++fx->non360Dialogs;
        fx->non360Text = text;
        co_return fx->continueNon360;
    }
    // Wraps a ready value in a task for the ports that must return one.
    static QCoro::Task<bool> answer(bool value)
    {
        co_return value;
    }
    static QCoro::Task<> failed(PanelFixture *fx, QString error)
    {
        fx->deleteFailures.append(error);
        co_return;
    }

    InputSourceWidget::Dependencies dependencies();
    void rebuildWidget(InputSourceWidget::Dependencies deps);

    // Runs a panel operation to its end.
    template <typename Task>
    void run(Task task)
    {
        // Turns the event loop until the task is done, so the lines after a run() see the finished
        // state. The task is moved because it cannot be copied.
        QCoro::waitFor(std::move(task));
    }

    // The ids in the order the panel shows them, which the tests use as row indexes.
    QStringList ids() const
    {
        QStringList list;
        for (const InputSourceEntry &entry : widget->sources())
            list.append(entry.id);
        return list;
    }
};

// The panel's parts over the fixture's values, one small fake per port.
struct FixtureFake {
    explicit FixtureFake(PanelFixture *fixture)
        : fx(fixture)
    {
    }
    // Not owned. The fakes belong to the fixture's widget and address the fixture itself, so a
    // fixture must stay where it was built; moving it would leave them pointing at the old place.
    PanelFixture *fx;
};

// FixtureFake is a private base, which keeps fx out of the fake's interface, while the inherited
// constructor still lets make_shared build it from the fixture pointer. The other fakes follow the
// same shape.
class FakeProject : public InputSourceProject, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    [[nodiscard]] QString projectPath() const override { return fx->project; }
    [[nodiscard]] QString sourceImageFolder() const override
    {
        return fx->is360 && !fx->v2 ? QStringLiteral("images") : QStringLiteral("input");
    }
    [[nodiscard]] bool is360Panorama() const override { return fx->is360; }
    [[nodiscard]] bool is360V2Pipeline() const override { return fx->v2; }
    // Loads nothing; the call is only counted in treeLoads.
    QCoro::Task<> loadDirectoryTree() override { return PanelFixture::tree(fx); }
};

class FakeLock : public InputsLock, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    [[nodiscard]] bool inputsLocked() const override { return fx->inputsLockedFlag; }
    // Counted rather than shown, so a test can tell a refusal that informs the user from a silent
    // one.
    void showInputsLocked() override { ++fx->lockedNotices; }
};

class FakeResult : public OpenResult, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // No result is ever open here. Closing one is still counted, so a tap on a source can be
    // checked without a session.
    [[nodiscard]] QString selectedPly() const override { return QString(); }
    void closeResult() override { ++fx->resultsClosed; }
};

class FakeRemoval : public SourceRemoval, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // Ignores the frames it is asked about. A false answer plays the part of a queued job that
    // still uses them.
    QCoro::Task<bool> canRemoveFrames(QQuickItem *, QStringList) override { return PanelFixture::answer(fx->canRemove); }
    // Reports success without touching a database or file, so the removal goes on to the source
    // folder.
    QCoro::Task<bool> deleteFrameExclusions(QString, QString, QString) override { return PanelFixture::answer(true); }
};

class FakeFrameLists : public SourceFrameLists, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    [[nodiscard]] QMap<QString, QStringList> imageSources() const override { return fx->images; }
    // Both strings are handed on by value into the coroutine, which may outlive this call.
    QCoro::Task<> loadImagesForSource(QString id, QString path) override { return PanelFixture::load(fx, id, path); }
};

class FakePanelFrames : public InputSourceFrames, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    void setSourceImages(QString id, QStringList files) override { fx->images.insert(id, files); }
    void removeSourceImages(QString id) override { fx->images.remove(id); }
    void selectSource(QString id) override { fx->selectedImageSource = id; }
    void clearSourceSelection() override
    {
        // The flag records the call and the empty id its effect; removing the last source is
        // checked by the flag.
        fx->sourceSelectionCleared = true;
        fx->selectedImageSource.clear();
    }
    [[nodiscard]] int usedFrameCount(QString id) const override
    {
        // With 12 files and 2 excluded this gives 10. An unknown source gives 0, because both maps
        // then return their defaults.
        return int(fx->images.value(id).size()) - fx->excluded.value(id);
    }
};

class FakeThumbnail : public SourceThumbnail, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    QCoro::Task<bool> saveImageAsThumbnail(QString image) override
    {
        // Keeps the path only; no thumbnail is written into the project.
        fx->thumbnails.append(image);
        return PanelFixture::answer(true);
    }
};

class FakePanoramaCheck : public PanoramaCheck, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // The list passed in is ignored, so a test decides the outcome through fx->non360 alone.
    QCoro::Task<QList<Non360Report>> findNon360Images(QStringList) override { return PanelFixture::findNon360(fx); }
};

class FakeDialogs : public InputSourceDialogs, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // The dialogs answer at once from the fixture, so no test waits for a click in them.
    QCoro::Task<bool> confirmDelete(QQuickItem *, QString) override { return PanelFixture::answer(fx->confirmDeletes); }
    QCoro::Task<> showDeleteFailed(QQuickItem *, QString error) override { return PanelFixture::failed(fx, error); }
    QCoro::Task<bool> confirmNon360(QQuickItem *, QString text) override { return PanelFixture::answerNon360(fx, text); }
    // Records the folder in place of opening a file manager.
    void openFolder(QString folder) override { fx->opened.append(folder); }
};

class FakePicker : public ImagePicker, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // An empty picks list behaves like a picker closed without a choice.
    QCoro::Task<QStringList> pickImages(QQuickItem *) override { return PanelFixture::pick(fx); }
};

class FakeVideoAdder : public VideoSourceAdder, FixtureFake
{
public:
    using FixtureFake::FixtureFake;
    // Recording the kind is enough here, because extracting frames is not the panel's work.
    void addVideos(QString kind) override { fx->videoRequests.append(kind); }
};

PanelFixture::PanelFixture(bool is360Project, bool v2Pipeline)
    : is360(is360Project)
    , v2(v2Pipeline)
    , videoAdder(std::make_shared<FakeVideoAdder>(this))
{
    // Makes the project folder but not colmap below it, so the source root is missing until a test
    // creates it. The widget comes last, after the path its fakes report has been set.
    project = dir.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    rebuildWidget(dependencies());
}

void PanelFixture::rebuildWidget(InputSourceWidget::Dependencies deps)
{
    // The old widget is replaced together with everything set on it. The video adder is therefore
    // handed over again, and an OnScreen has to be made after this call, because it sets its view
    // context on the widget it is given.
    widget = std::make_unique<InputSourceWidget>(std::move(deps));
    widget->setVideoAdder(videoAdder.get());
}

InputSourceWidget::Dependencies PanelFixture::dependencies()
{
    // Builds fresh fakes on each call, but their state lives in the fixture, so a second widget
    // sees the same values. Returning the whole set lets a test swap single ports before it passes
    // them to rebuildWidget.
    InputSourceWidget::Dependencies deps;
    deps.project = std::make_shared<FakeProject>(this);
    deps.lock = std::make_shared<FakeLock>(this);
    deps.result = std::make_shared<FakeResult>(this);
    deps.removal = std::make_shared<FakeRemoval>(this);
    deps.frameLists = std::make_shared<FakeFrameLists>(this);
    deps.frames = std::make_shared<FakePanelFrames>(this);
    deps.thumbnail = std::make_shared<FakeThumbnail>(this);
    deps.panoramaCheck = std::make_shared<FakePanoramaCheck>(this);
    deps.dialogs = std::make_shared<FakeDialogs>(this);
    deps.picker = std::make_shared<FakePicker>(this);
    return deps;
}

// An item standing in for the panel on screen, so the panel's dialogs may open.
struct OnScreen {
    // The view is declared before the item, so the item is destroyed first, while its visual
    // parent still exists.
    QQuickView view;
    QQuickItem item;
    explicit OnScreen(InputSourceWidget &widget)
    {
        // A visual parent gives the item a window without taking ownership, so the item can stay a
        // plain member.
        item.setParentItem(view.contentItem());
        view.resize(100, 100);
        view.show();
        // From here on the widget has an item to attach its dialogs to. Tests that delete or go
        // through the 360 question need this before the operation starts.
        widget.setViewContext(&item);
    }
};

} // namespace

class TstInputSources : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row. The language and the
    // selection live in singletons, and a row that switched to Korean or selected a source would
    // otherwise leak into the next.
    void init()
    {
        Translations::instance().setLocale(QStringLiteral("en-US"));
        ExplorerSelection::instance().clear();
    }

    // --- the rows' model ---------------------------------------------------------------------------

    // Rows as "id:count"; what a view of the model is told when the rows change from `before`.
    void rowModelChangesOnlyWhatDiffers_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // The expected signals in the order they must arrive; rows are counted from 0 and ranges
        // include both ends.
        QTest::addColumn<QStringList>("told");
        const QStringList two{"input1:3", "input2:5"};
        QTest::addRow("first rows are inserted") << QStringList() << two << QStringList{"insert 0-1"};
        QTest::addRow("a new source is inserted at the end")
            << two << QStringList{"input1:3", "input2:5", "input3:0"} << QStringList{"insert 2-2"};
        QTest::addRow("a count that moved changes its row alone")
            << two << QStringList{"input1:3", "input2:9"} << QStringList{"change 1"};
        QTest::addRow("the same rows tell nothing") << two << two << QStringList();
        // The count of a kept row is reported before the insertion, so a view handles the change
        // while the old row numbers still hold.
        QTest::addRow("a count and a new source")
            << two << QStringList{"input1:4", "input2:5", "input3:1"} << QStringList{"change 0", "insert 2-2"};
        QTest::addRow("the last source removed") << two << QStringList{"input1:3"} << QStringList{"remove 1-1"};
        // Without input2 the row at position 1 carries another id, and the rows no longer match by
        // position. The model then resets instead of reporting a removal; removals are told only
        // at the end of the list.
        QTest::addRow("a middle source removed resets")
            << QStringList{"input1:3", "input2:5", "input3:1"} << QStringList{"input1:3", "input3:1"}
            << QStringList{"reset"};
        QTest::addRow("every source removed") << two << QStringList() << QStringList{"remove 0-1"};
    }

    void rowModelChangesOnlyWhatDiffers()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, told);
        // Splits "input1:3" into the id "input1" and the trailing text "3". The count stays a
        // string, as the panel shows it.
        const auto rows = [](const QStringList &list) {
            QVariantList out;
            for (const QString &text : list)
                out.append(QVariantMap{{"id", text.section(':', 0, 0)}, {"trailing", text.section(':', 1)}});
            return out;
        };
        InputSourceRowModel model;
        // Checks the model's begin and end calls and its indexes at each change, and fails the
        // running test when they break the item model contract.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fills the model before the connections are made, so the signals of this first call do
        // not end up in seen.
        model.setRows(rows(before));
        QStringList seen;
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int first, int last) { seen.append(u"insert %1-%2"_s.arg(first).arg(last)); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first, int last) { seen.append(u"remove %1-%2"_s.arg(first).arg(last)); });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
            // Expects one signal per changed row. A range over several rows fails here and would
            // not say which of them differed.
            QCOMPARE(from.row(), to.row());
            seen.append(u"change %1"_s.arg(from.row()));
        });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { seen.append(u"reset"_s); });
        model.setRows(rows(after));
        QCOMPARE(seen, told);
        // Delegates reach a row's map through the name "row", so renaming the role would break the
        // QML without an error in C++.
        const QByteArray role = model.roleNames().value(Qt::UserRole);
        QCOMPARE(role, QByteArray("row"));
        QVariantList shown;
        for (int i = 0; i < model.rowCount(); ++i)
            shown.append(model.data(model.index(i), Qt::UserRole));
        // The signals may be right while the content is not, so the rows are also read back
        // through the model and compared as a whole.
        QCOMPARE(shown, rows(after));
    }

    // --- numbering ------------------------------------------------------------------------------

    void folderOrder_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<int>("highest");

        // Numbers are compared as numbers: 2 comes before 10, which sorting by text would turn
        // round. Camera views follow the inputs and do not count towards the highest number, which
        // stays 10.
        QTest::addRow("inputs by number, then camera views")
            << QStringList{"input10", "pano_camera1", "input2", "pano_camera0"}
            << QStringList{"input2", "input10", "pano_camera0", "pano_camera1"} << 10;
        // The number is taken from "input" and its digits wherever they stand, so myinput7 sorts
        // after input3 and raises the highest number to 7.
        QTest::addRow("the pattern anywhere in the name") << QStringList{"myinput7", "input3"}
                                                          << QStringList{"input3", "myinput7"} << 7;
        QTest::addRow("gaps keep the highest") << QStringList{"input5", "input1"} << QStringList{"input1", "input5"} << 5;
        QTest::addRow("other folders last, by name") << QStringList{"zeta", "input1", "alpha"}
                                                    << QStringList{"input1", "alpha", "zeta"} << 1;
        // With no numbered input the highest number is -1 and not 0, so that the next number after
        // it is 0.
        QTest::addRow("no input folders") << QStringList{"pano_camera3", "misc"} << QStringList{"misc", "pano_camera3"} << -1;
    }

    void folderOrder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, sorted);
        QFETCH(int, highest);
        PanelFixture fx;
        for (const QString &folder : folders)
            QVERIFY(QDir().mkpath(fx.root() + QLatin1Char('/') + folder));
        // Reads the folders back from the disk, where they come in whatever order the file system
        // has, so the order must come from the scan itself.
        const SourceRootScan scan = scanSourceRoot(fx.root());
        // Folders that are neither kind sort among themselves by name; compare the source ones.
        QCOMPARE(scan.folders, sortSourceFolders(folders));
        QStringList sources;
        for (const QString &name : sorted) {
            // The test is whether a number was found, not its value, so pano_camera0 with its
            // number 0 counts as a source.
            if (inputSourceNumber(name) || panoCameraNumber(name))
                sources.append(name);
        }
        QStringList scannedSources;
        for (const QString &name : scan.folders) {
            if (inputSourceNumber(name) || panoCameraNumber(name))
                scannedSources.append(name);
        }
        QCOMPARE(scannedSources, sources);
        // Checked against the disk scan, because later adds take the number after this one.
        QCOMPARE(scan.highestNumber, highest);
    }

    // --- discovery ----------------------------------------------------------------------------------

    void discoveryListsAndNumbers()
    {
        PanelFixture fx;
        // The folder notes holds an image too, but its name is of neither kind, so it must not
        // become a source.
        for (const char *folder : {"input10", "input2", "pano_camera1", "pano_camera0", "notes"})
            QVERIFY(touch(fx.root() + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/a.jpg")));
        fx.run(fx.widget->refreshSources());
        QCOMPARE(fx.ids(), QStringList({"input2", "input10", "pano_camera0", "pano_camera1"}));
        // The highest number found, not the number of sources; the next add would make input11.
        QCOMPARE(fx.widget->lastInputNumber(), 10);
        // With nothing selected before, discovery selects the first source and passes it to the
        // image controller.
        QCOMPARE(fx.widget->selectedIndex(), std::optional<int>(0));
        QCOMPARE(fx.selectedImageSource, QStringLiteral("input2"));
        QCOMPARE(fx.treeLoads, 1);
        // Index 2 is pano_camera0, after the two inputs.
        const InputSourceEntry &view = fx.widget->sources().at(2);
        QVERIFY(view.is360Camera);
        QCOMPARE(view.type, QStringLiteral("360Camera"));
        QCOMPARE(view.name(), QStringLiteral("360° Front"));
        QCOMPARE(fx.widget->sources().at(1).name(), QStringLiteral("Input source 10"));
        // A camera view offers no delete.
        QVERIFY(!fx.widget->rows().at(2).toMap().value("canDelete").toBool());
        QVERIFY(fx.widget->rows().at(0).toMap().value("canDelete").toBool());
    }

    void missingRootListsNothing()
    {
        PanelFixture fx;
        // Neither the fixture nor a test has made the source root here. The refresh must still run
        // to its end, and the tree is loaded all the same.
        fx.run(fx.widget->refreshSources());
        QVERIFY(fx.ids().isEmpty());
        // With no root the panel starts at 0, unlike a scan of an existing root without inputs,
        // which gives -1.
        QCOMPARE(fx.widget->lastInputNumber(), 0);
        QCOMPARE(fx.widget->selectedIndex(), std::nullopt);
        QCOMPARE(fx.treeLoads, 1);
    }

    void looseImages_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("newId");      // empty: the loose images stay
        QTest::addColumn<QStringList>("newNames");

        // The root exists but has no inputs, so the number is -1 + 1 = 0.
        QTest::addRow("standard without inputs: input0, names kept")
            << false << false << QStringList{} << "input0" << QStringList{"a.jpg", "b.PNG", "c.jpeg"};
        QTest::addRow("standard with input1 and input2: input3")
            << false << false << QStringList{"input1", "input2"} << "input3" << QStringList{"a.jpg", "b.PNG", "c.jpeg"};
        // The names follow frame_<source>_<five digits>.jpg, counted from 1. The extension becomes
        // .jpg for all three, also for b.PNG.
        QTest::addRow("360 equirectangular: numbered .jpg names") << true << true << QStringList{"input4"} << "input5"
            << QStringList{"frame_5_00001.jpg", "frame_5_00002.jpg", "frame_5_00003.jpg"};
        // The rig has its sources in camera folders, so images beside them are not gathered into a
        // new one.
        QTest::addRow("360 rig: loose images stay") << true << false << QStringList{} << QString() << QStringList{};
    }

    void looseImages()
    {
        QFETCH(bool, is360);
        QFETCH(bool, v2);
        QFETCH(QStringList, existing);
        QFETCH(QString, newId);
        QFETCH(QStringList, newNames);
        PanelFixture fx(is360, v2);
        for (const QString &folder : existing)
            QVERIFY(touch(fx.root() + QLatin1Char('/') + folder + QStringLiteral("/x.jpg")));
        // The bytes name the file they came from, so a renamed copy can still be traced to its
        // original.
        for (const char *name : {"a.jpg", "b.PNG", "c.jpeg"})
            QVERIFY(touch(fx.root() + QLatin1Char('/') + QLatin1String(name), QByteArray("content of ") + name));
        // A file that is no image, to show that gathering the loose images leaves other files
        // alone.
        QVERIFY(touch(fx.root() + QStringLiteral("/notes.txt")));
        fx.run(fx.widget->refreshSources());
        // An empty id means that nothing may move: no source appears and the images are still in
        // the root.
        if (newId.isEmpty()) {
            QVERIFY(fx.ids().isEmpty());
            QVERIFY(QFileInfo::exists(fx.root() + QStringLiteral("/a.jpg")));
            return;
        }
        // The new number is above the existing ones, so the source is the last in the list.
        QCOMPARE(fx.ids().last(), newId);
        QCOMPARE(fx.widget->lastInputNumber(), inputSourceNumber(newId).value());
        const QString folder = fx.root() + QLatin1Char('/') + newId;
        QCOMPARE(entriesOf(folder), newNames);
        // Moved: the originals are gone, the text file stays, the copies hold the contents.
        QCOMPARE(entriesOf(fx.root()).filter(QRegularExpression("\\.(jpg|jpeg|png)$", QRegularExpression::CaseInsensitiveOption)),
                 QStringList());
        QVERIFY(QFileInfo::exists(fx.root() + QStringLiteral("/notes.txt")));
        // The loose images are taken in name order, so the first new name must hold what a.jpg
        // held, whether the name was kept or numbered.
        QCOMPARE(readFile(folder + QLatin1Char('/') + newNames.first()), QByteArray("content of a.jpg"));
        // Stored directly as the controller's list, sorted.
        const QStringList listed = fx.images.value(newId);
        // The list must be there without a separate load, and sorted, because the frames are shown
        // in its order.
        QCOMPARE(listed.size(), 3);
        QVERIFY(std::is_sorted(listed.begin(), listed.end()));
    }

    // --- adding images ------------------------------------------------------------------------------

    void addImages_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<QStringList>("picked");
        QTest::addColumn<QStringList>("existing");   // folders before the add (last number from discovery)
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QStringList>("names");      // in copy order

        const QStringList three{"img_0001.jpg", "IMG_0001.JPG", "a.png"};
        // The clash is found without regard to case: IMG_0001.JPG would overwrite img_0001.jpg on
        // a file system that ignores case, so it gets _1 before its extension.
        QTest::addRow("standard keeps names, renames a clash")
            << false << three << QStringList{"input1", "input2"} << "input3"
            << QStringList{"img_0001.jpg", "IMG_0001_1.JPG", "a.png"};
        // Here no name is kept. The third picture becomes frame_3_00003.jpg although it was a.png.
        QTest::addRow("360 equirectangular numbers every picture")
            << true << three << QStringList{"input1", "input2"} << "input3"
            << QStringList{"frame_3_00001.jpg", "frame_3_00002.jpg", "frame_3_00003.jpg"};
        // The number is one above the highest, 5 + 1 = 6; the gap between 1 and 5 is not filled.
        QTest::addRow("a gap in the numbers: after the highest") << false << QStringList{"a.png"}
                                                               << QStringList{"input1", "input5"} << "input6" << QStringList{"a.png"};
        // Only the name outside ASCII is replaced, by its position in the pick. b.jpg keeps its
        // own name.
        QTest::addRow("a non-ASCII name is numbered") << false << QStringList{"사진.jpg", "b.jpg"} << QStringList{}
                                                     << "input1" << QStringList{"frame_1_00001.jpg", "b.jpg"};
        // The path leads from the source root to the mask folder beside it. Its input3 has no
        // source any more, but reusing the number would join old masks to new pictures, so the add
        // takes 4.
        QTest::addRow("a removed source's masks keep its number taken")
            << false << QStringList{"a.png"} << QStringList{"input1", "input2", "../mask_input/input3"} << "input4"
            << QStringList{"a.png"};
        // The number counts for folders that merely contain the pattern: myinput7 makes the next
        // one input8.
        QTest::addRow("source number from a folder named anyhow")
            << false << QStringList{"a.png"} << QStringList{"myinput7"} << "input8" << QStringList{"a.png"};
    }

    void addImages()
    {
        QFETCH(bool, is360);
        QFETCH(QStringList, picked);
        QFETCH(QStringList, existing);
        QFETCH(QString, newId);
        QFETCH(QStringList, names);
        // Both flags get the same value, because of the 360 kinds only the equirectangular one
        // offers to add images.
        PanelFixture fx(is360, /*v2=*/is360);
        for (const QString &folder : existing)
            QVERIFY(touch(fx.root() + QLatin1Char('/') + folder + QStringLiteral("/x.jpg")));
        // The last number comes from this discovery, so it has to run before the add.
        fx.run(fx.widget->refreshSources());
        for (const QString &name : picked) {
            const QString path = fx.dir.path() + QStringLiteral("/picked/") + name;
            // The content of each picked file is its own name, which later shows which picture
            // ended up under which new name.
            QVERIFY(touch(path, name.toUtf8()));
            fx.picks.append(path);
        }
        fx.run(fx.widget->addInput(is360 ? QStringLiteral("360_image") : QStringLiteral("image")));
        QCOMPARE(fx.ids().last(), newId);
        QCOMPARE(fx.widget->lastInputNumber(), inputSourceNumber(newId).value());
        // A new source is selected at once, and the image controller is told about it.
        QCOMPARE(fx.widget->selectedIndex(), std::optional<int>(int(fx.ids().size()) - 1));
        QCOMPARE(fx.selectedImageSource, newId);
        const QString folder = fx.root() + QLatin1Char('/') + newId;
        // Both lists are in picking order, so entry i of one belongs to entry i of the other:
        // IMG_0001_1.JPG must hold "IMG_0001.JPG".
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(readFile(folder + QLatin1Char('/') + names[i]), picked[i].toUtf8());
        // The loop above finds missing files; the size also catches a surplus one.
        QCOMPARE(entriesOf(folder).size(), names.size());
        // The picked files stay; the new source's first image becomes the thumbnail.
        for (const QString &path : std::as_const(fx.picks))
            QVERIFY(QFileInfo::exists(path));
        QCOMPARE(fx.thumbnails, QStringList({fx.images.value(newId).first()}));
    }

    void non360Check_data()
    {
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<bool>("added");
        QTest::addRow("none reported: no dialog") << 0 << false << true;
        QTest::addRow("reported and cancelled: nothing copied") << 2 << false << false;
        QTest::addRow("reported and continued") << 2 << true << true;
    }

    void non360Check()
    {
        QFETCH(int, reported);
        QFETCH(bool, goOn);
        QFETCH(bool, added);
        PanelFixture fx(/*is360=*/true, /*v2=*/true);
        // The question about the pictures needs an item on screen to open over.
        OnScreen screen(*fx.widget);
        fx.run(fx.widget->refreshSources());
        const QString path = fx.dir.path() + QStringLiteral("/picked/wide.jpg");
        QVERIFY(touch(path));
        fx.picks = {path};
        // The same path is reported more than once; only whether there are reports decides about
        // the dialog.
        for (int i = 0; i < reported; ++i)
            fx.non360.append(Non360Report{path, 1.5});
        fx.continueNon360 = goOn;
        fx.run(fx.widget->addInput(QStringLiteral("360_image")));
        // The user is asked once for the whole pick, not once per picture.
        QCOMPARE(fx.non360Dialogs, reported > 0 ? 1 : 0);
        QCOMPARE(fx.ids().size(), added ? 1 : 0);
        // A cancelled add uses up no number and leaves no empty folder, so the next one is input1
        // again.
        QCOMPARE(fx.widget->lastInputNumber(), added ? 1 : 0);
        QCOMPARE(QFileInfo::exists(fx.root() + QStringLiteral("/input1")), added);
    }

    void non360ListText_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<int>("lines");
        // Up to five pictures are listed in full, and no summary line follows when there are
        // exactly five.
        QTest::addRow("five: ends after the fifth line") << 5 << "• p5.jpg  (1.82:1)" << 5;
        // Five names and one line for the rest: 7 - 5 = 2 gives "… +2" and six lines in all.
        QTest::addRow("seven: … +2 on a line of its own") << 7 << "\n… +2" << 6;
        QTest::addRow("eight: … +3") << 8 << "\n… +3" << 6;
    }

    void non360ListText()
    {
        QFETCH(int, count);
        QFETCH(QString, tail);
        QFETCH(int, lines);
        QList<Non360Report> reports;
        // 4000 / 2200 is 1.818..., shown with two decimals as 1.82:1. The folder must not appear
        // in the text.
        for (int i = 0; i < count; ++i)
            reports.append(Non360Report{QStringLiteral("/somewhere/p%1.jpg").arg(i + 1), 4000.0 / 2200.0});
        const QString text = InputSourceWidget::non360ListText(reports);
        QVERIFY2(text.endsWith(tail), qPrintable(text));
        // The text does not end with a line break, so the number of lines is one more than the
        // number of breaks.
        QCOMPARE(text.count(QLatin1Char('\n')) + 1, lines);
        QVERIFY(text.startsWith(QStringLiteral("• p1.jpg  (1.82:1)")));
        // A picture whose size could not be read has no ratio and is listed as unknown instead of
        // being left out.
        QCOMPARE(InputSourceWidget::non360ListText({Non360Report{QStringLiteral("x.png"), std::nullopt}}),
                 QStringLiteral("• x.png  (unknown)"));
    }

    void lockedRefusesEveryAdd()
    {
        PanelFixture fx(/*is360=*/true, /*v2=*/true);
        fx.inputsLockedFlag = true;
        const QString path = fx.dir.path() + QStringLiteral("/picked/a.jpg");
        QVERIFY(touch(path));
        // The picker has an answer ready, so an add that got past the lock would leave files
        // behind.
        fx.picks = {path};
        for (const char *kind : {"image", "360_image", "video", "360_video"})
            fx.run(fx.widget->addInput(QLatin1String(kind)));
        QVERIFY(!fx.widget->mayOpenAddMenu());
        // Four refused adds and one refused menu: asking whether the menu may open also shows the
        // notice.
        QCOMPARE(fx.lockedNotices, 5);
        QVERIFY(fx.videoRequests.isEmpty());
        // The lock is tested before anything is written, so not even the source root has been
        // created.
        QVERIFY(!QFileInfo::exists(fx.root()));
    }

    // The video adds belong to the extraction dialogs' owner; the panel only hands them over.
    void videoKindsGoToTheirOwner()
    {
        PanelFixture fx;
        fx.run(fx.widget->addInput(QStringLiteral("video")));
        fx.run(fx.widget->addInput(QStringLiteral("360_video")));
        // A kind the panel does not know is dropped without a request or an error.
        fx.run(fx.widget->addInput(QStringLiteral("other")));
        QCOMPARE(fx.videoRequests, QStringList({"video", "360_video"}));
    }

    // --- adding from outside paths --------------------------------------------------------------

    // Names from the picker never lead a copy out of the new folder.
    void targetNamesStayInside_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::addRow("parent reference") << "../x.jpg" << "x.jpg";
        // Only the last part of a path is used, so the steps up and the folder before it have no
        // effect.
        QTest::addRow("deep parent references") << "a/../../../etc/x.jpg" << "x.jpg";
        QTest::addRow("absolute path") << "/abs/elsewhere/y.png" << "y.png";
        // A backslash is treated as a separator on each platform, although it may be part of a
        // file name outside Windows.
        QTest::addRow("backslash parent reference") << "..\\..\\z.jpg" << "z.jpg";
        // Leading dots alone do not make a name point elsewhere, so this one is kept.
        QTest::addRow("dots only with an extension") << "...jpg" << "...jpg";
        // The last part is ".." and leaves no usable name, so the picture is numbered: source 4,
        // picture 1.
        QTest::addRow("a name of dots") << "dir/.." << "frame_4_00001.jpg";
    }

    void targetNamesStayInside()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        const QStringList names = safeImportNames({source}, /*keepNames=*/true, 4);
        QCOMPARE(names, QStringList({name}));
        // joinSingleComponent gives an empty path for a name that is more than one plain part, so
        // a result shows that the name can be joined to the folder.
        QVERIFY(!joinSingleComponent(QStringLiteral("/project/input4"), names.first()).isEmpty());
    }

    // A source root or a source folder linked out of the project is never written into.
    void linksOutOfTheProject_data()
    {
        QTest::addColumn<QString>("link");  // relative to the project, pointing to the outside folder
        QTest::addColumn<bool>("added");
        QTest::addRow("colmap linked out") << "colmap" << false;
        QTest::addRow("the source root linked out") << "colmap/input" << false;
        // Here the root itself lies in the project and only one folder in it is a link, so adding
        // still works with another number.
        QTest::addRow("a planted input folder linked out") << "colmap/input/input1" << true;
    }

    void linksOutOfTheProject()
    {
        QFETCH(QString, link);
        QFETCH(bool, added);
        PanelFixture fx;
        const QString outside = fx.dir.path() + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        const QString linkPath = fx.project + QLatin1Char('/') + link;
        // Creates the parents of the link but not the link's own path, which must be free for
        // QFile::link to succeed.
        QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
        QVERIFY(QFile::link(outside, linkPath));
        const QString picked = fx.dir.path() + QStringLiteral("/picked/a.jpg");
        QVERIFY(touch(picked));
        fx.picks = {picked};
        fx.run(fx.widget->addInput(QStringLiteral("image")));
        // The point of the test: whatever the add does, nothing may arrive in the folder behind
        // the link.
        QCOMPARE(entriesOf(outside), QStringList());
        QVERIFY(QFileInfo::exists(picked));
        if (added) {
            // The planted link counts as taken; the images go to the next free number, in the project.
            QCOMPARE(fx.ids().last(), QStringLiteral("input2"));
            QVERIFY(QFileInfo::exists(fx.root() + QStringLiteral("/input2/a.jpg")));
        } else {
            // With the root itself leading outside, no folder in it may be used, and the add ends
            // without a source.
            QVERIFY(fx.ids().isEmpty());
        }
    }

    // A picked name that leads to a device or a pipe ends the add at that file instead of copying
    // forever; the pictures before it stay in the new folder, which is not listed.
    void pickedDeviceEndsTheAdd()
    {
        PanelFixture fx;
        const QString good = fx.dir.path() + QStringLiteral("/picked/a.jpg");
        const QString device = fx.dir.path() + QStringLiteral("/picked/zero.jpg");
        QVERIFY(touch(good));
        // /dev/zero never reaches an end of file, so a copy that trusted the name's .jpg would not
        // stop.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), device));
        // The order matters: the good picture is copied before the device ends the add.
        fx.picks = {good, device};
        fx.run(fx.widget->addInput(QStringLiteral("image")));
        QVERIFY(fx.ids().isEmpty());
        QCOMPARE(entriesOf(fx.root() + QStringLiteral("/input1")), QStringList({"a.jpg"}));
        // The number stays taken.
        QCOMPARE(fx.widget->lastInputNumber(), 1);
        // The thumbnail belongs to a finished add, so a broken one must not set it.
        QVERIFY(fx.thumbnails.isEmpty());
    }

    // A loose image that is a link: the link moves as a copy of its content, and only the link
    // goes; what it points to stays.
    void looseLinkIsNotFollowedOnDelete()
    {
        PanelFixture fx;
        const QString outsideFile = fx.dir.path() + QStringLiteral("/outside/keep.jpg");
        // The content differs from touch's default, so the copy can be recognised as the linked
        // file's.
        QVERIFY(touch(outsideFile, "outside"));
        QVERIFY(QDir().mkpath(fx.root()));
        QVERIFY(QFile::link(outsideFile, fx.root() + QStringLiteral("/linked.jpg")));
        fx.run(fx.widget->refreshSources());
        QCOMPARE(readFile(outsideFile), QByteArray("outside"));
        // The root has no inputs yet, so the loose image goes to input0, as in looseImages.
        QCOMPARE(readFile(fx.root() + QStringLiteral("/input0/linked.jpg")), QByteArray("outside"));
        // Asks about the link itself. QFileInfo::exists would follow a link and answer for its
        // target.
        QVERIFY(!QFileInfo(fx.root() + QStringLiteral("/linked.jpg")).isSymLink());
    }

    // --- removing -----------------------------------------------------------------------------------

    void removal_data()
    {
        QTest::addColumn<int>("selectBefore");
        QTest::addColumn<int>("remove");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("selectedAfter");   // -1: none
        QTest::addColumn<QString>("shownAfter");

        // Removing the selected source falls back to index 0 and not to the neighbour that moved
        // into its place.
        QTest::addRow("the selected one: the first remaining") << 1 << 1 << QStringList{"input1", "input3"} << 0 << "input1";
        // The index drops from 2 to 1 because a row before it went, but it still means input3.
        // Keeping the number 2 would point past the end.
        QTest::addRow("one before the selected: same source stays")
            << 2 << 0 << QStringList{"input2", "input3"} << 1 << "input3";
        QTest::addRow("one after the selected") << 0 << 2 << QStringList{"input1", "input2"} << 0 << "input1";
    }

    void removal()
    {
        QFETCH(int, selectBefore);
        QFETCH(int, remove);
        QFETCH(QStringList, left);
        QFETCH(int, selectedAfter);
        QFETCH(QString, shownAfter);
        PanelFixture fx;
        // The confirmation needs a view context; without it the removal has nowhere to ask.
        OnScreen screen(*fx.widget);
        for (const char *folder : {"input1", "input2", "input3"})
            QVERIFY(touch(fx.root() + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/a.jpg")));
        fx.run(fx.widget->refreshSources());
        fx.widget->selectWithDetail(selectBefore);
        // Taken before the removal, since afterwards the same index belongs to another source or
        // to none.
        const QString removedId = fx.ids().at(remove);
        // The detail selected above has the key "input:" plus the source id. It is kept here to
        // decide below whether the selection should survive.
        const QString selectedKey = ExplorerSelection::instance().currentKey();
        fx.run(fx.widget->removeInputSource(remove));
        QCOMPARE(fx.ids(), left);
        QCOMPARE(fx.widget->selectedIndex(), std::optional<int>(selectedAfter));
        QCOMPARE(fx.selectedImageSource, shownAfter);
        QVERIFY(!QFileInfo::exists(fx.root() + QLatin1Char('/') + removedId));
        // The image controller's list has to go together with the folder, or its frames would stay
        // listed without files.
        QVERIFY(!fx.images.contains(removedId));
        // The explorer selection goes only when it was the removed source's detail.
        QCOMPARE(ExplorerSelection::instance().hasSelection(), selectedKey != QStringLiteral("input:") + removedId);
    }

    void removingTheOnlySource()
    {
        PanelFixture fx;
        OnScreen screen(*fx.widget);
        QVERIFY(touch(fx.root() + QStringLiteral("/input1/a.jpg")));
        fx.run(fx.widget->refreshSources());
        fx.run(fx.widget->removeInputSource(0));
        QVERIFY(fx.ids().isEmpty());
        // No source is left to fall back to, so the index is empty rather than 0 and the
        // controller is told to clear its selection.
        QCOMPARE(fx.widget->selectedIndex(), std::nullopt);
        QVERIFY(fx.sourceSelectionCleared);
    }

    void removalRefused_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("canRemove");
        QTest::addColumn<bool>("confirm");
        // The other two answers would allow the removal, so the lock alone must stop it.
        QTest::addRow("inputs locked") << true << true << true;
        QTest::addRow("frames used by a queued job") << false << false << true;
        QTest::addRow("confirmation cancelled") << false << true << false;
    }

    void removalRefused()
    {
        QFETCH(bool, locked);
        QFETCH(bool, canRemove);
        QFETCH(bool, confirm);
        PanelFixture fx;
        OnScreen screen(*fx.widget);
        QVERIFY(touch(fx.root() + QStringLiteral("/input1/a.jpg")));
        fx.run(fx.widget->refreshSources());
        // Set after the refresh, so the source is listed before its removal is refused.
        fx.inputsLockedFlag = locked;
        fx.canRemove = canRemove;
        fx.confirmDeletes = confirm;
        fx.run(fx.widget->removeInputSource(0));
        QCOMPARE(fx.ids(), QStringList({"input1"}));
        QVERIFY(QFileInfo::exists(fx.root() + QStringLiteral("/input1/a.jpg")));
        // The notice belongs to the lock; the other two refusals are decided in their own dialogs
        // and must not add one.
        QCOMPARE(fx.lockedNotices, locked ? 1 : 0);
    }

    // A source folder linked out of the project: removing the source removes the link only.
    void removingALinkedSourceKeepsTheOutside()
    {
        PanelFixture fx;
        OnScreen screen(*fx.widget);
        const QString outside = fx.dir.path() + QStringLiteral("/outside");
        QVERIFY(touch(outside + QStringLiteral("/precious.jpg")));
        QVERIFY(QDir().mkpath(fx.root()));
        // A link named like a source is listed as one, which is what makes its removal possible at
        // all.
        QVERIFY(QFile::link(outside, fx.root() + QStringLiteral("/input1")));
        fx.run(fx.widget->refreshSources());
        QCOMPARE(fx.ids(), QStringList({"input1"}));
        fx.run(fx.widget->removeInputSource(0));
        QVERIFY(fx.ids().isEmpty());
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.jpg")));
        // Checks the link itself, because exists() would follow it to the outside folder and say
        // nothing about the link.
        QVERIFY(!QFileInfo(fx.root() + QStringLiteral("/input1")).isSymLink());
        // Removing a link must also count as a success, with no error shown to the user.
        QCOMPARE(fx.deleteFailures, QStringList());
    }

    // --- rows and detail -------------------------------------------------------------------------------

    void countsAndDetail()
    {
        PanelFixture fx;
        // The number is padded to two digits, f00 to f11, so that order by name is also order by
        // number.
        for (int i = 0; i < 12; ++i)
            QVERIFY(touch(fx.root() + QStringLiteral("/input1/f%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(touch(fx.root() + QStringLiteral("/input2/a.jpg")));
        fx.run(fx.widget->refreshSources());
        QCOMPARE(fx.widget->countText(QStringLiteral("input1")), QStringLiteral("12"));
        // Changed without another refresh: the count is worked out on each call and not kept from
        // discovery.
        fx.excluded.insert(QStringLiteral("input1"), 2);
        // 12 files less 2 excluded ones give "10/12". With nothing excluded the total stands
        // alone, as above.
        QCOMPARE(fx.widget->countText(QStringLiteral("input1")), QStringLiteral("10/12"));
        // 12 + 1: excluded frames still count as images of the project.
        QCOMPARE(fx.widget->totalImages(), 13);

        // A secondary click shows the detail without changing the shown source.
        fx.widget->showInputDetail(1);
        QCOMPARE(fx.selectedImageSource, QStringLiteral("input1"));
        // One image has a singular text of its own, and the used count is left out when no frame
        // is excluded.
        QCOMPARE(ExplorerSelection::instance().current()->detail, QStringLiteral("1 image"));
        // A tap selects the source, closes a result and shows the detail.
        const int closedBefore = fx.resultsClosed;
        fx.widget->selectWithDetail(0);
        // Compared with the count taken just before, since earlier selections may have closed a
        // result too.
        QCOMPARE(fx.resultsClosed, closedBefore + 1);
        QCOMPARE(ExplorerSelection::instance().current()->key, QStringLiteral("input:input1"));
        QCOMPARE(ExplorerSelection::instance().current()->detail, QStringLiteral("10 of 12 images used"));

        fx.widget->openInFolder(1);
        // The folder is passed on with the platform's separators, so the expected path is
        // converted the same way.
        QCOMPARE(fx.opened, QStringList({QDir::toNativeSeparators(fx.root() + QStringLiteral("/input2"))}));
    }

    void addNewSourceFromElsewhere()
    {
        PanelFixture fx;
        QVERIFY(touch(fx.root() + QStringLiteral("/input1/a.jpg")));
        fx.run(fx.widget->refreshSources());
        // The folder need not exist: the caller names the id, number and type, and the panel takes
        // them over without a scan.
        fx.widget->addNewSource(QStringLiteral("input4"), 4, QStringLiteral("Video"));
        QCOMPARE(fx.ids(), QStringList({"input1", "input4"}));
        // The last number follows the new source from 1 to 4, so a later add continues at 5.
        QCOMPARE(fx.widget->lastInputNumber(), 4);
        QCOMPARE(fx.widget->selectedIndex(), std::optional<int>(1));
        QCOMPARE(fx.selectedImageSource, QStringLiteral("input4"));
        QCOMPARE(fx.widget->sources().last().type, QStringLiteral("Video"));
    }

    // The session's project, kind and open result reach the panel; a result opening or closing
    // rebuilds its rows, and a tap on a source closes the open result.
    void wiredToTheSession()
    {
        QTemporaryDir dir;
        // The real session takes the place of FakeProject here. It is declared before the widget
        // that follows it, so it is destroyed after it.
        ProjectController session(testCommands());
        session.setProjectPath(dir.path());
        InputSourceWidget::Dependencies panelDeps = panelDependencies(std::make_shared<SessionInputProject>(&session), nullptr);
        panelDeps.dialogs = std::make_shared<StudioInputSourceDialogs>(testCommands());
        InputSourceWidget widget(std::move(panelDeps));
        // Without this connection the panel would not hear of a result being opened, and its rows
        // would keep their old state.
        followSession(widget, session);
        QCOMPARE(widget.sourceRoot(), dir.path() + QStringLiteral("/colmap/input"));
        QCOMPARE(widget.projectKind(), QStringLiteral("standard"));
        QVERIFY(touch(dir.path() + QStringLiteral("/colmap/input/input1/a.jpg")));
        QCoro::waitFor(widget.refreshSources());
        QCOMPARE(widget.sources().size(), 1);
        // Made after the refresh, so the rebuild caused by discovery is not counted.
        QSignalSpy rows(&widget, &InputSourceWidget::rowsChanged);
        session.selectPly(QStringLiteral("splat.ply"));
        QTRY_VERIFY(rows.count() >= 1);
        // The source is still selected, but while a result is open it is not the thing shown, so
        // its row is not active.
        QVERIFY(!widget.rows().first().toMap().value("active").toBool());
        widget.selectWithDetail(0);
        // The tap clears the open result in the session itself, and that in turn makes the row
        // active again.
        QCOMPARE(session.selectedPly(), QString());
        QVERIFY(widget.rows().first().toMap().value("active").toBool());
    }

    // With the real image controller and exiftool: a 2:1 picture passes the 360 check, one of
    // 4000 x 2200 is reported with its ratio; going on copies both into a new, listed, shown source.
    void wiredToTheImageController()
    {
        PanelFixture fx(/*is360=*/true, /*v2=*/true);
        // Points the controller at the fixture's project, and the folder name below at its input
        // folder, so both work on the same files.
        auto imageProject = std::make_shared<test::TestFrameProject>(fx.project);
        imageProject->imageFolder = QStringLiteral("input");
        ImageController::Dependencies imageHooks;
        imageHooks.project = imageProject;
        imageHooks.tags = ExiftoolMediaTags::make(testCommands());
        ImageController images(imageHooks);
        // The image lists and the 360 check come from the real controller; the thumbnail stays
        // out of the project.
        InputSourceWidget::Dependencies deps = fx.dependencies();
        const auto real = std::make_shared<ImageControllerInputs>(&images);
        // One object serves all three ports, so lists, selection and 360 check refer to the same
        // controller. The remaining ports keep their fakes.
        deps.frameLists = real;
        deps.frames = real;
        deps.panoramaCheck = real;
        // Has to come before the connection and the screen below, since both attach to the widget
        // that is current at that time.
        fx.rebuildWidget(std::move(deps));
        followImages(*fx.widget, images);
        OnScreen screen(*fx.widget);

        QVERIFY(touch(fx.root() + QStringLiteral("/input1/a.jpg")));
        fx.run(fx.widget->refreshSources());
        // The automatic selection after discovery must arrive in the real controller, not only in
        // the widget.
        QCOMPARE(images.lists()->selectedSource(), QStringLiteral("input1"));
        QCOMPARE(fx.widget->countText(QStringLiteral("input1")), QStringLiteral("1"));

        const QString wide = fx.dir.path() + QStringLiteral("/picked/wide.jpg");
        const QString tall = fx.dir.path() + QStringLiteral("/picked/tall.jpg");
        // The pictures are saved through QImage, which does not create the folder for them.
        QVERIFY(QDir().mkpath(fx.dir.path() + QStringLiteral("/picked")));
        // 4000 x 2000 is exactly 2:1 and passes. The other picture is 4000 / 2200 = 1.82:1 and is
        // reported.
        QImage wideImage(4000, 2000, QImage::Format_RGB32);
        wideImage.fill(Qt::darkGreen);
        QVERIFY(wideImage.save(wide, "JPG", 50));
        QImage tallImage(4000, 2200, QImage::Format_RGB32);
        tallImage.fill(Qt::darkBlue);
        QVERIFY(tallImage.save(tall, "JPG", 50));
        fx.picks = {wide, tall};
        // The dialog is answered with yes, so the reported picture is copied along with the good
        // one.
        fx.continueNon360 = true;
        QSignalSpy rows(fx.widget.get(), &InputSourceWidget::rowsChanged);
        fx.run(fx.widget->addInput(QStringLiteral("360_image")));
        // Only the reported picture is named; the 2:1 one must not appear in the question.
        QCOMPARE(fx.non360Text, QStringLiteral("• tall.jpg  (1.82:1)"));
        QCOMPARE(fx.ids(), QStringList({"input1", "input2"}));
        QCOMPARE(images.lists()->selectedSource(), QStringLiteral("input2"));
        QCOMPARE(images.lists()->sourceMap().value(QStringLiteral("input2")).size(), 2);
        QVERIFY(rows.count() > 0);

        // Index 0 is still input1. Its list must vanish from the real controller as well, leaving
        // input2 in the panel.
        fx.run(fx.widget->removeInputSource(0));
        QVERIFY(!images.lists()->sourceMap().contains(QStringLiteral("input1")));
        QCOMPARE(fx.ids(), QStringList({"input2"}));
    }

    // --- the panel on screen -----------------------------------------------------------------------

    void panelScreenshots_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addRow("en") << "en-US";
        QTest::addRow("ko") << "ko-KR";
        QTest::addRow("ja") << "ja-JP";
    }

    void panelScreenshots()
    {
        QFETCH(QString, locale);
        // Set before the panel is loaded, so its first texts are already in the row's language.
        // init() puts English back for the next one.
        Translations::instance().setLocale(locale);
        PanelFixture fx;
        for (int i = 0; i < 12; ++i)
            QVERIFY(touch(fx.root() + QStringLiteral("/input1/f%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(touch(fx.root() + QStringLiteral("/input2/a.jpg")));
        QVERIFY(touch(fx.root() + QStringLiteral("/pano_camera5/a.jpg")));
        fx.run(fx.widget->refreshSources());
        fx.excluded.insert(QStringLiteral("input1"), 2);
        QSignalSpy rows(fx.widget.get(), &InputSourceWidget::rowsChanged);
        // Two notifications in a row must give one rebuild: the panel gathers them and emits
        // rowsChanged once, a little later.
        fx.widget->notifyImagesChanged();
        fx.widget->notifyImagesChanged();
        QTRY_COMPARE(rows.count(), 1);
        QCOMPARE(fx.widget->rows().first().toMap().value("trailing").toString(), QStringLiteral("10/12"));
        // Nothing shown changed: no rebuild.
        fx.widget->notifyImagesChanged();
        // A rebuild would come late, so the test waits a moment before it checks that none did; an
        // immediate check could not fail.
        zorv::test::watchFor(20);
        QCOMPARE(rows.count(), 1);

        ScreenHarness screen(QSize(300, 360));
        QVERIFY2(screen.loadText(kPanelWithStrip, {{QStringLiteral("widget"), QVariant::fromValue(fx.widget.get())}}),
                 qPrintable(screen.errors()));
        // Assigned inside the polling check below. The extra pair of brackets there marks the
        // assignment as intended.
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = screen.find(QStringLiteral("inputSourceRow_input2"))));
        // No OnScreen is used here: the loaded panel gives the widget its view context itself.
        QVERIFY(fx.widget->viewContext());
        const QString tag = locale.left(2);
        QCOMPARE(clippedTexts(screen.root()), QStringList());
        screen.grab(QStringLiteral("input_sources_%1").arg(tag));

        // A tap on the second row through the pointer: shown source and detail follow.
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_COMPARE(fx.selectedImageSource, QStringLiteral("input2"));
        QCOMPARE(ExplorerSelection::instance().currentKey(), QStringLiteral("input:input2"));
        QVERIFY(screen.settle());  // the highlight's colour animation is over
        QCOMPARE(clippedTexts(screen.root()), QStringList());
        screen.grab(QStringLiteral("input_sources_selected_%1").arg(tag));

        // The add menu lists the standard project's kinds.
        QQuickItem *add = findItem(screen.find(QStringLiteral("inputSourcesHeader")), QStringLiteral("explorerSectionAction_0"));
        // The first action in the section header is the add button, which opens the menu.
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          add->mapToScene(QPointF(add->width() / 2, add->height() / 2)).toPoint());
        // The menu is looked for from the window's content item and not from the loaded root,
        // because a popup is not shown among the panel's own children.
        QTRY_VERIFY(findItem(screen.view()->contentItem(), QStringLiteral("inputSourceAddMenu_video"), true));
        QVERIFY(findItem(screen.view()->contentItem(), QStringLiteral("inputSourceAddMenu_image"), true));
        // A screen reader meets it by its name, as a popup and as the menu inside it.
        const QString name = Translations::text(QStringLiteral("explorer.add_input"));
        // Names are read from the accessibility tree, so a menu that looks right but has no name
        // is found out here.
        const QStringList popups = namesInTree(screen.view(), QAccessible::Dialog);
        QVERIFY2(popups.contains(name), qPrintable(popups.join(u'|')));
        // Compared as a whole list, so a second popup menu in the tree would fail too.
        QCOMPARE(namesInTree(screen.view(), QAccessible::PopupMenu), QStringList{name});
        QCOMPARE(clippedTexts(screen.view()->contentItem()), QStringList());
        screen.grab(QStringLiteral("input_sources_add_menu_%1").arg(tag));
    }

    // A live switch of the language gives the panel's rows and the detail strip the new texts,
    // the strip's title and count included, without a new selection.
    void languageSwitchRetranslates()
    {
        PanelFixture fx;
        // Eight images and a single one give two sources whose rows and counts both depend on the
        // language.
        for (int i = 0; i < 8; ++i)
            QVERIFY(touch(fx.root() + QStringLiteral("/input1/f%1.jpg").arg(i)));
        QVERIFY(touch(fx.root() + QStringLiteral("/input2/a.jpg")));
        fx.run(fx.widget->refreshSources());

        ScreenHarness screen(QSize(300, 360));
        QVERIFY2(screen.loadText(kPanelWithStrip, {{QStringLiteral("widget"), QVariant::fromValue(fx.widget.get())}}),
                 qPrintable(screen.errors()));
        QTRY_VERIFY(screen.find(QStringLiteral("inputSourceRow_input2")));
        // Looks the item up on each call instead of keeping a pointer, which would go stale if the
        // strip rebuilt its items on a switch.
        const auto stripTitle = [&screen] { return screen.find(QStringLiteral("explorerStripTitle"))->property("text").toString(); };
        const auto stripDetail = [&screen] { return screen.find(QStringLiteral("explorerStripDetail"))->property("text").toString(); };
        const auto rowName = [&fx](int index) { return fx.widget->rows().at(index).toMap().value("name").toString(); };

        // The selection is made once, in English. Nothing below selects the source again, so new
        // texts can come only from the switch.
        fx.widget->selectWithDetail(1);
        QTRY_COMPARE(stripDetail(), QStringLiteral("1 image"));
        QCOMPARE(stripTitle(), QStringLiteral("Input source 2"));
        screen.grab(QStringLiteral("input_sources_switch_before"));

        for (const QString &locale : {QStringLiteral("ja-JP"), QStringLiteral("ko-KR")}) {
            Translations::instance().setLocale(locale);
            // The expected texts come from the translations of the new locale, with the same
            // number and total as the shown source.
            const QString title = t(QStringLiteral("input_source_name"), {{QStringLiteral("number"), QStringLiteral("2")}});
            const QString detail = t(QStringLiteral("explorer.input_images"), {{QStringLiteral("total"), 1}});
            // Without this check a locale that fell back to English would pass, because the old
            // and the expected text would be equal.
            QVERIFY(title != QStringLiteral("Input source 2"));
            // Waits for the strip to follow; the other texts are expected to be ready by then and
            // are compared directly.
            QTRY_COMPARE(stripTitle(), title);
            QCOMPARE(stripDetail(), detail);
            QCOMPARE(rowName(1), title);
            // The selection keeps its key: its texts are renewed, the selected thing stays the
            // same.
            QCOMPARE(ExplorerSelection::instance().currentKey(), QStringLiteral("input:input2"));
            QCOMPARE(clippedTexts(screen.root()), QStringList());
            screen.grab(QStringLiteral("input_sources_switch_%1").arg(locale.left(2)));
        }

        // Another section's selection is not taken over by the panel.
        ExplorerSelection::instance().select(ExplorerDetail{QStringLiteral("ply:a"), QStringLiteral("a.ply"), {}});
        Translations::instance().setLocale(QStringLiteral("en-US"));
        // The panel renews the detail only when the selection is one of its own sources, so the
        // foreign key must still be there after the switch.
        QCOMPARE(ExplorerSelection::instance().currentKey(), QStringLiteral("ply:a"));
        QCOMPARE(rowName(0), QStringLiteral("Input source 1"));
    }

    // The panel starts discovery when it first shows, once.
    void panelStartsDiscovery()
    {
        PanelFixture fx;
        QVERIFY(touch(fx.root() + QStringLiteral("/input1/a.jpg")));
        ScreenHarness screen(QSize(300, 160));
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { id: root; color: \"#161616\"; "
                                 "required property InputSourceWidget widget; "
                                 "InputSourcesPanel { width: 300; widget: root.widget } }",
                                 {{QStringLiteral("widget"), QVariant::fromValue(fx.widget.get())}}),
                 qPrintable(screen.errors()));
        // No refresh is called in this test, so the row can only come from the discovery the panel
        // started itself.
        QTRY_VERIFY(screen.find(QStringLiteral("inputSourceRow_input1")));
        QTRY_COMPARE(fx.treeLoads, 1);
        // A second start must not scan again. The short wait after it gives a wrong second load
        // the time to show up.
        fx.widget->start();
        zorv::test::watchFor(20);
        QCOMPARE(fx.treeLoads, 1);
    }

    void emptyPanelButtons_data()
    {
        QTest::addColumn<bool>("is360");
        QTest::addColumn<bool>("v2");
        QTest::addColumn<QStringList>("buttons");
        QTest::addRow("standard") << false << false << QStringList{"image", "video"};
        // The rig makes its camera views from video, so it offers no way to add images.
        QTest::addRow("360 rig") << true << false << QStringList{"360_video"};
        QTest::addRow("360 equirectangular") << true << true << QStringList{"360_image", "360_video"};
    }

    void emptyPanelButtons()
    {
        QFETCH(bool, is360);
        QFETCH(bool, v2);
        QFETCH(QStringList, buttons);
        PanelFixture fx(is360, v2);
        // The source root is missing, so the refresh leaves the panel empty, which is the state
        // that shows the buttons.
        fx.run(fx.widget->refreshSources());
        ScreenHarness screen(QSize(300, 160));
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nRectangle { id: root; color: \"#161616\"; "
                                 "required property InputSourceWidget widget; "
                                 "InputSourcesPanel { width: 300; widget: root.widget } }",
                                 {{QStringLiteral("widget"), QVariant::fromValue(fx.widget.get())}}),
                 qPrintable(screen.errors()));
        // Goes through all four kinds and not just the expected ones, so a button that should not
        // be there fails the test as well.
        for (const QString &kind : {QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("360_image"),
                                    QStringLiteral("360_video")}) {
            QQuickItem *button = findItem(screen.root(), QStringLiteral("inputSourceAdd_") + kind, true);
            QCOMPARE(button != nullptr, buttons.contains(kind));
        }
        QCOMPARE(clippedTexts(screen.root()), QStringList());
        QQuickItem *last = findItem(screen.root(), QStringLiteral("inputSourceAdd_") + buttons.last(), true);
        QTest::mouseClick(screen.view(), Qt::LeftButton, Qt::NoModifier,
                          last->mapToScene(QPointF(last->width() / 2, last->height() / 2)).toPoint());
        // An image kind would go to the picker and not to the video adder. The data rows above all
        // end with a video kind, so the click is checked in each.
        if (buttons.last().endsWith(QLatin1String("video")))
            QTRY_COMPARE(fx.videoRequests, QStringList({buttons.last()}));
        // The row's name becomes part of the file name, with spaces replaced: "360 rig" gives
        // input_sources_empty_360_rig.
        screen.grab(QStringLiteral("input_sources_empty_%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    }

    // --- the image picker ----------------------------------------------------------------------

    // The path box names the folder the list shows, however the user moved there: a double-click
    // into a folder (which replaces every row, the clicked one too), or Up.
    void pickerPathFollowsTheFolderShown_data()
    {
        // "open:<row>" double-clicks a row, "up" presses Up, "type:<path>" types a path (relative to
        // the folder typed first) and presses Return.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("shown");  // relative to the folder typed first
        QTest::addRow("a subfolder") << QStringList{u"open:shoot"_s} << u"shoot"_s;
        QTest::addRow("two levels with korean and japanese names")
            << QStringList{u"open:거실"_s, u"open:写真 01"_s} << u"거실/写真 01"_s;
        QTest::addRow("into an emoji folder and up again") << QStringList{u"open:📷 trip"_s, u"up"_s} << QString();
        // A wrong path must not leave the box naming one folder while the list shows another; the
        // box returns to the folder shown.
        QTest::addRow("a typed folder that is not there leaves the one shown")
            << QStringList{u"open:shoot"_s, u"type:missing"_s} << u"shoot"_s;
        // The slash is dropped again, so the same folder has one spelling in the box.
        QTest::addRow("the folder shown typed with a trailing slash")
            << QStringList{u"open:거실"_s, u"type:거실/"_s} << u"거실"_s;
    }

    void pickerPathFollowsTheFolderShown()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        TestProfile profile;
        QTemporaryDir dir;
        // Each subfolder leads to a file, and top.jpg marks the starting folder, which the test
        // waits for before its first step.
        for (const QString &name : {u"shoot/a.jpg"_s, u"거실/写真 01/b.jpg"_s, u"📷 trip/c.png"_s, u"top.jpg"_s})
            QVERIFY(touch(dir.filePath(name)));
        // A handler that reaches past its row once the row is gone says so only in a warning.
        QTest::failOnWarning(QRegularExpression(u"ReferenceError|TypeError"_s));
        ScreenHarness screen(QSize(900, 700));
        QVERIFY2(screen.loadText("import QtQuick\nimport Zorv.Studio\nItem { ImagePickerDialog {} }\n"),
                 qPrintable(screen.errors()));
        // The dialog is found as a plain QObject by its object name, since a popup is not an item
        // in the visual tree.
        QObject *dialog = screen.root()->findChild<QObject *>(u"imagePickerDialog"_s);
        QVERIFY(dialog);
        QVERIFY(QMetaObject::invokeMethod(dialog, "openPicker"));
        // Opening takes some time, and the fields inside are looked up only once the dialog
        // reports itself open.
        QTRY_VERIFY(dialog->property("opened").toBool());
        QQuickItem *path = screen.find(u"imagePickerPath"_s);
        QQuickItem *list = screen.find(u"imagePickerList"_s);
        QVERIFY(path && list);
        // The user types the folder and presses Return.
        const auto type = [&screen, path](const QString &text) {
            // The key press goes to the window and reaches whichever item has the focus, so the
            // box must have it first.
            path->forceActiveFocus();
            path->setProperty("text", text);
            QTest::keyClick(screen.view(), Qt::Key_Return);
        };
        type(dir.path());
        // Searches the list's present rows on each call. Changing the folder replaces them, so a
        // row pointer must not be kept from one step to the next.
        const auto rowNamed = [list](const QString &name) -> QQuickItem * {
            for (QQuickItem *row : list->property("contentItem").value<QQuickItem *>()->childItems()) {
                // Hidden rows are skipped, because a list view can keep delegates that are not on
                // show, and clicking one would hit something else.
                if (row->isVisible() && row->property("text").toString() == name)
                    return row;
            }
            return nullptr;
        };
        // The listing arrives after Return, so the steps start only when the typed folder is on
        // show.
        QTRY_VERIFY(rowNamed(u"top.jpg"_s));
        for (const QString &step : steps) {
            if (step.startsWith(u"type:"_s)) {
                // Takes the text after the first colon and resolves it against the starting
                // folder, not against the one reached so far.
                type(dir.filePath(step.section(u':', 1)));
                continue;
            }
            if (step == u"up"_s) {
                QQuickItem *up = screen.find(u"imagePickerUp"_s);
                QVERIFY(up);
                QTest::mouseClick(screen.view(), Qt::LeftButton, {}, up->mapToScene(QPointF(up->width() / 2, up->height() / 2)).toPoint());
                continue;
            }
            const QString name = step.section(u':', 1);
            QQuickItem *row = nullptr;
            // Polls because the step before may still be filling the list with the folder it
            // opened.
            QTRY_VERIFY((row = rowNamed(name)));
            // The double-click replaces the row it lands on, which is the case the warning filter
            // above is there for.
            QTest::mouseDClick(screen.view(), Qt::LeftButton, {},
                               row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        }
        // An empty expectation stands for the starting folder. cleanPath removes a trailing slash,
        // so the comparison asks for the plain spelling.
        const QString expected = QDir::cleanPath(shown.isEmpty() ? dir.path() : dir.filePath(shown));
        QTRY_COMPARE(path->property("text").toString(), expected);
        // The list shows the same folder.
        QTRY_VERIFY(rowNamed(QDir(expected).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).value(0)));
        screen.grab(u"image_picker_"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    }
};

// Supplies a main() with a GUI application object, which the tests that open a QQuickView cannot
// do without.
QTEST_MAIN(TstInputSources)
#include "tst_input_sources.moc"
