// The look every window shares: captions that are never cut with the fonts of this machine, at
// 96 dpi and (a second run under QT_FONT_DPI=144) at 144 dpi, one font, the program's icon.
#include "ui/application_look.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/state.h"
#include "io/file_table.h"
#include "io/record_ops.h"
#include "tests/fix/fix_fixture.h"
#include "tests/ui/qt_app.h"
#include "ui/dbselect_window.h"
#include "ui/login_window.h"
#include "ui/progress_window.h"
#include "ui/qt_user_interface.h"

namespace corvel {
namespace {

double advance(const QFont& font, const QString& line) {
    return QFontMetricsF(font).horizontalAdvance(line);
}

// What of window's captions the fonts of this machine cut, one line per fault: a label or button
// text wider or taller than the space it is drawn in, or a control that reaches outside the window.
std::vector<std::string> cut_captions(QWidget* window) {
    std::vector<std::string> faults;
    const auto fault = [&](const QWidget* w, const QString& what) {
        faults.push_back(
            (window->objectName() + "/" + w->objectName() + ": " + what).toStdString());
    };
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->window() != window) continue;
        const QRect inside = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                            -label->margin(), -label->margin());
        const QStringList lines = label->text().split('\n');
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                fault(label, "wrapped text taller than the label");
        } else {
            for (const QString& line : lines) {
                if (advance(label->font(), line) > inside.width())
                    fault(label,
                          QString("\"%1\" is wider than %2 px").arg(line).arg(inside.width()));
            }
            if (QFontMetricsF(label->font()).height() * lines.size() > inside.height() + 0.5)
                fault(label, "text taller than the label");
        }
        if (!window->rect().contains(label->geometry()) && label->parentWidget() == window)
            fault(label, "outside the window");
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text().isEmpty() || button->window() != window || !button->isVisibleTo(window))
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        const QRect inside =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        QString shown = button->text();
        shown.remove('&');
        if (advance(button->font(), shown) > inside.width())
            fault(button, QString("\"%1\" is wider than %2 px").arg(shown).arg(inside.width()));
        if (QFontMetricsF(button->font()).height() > inside.height() + 0.5)
            fault(button, "text taller than the button");
        if (button->parentWidget() == window && !window->rect().contains(button->geometry()))
            fault(button, "outside the window");
    }
    return faults;
}

class ApplicationLookTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { test::qt_app(); }

    // The resolution this run measures at; a run under QT_FONT_DPI must really be at that one.
    static double effective_dpi() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen->logicalDotsPerInchX() * screen->devicePixelRatio();
    }

    void SetUp() override {
        if (const char* dpi = std::getenv("QT_FONT_DPI")) {
            ASSERT_DOUBLE_EQ(effective_dpi(), std::atof(dpi));
        }
        RecordProperty("dpi", std::to_string(effective_dpi()));
    }
};

TEST_F(ApplicationLookTest, FitTextsKeepsWhatFitsAndGrowsWhatDoesNot) {
    QWidget form;
    form.setObjectName("form");
    form.setFixedSize(400, 120);
    const auto label = [&](const char* name, QRect at) {
        auto* l = new QLabel("Id", &form);
        l->setObjectName(name);
        l->setAlignment(Qt::AlignRight);
        l->setGeometry(at);
        return l;
    };
    QLabel* first = label("first", {10, 10, 60, 20});
    QLabel* second = label("second", {10, 40, 60, 20});
    auto* box = new QLineEdit(&form);
    box->setGeometry(80, 10, 150, 20);
    auto* ok = new QPushButton("OK", &form);
    ok->setGeometry(300, 10, 80, 26);
    auto* cancel = new QPushButton("Exit", &form);
    cancel->setGeometry(300, 40, 80, 26);
    auto* below = new QLineEdit(&form);
    below->setGeometry(10, 80, 220, 20);
    const std::vector<QWidget*> all = {first, second, box, ok, cancel, below};
    std::vector<QRect> drawn;
    for (QWidget* w : all) drawn.push_back(w->geometry());

    ui::fit_texts(&form);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->geometry(), drawn[i]) << i;
    EXPECT_EQ(form.size(), QSize(400, 120));

    // The second caption gets longer than its label.
    const QString longer = "Password of the user";
    second->setText(longer);
    ui::fit_texts(&form);
    const int grown = static_cast<int>(std::ceil(advance(second->font(), longer))) - 60;
    ASSERT_GT(grown, 0);
    // Its twin grows with it; what lies to the right moves along, column by column; what lies
    // left or below stays; the window keeps its right margin and its fixed size.
    EXPECT_EQ(first->geometry(), QRect(10, 10, 60 + grown, 20));
    EXPECT_EQ(second->geometry(), QRect(10, 40, 60 + grown, 20));
    EXPECT_EQ(box->geometry(), drawn[2].translated(grown, 0));
    EXPECT_EQ(ok->geometry(), drawn[3].translated(grown, 0));
    EXPECT_EQ(cancel->geometry(), drawn[4].translated(grown, 0));
    EXPECT_EQ(below->geometry(), drawn[5]);
    EXPECT_EQ(form.size(), QSize(400 + grown, 120));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_TRUE(cut_captions(&form).empty());
}

