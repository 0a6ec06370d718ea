/*
 * A progress bar whose value slides to a target with an out-cubic ease, and whose indicator label
 * rides the edge of the fill. The animation writes the "value" property, and each change reaches
 * onValueChanged. That handler moves the indicator by widening a spacer placed before it in a
 * margin-free horizontal layout.
 */
#include "aniprogressbar.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

AniProgressBar::AniProgressBar(QWidget* parent)
    : QProgressBar(parent)
    , duration(800)
    , m_animation(this, "value")
    , m_spacer(new QLabel)
    , m_indicator(new QLabel)
{
    setTextVisible(false);

    auto* box = new QHBoxLayout;
    setLayout(box);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_spacer->setFixedWidth(0);
    box->addWidget(m_spacer);
    m_indicator->setObjectName(QStringLiteral("ProgressBarIndicator"));
    box->addWidget(m_indicator);
    box->addStretch();

    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setDuration(800);

    connect(this, &QProgressBar::valueChanged, this, &AniProgressBar::onValueChanged);
}

AniProgressBar::~AniProgressBar()
{
    // The animation must not write into a half-destroyed bar.
    m_animation.stop();
}

void AniProgressBar::setValueAnimated(int v)
{
    // A target of zero jumps there at once instead of draining back.
    m_animation.setDuration(v != 0 ? duration : 0);
    if (m_animation.state() == QAbstractAnimation::Running)
        m_animation.stop();
    m_animation.setEndValue(v);
    m_animation.start();
}

void AniProgressBar::onValueChanged(int v)
{
    // With both limits at zero the bar has no fill position, so the indicator hides; this also
    // avoids dividing by a zero maximum.
    if (maximum() == 0 && minimum() == 0) {
        m_indicator->hide();
        return;
    }
    m_indicator->show();
    // Example: value 50 of maximum 100 on a 200-pixel bar with a 20-pixel indicator gives 100 - 10
    // = 90 spacer pixels, centring the indicator on the fill's edge.
    const double fill = double(v) / maximum() * width() - m_indicator->width() / 2;
    // Near the start the indicator's centre would lie before the bar: it
    // stops at the start.
    m_spacer->setFixedWidth(std::max(0, int(fill)));
}
