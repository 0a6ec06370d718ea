// The look checks on small windows: each fault drawn on purpose is caught,
// and a sound window passes every check.
#include "screens/screen_checks.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Creates the one QApplication for the whole test binary on the first call and returns that same
// object on every later call. The statics keep argc and argv alive for as long as the application
// lives, because QApplication holds on to them.
QApplication* app()
{
    static int argc = 1;
    static char name[] = "test_look_checks";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = screens::offscreenApp<QApplication>(argc, argv);
    return instance;
}

// Each test builds its widgets inside a fresh 400x240 top-level window and runs the look checks
// over a grab of it. The window's sheet gives a dark background and light label and check box
// text. The window and all its children go with the unique_ptr when the test ends.
class LookChecks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application must exist before any QWidget is made, so this call comes first.
        app();
        window = std::make_unique<QWidget>();
        window->setObjectName("window");
        window->setStyleSheet("QWidget#window { background: #1e2430; } QLabel, QCheckBox { color: #f0f0f0; }");
        window->resize(400, 240);
    }

    // Shows the window, lets it lay out and paint for 50 ms, then grabs it and feeds the picture
    // to checkLook as shot "shot" of program "test". Each failure comes back as "path: what", with
    // the path relative to the window, so a direct child appears by its object name alone. Entries
    // in overlapsAllowed use the same names, as "shot:pathA|pathB".
    QStringList look(const QString& lang = "en", const QStringList& wordButtons = {},
                     const QSet<QString>& overlapsAllowed = {})
    {
        window->show();
        // Without this the grab could be taken before the layouts have given the children their
        // geometry.
        screens::settle(50);
        const QImage shot = window->grab().toImage();
        screens::LookContext ctx{"test", "shot", lang, overlapsAllowed, wordButtons};
        QWidget* top = window.get();
        QStringList failures;
        screens::checkLook(
            top, shot, ctx, [top](QWidget* w) { return screens::widgetPath(w, top); },
            [&failures](const QString& path, const QString& what) { failures << path + ": " + what; });
        return failures;
    }

    // Puts a label directly under the window at a fixed geometry, outside any layout, so the test
    // sets the exact size that should or should not clip or overlap.
    QLabel* label(const QString& name, const QString& text, const QRect& at)
    {
        auto* l = new QLabel(text, window.get());
        l->setObjectName(name);
        l->setGeometry(at);
        return l;
    }

    // A picture of checks, so that tiling and stretching show.
    QString checkerPicture(int w, int h)
    {
        // The top-left quarter is lighter than the rest, so repeating or stretching the picture
        // changes what is drawn. The size goes into the file name, so two sizes give two separate
        // files in the temporary folder.
        QImage image(w, h, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor("#334455"));
        p.fillRect(QRect(0, 0, w / 2, h / 2), QColor("#8899aa"));
        p.end();
        const QString file = dir.filePath(QString("checker_%1x%2.png").arg(w).arg(h));
        image.save(file);
        return file;
    }

    // Matches on the prefix "widget:" so that the colon must follow the name directly. For
    // example, failures of label_elided_tip never count for label_elided.
    static bool mentions(const QStringList& failures, const QString& widget, const QString& what)
    {
        for (const QString& f : failures)
            if (f.startsWith(widget + ":") && f.contains(what))
                return true;
        return false;
    }

    // Holds the pictures checkerPicture writes; it is removed along with the fixture, after the
    // window is gone.
    QTemporaryDir dir;
    std::unique_ptr<QWidget> window;
};