TEST_F(ApplicationLookTest, NoWindowCutsACaption) {
    test::RealEngine real;
    if (!real.available()) GTEST_SKIP() << real.why_not();
    test::RecordingUserInterface recording;
    // The longest names a DB record can hold.
    const test::DatabaseSpec standard{"STANDARD", "data", "std", "500A", {}, true};
    const test::DatabaseSpec wide{"WWWWWWWWWW", "wide", "wid", "500A", {}, true};
    test::RawInstallation installation({standard, wide});
    test::ProgramConnection connection;
    ASSERT_TRUE(connection.connected());
    vb_io_setDirectory(ConnHandle, L"data", L"std");
    vb_io_open(kDbFile);
    std::unique_ptr<ui::DBSelect> selection = std::make_unique<ui::DBSelect>([] {});
    vb_io_close(kDbFile);
    ui::LoginWindow login;

    ui::ProgressWindow progress(selection.get());
    progress.set_repaint_interval(0);
    progress.show_database(L"WWWWWWWWWW");
    progress.show_count(2147483647L, 2147483647L);

    std::vector<std::unique_ptr<QMessageBox>> boxes;
    for (const std::wstring& text :
         {std::wstring(L"Retention fix of Databases has completed \n\nThese databases were not "
                       L"fixed: WWWWWWWWWW, WWWWWWWWWW, WWWWWWWWWW, WWWWWWWWWW"),
          std::wstring(L"The retention fix process has been canceled"),
          std::wstring(L"All Dorvask 4.0 Databases have been converted to Dorvask 5.0")}) {
        boxes.push_back(ui::create_message_box(text, kMsgExclamation, L"Corvel Mender ", nullptr));
    }

    std::vector<QWidget*> windows = {&login, selection.get(), progress.form()};
    for (auto& box : boxes) windows.push_back(box.get());
    for (QWidget* window : windows) {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
        EXPECT_EQ(cut_captions(window), std::vector<std::string>{}) << effective_dpi() << " dpi";
        // One font for all windows.
        EXPECT_EQ(window->font().family(), ui::form_font().family());
        EXPECT_DOUBLE_EQ(window->font().pointSizeF(), ui::form_font().pointSizeF());
    }
    for (auto& box : boxes) {
        EXPECT_GE(box->width(), ui::title_bar_width(box->windowTitle(), box->font()));
        box->hide();
    }
    progress.unload();
}

QPalette dark_palette() {
    // A dark scheme as desktop themes make them (Fusion's dark, qt6ct's darker).
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ToolTipText, QColor(0xF0, 0xF0, 0xF0));
    return dark;
}

// The contrast of what is drawn in area of a picture: the colour that fills most of it (the
// background) against the drawn pixel that stands out from it most (the core of the letters).
double drawn_contrast(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            background = colour;
        }
    }
    double best = 1.0;
    for (const auto& [colour, count] : counts)
        best = std::max(best, ui::contrast_ratio(QColor(colour), QColor(background)));
    return best;
}

