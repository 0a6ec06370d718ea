/*
 * Shows question and warning boxes, sending each either to an active dialog script or to a Qt
 * message box. With a script, the script supplies the answer and each box is recorded as one
 * tab-separated line. Without one, a Qt box is shown only when HaveInteractiveDisplay finds a
 * platform that can show windows; otherwise a question returns BoxCancel and a warning is dropped.
 * AppGuard creates a QApplication styled by ApplyLook when none exists and destroys it when the
 * box function returns.
 */
#include "platform/MessageBox.h"

#include "platform/DialogScript.h"

#include "linux/qttheme.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <memory>

// Resource registration cannot be spelled inside a namespace.
static void RegisterResources()
{
    Q_INIT_RESOURCE(faultsend);
}

namespace faultsend {
namespace {

// Boxes may be needed after the report dialog's application has gone (or
// in background mode, before any exists): make one for the box's lifetime.
struct AppGuard
{
    // Holds the QApplication only when this guard created it; it stays null when one already
    // exists, so that one is left untouched.
    std::unique_ptr<QApplication> own;
    AppGuard()
    {
        if (!QApplication::instance()) {
            // QApplication requires argc and argv to stay valid for as long as it lives, so they
            // are statics rather than locals of the constructor.
            static int argc = 1;
            static char name[] = "faultsend";
            static char* argv[] = {name, nullptr};
            own.reset(new QApplication(argc, argv));
            ApplyLook(*own);
        }
    }
};

}  // namespace

void ApplyLook(QApplication& app)
{
    // Resources are registered first so that the ":/faultsend/..." style sheet path resolves
    // inside theme::apply.
    RegisterResources();
    theme::apply(app, QStringLiteral(":/faultsend/faultsend.qss"));
}

bool HaveInteractiveDisplay()
{
    // When an application exists, the platform it actually uses decides; "offscreen" and "minimal"
    // draw nothing a person can see.
    if (QApplication::instance()) {
        QString p = QGuiApplication::platformName();
        return p != "offscreen" && p != "minimal";
    }
    // Before any application exists, QT_QPA_PLATFORM and the X11 or Wayland display variables
    // predict what Qt would pick.
    const char* qpa = getenv("QT_QPA_PLATFORM");
    if (qpa && (std::string(qpa) == "offscreen" || std::string(qpa) == "minimal")) return false;
    return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
}

BoxAnswer ShowQuestionBox(const std::string& text, const std::string& caption, QWidget* owner)
{
    if (DialogScriptActive()) {
        std::string action;
        bool got = DialogScriptNext(&action);
        // Only a scripted "ok" gives BoxOk; any other action, or an exhausted script (got false),
        // answers Cancel.
        BoxAnswer answer = got && action == "ok" ? BoxOk : BoxCancel;
        DialogScriptRecord("question\t" + caption + "\t" + text + "\t" +
                           (answer == BoxOk ? "ok" : "cancel"));
        return answer;
    }
    if (!HaveInteractiveDisplay()) return BoxCancel;
    // The guard is created after the display check, so no QApplication is built on a headless
    // system.
    AppGuard app;
    int r = QMessageBox::question(owner, QString::fromUtf8(caption.c_str()),
                                  QString::fromUtf8(text.c_str()),
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    return r == QMessageBox::Ok ? BoxOk : BoxCancel;
}

void ShowWarningBox(const std::string& text, const std::string& caption, QWidget* owner)
{
    if (DialogScriptActive()) {
        // Warnings only record a line and take no action from the script.
        DialogScriptRecord("warning\t" + caption + "\t" + text);
        return;
    }
    if (!HaveInteractiveDisplay()) return;
    AppGuard app;
    QMessageBox::warning(owner, QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()));
}

}  // namespace faultsend
