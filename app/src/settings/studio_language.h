#pragma once

#include <QString>

namespace zorv {

// Puts the studio's language into effect wherever it shows: the studio's own texts
// (Translations), Qt's own texts (the labels of the file dialog and other parts Qt draws, from the
// catalogues Qt ships for the language, with the studio's words where those have none), and the
// default locale, from which dates and sizes that Qt formats (a file dialog's list) take their form.
class StudioLanguage
{
public:
    // `code`: a stored language code ("ko-KR", "ja_JP", "en-US"); a language the studio does not
    // have reads as English, as Translations reads it. Qt's catalogues are used only once the
    // application object exists; every QML engine behind a window has its Qt texts retranslated.
    static void apply(const QString &code);

    // Where Qt's catalogues are looked up: Qt's translations folder.
    [[nodiscard]] static QString qtCatalogueFolder();
    // True while a catalogue of Qt's own texts for the language in effect is installed.
    [[nodiscard]] static bool qtCatalogueLoaded();
};

} // namespace zorv