// A Chinese window with a title, a two-line wrapped label, a Latin name and a number inside a
// Chinese sentence, a check box and a button. In the "zh" pass it must produce no failure at all.
TEST_F(LookChecks, SoundWindowPasses)
{
    auto* layout = new QVBoxLayout(window.get());
    auto* title = new QLabel(QString::fromUtf8("设置"), window.get());
    title->setObjectName("label_title");
    layout->addWidget(title);
    // The layout gives this label the height of two lines, so it must not be reported as clipped.
    auto* wrapped = new QLabel(QString::fromUtf8("一段较长的说明文字，在这里的空间中分两行显示，每一行都完整可读，不会被截断。"), window.get());
    wrapped->setObjectName("label_wrapped");
    wrapped->setWordWrap(true);
    layout->addWidget(wrapped);
    auto* tip = new QLabel(QString::fromUtf8("延迟 128ms，服务器：alice"), window.get());
    tip->setObjectName("label_tip");
    layout->addWidget(tip);
    auto* box = new QCheckBox(QString::fromUtf8("开机启动"), window.get());
    box->setObjectName("checkBox_start");
    layout->addWidget(box);
    auto* ok = new QPushButton(QString::fromUtf8("确定"), window.get());
    ok->setObjectName("pushButton_ok");
    layout->addWidget(ok);
    const QStringList failures = look("zh");
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join('\n'));
}

// Each widget is given a box too small for its text: 40 px of width for three words, 20 px of
// height for three wrapped lines, and 60 px for a five-word button label.
TEST_F(LookChecks, ClippedTextIsCaught)
{
    label("label_narrow", "cloudpoints for sale", QRect(10, 10, 40, 24));
    auto* low = label("label_low", "one line\nand another\nand a third", QRect(10, 50, 200, 20));
    low->setWordWrap(true);
    label("label_elided", QString::fromUtf8("cloudpoi…"), QRect(10, 80, 200, 24));
    // The tooltip carries the full text the ellipsis hides, so this one must not be reported as
    // cut short while its twin without a tooltip is.
    label("label_elided_tip", QString::fromUtf8("cloudpoi…"), QRect(10, 110, 200, 24))->setToolTip("cloudpoints");
    auto* button = new QPushButton("Buy cloud points now", window.get());
    button->setObjectName("pushButton_buy");
    button->setGeometry(10, 140, 60, 30);
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "label_narrow", "is clipped")) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "label_low", "is clipped"));
    EXPECT_TRUE(mentions(failures, "label_elided", "cut short"));
    EXPECT_FALSE(mentions(failures, "label_elided_tip", "cut short"));
    EXPECT_TRUE(mentions(failures, "pushButton_buy", "is clipped"));
}

// label_faint's #2a3140 on the window's #1e2430 is expected to give a ratio that begins with "1.".
// label_clear inherits #f0f0f0 from the window sheet and must pass.
TEST_F(LookChecks, FaintTextIsCaught)
{
    // Palette colour and drawn colour agree; then a sheet colour the
    // palette does not know.
    label("label_faint", "Server: South", QRect(10, 10, 200, 24))->setStyleSheet("color: #2a3140;");
    auto* teal = label("label_teal", "Quit the game?", QRect(10, 50, 200, 24));
    // The sheet sets both the text colour and its own background, so the expected failure comes
    // from these two colours, not from the window's.
    teal->setStyleSheet("color: #2f8f9f; background: #2050a0;");
    label("label_clear", "Readable", QRect(10, 90, 200, 24));
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "label_faint", "contrast 1.")) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "label_teal", "contrast"));
    EXPECT_FALSE(mentions(failures, "label_clear", "contrast"));
}

