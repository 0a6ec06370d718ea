#pragma once

#include <QCheckBox>
#include <QString>
#include <QWidget>

namespace Ui {
class QCheckboxWithLink;
}

// A check box followed by a link label. Pressing the link opens its address
// in the browser (http and https only) or, when no address is set, emits
// sigUrlClicked; it never toggles the box.
class QCheckboxWithLink : public QWidget
{
    Q_OBJECT
public:
    explicit QCheckboxWithLink(QWidget* parent = nullptr);
    ~QCheckboxWithLink() override;

    void setTexts(const QString& checkboxText, const QString& linkText, const QString& url);
    QCheckBox* checkBox() const;

signals:
    void sigUrlClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_url;
    Ui::QCheckboxWithLink* ui;
};
