/*
 * Turns the theme constants into Qt styling: a token table maps each @name to CSS text,
 * expandTokens rewrites sheets through it, and apply sets the application font and the expanded
 * base-plus-program sheet. Whether windows can be see-through is decided once, from the platform
 * name and, on X11, from whether a compositing manager runs, and cached in g_translucent. Where
 * they cannot, setTranslucentOrCutToShape attaches an OpaqueEdges filter that, on each show and
 * resize, measures the children's opaque area, masks the window to it and fills the open corners
 * on each paint.
 */
#include "qttheme.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "theme.h"
#include "x11windows.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so the call is wrapped at file scope;
// styleSheet runs it before reading the :/theme resource.
static void initThemeResource()
{
    Q_INIT_RESOURCE(theme);
}

namespace theme {
namespace {

QString css(Rgba c)
{
    // Opaque colours become hex, others rgba with the 0–255 alpha as it is: kAccent gives
    // "#2563EB", kScrim "rgba(0, 0, 0, 150)".
    if (c.a == 255)
        return QString::asprintf("#%02X%02X%02X", c.r, c.g, c.b);
    return QString::asprintf("rgba(%d, %d, %d, %d)", c.r, c.g, c.b, c.a);
}

QString px(int value)
{
    return QString::number(value) + QStringLiteral("px");
}

const QHash<QString, QString>& tokens()
{
    // Built once, on first use; sizes carry "px" (kBody gives "14px") and the family is quoted
    // since its name holds spaces.
    static const QHash<QString, QString> table = {
        {"window", css(kWindow)},
        {"surface", css(kSurface)},
        {"raised", css(kRaised)},
        {"hover", css(kHover)},
        {"border", css(kBorder)},
        {"border-strong", css(kBorderStrong)},
        {"scrim", css(kScrim)},
        {"text", css(kText)},
        {"text-secondary", css(kTextSecondary)},
        {"text-hint", css(kTextHint)},
        {"text-disabled", css(kTextDisabled)},
        {"accent", css(kAccent)},
        {"accent-hover", css(kAccentHover)},
        {"accent-pressed", css(kAccentPressed)},
        {"accent-tint", css(kAccentTint)},
        {"on-accent", css(kOnAccent)},
        {"link", css(kLink)},
        {"buy", css(kBuy)},
        {"buy-hover", css(kBuyHover)},
        {"buy-pressed", css(kBuyPressed)},
        {"on-buy", css(kOnBuy)},
        {"danger", css(kDanger)},
        {"danger-hover", css(kDangerHover)},
        {"danger-text", css(kDangerText)},
        {"success-text", css(kSuccessText)},
        {"warning-text", css(kWarningText)},
        {"font-family", QStringLiteral("\"%1\"").arg(QLatin1String(kFontFamily))},
        {"caption", px(kCaption)},
        {"body", px(kBody)},
        {"subtitle", px(kSubtitle)},
        {"title", px(kTitle)},
        {"display", px(kDisplay)},
        {"space1", px(kSpace1)},
        {"space2", px(kSpace2)},
        {"space3", px(kSpace3)},
        {"space4", px(kSpace4)},
        {"space5", px(kSpace5)},
        {"space6", px(kSpace6)},
        {"radius-small", px(kRadiusSmall)},
        {"radius", px(kRadius)},
        {"radius-large", px(kRadiusLarge)},
        {"control-height", px(kControlHeight)},
        {"control-height-large", px(kControlHeightLarge)},
        {"button-min-width", px(kButtonMinWidth)},
    };
    return table;
}

QString readSheet(const QString& path)
{
    QFile file(path);
    // A missing sheet is reported and adds nothing, so styling goes on with the rest.
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "theme: cannot read style sheet %s\n", qPrintable(path));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// -1 until decided.
int g_translucent = -1;

bool decideTranslucent()
{
    // Wayland and the offscreen platform always compose windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    // On xcb, transparent pixels show what is behind only while a compositing manager runs.
    platform::X11Display display;
    return display.compositorRunning();
}

// The filter's object name, by which setTranslucentOrCutToShape finds one already on a window.
const char kOpaqueEdgesName[] = "theme_opaque_edges";

// Draws a window that cannot be see-through. Each time it is shown, its
// children are drawn into a picture of their own: the rectangle their
// opaque pixels cover is what the window keeps, and the corners of it that
// they leave open are filled under them on every paint.
class OpaqueEdges : public QObject
{
public:
    // Parented to the window, so it is destroyed with it.
    explicit OpaqueEdges(QWidget* window)
        : QObject(window)
    {
        setObjectName(QLatin1String(kOpaqueEdgesName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            measure(window);
            break;
        case QEvent::Resize:
            // The layout places the children after this event.
            if (window->isVisible())
                QMetaObject::invokeMethod(
                    this, [this, window] { measure(window); }, Qt::QueuedConnection);
            break;
        // The filter sees Paint before the window's own painting, so the corners are filled
        // underneath it.
        case QEvent::Paint:
            fillCorners(window);
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Corner
    {
        QRect rect;
        QColor colour;
    };

    void measure(QWidget* window)
    {
        // The children alone: the window's own background would cover all.
        QImage drawn(window->size(), QImage::Format_ARGB32_Premultiplied);
        // Starting fully transparent makes any pixel the children leave untouched count as open.
        drawn.fill(Qt::transparent);
        {
            QPainter painter(&drawn);
            const auto children = window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            for (QWidget* child : children) {
                // Only children shown within the window itself are drawn; child windows lie
                // outside it.
                if (!child->isWindow() && child->isVisibleTo(window))
                    child->render(&painter, child->pos(), QRegion(), QWidget::DrawChildren);
            }
        }
        const QRect cover = opaqueBounds(drawn);
        m_corners.clear();
        // No opaque pixel at all means no corners and, below, no mask.
        if (!cover.isEmpty()) {
            for (const QPoint corner : {cover.topLeft(), cover.topRight(), cover.bottomLeft(), cover.bottomRight()})
                addCorner(drawn, cover, corner);
        }
        // The mask is set only when the cover is smaller than the window; otherwise a mask set
        // earlier is lifted, with m_masked recording whether one is in place.
        if (!cover.isEmpty() && cover != window->rect()) {
            window->setMask(cover);
            m_masked = true;
        } else if (m_masked) {
            window->clearMask();
            m_masked = false;
        }
        window->update();
    }

    // Per row, the first and last pixel with full alpha, so a half-transparent shadow does not
    // count. A row opaque at columns 2 to 7 of 10 gives left 2, right 7. The box spans every such
    // row; none gives an empty QRect.
    static QRect opaqueBounds(const QImage& drawn)
    {
        int left = drawn.width(), right = -1, top = -1, bottom = -1;
        for (int y = 0; y < drawn.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            int first = 0;
            while (first < drawn.width() && qAlpha(line[first]) != 255)
                ++first;
            if (first == drawn.width())
                continue;
            int last = drawn.width() - 1;
            while (qAlpha(line[last]) != 255)
                --last;
            left = std::min(left, first);
            right = std::max(right, last);
            if (top < 0)
                top = y;
            bottom = y;
        }
        return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }

    // The part of the cover around one of its corners that the picture
    // leaves open (a rounded corner), filled with the colour of the edge
    // where each side starts, so that the outline runs on into the corner.
    void addCorner(const QImage& drawn, const QRect& cover, QPoint corner)
    {
        // The steps point from the corner into the cover: at the top-right, dx is -1 and dy is 1.
        const int dx = corner.x() == cover.left() ? 1 : -1;
        const int dy = corner.y() == cover.top() ? 1 : -1;
        // Counts the pixels that are not fully opaque from the corner along one axis, up to limit.
        const auto openFor = [&](int stepX, int stepY, int limit) {
            int n = 0;
            while (n < limit && qAlpha(drawn.pixel(corner.x() + n * stepX, corner.y() + n * stepY)) != 255)
                ++n;
            return n;
        };
        // Each side of the cover has an opaque pixel, so both end inside it.
        const int along = openFor(dx, 0, cover.width());
        const int down = openFor(0, dy, cover.height());
        // An opaque corner pixel leaves nothing to fill.
        if (along == 0 || down == 0)
            return;
        // The first opaque pixels along the horizontal edge and down the vertical edge; their
        // channel average, fully opaque, fills the corner.
        const QRgb side = drawn.pixel(corner.x() + along * dx, corner.y());
        const QRgb end = drawn.pixel(corner.x(), corner.y() + down * dy);
        const QColor colour((qRed(side) + qRed(end)) / 2, (qGreen(side) + qGreen(end)) / 2,
                            (qBlue(side) + qBlue(end)) / 2);
        // The rectangle grows inward from the corner: a top-right corner at (99, 0) with along 5
        // and down 4 gives x 95, y 0, 5 by 4.
        const QRect rect(dx > 0 ? corner.x() : corner.x() - along + 1, dy > 0 ? corner.y() : corner.y() - down + 1,
                         along, down);
        m_corners.push_back({rect, colour});
    }

    void fillCorners(QWidget* window)
    {
        if (m_corners.empty())
            return;
        QPainter painter(window);
        for (const Corner& c : m_corners)
            painter.fillRect(c.rect, c.colour);
    }

    std::vector<Corner> m_corners;
    bool m_masked = false;
};

}  // namespace

QString expandTokens(const QString& sheet)
{
    // Kept across calls, so each unknown name is printed once per process.
    static QSet<QString> reported;
    // Longest names first through the greedy match: "@accent-hover" is one
    // token, not "@accent" and "-hover".
    static const QRegularExpression token(QStringLiteral("@([a-z][a-z0-9]*(?:-[a-z0-9]+)*)"));
    QString out;
    out.reserve(sheet.size());
    int last = 0;
    // Text between matches is copied through, and each match is looked up by its name without the
    // '@': "@radius;" becomes "6px;".
    auto it = token.globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += sheet.midRef(last, m.capturedStart() - last);
        const auto found = tokens().constFind(m.captured(1));
        if (found != tokens().constEnd()) {
            out += found.value();
        } else {
            out += m.captured(0);
            if (!reported.contains(m.captured(1))) {
                reported.insert(m.captured(1));
                fprintf(stderr, "theme: unknown token %s\n", qPrintable(m.captured(0)));
            }
        }
        last = m.capturedEnd();
    }
    // The text after the last match, or the whole sheet when nothing matched.
    out += sheet.midRef(last);
    return out;
}

QString styleSheet(const QString& programSheetPath)
{
    initThemeResource();
    // The base sheet comes first, so the program's rules, later in the same sheet, win where
    // specificity is equal; both are expanded in one pass.
    QString sheet = readSheet(QStringLiteral(":/theme/theme.qss"));
    if (!programSheetPath.isEmpty())
        sheet += QLatin1Char('\n') + readSheet(programSheetPath);
    return expandTokens(sheet);
}

void apply(QApplication& app, const QString& programSheetPath)
{
    const QString family = QString::fromLatin1(kFontFamily);
    // The families the programs name for their Chinese text resolve to the
    // one family.
    for (const char* named : {"黑体", "SimHei", "Microsoft Yahei", "Microsoft YaHei", "微软雅黑", "MS Shell Dlg 2"})
        QFont::insertSubstitution(QString::fromUtf8(named), family);
    QFont font(family);
    font.setPixelSize(kBody);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    app.setStyleSheet(styleSheet(programSheetPath));
    // Decided here so that later calls to translucentWindows read the cached answer.
    g_translucent = decideTranslucent() ? 1 : 0;
}

void repolish(QWidget* widget)
{
    // Unpolishing and polishing again makes the style re-evaluate the property selectors; update
    // then repaints.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

bool translucentWindows()
{
    // Decided lazily when apply() has not run; after that the answer is fixed for the process.
    if (g_translucent < 0)
        g_translucent = decideTranslucent() ? 1 : 0;
    return g_translucent == 1;
}

void setTranslucentOrCutToShape(QWidget* window)
{
    if (translucentWindows()) {
        window->setAttribute(Qt::WA_TranslucentBackground);
        return;
    }
    // Only direct children are searched, which finds the OpaqueEdges parented to this window, so a
    // second call adds none.
    if (!window->findChild<QObject*>(QLatin1String(kOpaqueEdgesName), Qt::FindDirectChildrenOnly))
        new OpaqueEdges(window);
}

}  // namespace theme