// Worked geometry: label_overrun ends at 150+80=230, which is 30 px past the panel's 200. label_b
// covers label_a over 50x14 px. label_d sits on label_c, but that overlap is listed as allowed.
// pushButton_flush ends at 100+30=130, which is the dialog's height exactly. pushButton_clear ends
// at 118, leaving 12 px.
TEST_F(LookChecks, PlacementFaultsAreCaught)
{
    auto* panel = new QFrame(window.get());
    panel->setObjectName("frame_panel");
    panel->setGeometry(10, 10, 200, 100);
    auto* overrun = new QLabel("Close", panel);
    overrun->setObjectName("label_overrun");
    overrun->setGeometry(150, 10, 80, 24);
    overrun->setStyleSheet("background: #445066;");
    // An empty margin past the edge cuts nothing off.
    auto* margin = new QWidget(panel);
    margin->setObjectName("widget_margin");
    margin->setGeometry(10, 90, 60, 20);
    // A frame behind the label it holds is its backdrop.
    auto* backdrop = new QFrame(window.get());
    backdrop->setObjectName("frame_backdrop");
    backdrop->setFrameShape(QFrame::Box);
    backdrop->setGeometry(250, 10, 140, 60);
    label("label_held", "Held", QRect(260, 20, 100, 24));
    // A filled button flush with the bottom of a filled panel, one clear of it.
    auto* dialog = new QWidget(window.get());
    dialog->setObjectName("widget_dialog");
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet("#widget_dialog { background: #2a3140; } QPushButton { background: #3a6fd0; border: none; }");
    dialog->setGeometry(220, 100, 170, 130);
    auto* flush = new QPushButton("OK", dialog);
    flush->setObjectName("pushButton_flush");
    flush->setGeometry(10, 100, 70, 30);
    auto* clear = new QPushButton("Cancel", dialog);
    clear->setObjectName("pushButton_clear");
    clear->setGeometry(90, 88, 70, 30);
    label("label_a", "Account", QRect(10, 150, 100, 24));
    label("label_b", "Password", QRect(60, 160, 100, 24));
    label("label_c", "Deliberate", QRect(10, 200, 100, 24));
    label("label_d", "badge", QRect(80, 200, 40, 24));
    // The allowed pair is written with label_d first; label_d must then get no overlap failure.
    const QStringList failures = look("en", {}, {"shot:label_d|label_c"});
    EXPECT_TRUE(mentions(failures, "frame_panel/label_overrun", "outside its parent")) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "label_b", "overlaps its sibling label_a"));
    EXPECT_FALSE(mentions(failures, "label_d", "overlaps"));
    EXPECT_FALSE(mentions(failures, "frame_panel/widget_margin", "outside"));
    EXPECT_FALSE(mentions(failures, "label_held", "overlaps"));
    EXPECT_TRUE(mentions(failures, "widget_dialog/pushButton_flush", "touches the bottom edge"));
    EXPECT_FALSE(mentions(failures, "widget_dialog/pushButton_clear", "touches"));
}

// Each case gives a label text and whether a failure naming "line" is expected. A plain sentence,
// a Chinese prefix with an English tail, and a lone word are flagged. A name, a number with its
// unit, the product name, a Chinese sentence around a name, and a link are not.
TEST_F(LookChecks, EnglishInTheChineseInterfaceIsCaught)
{
    static const struct
    {
        const char* text;
        bool flagged;
    } cases[] = {
        {"Connection refused", true},
        {"登录失败：Connection refused", true},
        {"Bug", true},
        {"alice", false},
        {"128ms", false},
        {"Nimbra", false},
        {"用户alice，本日体验时间剩余5分钟", false},
        {"https://pay.example/qr", false},
    };
    // y is both the row, at 5+28*y px, and the suffix of the object name. The eighth case sits at
    // 201..227, above the combo box at 240.
    int y = 0;
    for (const auto& c : cases) {
        label(QString("label_%1").arg(y), QString::fromUtf8(c.text), QRect(10, 5 + y * 28, 380, 26));
        ++y;
    }
    // The window title is expected to be reported under the path "[title]".
    window->setWindowTitle("Player Channel #0 (640x360)");
    auto* kinds = new QComboBox(window.get());
    kinds->setObjectName("comboBox_kind");
    // Only item 1, "Bug", is expected to be flagged; item 0 is Chinese and must pass.
    kinds->addItems({QString::fromUtf8("建议"), "Bug"});
    kinds->setGeometry(10, 240, 100, 24);
    auto* agreement = new QTextEdit(window.get());
    agreement->setObjectName("textEdit_agreement");
    agreement->setReadOnly(true);
    // The expected failure quotes just the second line, so the text is judged line by line.
    agreement->setPlainText(QString::fromUtf8("用户协议\n1. The service is provided as it is."));
    agreement->setGeometry(120, 240, 200, 40);
    // The combo box and text edit reach y 280, past the fixture's 240-px height, so the window
    // grows to 300.
    window->resize(400, 300);
    const QStringList failures = look("zh");
    y = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(mentions(failures, QString("label_%1").arg(y), "line"), c.flagged) << c.text;
        ++y;
    }
    EXPECT_TRUE(mentions(failures, "[title]", "not in Chinese")) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "comboBox_kind[item 1]", "\"Bug\" is not in Chinese"));
    EXPECT_FALSE(mentions(failures, "comboBox_kind[item 0]", "line"));
    EXPECT_TRUE(mentions(failures, "textEdit_agreement", "\"1. The service is provided as it is.\" is not in Chinese"));
    // The same window checked as English must give no "line" failure: the check applies only to
    // the Chinese pass.
    EXPECT_TRUE(look("en").filter("line").isEmpty());
}

