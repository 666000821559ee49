#include "settings/studio_language.h"

#include "core/locale_helper.h"
#include "core/translations.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSet>
#include <QTranslator>

namespace zorv {

namespace {

// Qt's own texts that Qt's catalogues leave untranslated in the studio's languages: the labels of
// Qt Quick's file dialog (its "qsTr" context is the name of its QML file). Answered from the
// studio's translations in the language of the moment.
class StudioQtTexts final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char * /*disambiguation*/ = nullptr,
                      int /*n*/ = -1) const override
    {
        struct Entry {
            const char *context;
            const char *source;
            const char *key;
        };
        static const Entry entries[] = {
            {"FileDialog", "File name", "file_dialog_file_name"},
            {"FileDialog", "Filter", "file_dialog_filter"},
        };
        if (!context || !sourceText)
            return {};
        for (const Entry &entry : entries) {
            if (qstrcmp(context, entry.context) == 0 && qstrcmp(sourceText, entry.source) == 0)
                return Translations::text(QString::fromLatin1(entry.key));
        }
        return {};
    }
    [[nodiscard]] bool isEmpty() const override { return false; }
};

// Qt Quick texts bound with qsTr are evaluated again only when their engine is told to.
void retranslateEngines()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QSet<QQmlEngine *> engines;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        QQmlEngine *engine = nullptr;
        if (auto *view = qobject_cast<QQuickView *>(window))
            engine = view->engine();
        else
            engine = qmlEngine(window);
        if (engine)
            engines.insert(engine);
    }
    for (QQmlEngine *engine : std::as_const(engines))
        engine->retranslate();
}

} // namespace

StudioLanguage::~StudioLanguage()
{
    for (QTranslator *translator : {_qtCatalogue.data(), _studioTexts.data()}) {
        if (translator) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
}

void StudioLanguage::start(const QString &code)
{
    apply(code);
    QLocale::setDefault(studioLocale());
}

void StudioLanguage::apply(const QString &code)
{
    const QString wanted = getLocaleFromCode(code).name();
    // The languages Translations has; anything else reads as English there too.
    const QString name = wanted == QLatin1String("ko-KR") || wanted == QLatin1String("ja-JP") ? wanted
                                                                                              : QStringLiteral("en-US");
    installQtTexts(name);
    Translations::instance().setLocale(name);
    retranslateEngines();
}

void StudioLanguage::installQtTexts(const QString &name)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (!_studioTexts) {
        _studioTexts = new StudioQtTexts(app);
        QCoreApplication::installTranslator(_studioTexts);
    }
    if (QTranslator *old = _qtCatalogue) {
        QCoreApplication::removeTranslator(old);
        delete old;
    }
    const QLocale locale(name);
    // English is Qt's source language: no catalogue.
    if (locale.language() == QLocale::English)
        return;
    auto *translator = new QTranslator(app);
    // "qt_<lang>.qm" names the catalogues of every Qt module (qtbase, qtdeclarative, …).
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), qtCatalogueFolder())) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    _qtCatalogue = translator;
}

QString StudioLanguage::qtCatalogueFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

} // namespace zorv
