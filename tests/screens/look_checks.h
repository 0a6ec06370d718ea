// What a designer looks for in a rendered window, as checks on its widgets
// and on the picture the window drew: text that fits its widget, text that
// reads against what lies behind it (4.5:1), widgets inside their parent and
// clear of their siblings, no English-only line in the Chinese interface,
// text-less buttons that cannot be told apart or that should carry a word,
// selected states that draw something else than the unselected ones, and
// background pictures neither tiled nor stretched out of their aspect.
// Every failure is one line: the widget's path, what failed, the figures.
#ifndef TESTS_SCREENS_LOOK_CHECKS_H
#define TESTS_SCREENS_LOOK_CHECKS_H

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QAbstractSpinBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QTextDocument>
#include <QWidget>

#include <cmath>
#include <functional>
#include <vector>

namespace screens {

// ---- Colour ----

inline double relativeLuminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    double la = relativeLuminance(a);
    double lb = relativeLuminance(b);
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

inline QString hexColour(QRgb c)
{
    return QString("#%1").arg(c & 0xFFFFFF, 6, 16, QChar('0'));
}

// The picture as the user sees it: opaque, what is transparent shown on black.
inline QImage opaque(const QImage& image)
{
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    p.drawImage(0, 0, image);
    return out;
}

// The most frequent colour in rect (colours within a few steps of each
// other count as one, so a gentle gradient still has one), as the mean of
// the pixels that make it up.
inline QRgb dominantColour(const QImage& image, const QRect& rect)
{
    const QRect r = rect & image.rect();
    QHash<int, int> counts;
    QHash<int, QVector<qint64>> sums;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int key = (qRed(p) >> 3) << 10 | (qGreen(p) >> 3) << 5 | (qBlue(p) >> 3);
            ++counts[key];
            QVector<qint64>& s = sums[key];
            if (s.isEmpty())
                s = {0, 0, 0};
            s[0] += qRed(p);
            s[1] += qGreen(p);
            s[2] += qBlue(p);
        }
    }
    int best = -1;
    int top = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > top) {
            top = it.value();
            best = it.key();
        }
    }
    if (best < 0)
        return qRgb(0, 0, 0);
    const QVector<qint64>& s = sums[best];
    return qRgb(int(s[0] / top), int(s[1] / top), int(s[2] / top));
}

struct Ink
{
    double ratio = 0.0;
    QRgb text = 0;
    QRgb back = 0;
};

// How well the text drawn inside rect stands out from its background. The
// background is the rect's most frequent colour. When the text is drawn in
// the colour the widget names (some pixel lies at least 60% of the way from
// the background to it), that colour is measured, as anti-aliasing thins
// small strokes; otherwise the strongest pixel is.
inline Ink measureInk(const QImage& image, const QRect& rect, QColor expected)
{
    Ink ink;
    const QRect r = rect & image.rect();
    if (r.isEmpty())
        return ink;
    ink.back = dominantColour(image, r);
    const double br = qRed(ink.back), bg = qGreen(ink.back), bb = qBlue(ink.back);
    const double er = expected.red() - br, eg = expected.green() - bg, eb = expected.blue() - bb;
    const double span = er * er + eg * eg + eb * eb;
    bool drawnInExpected = false;
    double best = 1.0;
    QRgb strongest = ink.back;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const double ratio = contrastRatio(p, ink.back);
            if (ratio > best) {
                best = ratio;
                strongest = p;
            }
            if (span > 0 && !drawnInExpected) {
                const double dr = qRed(p) - br, dg = qGreen(p) - bg, db = qBlue(p) - bb;
                const double along = (dr * er + dg * eg + db * eb) / span;
                const double off = std::sqrt(std::pow(dr - along * er, 2) + std::pow(dg - along * eg, 2) +
                                             std::pow(db - along * eb, 2));
                drawnInExpected = along >= 0.6 && off < 30.0;
            }
        }
    }
    if (span == 0 || drawnInExpected) {
        ink.text = expected.rgb();
        ink.ratio = contrastRatio(ink.text, ink.back);
    } else {
        ink.text = strongest;
        ink.ratio = best;
    }
    return ink;
}

// Pixels that differ clearly between two pictures of one size.
inline int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (qAbs(qRed(p[col]) - qRed(q[col])) > 32 || qAbs(qGreen(p[col]) - qGreen(q[col])) > 32 ||
                qAbs(qBlue(p[col]) - qBlue(q[col])) > 32 || qAbs(qAlpha(p[col]) - qAlpha(q[col])) > 32)
                ++n;
        }
    }
    return n;
}

// ---- Where texts lie ----

// One text a widget draws: where it may go (room), how much it needs, and
// where it lies (spot), in the coordinates of the widget that paints it.
struct TextSpot
{
    QWidget* painter = nullptr;
    QString id;  // the widget's path, with the item for tabs and list items
    QString text;
    QRect room;
    QSize need;
    QRect spot;
    QColor colour;
    QFont font;
    bool wraps = false;
    bool hasTooltip = false;
};

inline QString stripMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QString(QChar(0x1)));
    text.remove('&');
    text.replace(QChar(0x1), '&');
    return text;
}

inline QRect leftSpot(const QRect& room, const QSize& need)
{
    return QRect(room.left(), room.top() + (room.height() - need.height()) / 2, qMin(need.width(), room.width()),
                 qMin(need.height(), room.height()));
}

inline QRect centredSpot(const QRect& room, const QSize& need)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, need.boundedTo(room.size()), room);
}

inline bool labelShowsText(QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).isNull() && !label->text().trimmed().isEmpty();
}

