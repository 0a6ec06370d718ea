#pragma once

#include <QProgressBar>
#include <QPropertyAnimation>

class QLabel;

// A progress bar that glides to each new value (easing out) and keeps an
// indicator picture ("ProgressBarIndicator", styled by the host window)
// centred on the edge of its fill. The bar's own text is hidden.
class AniProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit AniProgressBar(QWidget* parent = nullptr);
    ~AniProgressBar() override;

    // Glide time in ms of setValueAnimated; owners may change it.
    int duration;

    // 0 jumps at once; any other value glides from the current one.
    void setValueAnimated(int v);

    QLabel* indicator() const { return m_indicator; }
    QLabel* fillSpacer() const { return m_spacer; }
    QPropertyAnimation* animation() { return &m_animation; }

public slots:
    void onValueChanged(int v);

private:
    QPropertyAnimation m_animation;
    QLabel* m_spacer;
    QLabel* m_indicator;
};
