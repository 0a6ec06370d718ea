#pragma once

#include <QThread>

// A thread whose destruction ends its event loop and joins it.
class CThread : public QThread
{
    Q_OBJECT
public:
    explicit CThread(QObject* parent = nullptr);
    ~CThread() override;
};