// A picture of every window under a light and a dark palette: each label's and button's text
// stands out at least 4.5:1 from what lies behind it, and every field's border is drawn whole
// (this file also runs at 144 dpi; at 2x with QT_SCALE_FACTOR=2).
TEST_F(ApplicationLookTest, EveryTextReadsWellInALightAndADarkPalette) {
    test::RealEngine real;
    if (!real.available()) GTEST_SKIP() << real.why_not();
    test::RecordingUserInterface recording;
    const test::DatabaseSpec standard{"STANDARD", "data", "std", "500A", {}, true};
    test::RawInstallation installation({standard});
    test::ProgramConnection connection;
    ASSERT_TRUE(connection.connected());
    const QPalette original = QApplication::palette();
    for (const auto& [scheme, palette] :
         {std::pair{"light", QApplication::style()->standardPalette()},
          std::pair{"dark", dark_palette()}}) {
        SCOPED_TRACE(scheme);
        QApplication::setPalette(palette);
        vb_io_setDirectory(ConnHandle, L"data", L"std");
        vb_io_open(kDbFile);
        auto selection = std::make_unique<ui::DBSelect>([] {});
        vb_io_close(kDbFile);
        ui::LoginWindow login;
        std::unique_ptr<QWidget> progress(ui::create_progress_form(nullptr));
        progress->findChild<QLabel*>("lbldbname")->setText("STANDARD");
        progress->findChild<QLabel*>("lblcount")->setText(ui::count_text(1234, 567));
        const auto box =
            ui::create_message_box(L"Retention fix of Databases has completed ", 0, L"", nullptr);

        for (QWidget* window :
             {static_cast<QWidget*>(&login), static_cast<QWidget*>(selection.get()), progress.get(),
              static_cast<QWidget*>(box.get())}) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            QApplication::processEvents();
            const QPixmap shot = window->grab();
            const QImage picture = shot.toImage();
            const qreal ratio = shot.devicePixelRatio();
            // Pictures for a person to look at, when asked for.
            if (const char* dir = std::getenv("CORVEL_SCREENSHOTS_DIR"))
                picture.save(QString("%1/%2-%3.png").arg(dir, scheme, window->objectName()));
            std::vector<QWidget*> texts;
            for (QLabel* label : window->findChildren<QLabel*>())
                if (!label->text().isEmpty() && label->isVisible() && label->pixmap().isNull())
                    texts.push_back(label);
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->isVisible()) texts.push_back(button);
            ASSERT_FALSE(texts.empty());
            for (QWidget* text : texts) {
                QRect at(text->mapTo(window, QPoint(0, 0)), text->size());
                // Inside a button's frame (its focus ring is not what the text stands on).
                if (auto* button = qobject_cast<QPushButton*>(text)) {
                    QStyleOptionButton option;
                    option.initFrom(button);
                    at = button->style()
                             ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                             .translated(at.topLeft());
                }
                const QRect area(
                    QPoint(static_cast<int>(at.left() * ratio), static_cast<int>(at.top() * ratio)),
                    QPoint(static_cast<int>((at.right() + 1) * ratio) - 1,
                           static_cast<int>((at.bottom() + 1) * ratio) - 1));
                EXPECT_GE(drawn_contrast(picture, area & picture.rect()), 4.5)
                    << window->objectName().toStdString() << "/"
                    << text->objectName().toStdString();
            }
            // Every border drawn, at any resolution: each edge of the list and the log field
            // holds a pixel that is not the field's own background.
            // (Under the light palette, where the style's frame colours stand apart from the
            // field; a dark style draws line edits' frames barely apart from their fill.)
            for (const char* framed : {"DBList", "txtLogFile", "UID", "PWD"}) {
                auto* field = window->findChild<QWidget*>(framed);
                if (field == nullptr || std::string(scheme) != "light") continue;
                const QColor base = field->palette().color(QPalette::Base);
                const QRect at(field->mapTo(window, QPoint(0, 0)), field->size());
                const QRect r(
                    QPoint(static_cast<int>(at.left() * ratio), static_cast<int>(at.top() * ratio)),
                    QPoint(static_cast<int>((at.right() + 1) * ratio) - 1,
                           static_cast<int>((at.bottom() + 1) * ratio) - 1));
                const auto edge_drawn = [&](QPoint from, QPoint step, int count) {
                    int drawn = 0;
                    for (int i = 0; i < count; ++i, from += step)
                        if (picture.rect().contains(from) && QColor(picture.pixel(from)) != base &&
                            ui::contrast_ratio(QColor(picture.pixel(from)), base) > 1.1)
                            ++drawn;
                    return drawn > count / 2;
                };
                const int inset = static_cast<int>(4 * ratio);
                EXPECT_TRUE(edge_drawn(QPoint(r.left() + inset, r.bottom()), QPoint(1, 0),
                                       r.width() - 2 * inset))
                    << framed << ": bottom edge";
                EXPECT_TRUE(edge_drawn(QPoint(r.left() + inset, r.top()), QPoint(1, 0),
                                       r.width() - 2 * inset))
                    << framed << ": top edge";
                EXPECT_TRUE(edge_drawn(QPoint(r.left(), r.top() + inset), QPoint(0, 1),
                                       r.height() - 2 * inset))
                    << framed << ": left edge";
                EXPECT_TRUE(edge_drawn(QPoint(r.right(), r.top() + inset), QPoint(0, 1),
                                       r.height() - 2 * inset))
                    << framed << ": right edge";
            }
            window->hide();
        }
    }
    QApplication::setPalette(original);
}

TEST_F(ApplicationLookTest, AMessageBoxIsWideEnoughForItsWholeTitle) {
    const std::wstring title = L"Corvel Mender: a title much longer than the text of the box";
    const auto box = ui::create_message_box(L"OK", kMsgOkOnly, title, nullptr);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    const int needed = ui::title_bar_width(box->windowTitle(), box->font());
    EXPECT_GT(needed, advance(box->font(), box->windowTitle()));
    EXPECT_GE(box->width(), needed);
}

TEST_F(ApplicationLookTest, EveryWindowHasTheProgramsIcon) {
    const QIcon icon = ui::application_icon();
    ASSERT_FALSE(icon.isNull());
    // Drawn from the SVG, at any size a desktop asks for.
    for (int size : {16, 48, 256}) {
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        ASSERT_EQ(image.width(), size);
        EXPECT_NE(image.pixelColor(size / 2, size / 2).alpha(), 0) << size;
    }
    ui::apply_application_look(test::qt_app());
    ui::LoginWindow login;
    QWidget progress_owner;
    const auto box = ui::create_message_box(L"text", kMsgOkOnly, L"", nullptr);
    for (QWidget* window :
         {static_cast<QWidget*>(&login), ui::create_progress_form(&progress_owner),
          static_cast<QWidget*>(box.get())}) {
        EXPECT_EQ(window->windowIcon().pixmap(QSize(32, 32), 1.0).toImage(),
                  icon.pixmap(QSize(32, 32), 1.0).toImage())
            << window->objectName().toStdString();
    }
    EXPECT_EQ(QApplication::font().family(), ui::form_font().family());
}

}  // namespace
}  // namespace corvel
