pragma Singleton
import QtQml
import Zorv.Studio

// Translated texts for bindings. Reading `locale` inside t() makes each binding that calls it
// depend on the language, so a language switch re-translates every screen at once.
QtObject {
    id: i18n

    readonly property string locale: TranslationTable.locale

    function t(key, args) {
        void i18n.locale;
        return TranslationTable.t(key, args === undefined ? {} : args);
    }
}
