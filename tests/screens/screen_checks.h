// Saves what a window shows as a PNG and checks the picture the user gets:
// not blank, every visible text drawable by the font it is laid out with,
// no '?' the English text does not have, every named button showing a
// picture and a label, and what a designer looks for (look_checks.h).
// Each program's renderer feeds its windows through one ScreenSession per
// language.
#ifndef TESTS_SCREENS_SCREEN_CHECKS_H
#define TESTS_SCREENS_SCREEN_CHECKS_H

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTextDocument>
#include <QTextStream>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include "screens/look_checks.h"

#include "linux/x11windows.h"

#include <cstdio>
#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace screens {

// Texts seen in the English pass, by window and widget, for the '?' check.
using TextTable = QHash<QString, QString>;

inline void settle(int ms = 150)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, 0);
    }
}

// The share of pixels that differ from the most frequent colour.
inline double nonDominantShare(const QImage& image)
{
    if (image.isNull() || image.width() * image.height() == 0)
        return 0.0;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Fully transparent pixels count as one colour, whatever their channels.
            const QRgb p = qAlpha(line[x]) == 0 ? 0 : line[x];
            ++counts[p];
        }
    }
    int top = 0;
    for (int n : counts)
        top = qMax(top, n);
    const int total = img.width() * img.height();
    return double(total - top) / total;
}