TEST_F(LookChecks, ButtonPicturesAreCaught)
{
    // A white 16x16 cross on transparency. Every button the helper makes gets this icon, no border
    // and a transparent background unless told otherwise.
    QImage cross(16, 16, QImage::Format_ARGB32);
    cross.fill(Qt::transparent);
    QPainter p(&cross);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(2, 2, 14, 14);
    p.drawLine(14, 2, 2, 14);
    p.end();
    auto button = [this, &cross](const char* name, int x) {
        auto* b = new QPushButton(window.get());
        b->setObjectName(name);
        b->setIcon(QIcon(QPixmap::fromImage(cross)));
        b->setGeometry(x, 10, 30, 30);
        b->setStyleSheet("border: none; background: transparent;");
        return b;
    };
    button("pushButton_close", 10);
    // The same cross, larger and on a filled button.
    auto* cancel = button("pushButton_cancel", 50);
    cancel->setIconSize(QSize(24, 24));
    cancel->resize(40, 34);
    cancel->setStyleSheet("background: #3a4150; border: 1px solid #667;");
    // Another picture.
    QImage dash(16, 16, QImage::Format_ARGB32);
    dash.fill(Qt::transparent);
    QPainter d(&dash);
    d.setPen(QPen(Qt::white, 2));
    d.drawLine(2, 8, 14, 8);
    d.end();
    // The icon is replaced with a dash, so pushButton_min shares no picture and must get no
    // picture failure.
    button("pushButton_min", 200)->setIcon(QIcon(QPixmap::fromImage(dash)));
    auto* labelled = button("pushButton_leave", 90);
    labelled->setText("Leave");
    labelled->resize(100, 30);
    // Both buttons are listed among those whose action the window names in words.
    // pushButton_cancel has only its icon and is expected to get "picture only". pushButton_leave
    // carries the text "Leave" and is not.
    const QStringList failures = look("en", {"pushButton_cancel", "pushButton_leave"});
    EXPECT_TRUE(mentions(failures, "pushButton_cancel", "same picture as pushButton_close"))
        << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "pushButton_cancel", "picture only"));
    EXPECT_FALSE(mentions(failures, "pushButton_leave", "picture"));
    EXPECT_FALSE(mentions(failures, "pushButton_min", "picture"));
}