inline void labelSpot(QLabel* label, const QString& path, std::vector<TextSpot>& out)
{
    if (!labelShowsText(label))
        return;
    TextSpot s;
    s.painter = label;
    s.id = path;
    s.colour = label->palette().color(label->foregroundRole());
    s.wraps = label->wordWrap();
    s.font = label->font();
    s.hasTooltip = !label->toolTip().isEmpty();
    const QFontMetrics fm(label->font());
    QRect room = label->contentsRect();
    const int m = label->margin();
    room.adjust(m, m, -m, -m);
    int indent = label->indent();
    if (indent < 0)
        indent = label->frameWidth() > 0 ? fm.horizontalAdvance('x') / 2 : 0;
    const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    if (indent > 0) {
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    s.room = room;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        s.text = doc.toPlainText();
        if (s.wraps)
            doc.setTextWidth(room.width());
        s.need = QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    } else {
        s.text = label->text();
        const int flags = int(align) | Qt::TextExpandTabs | (s.wraps ? Qt::TextWordWrap : 0);
        s.need = fm.boundingRect(room, flags, s.text).size();
    }
    s.spot = QStyle::alignedRect(Qt::LeftToRight, align, s.need.boundedTo(room.size()), room);
    out.push_back(s);
}

inline void buttonSpot(QAbstractButton* button, const QString& path, std::vector<TextSpot>& out)
{
    const QString text = stripMnemonic(button->text());
    if (text.trimmed().isEmpty())
        return;
    TextSpot s;
    s.painter = button;
    s.id = path;
    s.text = text;
    s.colour = button->palette().color(button->foregroundRole());
    s.hasTooltip = !button->toolTip().isEmpty();
    s.font = button->font();
    const QFontMetrics fm(button->font());
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    s.need = QSize(fm.horizontalAdvance(text) + iconWidth, fm.height());
    QStyle* style = button->style();
    if (qobject_cast<QCheckBox*>(button)) {
        s.room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, button);
        s.spot = leftSpot(s.room, s.need);
    } else if (qobject_cast<QRadioButton*>(button)) {
        s.room = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, button);
        s.spot = leftSpot(s.room, s.need);
    } else if (auto* push = qobject_cast<QPushButton*>(button)) {
        if (push->isFlat())
            opt.features |= QStyleOptionButton::Flat;
        s.room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
        s.spot = centredSpot(s.room, s.need);
    } else {
        s.room = button->rect().adjusted(3, 3, -3, -3);
        s.spot = centredSpot(s.room, s.need);
    }
    out.push_back(s);
}

inline void comboSpot(QComboBox* combo, const QString& path, std::vector<TextSpot>& out)
{
    if (combo->isEditable() || combo->currentText().trimmed().isEmpty())
        return;
    TextSpot s;
    s.painter = combo;
    s.id = path;
    s.text = combo->currentText();
    s.colour = combo->palette().color(QPalette::ButtonText);
    s.hasTooltip = !combo->toolTip().isEmpty();
    s.font = combo->font();
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = false;
    opt.frame = combo->hasFrame();
    opt.currentText = combo->currentText();
    opt.currentIcon = combo->itemIcon(combo->currentIndex());
    opt.iconSize = combo->iconSize();
    opt.subControls = QStyle::SC_All;
    s.room = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    const int iconWidth = opt.currentIcon.isNull() ? 0 : opt.iconSize.width() + 4;
    const QFontMetrics fm(combo->font());
    s.need = QSize(fm.horizontalAdvance(s.text) + iconWidth, fm.height());
    s.spot = leftSpot(s.room, s.need);
    out.push_back(s);
}

inline void tabSpots(QTabBar* bar, const QString& path, std::vector<TextSpot>& out)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (bar->tabText(i).trimmed().isEmpty())
            continue;
        TextSpot s;
        s.painter = bar;
        s.id = QString("%1[tab %2]").arg(path).arg(i);
        s.text = stripMnemonic(bar->tabText(i));
        s.colour = bar->tabTextColor(i).isValid() ? bar->tabTextColor(i) : bar->palette().color(QPalette::WindowText);
        s.hasTooltip = !bar->tabToolTip(i).isEmpty();
        s.font = bar->font();
        QStyleOptionTab opt;
        opt.initFrom(bar);
        opt.rect = bar->tabRect(i);
        opt.text = bar->tabText(i);
        opt.shape = bar->shape();
        opt.icon = bar->tabIcon(i);
        opt.iconSize = bar->iconSize();
        if (i == bar->currentIndex())
            opt.state |= QStyle::State_Selected;
        s.room = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &opt, bar);
        const QFontMetrics fm(bar->font());
        s.need = QSize(fm.horizontalAdvance(s.text), fm.height());
        s.spot = centredSpot(s.room, s.need);
        out.push_back(s);
    }
}

inline QStyleOptionViewItem itemOption(QAbstractItemView* view, const QModelIndex& index)
{
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.widget = view;
    opt.font = view->font();
    opt.rect = view->visualRect(index);
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    opt.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    opt.showDecorationSelected = true;
    if (view->selectionModel() && view->selectionModel()->isSelected(index))
        opt.state |= QStyle::State_Selected;
    return opt;
}

// The rows of a list the user can see.
inline QList<QModelIndex> visibleRows(QAbstractItemView* view)
{
    QList<QModelIndex> rows;
    QAbstractItemModel* model = view->model();
    if (!model)
        return rows;
    const auto* list = qobject_cast<QListView*>(view);
    const int column = list ? list->modelColumn() : 0;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, column, view->rootIndex());
        if (view->visualRect(index).intersects(view->viewport()->rect()))
            rows << index;
    }
    return rows;
}

