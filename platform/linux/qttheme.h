// The Qt programs' side of the visual system (theme.h): one base style
// sheet for every widget kind, written with @tokens, and the application
// font. A program adds its own sheet (window layouts, pictures), which may
// use the same tokens.
//
// Tokens: colours @window @surface @raised @hover @border @border-strong
// @scrim @text @text-secondary @text-hint @text-disabled @accent
// @accent-hover @accent-pressed @accent-tint @on-accent @link @buy
// @buy-hover @buy-pressed @on-buy @danger @danger-hover @danger-text
// @success-text @warning-text; type @font-family @caption @body @subtitle
// @title @display (sizes carry "px"); spacing @space1 … @space6; shapes
// @radius-small @radius @radius-large @control-height
// @control-height-large @button-min-width.
//
// Widget kinds picked by dynamic properties in the base sheet:
//   QPushButton[kind="primary" | "secondary" | "quiet" | "buy" | "danger"
//               | "icon"] (an icon button with a label beside its icon is a
//               "secondary" with an icon), and [selected="true"] on any kind;
//   QLabel[role="title" | "subtitle" | "caption" | "secondary" | "hint"
//          | "error" | "success" | "link" | "display"];
//   QWidget[frame="dialog"] for a dialog's panel, [frame="card"] for a card.
#ifndef PLATFORM_LINUX_QTTHEME_H
#define PLATFORM_LINUX_QTTHEME_H

#include <QString>

class QApplication;
class QWidget;

namespace theme {

// The sheet with every @token replaced; an unknown token is left as it is
// and reported once on stderr.
QString expandTokens(const QString& sheet);

// The base sheet followed by the program's own sheet (a resource or file
// path; empty for none), tokens expanded.
QString styleSheet(const QString& programSheetPath = QString());

// Sets the application font (the one family at body size; the families
// the programs name in their own code resolve to it) and the style sheet.
void apply(QApplication& app, const QString& programSheetPath = QString());

// After a dynamic property that the sheet selects on has changed.
void repolish(QWidget* widget);

// Whether the see-through pixels of a window show what lies behind it. Not
// on an X11 display without a compositing manager: there they show black.
// Decided by apply() (else on first use); a compositor that starts or stops
// later is not followed.
bool translucentWindows();

// For a frameless window whose pictures have rounded corners or a shadow:
// in place of Qt::WA_TranslucentBackground. Where translucentWindows(), it
// sets that; elsewhere the window is drawn opaque, cut to the rectangle its
// pictures cover (a shadow around them left out), each corner that rectangle
// leaves see-through filled with the colour of the picture's edge there.
void setTranslucentOrCutToShape(QWidget* window);

}  // namespace theme

#endif
