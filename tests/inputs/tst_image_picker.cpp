/*
 * Drives ImagePickerModel without a window: it opens folders, sends clicks as a row with keyboard
 * modifiers and looks at the images picked. The tests share one directory tree, built once at the
 * start and only read afterwards. The model remembers the folder of the last pick beyond the life
 * of a single object, so that memory is cleared before each test.
 */
#include "inputs/image_picker_model.h"
#include "test_profile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zorv;

namespace {

using Clicks = QList<QPair<int, int>>;  // row, keyboard modifiers

// Creates the parent folders first, because QFile does not make them. Returns true only if the
// single byte was accepted for writing.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// Reduces paths to file names and keeps their order, so the comparisons also check the order of
// the pick.
QStringList namesOf(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

} // namespace

class TstImagePicker : public QObject
{
    Q_OBJECT

    test::TestProfile _profile;
    QTemporaryDir _dir;

    QString path(const QString &name) const { return _dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The tree covers mixed-case extensions, a file that is no image, a nested folder, and a
        // folder without images, which the .keep file brings into being.
        for (const char *name : {"b.jpg", "A.JPEG", "c.png", "notes.txt", "shoot/one.jpg", "shoot/two.PNG",
                                 "shoot/deeper/three.jpg", "empty/.keep"})
            QVERIFY(touch(path(QString::fromLatin1(name))));
    }

    // Qt Test calls this before each test function and each data row. Without it a pick made in
    // one test would decide where the next picker opens.
    void init() { ImagePickerModel::resetLastFolder(); }

    void listsFoldersFirstThenImagesByName()
    {
        ImagePickerModel model;
        QVERIFY(model.setFolder(_dir.path()));
        QStringList rows;
        for (int i = 0; i < model.rowCount(); ++i)
            rows << model.index(i).data(ImagePickerModel::NameRole).toString();
        // notes.txt gets no row, while a folder without images still does.
        QCOMPARE(rows, (QStringList{"empty", "shoot", "A.JPEG", "b.jpg", "c.png"}));
        // A failed change returns false and leaves the model in the folder it had.
        QVERIFY(!model.setFolder(path("missing")));
        QCOMPARE(model.folder(), _dir.path());
    }

    // Rows: empty(0) shoot(1) A.JPEG(2) b.jpg(3) c.png(4). A folder counts as the images directly in it.
    void selectionBecomesOnePick_data()
    {
        QTest::addColumn<Clicks>("clicks");
        QTest::addColumn<QStringList>("picked");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::addRow("a plain click picks one") << Clicks{{2, 0}, {3, 0}} << QStringList{"b.jpg"};
        // The selection goes from {2} to {2, 4}, {2, 3, 4} and, as the second ctrl click on row 4
        // removes it, {2, 3}.
        QTest::addRow("ctrl adds and removes") << Clicks{{2, 0}, {4, ctrl}, {3, ctrl}, {4, ctrl}}
                                               << QStringList{"A.JPEG", "b.jpg"};
        // The first click sets the anchor at row 4 and shift extends upwards to row 2. The pick
        // comes out in row order, not in click order.
        QTest::addRow("shift takes the range") << Clicks{{4, 0}, {2, shift}}
                                               << QStringList{"A.JPEG", "b.jpg", "c.png"};
        // The folder row is replaced by its own images at its place in the order. three.jpg lies
        // one level deeper and is not counted.
        QTest::addRow("a folder with files") << Clicks{{1, 0}, {3, ctrl}}
                                             << QStringList{"one.jpg", "two.PNG", "b.jpg"};
        QTest::addRow("an empty folder alone") << Clicks{{0, 0}} << QStringList{};
    }

    void selectionBecomesOnePick()
    {
        QFETCH(Clicks, clicks);
        QFETCH(QStringList, picked);
        ImagePickerModel model;
        QVERIFY(model.setFolder(_dir.path()));
        for (const auto &[row, modifiers] : clicks)
            model.select(row, modifiers);
        // The count has to be that of the images after folders are resolved, not of the selected
        // rows: an empty folder alone is one row but 0 images.
        QCOMPARE(model.pickedImageCount(), picked.size());
        QCOMPARE(namesOf(model.takePicked()), picked);
    }

    void selectAllTakesEveryImageOnce()
    {
        ImagePickerModel model;
        QVERIFY(model.setFolder(_dir.path()));
        model.selectAll();
        QCOMPARE(namesOf(model.takePicked()), (QStringList{"one.jpg", "two.PNG", "A.JPEG", "b.jpg", "c.png"}));
    }

    // A new picker opens in the pictures folder, or in the folder of the last pick of the run.
    void opensWhereTheUserLastPicked()
    {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QVERIFY(QDir().mkpath(pictures));
        // Nothing has been picked yet, since init() cleared the memory, so the pictures folder is
        // the starting point.
        QCOMPARE(ImagePickerModel(nullptr).folder(), QDir(pictures).absolutePath());
        {
            // The scope destroys this model before the next one is made, so the folder can only
            // come from memory kept outside the object.
            ImagePickerModel model;
            QVERIFY(model.setFolder(path("shoot")));
            QVERIFY(model.up());
            QCOMPARE(model.folder(), _dir.path());
            QVERIFY(model.open(1));  // shoot, whose rows are deeper, one.jpg, two.PNG
            // Opening an image row fails and the folder stays shoot, which is why row 1 below is
            // still one.jpg.
            QVERIFY(!model.open(2));  // an image
            model.select(1, 0);
            QCOMPARE(namesOf(model.takePicked()), QStringList{"one.jpg"});
        }
        QCOMPARE(ImagePickerModel().folder(), path("shoot"));
    }
};

QTEST_GUILESS_MAIN(TstImagePicker)
#include "tst_image_picker.moc"