inline void itemSpots(QAbstractItemView* view, const QString& path, std::vector<TextSpot>& out)
{
    for (const QModelIndex& index : visibleRows(view)) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.trimmed().isEmpty())
            continue;
        TextSpot s;
        s.painter = view->viewport();
        s.id = QString("%1[item %2]").arg(path).arg(index.row());
        s.text = text;
        const QStyleOptionViewItem opt = itemOption(view, index);
        const QVariant fg = index.data(Qt::ForegroundRole);
        s.colour = fg.canConvert<QBrush>() && fg.value<QBrush>().style() != Qt::NoBrush
                       ? fg.value<QBrush>().color()
                       : view->palette().color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                    : QPalette::Text);
        s.hasTooltip = !index.data(Qt::ToolTipRole).toString().isEmpty();
        s.font = opt.font;
        const auto* list = qobject_cast<QListView*>(view);
        s.wraps = list && list->wordWrap();
        const QRect rect = opt.rect;
        // An item wider than the view is cut at the view's edge.
        s.room = QRect(rect.left(), rect.top(), qMin(rect.width(), view->viewport()->width() - rect.left()),
                       rect.height());
        s.need = view->itemDelegate(index)->sizeHint(opt, index);
        s.spot = s.room.adjusted(2, 0, -2, 0);
        out.push_back(s);
    }
}

inline void menuSpots(QMenu* menu, const QString& path, std::vector<TextSpot>& out)
{
    int i = 0;
    for (QAction* action : menu->actions()) {
        ++i;
        if (!action->isVisible() || action->isSeparator() || action->text().trimmed().isEmpty())
            continue;
        TextSpot s;
        s.painter = menu;
        s.id = QString("%1[item %2]").arg(path).arg(i - 1);
        s.text = stripMnemonic(action->text());
        s.colour = menu->palette().color(menu->foregroundRole());
        s.font = action->font().resolve(menu->font());
        const QFontMetrics fm(s.font);
        s.room = menu->actionGeometry(action);
        s.need = QSize(fm.horizontalAdvance(s.text), fm.height());
        s.spot = s.room.adjusted(2, 0, -2, 0);
        out.push_back(s);
    }
}

// ---- Style-sheet rules that reach a widget ----

struct SheetRule
{
    QString selector;
    QString declarations;
    // Which rule wins, as Qt decides: the nearer sheet (the widget's own
    // above its parents' above the application's), then the more specific
    // selector, then the later rule.
    int sheet = 0;
    int specificity = 0;
};

inline int specificity(const QString& selector)
{
    static const QRegularExpression ids(QStringLiteral("#[A-Za-z0-9_\\-]+"));
    static const QRegularExpression attributes(QStringLiteral("\\[[^\\]]*\\]|\\.[A-Za-z_]|:[A-Za-z!]"));
    static const QRegularExpression types(QStringLiteral("(?:^|[\\s>])[A-Za-z_][A-Za-z0-9_]*"));
    auto count = [&selector](const QRegularExpression& re) {
        int n = 0;
        for (auto it = re.globalMatch(selector); it.hasNext(); it.next())
            ++n;
        return n;
    };
    return count(ids) * 10000 + count(attributes) * 100 + count(types);
}

