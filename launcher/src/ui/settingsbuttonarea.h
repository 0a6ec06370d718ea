#pragma once

#include <QWidget>

class QCheckBox;
class QCheckboxWithLink;

namespace Ui {
class MainWndIniArea;
}

// The main window's settings button (a picture that follows the pointer)
// with the agreement check box below it. A press on the picture, with any
// mouse button, emits sigIniBtnClicked.
class MainWndIniArea : public QWidget
{
    Q_OBJECT
public:
    explicit MainWndIniArea(QWidget* parent = nullptr);
    ~MainWndIniArea() override;

    QCheckboxWithLink* checkboxWithLink() const;
    QCheckBox* checkBox() const;

signals:
    void sigIniBtnClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPicture(const char* path);

    Ui::MainWndIniArea* ui;
};