// checkBox_flat's sheet draws the indicator identically when checked and unchecked; checkBox_sound
// keeps the style's own indicator. Of the two tiles, only widget_shows has rules that read the
// "status" property.
TEST_F(LookChecks, SelectedStatesThatDoNotShowAreCaught)
{
    // An indicator drawn alike in both states.
    auto* box = new QCheckBox("Remember me", window.get());
    box->setObjectName("checkBox_flat");
    box->setGeometry(10, 10, 200, 24);
    box->setStyleSheet("QCheckBox::indicator, QCheckBox::indicator:checked { width: 14px; height: 14px;"
                       " background: #555; border: none; image: none; }");
    auto* sound = new QCheckBox("Remember me", window.get());
    sound->setObjectName("checkBox_sound");
    sound->setGeometry(10, 40, 200, 24);
    // Tiles whose state property the sheet reads: one draws the states, one does not.
    auto tile = [this](const char* name, int x, const char* sheet) {
        auto* t = new QWidget(window.get());
        t->setObjectName(name);
        t->setAttribute(Qt::WA_StyledBackground);
        t->setProperty("status", "unchecked");
        t->setGeometry(x, 80, 100, 60);
        t->setStyleSheet(sheet);
        return t;
    };
    tile("widget_same", 10, "QWidget { background: #334; border: 2px solid #556; }");
    tile("widget_shows", 150,
         "QWidget[status=\"unchecked\"] { background: #334; border: 2px solid #556; }"
         "QWidget[status=\"checked\"] { background: #446; border: 2px solid #4af; }"
         "QWidget[status=\"disabled\"] { background: #222; border: 2px solid #333; }");
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "checkBox_flat", "look the same")) << qPrintable(failures.join('\n'));
    EXPECT_FALSE(mentions(failures, "checkBox_sound", "look the same"));
    EXPECT_TRUE(mentions(failures, "widget_same", "status \"checked\" and \"unchecked\" look the same"));
    EXPECT_FALSE(mentions(failures, "widget_shows", "look the same"));
    // These last two expectations require the look checks to leave the check box unchecked and the
    // property at "unchecked" once they have compared the states.
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(window->findChild<QWidget*>("widget_shows")->property("status").toString(), "unchecked");
}

TEST_F(LookChecks, TabsAndListItemsThatHideTheirSelectionAreCaught)
{
    auto tabs = [this](const char* name, int y, const QString& sheet) {
        auto* bar = new QTabBar(window.get());
        bar->setObjectName(name);
        bar->addTab("Alipay");
        bar->addTab("WeChat Pay");
        bar->setStyleSheet(sheet);
        bar->setGeometry(10, y, 300, 30);
    };
    // No rule for the selected tab, so both tabs draw alike. tabBar_shows adds a bottom border to
    // the selected one.
    tabs("tabBar_same", 10, "QTabBar::tab { background: #333a48; color: white; padding: 4px 12px; }");
    tabs("tabBar_shows", 50,
         "QTabBar::tab { background: #333a48; color: white; padding: 4px 12px; }"
         "QTabBar::tab:selected { border-bottom: 3px solid #4a8cf7; }");
    auto list = [this](const char* name, int x, const QString& sheet) {
        auto* view = new QListWidget(window.get());
        view->setObjectName(name);
        view->addItems({"Suggestion", "Fault"});
        view->setStyleSheet(sheet);
        view->setGeometry(x, 100, 150, 80);
    };
    // The selected-item rule repeats the list's own colours, hiding the selection.
    // listWidget_shows leaves selected items to the style's default drawing.
    list("listWidget_same", 10,
         "QListWidget { background: #222; color: white; } QListWidget::item:selected { background: #222; color: "
         "white; }");
    list("listWidget_shows", 200, "QListWidget { background: #222; color: white; }");
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "tabBar_same", "looks the same selected and not")) << qPrintable(failures.join('\n'));
    EXPECT_FALSE(mentions(failures, "tabBar_shows", "looks the same"));
    EXPECT_TRUE(mentions(failures, "listWidget_same", "looks the same selected and not"));
    EXPECT_FALSE(mentions(failures, "listWidget_shows", "looks the same"));
}