// The base-state rules (no pseudo-state, no sub-control) of the sheets that
// reach the widget whose last compound selector names it: the application's
// sheet, its ancestors' and its own, in that order.
inline std::vector<SheetRule> rulesFor(QWidget* w)
{
    QStringList sheets{qApp->styleSheet()};
    QList<QWidget*> chain;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        chain.prepend(p);
    for (QWidget* p : chain)
        sheets << p->styleSheet();
    std::vector<SheetRule> rules;
    static const QRegularExpression comment(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression compound(
        QStringLiteral("^(\\*|\\.?[A-Za-z_][A-Za-z0-9_:]*)?((?:#[A-Za-z0-9_\\-]+|\\[[^\\]]+\\])*)$"));
    static const QRegularExpression part(QStringLiteral("#([A-Za-z0-9_\\-]+)|\\[([A-Za-z0-9_\\-]+)\\s*=\\s*\"?([^\"\\]]*)\"?\\]"));
    auto matchesCompound = [](QWidget* x, QString text) {
        // The pseudo-states of a widget's resting look: its orientation.
        static const QRegularExpression orientation(QStringLiteral(":(vertical|horizontal)$"));
        const QRegularExpressionMatch o = orientation.match(text);
        if (o.hasMatch()) {
            const QVariant value = x->property("orientation");
            const bool vertical = value.isValid() && value.toInt() == Qt::Vertical;
            if (!value.isValid() || vertical != (o.captured(1) == QLatin1String("vertical")))
                return false;
            text.chop(o.capturedLength());
        }
        if (text.contains(':'))
            return false;
        const QRegularExpressionMatch m = compound.match(text);
        if (!m.hasMatch())
            return false;
        const QString type = m.captured(1);
        if (!type.isEmpty() && type != QLatin1String("*")) {
            if (type.startsWith('.') ? type.mid(1) != QLatin1String(x->metaObject()->className())
                                     : !x->inherits(type.toLatin1().constData()))
                return false;
        }
        for (auto it = part.globalMatch(m.captured(2)); it.hasNext();) {
            const QRegularExpressionMatch p = it.next();
            if (!p.captured(1).isEmpty() && p.captured(1) != x->objectName())
                return false;
            if (!p.captured(2).isEmpty() && x->property(p.captured(2).toLatin1().constData()).toString() != p.captured(3))
                return false;
        }
        return true;
    };
    // The last compound names the widget, the ones before it its ancestors
    // (a child combinator is taken as a descendant one).
    auto matches = [w, &matchesCompound](const QString& selector) {
        static const QRegularExpression split(QStringLiteral("\\s*>\\s*|\\s+"));
        const QStringList compounds = selector.trimmed().split(split, Qt::SkipEmptyParts);
        if (compounds.isEmpty() || !matchesCompound(w, compounds.last()))
            return false;
        QWidget* p = w->parentWidget();
        for (int i = compounds.size() - 2; i >= 0; --i) {
            while (p && !matchesCompound(p, compounds[i]))
                p = p->parentWidget();
            if (!p)
                return false;
            p = p->parentWidget();
        }
        return true;
    };
    int level = 0;
    for (QString sheet : sheets) {
        ++level;
        sheet.remove(comment);
        for (const QString& rule : sheet.split('}')) {
            const int brace = rule.indexOf('{');
            if (brace < 0)
                continue;
            const QString selectors = rule.left(brace);
            for (const QString& selector : selectors.split(',')) {
                if (matches(selector)) {
                    rules.push_back({selector.trimmed(), rule.mid(brace + 1), level, specificity(selector)});
                    break;
                }
            }
        }
    }
    // The widget's own sheet may be bare declarations.
    const QString own = QString(w->styleSheet()).remove(comment);
    if (!own.contains('{'))
        rules.push_back({QString(), own, level + 1, 0});
    else
        for (const QString& rule : own.split('}')) {
            const int brace = rule.indexOf('{');
            if (brace >= 0 && matches(rule.left(brace)))
                rules.push_back({rule.left(brace).trimmed(), rule.mid(brace + 1), level + 1, specificity(rule.left(brace))});
        }
    return rules;
}

// The value of a property from the rule that wins, or a null string.
inline QString declared(const std::vector<SheetRule>& rules, const QString& property)
{
    QString value;
    int bestSheet = -1;
    int bestSpecificity = -1;
    const QRegularExpression decl(QString("(?:^|;|\\s)%1\\s*:\\s*([^;]*)").arg(QRegularExpression::escape(property)));
    for (const SheetRule& rule : rules) {
        for (auto it = decl.globalMatch(rule.declarations); it.hasNext();) {
            const QString v = it.next().captured(1).trimmed();
            if (rule.sheet > bestSheet || (rule.sheet == bestSheet && rule.specificity >= bestSpecificity)) {
                bestSheet = rule.sheet;
                bestSpecificity = rule.specificity;
                value = v;
            }
        }
    }
    return value;
}

inline QString urlIn(const QString& value)
{
    static const QRegularExpression url(QStringLiteral("url\\(\\s*[\"']?([^\"')]+)[\"']?\\s*\\)"));
    const QRegularExpressionMatch m = url.match(value);
    if (!m.hasMatch())
        return QString();
    QString file = m.captured(1).trimmed();
    while (file.startsWith(QLatin1String("://")))
        file.remove(1, 1);
    return file;
}

// ---- The checks ----

using Report = std::function<void(const QString& path, const QString& what)>;

// What the button draws itself, on a transparent picture.
inline QImage ownPicture(QWidget* w)
{
    QImage own(w->size(), QImage::Format_ARGB32);
    own.fill(Qt::transparent);
    w->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
    return own;
}

// One of several (an exclusive group) is a radio button with a round
// mark; on/off is a check box. A radio button whose mark fills its square
// to the corners looks like a check box.
inline void checkChoiceKind(QAbstractButton* button, const QString& path, const Report& report)
{
    QButtonGroup* group = button->group();
    const bool exclusive = (group && group->exclusive() && group->buttons().size() > 1) || button->autoExclusive();
    if (qobject_cast<QCheckBox*>(button)) {
        if (exclusive && group)
            report(path, QString("is one of %1 exclusive choices but drawn as a check box").arg(group->buttons().size()));
        return;
    }
    auto* radio = qobject_cast<QRadioButton*>(button);
    if (!radio)
        return;
    QStyleOptionButton opt;
    opt.initFrom(radio);
    const QRect mark = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, radio);
    // Only a small mark about as wide as high; a picture tile is no mark.
    if (mark.width() < 10 || mark.height() < 10 || mark.width() > 24 || mark.height() > 24 ||
        qAbs(mark.width() - mark.height()) > 4)
        return;
    const QImage own = ownPicture(radio);
    // The painted part of the mark.
    QRect ink;
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            if (own.rect().contains(x, y) && qAlpha(own.pixel(x, y)) > 128)
                ink |= QRect(x, y, 1, 1);
    if (ink.width() < 8 || ink.height() < 8)
        return;
    // A circle leaves the pixel next to its bounds' corner empty; a square
    // with corners rounded less than a third of its side paints it.
    const bool square = qAlpha(own.pixel(ink.left() + 1, ink.top() + 1)) > 128;
    if (square)
        report(path, "is a radio button drawn with a square mark, like a check box");
}