// Plain text of a label whose text may be rich text.
inline QString plainText(const QString& text, Qt::TextFormat format)
{
    if (format == Qt::PlainText || (format != Qt::RichText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// The text a widget shows, or a null string when it shows none.
inline QString shownText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return plainText(label->text(), label->textFormat());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return QString(button->text()).remove('&');
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->echoMode() == QLineEdit::Normal && !edit->text().isEmpty() ? edit->text()
                                                                                : edit->placeholderText();
    return QString();
}

// A path naming the widget inside its window, stable between languages.
inline QString widgetPath(QWidget* w, QWidget* top)
{
    QStringList parts;
    for (QWidget* p = w; p && p != top; p = p->parentWidget()) {
        QString part = p->objectName();
        if (part.isEmpty()) {
            // Unnamed: its class and its place among its siblings.
            int index = 0;
            if (QWidget* parent = p->parentWidget()) {
                const auto siblings = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
                index = siblings.indexOf(p);
            }
            part = QString("%1#%2").arg(p->metaObject()->className()).arg(index);
        }
        parts.prepend(part);
    }
    return parts.join('/');
}

class ScreenSession
{
public:
    ScreenSession(const QString& folder, const QString& program, const QString& lang, TextTable* english)
        : folder(folder)
        , program(program)
        , lang(lang)
        , english(english)
    {
        QDir().mkpath(folder);
    }

    QStringList failures;
    int windows = 0;
    // By shot: the text-less buttons whose action the window names in words.
    QHash<QString, QStringList> wordButtons;
    // Deliberate overlaps of siblings: "shot:pathA|pathB".
    QSet<QString> overlapsAllowed;

    // Shows the window (if hidden), lets it lay out and paint, saves it and
    // checks it. A window whose own event loop is scripted to end it is
    // taken as it stands (settle false), as Qt draws it.
    void capture(QWidget* window, const QString& name, bool settleFirst = true)
    {
        if (!window->isVisible())
            window->show();
        if (settleFirst)
            settle();
        const QPixmap shot = settleFirst ? shoot(window) : window->grab();
        const QString file = QDir(folder).filePath(QString("%1_%2_%3.png").arg(program, name, lang));
        if (!shot.save(file, "PNG"))
            fail(name, "could not save " + file);
        ++windows;
        check(window, name, shot.toImage());
    }

    // What the window shows: offscreen as Qt draws it; on an X server as
    // the screen shows it, see-through pixels and all (scripts/screens.sh
    // --x11), once it is on top and drawn.
    static QPixmap shoot(QWidget* window)
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return window->grab();
        window->raise();
        for (int i = 0; i < 50 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i)
            settle(100);
        settle(300);
        // Where the server has it: the window manager may have placed it
        // after Qt last heard.
        platform::X11Rect r;
        if (!platform::X11Display().rect(window->winId(), &r))
            return window->grab();
        return window->screen()->grabWindow(0, r.x, r.y, r.width, r.height);
    }

    // A pop-up (a menu) must open within the window it belongs to.
    void checkInside(QWidget* popup, QWidget* host, const QString& name)
    {
        if (!host)
            return;
        const QRect p = popup->frameGeometry();
        const QRect h(host->mapToGlobal(QPoint(0, 0)), host->size());
        if (!h.contains(p))
            fail(name, QString("%1: sticks out of %2 (%3,%4 %5x%6 against %7,%8 %9x%10)")
                           .arg(popup->metaObject()->className(), host->objectName())
                           .arg(p.x())
                           .arg(p.y())
                           .arg(p.width())
                           .arg(p.height())
                           .arg(h.x())
                           .arg(h.y())
                           .arg(h.width())
                           .arg(h.height()));
    }

    // A picture drawn outside Qt (the player's frames) gets the blank check only.
    void captureImage(const QImage& image, const QString& name)
    {
        const QString file = QDir(folder).filePath(QString("%1_%2_%3.png").arg(program, name, lang));
        if (!image.save(file, "PNG"))
            fail(name, "could not save " + file);
        ++windows;
        if (nonDominantShare(image) < 0.02)
            fail(name, "the picture is blank");
    }

    // Prints the failures and returns the number of them.
    int report() const
    {
        for (const QString& f : failures)
            std::fprintf(stderr, "FAIL %s\n", qPrintable(f));
        std::fprintf(stderr, "%s/%s: %d windows, %d failures\n", qPrintable(program), qPrintable(lang), windows,
                     int(failures.size()));
        return failures.size();
    }

private:
    void fail(const QString& window, const QString& what)
    {
        failures << QString("%1 %2 [%3]: %4").arg(program, window, lang, what);
    }

    void check(QWidget* window, const QString& name, const QImage& image)
    {
        if (nonDominantShare(image) < 0.02)
            fail(name, "the window is blank");

        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* w : widgets) {
            if (!w->isVisibleTo(window) || w->size().isEmpty())
                continue;
            const QString path = widgetPath(w, window);
            const QString key = name + ":" + path;
            const QString text = shownText(w).trimmed();
            if (!text.isEmpty())
                checkText(w, name, path, key, text);
            if (english && lang == "en" && !text.isNull())
                english->insert(key, text);
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                checkButton(button, name, path, text);
        }
        LookContext ctx{program, name, lang, overlapsAllowed, wordButtons.value(name)};
        const auto pathOf = [window](QWidget* w) {
            const QString path = widgetPath(w, window);
            return path.isEmpty() ? QString(window->metaObject()->className()) : path;
        };
        checkLook(window, image, ctx, pathOf,
                  [this, &name](const QString& path, const QString& what) { fail(name, path + ": " + what); });
    }

    void checkText(QWidget* w, const QString& name, const QString& path, const QString& key, const QString& text)
    {
        // The font the text is laid out with, and its fallbacks, must hold
        // every character; otherwise the user sees empty boxes.
        const QFontMetrics metrics(w->font());
        QString missing;
        const QVector<uint> chars = text.toUcs4();
        for (uint c : chars) {
            if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control)
                continue;
            if (c == 0xFFFD || !metrics.inFontUcs4(c))
                missing += QString::fromUcs4(&c, 1);
        }
        if (!missing.isEmpty())
            fail(name, QString("%1 \"%2\": font %3 cannot draw \"%4\"")
                           .arg(path, text, QFontInfo(w->font()).family(), missing));
        // A '?' the English text lacks is a character lost on the way.
        if (lang != "en" && english && text.contains('?')) {
            const QString source = english->value(key);
            if (source.count('?') < text.count('?'))
                fail(name, QString("%1 \"%2\" shows '?' (English: \"%3\")").arg(path, text, source));
        }
    }

    void checkButton(QAbstractButton* button, const QString& name, const QString& path, const QString& text)
    {
        // Only the buttons the window's code names are checked; Qt's own
        // unnamed helpers (scroll arrows and the like) are not.
        if (button->objectName().isEmpty() || button->objectName().startsWith("qt_"))
            return;
        // Every picture its style names (each state's) must load.
        const QString sheet = styleSheetFor(button);
        static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            QString file = it.next().captured(1).trimmed();
            file.remove('"').remove('\'');
            if (QImage(file).isNull())
                fail(name, QString("%1: its picture %2 does not load").arg(path, file));
        }
        const QImage picture = button->grab().toImage();
        if (nonDominantShare(picture) < 0.01) {
            fail(name, QString("%1: the button shows no picture (one flat colour)").arg(path));
            return;
        }
        // A button without a text is labelled by its picture alone: then it
        // needs one of its own (an icon or a style-sheet image), not only a
        // fill and border.
        if (text.isEmpty() && button->icon().isNull()) {
            if (!sheet.contains("image:") && !button->findChild<QLabel*>())
                fail(name, QString("%1: the button has neither a text nor a picture of its own").arg(path));
        }
    }

    // The style-sheet declarations that can reach this button: its own sheet
    // and the rules of its parents' and the application's sheets that name
    // it by object name.
    static QString styleSheetFor(QWidget* w)
    {
        QString mine = w->styleSheet();
        QString all;
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            all += p->styleSheet();
        all += qApp->styleSheet();
        for (const QString& rule : all.split('}')) {
            const int brace = rule.indexOf('{');
            if (brace >= 0 && rule.left(brace).contains("#" + w->objectName()))
                mine += rule.mid(brace + 1);
        }
        return mine.remove(' ');
    }

    QString folder;
    QString program;
    QString lang;
    TextTable* english;
};

// The program's application object on Qt's offscreen platform, kept for the
// process as the tests keep theirs: that platform never frees its screen.
template <class App>
App* offscreenApp(int& argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef __SANITIZE_ADDRESS__
    __lsan::ScopedDisabler disabler;
#endif
    return new App(argc, argv);
}

// Puts the program's own translators in for Chinese ("zh") and takes them
// out for English.
inline void useTranslators(const QList<QTranslator*>& own, const char* lang)
{
    for (QTranslator* t : own) {
        if (QString(lang) == "zh")
            QCoreApplication::installTranslator(t);
        else
            QCoreApplication::removeTranslator(t);
    }
}

// The output folder: the first argument, else "screens" in the working folder.
inline QString outputFolder(int argc, char** argv)
{
    // Absolute: a program's setup may change the working folder.
    return QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("screens")).absolutePath();
}

}  // namespace screens

#endif  // TESTS_SCREENS_SCREEN_CHECKS_H
