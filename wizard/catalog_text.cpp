#include "wizard/catalog_text.h"

#include <QList>

namespace Talvex::Wizard {

QString WithoutMnemonic(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // "&&" is a literal ampersand; a single one only marks the next letter.
            if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&', ++i;
            continue;
        }
        out += text[i];
    }
    // Japanese catalogs put the mnemonic in a suffix such as "(B)"; it stays
    // readable, so it is left in.
    return out;
}

std::string ShortenedForMessage(const std::string& text) {
    // Characters, not bytes: a host name may carry non-ASCII letters.
    const QString wide = ToQt(text);
    const qsizetype characters = wide.toUcs4().size();
    if (characters < 21) return text;
    QString cut;
    qsizetype taken = 0;
    for (qsizetype i = 0; i < wide.size() && taken < 20; ++taken) {
        const bool pair = wide[i].isHighSurrogate() && i + 1 < wide.size();
        cut += wide.mid(i, pair ? 2 : 1);
        i += pair ? 2 : 1;
    }
    return FromQt(cut) + "...";
}

}  // namespace Talvex::Wizard