// A button flush against the edge of the panel it sits on (less than 2 px
// from a painted edge) overruns the panel's frame and corner.
inline void checkButtonMargin(QAbstractButton* button, const QString& path, const Report& report)
{
    QWidget* panel = button->parentWidget();
    if (!panel || button->isWindow() || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
        return;
    QImage own(panel->size(), QImage::Format_ARGB32);
    own.fill(Qt::transparent);
    panel->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRect g = button->geometry();
    const QPoint probes[] = {
        {g.center().x(), 0}, {g.center().x(), panel->height() - 1}, {0, g.center().y()}, {panel->width() - 1, g.center().y()}};
    const int gaps[] = {g.top(), panel->height() - 1 - g.bottom(), g.left(), panel->width() - 1 - g.right()};
    // The button's own side facing that edge, one pixel in.
    const QImage mine = ownPicture(button);
    const QPoint sidesOfMine[] = {{g.width() / 2, 1}, {g.width() / 2, g.height() - 2}, {1, g.height() / 2}, {g.width() - 2, g.height() / 2}};
    static const char* const sides[] = {"top", "bottom", "left", "right"};
    for (int i = 0; i < 4; ++i) {
        if (gaps[i] < 2 && own.rect().contains(probes[i]) && qAlpha(own.pixel(probes[i])) > 128 &&
            mine.rect().contains(sidesOfMine[i]) && qAlpha(mine.pixel(sidesOfMine[i])) > 128) {
            report(path, QString("touches the %1 edge of its panel %2 (%3 px away)")
                             .arg(sides[i], panel->objectName())
                             .arg(gaps[i]));
            return;
        }
    }
}

struct LookContext
{
    QString program;
    QString shot;
    QString lang;
    // Deliberate overlaps: "shot:pathA|pathB" (either order).
    QSet<QString> overlapsAllowed;
    // Text-less buttons whose action the window names in words.
    QStringList wordButtons;
};

// The part of w the window shows, in window coordinates.
inline QRect shownRect(QWidget* w, QWidget* window, QRect rect)
{
    if (w == window)
        return rect & window->rect();
    QRect r(w->mapTo(window, rect.topLeft()), rect.size());
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return r & window->rect();
}

inline void checkSpotFits(const TextSpot& s, const Report& report)
{
    // Eliding leaves one ellipsis character after a cut word; "..." and the
    // Chinese "……" are written on purpose.
    static const QRegularExpression elided(QStringLiteral("[\\w\\p{Han}]\\x{2026}$"));
    if (s.text.trimmed().contains(elided)) {
        if (!s.hasTooltip)
            report(s.id, QString("text \"%1\" is cut short with no tooltip giving it whole").arg(s.text));
        return;
    }
    // One line may fill its room with its ink; more lines need their line
    // spacing, the last one a little less.
    const QFontMetrics fm(s.font);
    const bool oneLine = !s.text.contains('\n') && s.need.height() < fm.height() * 3 / 2;
    const int inkHeight = fm.tightBoundingRect(s.text).height();
    const bool wide = s.need.width() > s.room.width() + 1;
    const bool tall = oneLine ? inkHeight > s.room.height() + 1 : s.need.height() > s.room.height() + fm.height() / 4;
    if (wide || tall)
        report(s.id, QString("text \"%1\" is clipped: needs %2x%3, has %4x%5")
                         .arg(s.text)
                         .arg(s.need.width())
                         .arg(s.need.height())
                         .arg(s.room.width())
                         .arg(s.room.height()));
}

inline void checkSpotContrast(const TextSpot& s, QWidget* window, const QImage& shot, const Report& report)
{
    const QRect r = shownRect(s.painter, window, s.spot);
    if (r.width() < 2 || r.height() < 2)
        return;
    const Ink ink = measureInk(shot, r, s.colour);
    if (ink.ratio < 4.5)
        report(s.id, QString("text \"%1\" has contrast %2:1 (%3 on %4)")
                         .arg(s.text)
                         .arg(ink.ratio, 0, 'f', 2)
                         .arg(hexColour(ink.text), hexColour(ink.back)));
}

// Words a Chinese line may show as they are: the product's name, the names
// the renderers give the player, units, addresses, folder paths, words with digits
// (versions, order numbers), the video codecs' names, and the protocol and
// encoder terms of the debug settings page, which names them as the
// streaming code does.
inline QString withoutAllowedLatin(QString line)
{
    static const QRegularExpression allowed(QStringLiteral(
        "https?://\\S+|[\\w.]+@[\\w.]+|(?<![\\w/])/[\\w./\\-]+|\\b(?:Nimbra|playwire|alice|player|QQ|ID|ms|KB/s|MB/s|Mbps|KB|MB|GB|fps)\\b|"
        "\\b(?:H\\.26[45]|HEVC|AVC|rtsp|pellam|Arq|Enet|Evpp|CBR|VBR|MinQp|MaxQp)\\b|\\b[A-Za-z]*\\d[A-Za-z0-9.]*\\b"));
    return line.remove(allowed);
}

inline void checkChinese(const QString& id, const QString& text, const Report& report)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression phrase(QStringLiteral("[A-Za-z]{2,}(?:[ '\\-][A-Za-z]{2,})+"));
    for (const QString& raw : text.split('\n')) {
        const QString line = withoutAllowedLatin(raw);
        if (!line.contains(han) && line.contains(latin))
            report(id, QString("line \"%1\" is not in Chinese").arg(raw.trimmed()));
        else if (line.contains(han) && line.contains(phrase))
            report(id, QString("line \"%1\" has English words (\"%2\")").arg(raw.trimmed(), phrase.match(line).captured()));
    }
}

// Qt's own parts of a widget, and the page a scroll area moves, are laid
// out by Qt.
inline bool placedByQt(QWidget* w)
{
    if (w->objectName().startsWith(QLatin1String("qt_")))
        return true;
    QWidget* parent = w->parentWidget();
    if (!parent)
        return true;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget()))
        if (area->viewport() == parent)
            return true;
    return qobject_cast<QAbstractScrollArea*>(parent) || qobject_cast<QComboBox*>(parent) ||
           qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QLineEdit*>(parent) ||
           qobject_cast<QTabBar*>(parent) || qobject_cast<QScrollBar*>(w);
}

