/*
 * Swaps the Qt base translation installed in the application for the one that matches a catalog
 * language, keeping the active translator in a function-local static.
 */
#include "wizard/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

#include "core/language.h"

namespace Talvex::Wizard {

bool UseQtTranslationsFor(int languageId) {
    // The previous translator is removed before the new load, so a failed load leaves Qt's English
    // texts in place.
    static std::unique_ptr<QTranslator> current;
    if (current) QCoreApplication::removeTranslator(current.get());
    current.reset();
    const std::string code(CatalogNameForLanguage(languageId));
    if (code == "en") return true;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromStdString("qtbase_" + code), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.get());
    current = std::move(translator);
    return true;
}

}  // namespace Talvex::Wizard
