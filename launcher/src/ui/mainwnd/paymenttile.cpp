/*
 * Builds the product tiles of the payment dialog and turns payment text into a QR image. A tile
 * stores its look in the "status" property of its inner panel and re-polishes the panel and its
 * labels on every change, so the style sheet repaints it. Clicking an offered tile or calling
 * setChecked(true) sets the chosen flag and emits sigStatusChanged; unchoosing emits nothing.
 * makeQrImage encodes the text, renders the code's SVG into an image of the requested size, and
 * returns a null image when encoding throws.
 */
#include "ui/mainwnd/paymenttile.h"

#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSpacerItem>
#include <QStyle>
#include <QSvgRenderer>
#include <QVBoxLayout>

// The installed library keeps its SVG writer behind this switch.
#define QRCODEGEN_COMPAT
#include <qrcodegen.hpp>

#include <stdexcept>
#include <string>

// Only pointers to widgets that Qt parents to the tile; the destructor deletes this struct, and Qt
// deletes the widgets with their parents.
struct PaymentItemWnd::Form
{
    QWidget* widget_bg = nullptr;
    QLabel* label_price = nullptr;
    QLabel* label_cloudpoint = nullptr;
    QLabel* label_cloudpoint_ex = nullptr;
};

PaymentItemWnd::PaymentItemWnd(QWidget* parent)
    : QWidget(parent)
    , ui(new Form)
{
    setObjectName(QStringLiteral("PaymentItemWnd"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The status property goes on this inner panel rather than the tile itself, so setStatus
    // re-polishes this panel and its labels.
    ui->widget_bg = new QWidget(this);
    ui->widget_bg->setObjectName(QStringLiteral("widget_bg"));
    outer->addWidget(ui->widget_bg);

    // Price, total and extra stacked at the left, under the tile picture's
    // coloured bar; the chosen picture marks its top right corner.
    auto* bg = new QVBoxLayout(ui->widget_bg);
    bg->setContentsMargins(0, 8, 0, 0);
    bg->setSpacing(0);

    auto* gridPrice = new QGridLayout;
    gridPrice->setObjectName(QStringLiteral("gridLayout_price"));
    gridPrice->setContentsMargins(6, 0, 20, 0);
    ui->label_price = new QLabel(ui->widget_bg);
    ui->label_price->setObjectName(QStringLiteral("label_price"));
    ui->label_price->setFixedHeight(22);
    gridPrice->addWidget(ui->label_price, 0, 0);
    bg->addLayout(gridPrice);

    auto* gridCp = new QGridLayout;
    gridCp->setObjectName(QStringLiteral("gridLayout_cp"));
    gridCp->setContentsMargins(6, 0, 0, 0);
    ui->label_cloudpoint = new QLabel(ui->widget_bg);
    ui->label_cloudpoint->setObjectName(QStringLiteral("label_cloudpoint"));
    ui->label_cloudpoint->setFixedHeight(18);
    gridCp->addWidget(ui->label_cloudpoint, 0, 0);
    bg->addLayout(gridCp);

    auto* gridEx = new QGridLayout;
    gridEx->setObjectName(QStringLiteral("gridLayout_ex"));
    gridEx->setContentsMargins(6, 0, 0, 0);
    ui->label_cloudpoint_ex = new QLabel(ui->widget_bg);
    ui->label_cloudpoint_ex->setObjectName(QStringLiteral("label_cloudpoint_ex"));
    ui->label_cloudpoint_ex->setFixedHeight(18);
    gridEx->addWidget(ui->label_cloudpoint_ex, 0, 0);
    bg->addLayout(gridEx);
    bg->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Wide enough for the longest total at the caption size.
    setFixedSize(104, 66);
    // A new tile starts disabled, so clicks and setChecked are ignored until setAvailable(true)
    // offers it.
    ui->widget_bg->setProperty("status", "disabled");
}

PaymentItemWnd::~PaymentItemWnd()
{
    delete ui;
}

void PaymentItemWnd::setTexts(const QString& price, const QString& total, const QString& extra)
{
    ui->label_price->setText(price);
    ui->label_cloudpoint->setText(total);
    ui->label_cloudpoint_ex->setText(extra);
}

// The property is the only record of availability, so this is true exactly when setStatus or the
// constructor last wrote "disabled".
bool PaymentItemWnd::isDisabled() const
{
    return ui->widget_bg->property("status").toString() == QLatin1String("disabled");
}

void PaymentItemWnd::setChecked(bool on)
{
    // Clearing a flag that is already clear returns here, and setChecked(false) never emits, so
    // the dialog can unchoose every other tile without a chain of signals.
    if (isDisabled() || checked == on)
        return;
    checked = on;
    setStatus(on ? "checked" : "unchecked");
    if (on)
        emit sigStatusChanged();
}

void PaymentItemWnd::setAvailable(bool available)
{
    setStatus(available ? "unchecked" : "disabled");
}

void PaymentItemWnd::mousePressEvent(QMouseEvent* event)
{
    // The base handler runs first, even for a disabled tile.
    QWidget::mousePressEvent(event);
    // A second click on the chosen tile emits nothing.
    if (isDisabled() || checked)
        return;
    checked = true;
    setStatus("checked");
    emit sigStatusChanged();
}

void PaymentItemWnd::setStatus(const char* status)
{
    ui->widget_bg->setProperty("status", QString::fromLatin1(status));
    // Attribute selectors are only re-read on a new polish; the labels'
    // colours depend on the panel's status too.
    style()->unpolish(ui->widget_bg);
    style()->polish(ui->widget_bg);
    // findChildren searches recursively, so it reaches the labels inside the grid layouts.
    for (QLabel* label : ui->widget_bg->findChildren<QLabel*>()) {
        style()->unpolish(label);
        style()->polish(label);
    }
    update();
}

QImage makeQrImage(quint16 width, quint16 height, const QString& text)
{
    // Encoded in the local 8-bit charset before the library sees it.
    const QByteArray bytes = text.toLocal8Bit();
    std::string svg;
    try {
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeText(bytes.constData(), qrcodegen::QrCode::Ecc::MEDIUM);
        svg = code.toSvgString(4);
    } catch (const std::exception& e) {
        // Only a text beyond the largest code's capacity gets here.
        qDebug() << "makeQrImage failed:" << e.what();
        return QImage();
    }

    QSvgRenderer renderer(QByteArray::fromStdString(svg));
    // The QR code is drawn at the requested size, which may differ from the code's own
    // proportions.
    QImage image(width, height, QImage::Format_ARGB32);
    // Filled first, so anything the SVG leaves unpainted keeps this colour.
    image.fill(0xAAA08080u);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, width, height));
    // Ends painting before the image is returned.
    painter.end();
    return image;
}
