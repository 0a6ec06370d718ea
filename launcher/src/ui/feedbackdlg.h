#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

class QComboBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class TextEditEx;

// A short problem report to the service: a kind of problem and at most 200
// characters of text, sent as one POST whose fields travel in the query
// string. The dialog ends as soon as the report is sent; a failure that
// comes back later is reported through sigErr. At most one answered report
// a minute.
class FeedbackDlg : public QDialog
{
    Q_OBJECT
public:
    // user and token are kept by reference: they must outlive the dialog.
    FeedbackDlg(const QString& user, const QString& token, QWidget* parent = nullptr);
    ~FeedbackDlg() override;

    // True when no report has been answered yet or more than 60 whole
    // seconds have passed since the last answered one.
    static bool canSubmit();
    static bool canSubmit(const QDateTime& now);

    // The report text sent as "data".
    static QString reportText(const QString& type, const QString& detail);
    // Whether an input-method composition is refused for a text box holding
    // length characters of at most maxLength.
    static bool imeCompositionBlocked(int length, int maxLength);

    // Time of the last send that the service answered without a network
    // error; null while there is none.
    static QDateTime s_lastSentTime;

signals:
    void sigErr(QString m);

private slots:
    void on_plainTextEdit_textChanged();
    void on_pushButton_submit_clicked();
    void on_pushButton_close_clicked();

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Form;

    const QString& m_user;
    const QString& m_token;
    Form* ui;
};