// A plain frame, group box or picture drawn behind a sibling that it wholly
// holds (inside its frame and title) is the sibling's backdrop.
inline bool isBackdropOf(QWidget* back, QWidget* front)
{
    const QString cls = QLatin1String(back->metaObject()->className());
    auto* label = qobject_cast<QLabel*>(back);
    const bool plain = cls == QLatin1String("QWidget") || cls == QLatin1String("QFrame") ||
                       qobject_cast<QGroupBox*>(back) || (label && !labelShowsText(label));
    if (!plain)
        return false;
    const QRect inner = back->contentsRect().translated(back->pos());
    return inner.contains(front->geometry());
}

inline void checkPlacement(QWidget* w, const QString& path, const std::function<QString(QWidget*)>& pathOf,
                           const LookContext& ctx, const Report& report)
{
    if (placedByQt(w))
        return;
    QWidget* parent = w->parentWidget();
    if (!parent->rect().contains(w->geometry())) {
        // The parent cuts what the child draws beyond it: a fault when the
        // child draws something there (not when only its empty margin lies
        // outside).
        QImage own(w->size(), QImage::Format_ARGB32);
        own.fill(Qt::transparent);
        w->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
        const QRect kept = parent->rect().translated(-w->pos());
        int cut = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                if (!kept.contains(x, y) && qAlpha(own.pixel(x, y)) > 16)
                    ++cut;
        const QRect g = w->geometry();
        if (cut > 2)
            report(path, QString("lies outside its parent (%1,%2 %3x%4 in %5x%6), %7 pixels cut off")
                             .arg(g.x())
                             .arg(g.y())
                             .arg(g.width())
                             .arg(g.height())
                             .arg(parent->width())
                             .arg(parent->height())
                             .arg(cut));
    }
    // Each pair of siblings once: w against the siblings before it.
    for (QObject* o : parent->children()) {
        if (o == w)
            break;
        auto* other = qobject_cast<QWidget*>(o);
        if (!other || other->isWindow() || !other->isVisibleTo(parent) || other->size().isEmpty() || placedByQt(other))
            continue;
        const QRect both = w->geometry().adjusted(1, 1, -1, -1) & other->geometry().adjusted(1, 1, -1, -1);
        if (both.isEmpty())
            continue;
        if (isBackdropOf(other, w) || isBackdropOf(w, other))
            continue;
        const QString otherPath = pathOf(other);
        if (ctx.overlapsAllowed.contains(ctx.shot + ":" + path + "|" + otherPath) ||
            ctx.overlapsAllowed.contains(ctx.shot + ":" + otherPath + "|" + path))
            continue;
        report(path, QString("overlaps its sibling %1 by %2x%3").arg(otherPath).arg(both.width()).arg(both.height()));
    }
}

// Sets a style property and lets the style sheet redraw the widget and its
// children by it.
inline void restyle(QWidget* w, const char* property, const QVariant& value)
{
    w->setProperty(property, value);
    QList<QWidget*> all = w->findChildren<QWidget*>();
    all.prepend(w);
    for (QWidget* x : all) {
        x->style()->unpolish(x);
        x->style()->polish(x);
        x->update();
    }
}

inline bool looksDifferent(const QImage& a, const QImage& b)
{
    return differingPixels(a, b) >= 12;
}

// A checkable button drawn checked and unchecked, and a widget drawn in
// each value of the state property the style sheet reads.
inline void checkSelectedState(QWidget* w, const QString& path, const Report& report)
{
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // A push button is a selectable item when it is one of a group.
        const bool selectable = qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button) ||
                                button->group() || button->autoExclusive();
        if (!button->isCheckable() || !button->isEnabled() || !selectable)
            return;
        const QSignalBlocker block(button);
        QButtonGroup* group = button->group();
        const bool exclusive = group && group->exclusive();
        const bool autoExclusive = button->autoExclusive();
        if (group)
            group->setExclusive(false);
        button->setAutoExclusive(false);
        const bool was = button->isChecked();
        const QImage first = button->grab().toImage();
        button->setChecked(!was);
        const QImage second = button->grab().toImage();
        button->setChecked(was);
        button->setAutoExclusive(autoExclusive);
        if (group)
            group->setExclusive(exclusive);
        if (!looksDifferent(first, second))
            report(path, QString("checked and unchecked look the same (%1 pixels differ)")
                             .arg(differingPixels(first, second)));
        return;
    }
    static const struct
    {
        const char* property;
        QStringList values;
    } states[] = {
        {"selected", {"true", "false"}},
        {"status", {"checked", "unchecked", "disabled"}},
    };
    for (const auto& state : states) {
        const QVariant was = w->property(state.property);
        if (!was.isValid() || !state.values.contains(was.toString()))
            continue;
        QList<QImage> pictures;
        for (const QString& value : state.values) {
            restyle(w, state.property, value);
            pictures << w->grab().toImage();
        }
        restyle(w, state.property, was);
        for (int i = 0; i < pictures.size(); ++i)
            for (int j = i + 1; j < pictures.size(); ++j)
                if (!looksDifferent(pictures[i], pictures[j]))
                    report(path, QString("%1 \"%2\" and \"%3\" look the same (%4 pixels differ)")
                                     .arg(state.property, state.values[i], state.values[j])
                                     .arg(differingPixels(pictures[i], pictures[j])));
    }
}

