#include "qttheme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include <cstdio>

#include "theme.h"

static void initThemeResource()
{
    Q_INIT_RESOURCE(theme);
}

namespace theme {
namespace {

QString css(Rgba c)
{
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
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "theme: cannot read style sheet %s\n", qPrintable(path));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace

QString expandTokens(const QString& sheet)
{
    static QSet<QString> reported;
    // Longest names first through the greedy match: "@accent-hover" is one
    // token, not "@accent" and "-hover".
    static const QRegularExpression token(QStringLiteral("@([a-z][a-z0-9]*(?:-[a-z0-9]+)*)"));
    QString out;
    out.reserve(sheet.size());
    int last = 0;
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
    out += sheet.midRef(last);
    return out;
}

QString styleSheet(const QString& programSheetPath)
{
    initThemeResource();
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
}

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace theme
