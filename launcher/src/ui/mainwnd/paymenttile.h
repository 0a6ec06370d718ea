#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QMouseEvent;

// One product tile of the payment dialog. Its look is the dynamic property
// "status" of widget_bg ("disabled", "unchecked", "checked"), which the
// style sheet reads; a click on an offered tile chooses it. Tiles do not
// know each other: the dialog unchooses the others.
class PaymentItemWnd : public QWidget
{
    Q_OBJECT
public:
    explicit PaymentItemWnd(QWidget* parent = nullptr);
    ~PaymentItemWnd() override;

    void setTexts(const QString& price, const QString& total, const QString& extra);
    bool isDisabled() const;
    bool isChecked() const { return checked; }
    void setChecked(bool checked);
    // Offered or not; the chosen flag is left alone and nothing is emitted.
    void setAvailable(bool available);

signals:
    // The tile has just become the chosen one.
    void sigStatusChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void setStatus(const char* status);

    struct Form;
    Form* ui;
    bool checked = false;
};

// The text as a QR code (level MEDIUM, 4-module border) stretched over a
// width x height ARGB32 image. A text too long for any QR code gives a null
// image.
QImage makeQrImage(quint16 width, quint16 height, const QString& text);
