/*
 * Checks the file names that importImageNames() gives to a list of source paths. The result has
 * one name for each source, in the same order, and what a source gets can depend on the names
 * given before it. Names are either kept, with a counter on a clash, or built from the source
 * number and the position in the list.
 */
#include "inputs/import_names.h"

#include <QTest>

using namespace zorv;

class TstImportNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("keepNames");
        QTest::addColumn<int>("sourceNumber");
        QTest::addColumn<QStringList>("expected");

        QTest::addRow("case-insensitive clash gets a counter")
            << QStringList{"/a/IMG_0001.JPG", "/b/img_0001.jpg"} << true << 1
            << QStringList{"IMG_0001.JPG", "img_0001_1.jpg"};
        // Backslashes separate folders as well, so the third path also yields photo.jpg. The
        // counter rises until the name is free: photo_1, then photo_2.
        QTest::addRow("three equal names count up")
            << QStringList{"/a/photo.jpg", "/b/photo.jpg", "C:\\c\\photo.jpg"} << true << 1
            << QStringList{"photo.jpg", "photo_1.jpg", "photo_2.jpg"};
        // The fourth source of source number 2 becomes frame_2_00004. The next file clashes with
        // it although one ends in .PNG and the other in .jpg, so stems are compared without their
        // extension.
        QTest::addRow("non-ASCII stem is numbered, a later literal clash counts up")
            << QStringList{"/a/1.jpg", "/a/2.jpg", "/a/3.jpg", QString::fromUtf8("/a/사진.PNG"), "/b/frame_2_00004.jpg"}
            << true << 2 << QStringList{"1.jpg", "2.jpg", "3.jpg", "frame_2_00004.PNG", "frame_2_00004_1.jpg"};
        // The number is the position in the list, counted from 1.
        QTest::addRow("blank and empty stems take the numbered stem")
            << QStringList{"/a/   .jpg", "/a/ .png"} << true << 3 << QStringList{"frame_3_00001.jpg", "frame_3_00002.png"};
        // If the dot started an extension, the stem would be empty and the name would be replaced
        // by a numbered one.
        QTest::addRow("a name that starts with its only dot has no extension")
            << QStringList{"/a/.hidden"} << true << 1 << QStringList{".hidden"};
        QTest::addRow("blanks around a stem are trimmed")
            << QStringList{"/a/ photo .png"} << true << 1 << QStringList{"photo.png"};
        // Without keepNames even a .png source gets the .jpg extension.
        QTest::addRow("360 project numbers everything as jpg")
            << QStringList{"/a/pano.png", "/a/x.jpg"} << false << 4
            << QStringList{"frame_4_00001.jpg", "frame_4_00002.jpg"};
        QTest::addRow("control character is not printable ASCII")
            << QStringList{"/a/x\ty.jpg"} << true << 1 << QStringList{"frame_1_00001.jpg"};
        QTest::addRow("name without extension keeps none")
            << QStringList{"/a/README"} << true << 1 << QStringList{"README"};
    }

    void names()
    {
        QFETCH(QStringList, sources);
        QFETCH(bool, keepNames);
        QFETCH(int, sourceNumber);
        QFETCH(QStringList, expected);
        QCOMPARE(importImageNames(sources, keepNames, sourceNumber), expected);
    }

    void numberedStemKeepsLongNumbers()
    {
        // Five digits are a minimum width: 12 is padded to 00012, while 123456 keeps all six
        // digits, as cutting it would make names collide.
        QCOMPARE(import_names_detail::numberedStem(3, 12), QStringLiteral("frame_3_00012"));
        QCOMPARE(import_names_detail::numberedStem(1, 123456), QStringLiteral("frame_1_123456"));
    }
};

QTEST_GUILESS_MAIN(TstImportNames)
#include "tst_import_names.moc"
