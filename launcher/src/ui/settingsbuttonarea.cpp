/*
 * Draws the settings button as a 250x118 background picture and switches its three looks (normal,
 * hovered and pressed) from an event filter on that background. A press emits sigIniBtnClicked.
 * The embedded link check box is reachable through checkboxWithLink and checkBox and is left out
 * of the button's hover look.
 */
#include "ui/settingsbuttonarea.h"

#include "ui_settingsbuttonarea.h"

#include "ui/launcherresources.h"
#include "ui/widgets/qcheckboxwithlink.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace {

const char* const kNormal = "://pix/settings_btn.png";
const char* const kHovered = "://pix/settings_btn_hovrt.png";
const char* const kPressed = "://pix/settings_btn_pressed.png";

// Compares in global coordinates: a widget at global (100, 200) sized 250x118 contains pointers
// with x from 100 to 349 and y from 200 to 317.
bool pointerInside(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(QCursor::pos());
}

}  // namespace

MainWndIniArea::MainWndIniArea(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::MainWndIniArea)
{
    initLauncherResources();
    ui->setupUi(this);
    // Without WA_Hover the background gets no hover events, and the filter below could not change
    // the picture.
    ui->widget_bg->setAttribute(Qt::WA_Hover);
    ui->widget_bg->installEventFilter(this);
    ui->gridLayout->setContentsMargins(0, 0, 0, 0);
    ui->gridLayout_bg->setContentsMargins(0, 0, 0, 0);
    ui->horizontalLayout_btn->setContentsMargins(0, 0, 80, 0);
}

MainWndIniArea::~MainWndIniArea()
{
    delete ui;
}

QCheckboxWithLink* MainWndIniArea::checkboxWithLink() const
{
    return ui->widget_cb;
}

QCheckBox* MainWndIniArea::checkBox() const
{
    return ui->widget_cb->checkBox();
}

void MainWndIniArea::showPicture(const char* path)
{
    // Built once; %1 is replaced by the picture path. The selector names the ancestors, so the
    // rule matches only inside those named parents.
    static const QString style = QStringLiteral(
        "#MainWnd #widget_ini #widget_bg {"
        "background: url(%1) no-repeat left center;"
        "border: none;"
        "min-width: 250px;"
        "max-width: 250px;"
        "width: 250px;"
        "max-height: 118px;"
        "min-height: 118px;"
        "height: 118px;"
        "}");
    ui->widget_bg->setStyleSheet(style.arg(QLatin1String(path)));
}

bool MainWndIniArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->widget_bg) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // The press alone opens the settings: no release is awaited. The
            // press ends here: the window behind would take it for the start
            // of a drag whose release went to the settings dialog.
            showPicture(kPressed);
            emit sigIniBtnClicked();
            return true;
        case QEvent::MouseButtonRelease:
            // The release shows the hovered picture only if the pointer is still over the button.
            showPicture(pointerInside(ui->widget_bg) ? kHovered : kNormal);
            break;
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            // The check box is no part of the button.
            if (pointerInside(ui->widget_cb))
                showPicture(kNormal);
            else if (QApplication::mouseButtons() == Qt::LeftButton)
                showPicture(kPressed);
            else
                showPicture(kHovered);
            break;
        case QEvent::HoverLeave:
            showPicture(kNormal);
            break;
        default:
            break;
        }
    }
    // Passing the other events on keeps the background's normal handling.
    return QWidget::eventFilter(watched, event);
}