inline void checkTabStates(QTabBar* bar, const QString& path, const Report& report)
{
    if (bar->count() < 2)
        return;
    const QSignalBlocker block(bar);
    const int was = bar->currentIndex();
    const int tab = qMax(was, 0);
    const int other = tab == 0 ? 1 : 0;
    const QRect rect = bar->tabRect(tab);
    const QImage selected = bar->grab(rect).toImage();
    bar->setCurrentIndex(other);
    const QImage unselected = bar->grab(rect).toImage();
    bar->setCurrentIndex(was);
    if (!looksDifferent(selected, unselected))
        report(path, QString("tab %1 looks the same selected and not").arg(tab));
}

inline void checkItemStates(QAbstractItemView* view, const QString& path, const Report& report)
{
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection || view->selectionMode() == QAbstractItemView::NoSelection)
        return;
    const QList<QModelIndex> rows = visibleRows(view);
    if (rows.isEmpty())
        return;
    const QModelIndex index = rows.first();
    const QSignalBlocker block(view);
    const QItemSelection was = selection->selection();
    const QRect rect = view->visualRect(index) & view->viewport()->rect();
    selection->select(index, QItemSelectionModel::ClearAndSelect);
    const QImage on = view->viewport()->grab(rect).toImage();
    selection->select(index, QItemSelectionModel::Deselect);
    const QImage off = view->viewport()->grab(rect).toImage();
    selection->select(was, QItemSelectionModel::ClearAndSelect);
    if (!looksDifferent(on, off))
        report(path, QString("item %1 looks the same selected and not").arg(index.row()));
}

// A background picture repeated over a widget larger than it, or stretched
// over one of another shape. A picture of one colour, a strip repeated along
// its length and a border image cut into nine parts are fine.
inline void checkBackground(QWidget* w, const QString& path, const Report& report)
{
    auto flat = [](const QImage& image) {
        const QImage small = image.convertToFormat(QImage::Format_ARGB32);
        const QRgb first = small.pixel(0, 0);
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                if (qAbs(qRed(small.pixel(x, y)) - qRed(first)) > 8 || qAbs(qGreen(small.pixel(x, y)) - qGreen(first)) > 8 ||
                    qAbs(qBlue(small.pixel(x, y)) - qBlue(first)) > 8 || qAbs(qAlpha(small.pixel(x, y)) - qAlpha(first)) > 8)
                    return false;
        return true;
    };
    auto stretched = [](QSize picture, QSize area) {
        if (picture.isEmpty() || area.isEmpty())
            return false;
        const double a = double(picture.width()) / picture.height();
        const double b = double(area.width()) / area.height();
        return std::abs(std::log(a / b)) > std::log(1.1);
    };
    auto figures = [](const QString& file, QSize picture, QSize area) {
        return QString("%1 (%2x%3) on %4x%5").arg(file).arg(picture.width()).arg(picture.height()).arg(area.width()).arg(area.height());
    };
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        if (!pixmap.isNull() && label->hasScaledContents() && stretched(pixmap.size(), label->contentsRect().size()) &&
            !flat(pixmap.toImage()))
            report(path, "its picture is stretched out of its aspect: " +
                             figures("pixmap", pixmap.size(), label->contentsRect().size()));
    }
    const std::vector<SheetRule> rules = rulesFor(w);
    QString background = declared(rules, "background-image");
    const QString shorthand = urlIn(declared(rules, "background"));
    if (urlIn(background).isEmpty())
        background = shorthand.isEmpty() ? QString() : "url(" + shorthand + ")";
    const QString file = urlIn(background);
    if (!file.isEmpty()) {
        const QImage image(file);
        QString repeat = declared(rules, "background-repeat");
        const QString all = declared(rules, "background");
        for (const char* r : {"no-repeat", "repeat-x", "repeat-y"})
            if (all.contains(QLatin1String(r)))
                repeat = r;
        if (!image.isNull() && !flat(image) && repeat != "no-repeat") {
            const bool acrossX = repeat.isEmpty() || repeat == "repeat" || repeat == "repeat-x" || repeat == "repeat-xy";
            const bool acrossY = repeat.isEmpty() || repeat == "repeat" || repeat == "repeat-y" || repeat == "repeat-xy";
            // A strip one or few pixels across is meant to repeat along it.
            const bool tiledX = acrossX && image.width() > 4 && w->width() > image.width() + 1;
            const bool tiledY = acrossY && image.height() > 4 && w->height() > image.height() + 1;
            if (tiledX || tiledY)
                report(path, "its background picture is tiled: " + figures(file, image.size(), w->size()));
        }
    }
    const QString border = declared(rules, "border-image");
    const QString borderFile = urlIn(border);
    if (!borderFile.isEmpty()) {
        const QImage image(borderFile);
        const QString tail = border.mid(border.indexOf(')') + 1);
        bool sliced = false;
        for (const QString& n : tail.split(' ', Qt::SkipEmptyParts))
            if (n.toInt() > 0)
                sliced = true;
        if (!image.isNull() && !sliced && !flat(image)) {
            const bool repeats = tail.contains(QLatin1String("repeat")) || tail.contains(QLatin1String("round"));
            if (repeats && (w->width() > image.width() + 1 || w->height() > image.height() + 1))
                report(path, "its border image is tiled: " + figures(borderFile, image.size(), w->size()));
            else if (!repeats && stretched(image.size(), w->size()))
                report(path, "its border image is stretched out of its aspect: " + figures(borderFile, image.size(), w->size()));
        }
    }
}

// The picture of a text-less button and its label (a child label counts).
inline bool buttonHasWords(QAbstractButton* button)
{
    if (!button->text().trimmed().isEmpty())
        return true;
    for (QLabel* label : button->findChildren<QLabel*>())
        if (label->isVisibleTo(button) && !label->text().trimmed().isEmpty())
            return true;
    return false;
}

