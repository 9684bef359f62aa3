// Every page of the wizard, the status page in the middle of an import, the
// completion page with its rows, the directory wizard and the newer-version
// dialog, in each of the six catalog languages, as PNG files; run under Xvfb
// with real windows (ctest and `make screenshots`). Each picture is also
// checked for what the eye would miss: every label, check box, button and
// group title must show its whole text in the space its widget got, and the
// wizard must not have grown past a sane width for any language.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

#include "core/catalog.h"
#include "core/language.h"
#include "core/log_directory.h"
#include "core/show_message.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/directory_wizard.h"
#include "wizard/download_dialog.h"
#include "wizard/qt_translations.h"

namespace Talvex::WizardTest {
namespace {

using namespace Wizard;

const char* kOutputDirectory = TALVEX_BINARY_DIR "/screenshots";

// Which widgets cut their text, as "Class 'text' needs N px, has M".
std::vector<std::string> ClippedTexts(QWidget* window) {
    std::vector<std::string> clipped;
    auto report = [&](QWidget* w, const QString& text, int needed, int has) {
        if (needed > has)
            clipped.push_back(std::string(w->metaObject()->className()) + " '" + text.toStdString() + "' needs " +
                              std::to_string(needed) + " px, has " + std::to_string(has));
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            report(label, label->text(), label->heightForWidth(room.width()), room.height());
        } else if (Qt::mightBeRichText(label->text()) || label->textFormat() == Qt::RichText) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            doc.setHtml(label->text());
            report(label, doc.toPlainText(), static_cast<int>(doc.idealWidth()) - 2 * doc.documentMargin(),
                   room.width());
        } else {
            const QString shown = label->buddy() ? QString(label->text()).remove('&') : label->text();
            report(label, shown, label->fontMetrics().horizontalAdvance(shown), room.width());
        }
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        report(button, button->text(), button->minimumSizeHint().width(), button->width());
    }
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        if (!group->isVisible() || group->title().isEmpty()) continue;
        const QString title = QString(group->title()).remove('&');
        report(group, title, group->fontMetrics().horizontalAdvance(title) + 24, group->width());
    }
    return clipped;
}

struct Language {
    const char* locale;
    const char* code;
};

class Screenshots : public WizardTest {
protected:
    void UseLanguage(const Language& language) {
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", language.locale, 1);
        MessageCatalog::Load();
        UseQtTranslationsFor(UserLanguageId());
        code_ = language.code;
        QDir().mkpath(QString::fromStdString(Directory()));
    }
    std::string Directory() const { return std::string(kOutputDirectory) + "/" + code_; }

    // Saves the window and checks its texts.
    void Shoot(QWidget* window, const std::string& name) {
        QApplication::processEvents();
        const std::string path = Directory() + "/" + name + ".png";
        EXPECT_TRUE(window->grab().save(QString::fromStdString(path))) << path;
        for (const std::string& clipped : ClippedTexts(window))
            ADD_FAILURE() << code_ << "/" << name << ": " << clipped;
        const int maxWidth = 1000;
        EXPECT_LE(window->width(), maxWidth) << code_ << "/" << name << ": the window grew";
        ++shots_;
    }

    std::string code_;
    int shots_ = 0;
};

TEST_F(Screenshots, EveryPageInEveryLanguage) {
    QApplication::setFont(QFont("DejaVu Sans", 9));
    const std::vector<Language> languages = {{"en_US.UTF-8", "en"}, {"de_DE.UTF-8", "de"}, {"es_ES.UTF-8", "es"},
                                             {"fr_FR.UTF-8", "fr"}, {"it_IT.UTF-8", "it"}, {"ja_JP.UTF-8", "ja"}};
    for (const Language& language : languages) {
        SCOPED_TRACE(language.code);
        UseLanguage(language);
        ClearImportParams();
        Params().logDirectory = PrepareLogDirectory();
        Params().outlookVersion = 14;
        StartSim(R"(, "faults": {"delayMs": 120, "failMarkers": [{"marker": "FAILME"},
                    {"marker": "BADTAG", "code": "mail.INVALID_NAME"}]})");
        OpenWizard();
        wizard_->SetDownloadPagePort(1);  // no dialog in the middle of the walk
        Shoot(wizard_.get(), "0-introduction");
        ASSERT_TRUE(Next());
        FillDestination("admin@example.com", kAdminPassword);
        Shoot(wizard_.get(), "1-destination");
        ASSERT_TRUE(Next());
        Type("pstEdit", TALVEX_FIXTURE_DIR "/wizard_problems.pst");
        Type("adminPortEdit", std::to_string(sim_->Port()));
        Shoot(wizard_.get(), "2-pst-and-account");
        ASSERT_TRUE(Next());
        Type("oldAddressEdit", "me@old.example.org");
        Shoot(wizard_.get(), "3-items");
        ASSERT_TRUE(Next());
        Shoot(wizard_.get(), "4-options");
        messages_->Take();
        ASSERT_TRUE(Next());
        // Two bodies uploaded: items are done and the batch is not sent yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->State()["counters"]["upload"]["requests"] >= 2; }, 20000));
        Shoot(wizard_.get(), "5-status-during-import");
        ASSERT_TRUE(WaitForCompletion());
        Shoot(wizard_.get(), "6-completion");

        {
            ActiveDirWiz directory(MAPI::DirectoryLogin{}, wizard_.get());
            directory.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&directory));
            Shoot(&directory, "7-directory-needed");
            directory.next();
            Shoot(&directory, "8-directory-information");
            directory.reject();

            CDownloadNewVersion download("http://mail.example.com/talvex/downloads/RIDORI-PST-Import.exe",
                                         wizard_.get());
            download.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&download));
            Shoot(&download, "9-newer-version");
            download.reject();
        }  // the dialogs go before the wizard that owns them

        wizard_.reset();
        sim_->Stop();
        sim_.reset();
    }
    EXPECT_EQ(shots_, 60);
}

}  // namespace
}  // namespace Talvex::WizardTest
