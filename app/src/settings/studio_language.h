#pragma once

#include <QPointer>
#include <QString>
#include <QTranslator>

namespace zorv {

// Puts the studio's language into effect wherever it shows: the studio's own texts
// (Translations) and Qt's own texts (the labels of the file dialog and other parts Qt draws, from
// the catalogues Qt ships for the language, with the studio's words where those have none).
// Dates and numbers the studio formats take the language's form through `studioLocale()`; the
// process's default locale is set once, at start-up, since Qt cannot change it safely while other
// threads run. Qt's own formatting that reads the default (the dates in a file dialog's list)
// therefore keeps the form of the language the studio started in.
// The shell keeps one for the process (it owns the two translators it installs); tests make their own.
class StudioLanguage
{
public:
    StudioLanguage() = default;
    ~StudioLanguage();
    StudioLanguage(const StudioLanguage &) = delete;
    StudioLanguage &operator=(const StudioLanguage &) = delete;

    // `apply` and, first of all, the default locale. Only while no other thread runs: at
    // start-up, before the file server, the pools and the log writer exist.
    void start(const QString &code);

    // `code`: a stored language code ("ko-KR", "ja_JP", "en-US"); a language the studio does not
    // have reads as English, as Translations reads it. Qt's catalogues are used only once the
    // application object exists; every QML engine behind a window has its Qt texts retranslated.
    // Leaves the default locale alone.
    void apply(const QString &code);

    // Where Qt's catalogues are looked up: Qt's translations folder.
    [[nodiscard]] static QString qtCatalogueFolder();

private:
    void installQtTexts(const QString &name);

    QPointer<QTranslator> _studioTexts;  // the studio's words for Qt's texts, installed once
    QPointer<QTranslator> _qtCatalogue;  // Qt's catalogue of the language in effect; none for English
};

} // namespace zorv