// The shape a text-less button shows, whatever its size and fill: the
// pixels that stand out from its most frequent colour, away from its edges
// (where its frame lies), cut to their bounds and scaled to a 12x12 grid.
struct PictureShape
{
    QImage grid;
    double aspect = 0.0;
};

inline PictureShape pictureShape(const QImage& picture)
{
    PictureShape shape;
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[qAlpha(img.pixel(x, y)) == 0 ? 0u : img.pixel(x, y)];
    QRgb back = 0;
    int top = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > top)
            top = it.value(), back = it.key();
    auto stands = [back](QRgb p) {
        if (qAlpha(p) == 0)
            p = 0;
        return qAbs(qRed(p) - qRed(back)) + qAbs(qGreen(p) - qGreen(back)) + qAbs(qBlue(p) - qBlue(back)) +
                   qAbs(qAlpha(p) - qAlpha(back)) >
               96;
    };
    const int band = 3;
    QImage mask(img.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    QRect bounds;
    for (int y = band; y < img.height() - band; ++y)
        for (int x = band; x < img.width() - band; ++x)
            if (stands(img.pixel(x, y))) {
                mask.setPixel(x, y, qRgb(255, 255, 255));
                bounds |= QRect(x, y, 1, 1);
            }
    if (bounds.width() < 3 || bounds.height() < 3)
        return shape;
    shape.aspect = double(bounds.width()) / bounds.height();
    shape.grid = mask.copy(bounds).scaled(12, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return shape;
}

inline bool samePicture(const PictureShape& a, const PictureShape& b)
{
    if (a.grid.isNull() || b.grid.isNull() || std::abs(std::log(a.aspect / b.aspect)) > std::log(1.25))
        return false;
    int same = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            same += (qGray(a.grid.pixel(x, y)) > 64) == (qGray(b.grid.pixel(x, y)) > 64);
    return same >= 12 * 12 * 85 / 100;
}

inline void checkButtonPictures(const QList<QAbstractButton*>& buttons, const std::function<QString(QWidget*)>& pathOf,
                                const LookContext& ctx, const Report& report)
{
    QList<QPair<QAbstractButton*, PictureShape>> pictures;
    for (QAbstractButton* button : buttons) {
        if (button->objectName().isEmpty() || button->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (ctx.wordButtons.contains(button->objectName()) && !buttonHasWords(button))
            report(pathOf(button), "shows a picture only where a word belongs");
        if (buttonHasWords(button) || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
            continue;
        const PictureShape picture = pictureShape(ownPicture(button));
        for (const auto& seen : pictures) {
            if (seen.first->objectName() != button->objectName() && samePicture(seen.second, picture))
                report(pathOf(button), QString("has the same picture as %1 but another action").arg(pathOf(seen.first)));
        }
        pictures.append({button, picture});
    }
}

// Every check on a window the user sees, with the picture it drew.
inline void checkLook(QWidget* window, const QImage& drawn, const LookContext& ctx,
                      const std::function<QString(QWidget*)>& pathOf, const Report& report)
{
    const QImage shot = opaque(drawn.convertToFormat(QImage::Format_ARGB32));
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    std::vector<TextSpot> spots;
    QList<QAbstractButton*> buttons;
    std::vector<std::pair<QWidget*, QString>> shown;
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || w->size().isEmpty() || (w != window && w->isWindow()))
            continue;
        const QString path = pathOf(w);
        shown.emplace_back(w, path);
        if (auto* label = qobject_cast<QLabel*>(w))
            labelSpot(label, path, spots);
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            buttonSpot(button, path, spots);
            buttons << button;
            checkChoiceKind(button, path, report);
            checkButtonMargin(button, path, report);
        } else if (auto* combo = qobject_cast<QComboBox*>(w))
            comboSpot(combo, path, spots);
        else if (auto* bar = qobject_cast<QTabBar*>(w))
            tabSpots(bar, path, spots);
        else if (auto* menu = qobject_cast<QMenu*>(w))
            menuSpots(menu, path, spots);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            itemSpots(view, path, spots);
        if (w != window)
            checkPlacement(w, path, pathOf, ctx, report);
        checkBackground(w, path, report);
    }
    for (const TextSpot& s : spots) {
        checkSpotFits(s, report);
        if (s.painter->isEnabled())
            checkSpotContrast(s, window, shot, report);
        if (ctx.lang == QLatin1String("zh"))
            checkChinese(s.id, s.text, report);
    }
    if (ctx.lang == QLatin1String("zh")) {
        // What the window shows beyond the texts above: a list box's other
        // items and the text of a read-only text box (an agreement).
        for (const auto& [w, path] : shown) {
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < combo->count(); ++i)
                    checkChinese(QString("%1[item %2]").arg(path).arg(i), combo->itemText(i), report);
            } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
                if (edit->isReadOnly())
                    checkChinese(path, edit->toPlainText(), report);
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
                if (plain->isReadOnly())
                    checkChinese(path, plain->toPlainText(), report);
            }
        }
    }
    if (ctx.lang == QLatin1String("zh") && !window->windowTitle().isEmpty())
        checkChinese(pathOf(window) + "[title]", window->windowTitle(), report);
    checkButtonPictures(buttons, pathOf, ctx, report);
    // Last: these redraw widgets in other states and put them back.
    for (const auto& [w, path] : shown) {
        if (auto* bar = qobject_cast<QTabBar*>(w))
            checkTabStates(bar, path, report);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w))
            checkItemStates(view, path, report);
        else
            checkSelectedState(w, path, report);
    }
}

}  // namespace screens

#endif  // TESTS_SCREENS_LOOK_CHECKS_H
