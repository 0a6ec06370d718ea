#pragma once

#include <QMainWindow>
#include <QPoint>

class FinishedWnd;
class QFileDialog;
class ProgressWnd;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

// The installer's single window: start page (path, options, agreement),
// progress page, finish page.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Unattended, the window asks nothing and warns of nothing: where it
    // would, it closes with the text as the reason why nothing was
    // installed.
    explicit MainWindow(QWidget* parent = nullptr, bool unattended = false);

    // The chosen folder as the path line takes it: "/" separators, a
    // trailing "/", and the application folder appended unless present.
    static QString normalizeChosenFolder(const QString& chosen);
    // Free megabytes for the volume of a path; 0 for network-style paths
    // ("//host/...") and paths without any existing ancestor.
    static qint64 freeMegabytes(const QString& path);

    QPushButton* installButton() const { return m_install; }
    QCheckBox* agreementBox() const { return m_agree; }
    QLineEdit* pathLine() const { return m_path; }
    // The proposed folder, or the one an install was started with.
    QString destination() const { return m_destination; }
    // Why the install failed; empty when none ran or it succeeded.
    QString installFailure() const { return m_failure; }
    // True once an install has run to its end without failing.
    bool installSucceeded() const { return m_installed; }
    // Where the folder chooser opens for a destination: its parent, or
    // the nearest folder above it that exists.
    static QString chooserStart(const QString& destination);
    // The folder chooser for a destination: Qt's own dialog (a desktop's
    // would speak the desktop's language, not the window's), folders only.
    QFileDialog* makeFolderChooser(const QString& destination);

public slots:
    void updateDiskSpaceInfo();
    // Closes from any page without the question (unattended runs).
    void closeWithoutAsking();
    // Installs into the folder the path line shows and closes once the
    // install has ended (unattended runs).
    void installWithoutAsking();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Every close, the title's button and the window manager's alike.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_pushButton_close_clicked();
    void on_pushButton_min_clicked();
    void on_pushButton_install_clicked();
    void on_pushButton_choose_path_clicked();
    void on_lineEdit_path_textChanged(const QString& text);
    void on_checkBox_agreements_clicked(bool checked);
    void on_stackedWidget_currentChanged(int index);
    void onProgressDone();
    void onFinishClose(bool shoud_start_game);

private:
    void updateInstallEnabled();
    // Unattended: ends the run with the text of the question or warning
    // the player would have had; false. Otherwise true.
    bool playerAnswers(const QString& text);
    bool mayClose();

    QWidget* m_bg;
    QWidget* m_title;
    QStackedWidget* m_stack;
    QLineEdit* m_path;
    QPushButton* m_choose;
    QLabel* m_disk;
    QCheckBox* m_qlb;
    QCheckBox* m_shortcuts;
    QCheckBox* m_agree;
    QLabel* m_agreeLink;
    QPushButton* m_install;
    ProgressWnd* m_progress = nullptr;
    FinishedWnd* m_finished = nullptr;
    QPoint m_dragPos;
    bool m_dragging = false;
    bool m_closeConfirmed = false;
    bool m_closeWhenDone = false;
    bool m_asking = false;
    QString m_destination;
    QString m_failure;
    bool m_installed = false;
    bool m_unattended = false;
    bool m_stopped = false;
    qint64 m_requiredMb = 0;
};