// A QButtonGroup is exclusive by default, so these check boxes act as an either/or choice while
// being drawn as check boxes.
TEST_F(LookChecks, ChoicesOfTheWrongKindAreCaught)
{
    // Either/or drawn as check boxes, and as radio buttons with square marks.
    auto* group = new QButtonGroup(window.get());
    for (const char* name : {"checkBox_exit", "checkBox_min"}) {
        auto* box = new QCheckBox(name, window.get());
        box->setObjectName(name);
        // The count is read before adding the box, so the rows land at y 10 and 40.
        box->setGeometry(10, 10 + 30 * group->buttons().size(), 150, 24);
        group->addButton(box);
    }
    auto* squareMark = new QRadioButton("Minimise", window.get());
    squareMark->setObjectName("radioButton_square");
    squareMark->setGeometry(10, 80, 150, 24);
    squareMark->setStyleSheet("QRadioButton::indicator { width: 16px; height: 16px; background: #445; border: 1px "
                              "solid #889; border-radius: 2px; }");
    auto* roundMark = new QRadioButton("Exit", window.get());
    roundMark->setObjectName("radioButton_round");
    roundMark->setGeometry(10, 110, 150, 24);
    // A radius of 8 on a 16-px indicator makes it a circle. The 2-px radius above leaves it
    // square, which is expected to be reported.
    roundMark->setStyleSheet("QRadioButton::indicator { width: 16px; height: 16px; background: #445; border: 1px "
                             "solid #889; border-radius: 8px; }");
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "checkBox_exit", "drawn as a check box")) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(mentions(failures, "radioButton_square", "square mark"));
    EXPECT_FALSE(mentions(failures, "radioButton_round", "square mark"));
}

TEST_F(LookChecks, TiledAndStretchedBackgroundsAreCaught)
{
    // Worked sizes for the 67x30 picture: 200x90 repeats it about three times each way. 300x30
    // stretches only its width, by about 4.5 times. 134x60 scales it by exactly 2 each way,
    // keeping its proportions. The 8-px slices of widget_sliced make it a bordered frame.
    const QString small = checkerPicture(67, 30);
    auto area = [this](const char* name, const QRect& at, const QString& sheet) {
        auto* w = new QWidget(window.get());
        w->setObjectName(name);
        w->setAttribute(Qt::WA_StyledBackground);
        w->setGeometry(at);
        w->setStyleSheet(QString("#%1 { %2 }").arg(name, sheet));
    };
    area("widget_tiled", QRect(10, 10, 200, 90), QString("background-image: url(%1);").arg(small));
    area("widget_once", QRect(220, 10, 160, 90), QString("background: url(%1) no-repeat;").arg(small));
    area("widget_stretched", QRect(10, 110, 300, 30), QString("border-image: url(%1);").arg(small));
    area("widget_fitted", QRect(10, 150, 134, 60), QString("border-image: url(%1);").arg(small));
    area("widget_sliced", QRect(150, 150, 240, 60), QString("border-image: url(%1) 8 8 8 8;").arg(small));
    // The more specific rule wins over a later one.
    window->setStyleSheet(window->styleSheet() +
                          QString("#window #widget_specific { background-image: url(%1); background-repeat: "
                                  "no-repeat; } #widget_specific { background-repeat: repeat; }")
                              .arg(small));
    // The widget's own rule is empty, so its background comes only from the window's sheet above.
    area("widget_specific", QRect(10, 260, 200, 90), QString());
    // A scroll bar's track, picked by its orientation.
    const QString strip = checkerPicture(14, 40);
    auto* text = new QTextEdit(window.get());
    text->setObjectName("textEdit_long");
    // Forty lines overflow the 170-px-high edit, so a vertical scroll bar appears with the 14x40
    // strip as its track.
    text->setPlainText(QString("line\n").repeated(40));
    text->setStyleSheet(QString("#textEdit_long QScrollBar:vertical { width: 14px; background: url(%1); }").arg(strip));
    window->resize(400, 400);
    text->setGeometry(220, 215, 170, 170);
    const QStringList failures = look();
    EXPECT_TRUE(mentions(failures, "widget_tiled", "tiled")) << qPrintable(failures.join('\n'));
    // The scroll bar has no object name, so its path carries its container's name and its class
    // with its index among its siblings.
    EXPECT_TRUE(mentions(failures, "textEdit_long/qt_scrollarea_vcontainer/QScrollBar#0", "tiled"));
    EXPECT_FALSE(mentions(failures, "widget_once", "tiled"));
    EXPECT_TRUE(mentions(failures, "widget_stretched", "stretched"));
    EXPECT_FALSE(mentions(failures, "widget_fitted", "stretched"));
    EXPECT_FALSE(mentions(failures, "widget_sliced", "stretched"));
    EXPECT_FALSE(mentions(failures, "widget_specific", "tiled"));
}

}  // namespace
