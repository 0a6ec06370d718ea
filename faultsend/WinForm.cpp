/*
 * Builds and runs the modal crash report dialog with Qt. Init stores the application, banner id,
 * dump path and repair helper, and creates the link font. Show returns WinFormError until Init has
 * run. It lays out the widgets in dialog units scaled to the font, replaces placeholder texts with
 * localized ones from the built-in table through LoadText, and returns the code that
 * ReportDialog::EndWith passes to done. EndWith also copies the restart choice back into the
 * WinForm, and the typed remark too, but only on Send. When a dialog script is active, RunScript
 * feeds its actions to the dialog one event-loop turn at a time and records each one.
 */
#include "WinForm.h"

#include "CrashRepair.h"
#include "Helpers.h"
#include "ZorvLog.h"
#include "platform/DialogScript.h"
#include "platform/MessageBox.h"
#include "platform/ProcessLauncher.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <map>

namespace {

// Banner size in pixels for the usual 8-point dialog font.
const int kBannerWidth = 448;
const int kBannerHeight = 76;

// Dialog units to pixels, from the dialog font's average letter width and
// height, so the layout keeps its proportions whatever font is used.
struct DialogUnits
{
    // Pixels per 4 horizontal dialog units: the average letter width, rounded half up.
    int nBaseX;
    // Pixels per 8 vertical dialog units: the font's line height.
    int nBaseY;
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics metrics(font);
        // If the 52 letters measure 312 pixels, then 312 / 26 = 12 is twice the average width, and
        // (12 + 1) / 2 = 6 rounds it.
        nBaseX = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
        nBaseY = metrics.height();
    }
    // Widens the unit until text fits nWidth dialog units on one line: the
    // layout was drawn for a narrower font than most systems have.
    void Fit(const QFont& font, const std::string& strText, int nWidth)
    {
        int nPixels = QFontMetrics(font).horizontalAdvance(QString::fromUtf8(strText.c_str())) + 4;
        // Rounds up so that X(nWidth) covers the text plus 4 pixels of slack. For example, 500
        // pixels of text gives 504, and (504 * 4 + 283) / 284 = 8, so X(284) = 568. This only ever
        // widens the unit, and nBaseY is left alone.
        nBaseX = std::max(nBaseX, (nPixels * 4 + nWidth - 1) / nWidth);
    }
    // Integer arithmetic truncates. With nBaseX 6, X(299) = 448; with a 13-pixel line, Y(234) =
    // 380.
    int X(int n) const { return n * nBaseX / 4; }
    int Y(int n) const { return n * nBaseY / 8; }
};

// One string table entry in its two languages; both point at literals with static storage.
struct Text
{
    const char* pszEnglish;
    const char* pszChinese;
};

// Built once on first use and keyed by the ids that Show and ChangeControlText pass in.
const std::map<int, Text>& StringTable()
{
    static const std::map<int, Text> s_table = {
        {103, {"Error Reporting", "错误报告"}},
        {119, {"Sorry! Client unexpected error has occurred, will terminate the operation.", "非常抱歉！客户端程序发生了意外错误，即将终止运行。"}},
        {120, {"In order to improve our products and generate a bug report and hope you will send a report to us.", "为了改进我们的产品，生成了一份错误报告，并希望您将报告发送给我们。"}},
        {121, {"Error report does not contain any of your private information.", "错误报告中，不包含任何您的私人信息。"}},
        {122, {"View the error report", "查看错误报告内容"}},
        {123, {"Restart the program", "重新启动程序"}},
        {124, {"Please enter the feedback information ", "请输入反馈信息（如错误发生时您正在做的操作）"}},
        {125, {"Send report", "发送错误报告"}},
        {126, {"Exit", "退出"}},
        {127, {"Click to fix the error", "点此查看修复方案"}},
        {128, {"The error report could not be sent.", "错误报告发送失败。"}},
    };
    return s_table;
}

// Runs an action on a left-button press on a label; everything else goes
// on to the label as before.
class LinkFilter : public QObject
{
public:
    LinkFilter(QObject* pParent, std::function<void()> action)
        : QObject(pParent)
        , m_action(std::move(action))
    {}

protected:
    // Returning true consumes the left press, so the label never sees it. Other buttons, releases
    // and all other events take the default path. RunScript relies on this by sending a synthetic
    // press.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(pEvent)->button() == Qt::LeftButton) {
            m_action();
            return true;
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    std::function<void()> m_action;
};

// Routes every way of ending the dialog through EndWith, so the WinForm is updated before exec
// returns.
class ReportDialog : public QDialog
{
public:
    explicit ReportDialog(WinForm& form)
        : m_form(form)
    {}

    // Both are assigned by Show after construction; EndWith dereferences them, so they must be set
    // before the dialog can end.
    QCheckBox* m_pRestart = nullptr;
    QPlainTextEdit* m_pRemark = nullptr;

    void EndWith(int nResult)
    {
        m_form.m_bRestart = m_pRestart->isChecked() ? 1 : 0;
        if (nResult == WinFormSend) {
            // The remark is cut to its first 1023 UTF-16 units before conversion. On Cancel,
            // m_strRemark keeps whatever it held before.
            QString strText = m_pRemark->toPlainText().left(1023);
            m_form.m_strRemark = Utf16ToAnsi(strText.toStdU16String());
        }
        // Hides the dialog and makes exec return nResult.
        done(nResult);
    }

    // Escape lands here, so it counts the same as Exit.
    void reject() override { EndWith(WinFormCancel); }

protected:
    void closeEvent(QCloseEvent* pEvent) override
    {
        // The close box is turned into the Cancel path. Ignoring the event leaves the actual
        // hiding to done().
        pEvent->ignore();
        EndWith(WinFormCancel);
    }

private:
    WinForm& m_form;
};

// The picture scaled to cover size without changing its shape. What sticks
// out is cut off evenly above and below, and on the right only: the
// banner's pictures sit on its left.
QPixmap CoverPicture(const QPixmap& picture, const QSize& size)
{
    // Example: a 448x76 picture for a 448x80 label scales to about 472x80. The copy starts at x 0
    // and y (80 - 80) / 2 = 0, so about 24 pixels are dropped on the right.
    const QPixmap scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy(0, (scaled.height() - size.height()) / 2, size.width(), size.height());
}

// Sets a control's text from the string table.
void ChangeControlText(QWidget* pControl, int nStringId)
{
    // A null control, or an id with no text, counts as an error; the control then keeps the text
    // Show already gave it.
    const char* zorvlog_function_name = "WinForm::ChangeControlText";
    [&]() -> int {
        ZORVLOG_PROCESS_ERROR(pControl);
        std::string strText = WinForm::LoadText(nStringId);
        int nRetCode = !strText.empty();
        ZORVLOG_PROCESS_ERROR(nRetCode);
        QString q = QString::fromUtf8(strText.c_str());
        // QAbstractButton is tried first so that the check box and the push buttons all take
        // setText. A widget of none of these kinds, here the dialog itself, gets its window title
        // set instead.
        if (auto* pButton = qobject_cast<QAbstractButton*>(pControl)) pButton->setText(q);
        else if (auto* pLabel = qobject_cast<QLabel*>(pControl)) pLabel->setText(q);
        else if (auto* pGroup = qobject_cast<QGroupBox*>(pControl)) pGroup->setTitle(q);
        else pControl->setWindowTitle(q);
        return 1;
    }();
}

// Performs the scripted actions one after another once the dialog is up.
void RunScript(ReportDialog* pDialog, WinForm* pForm)
{
    if (!pDialog->isVisible()) return;  // already ended some other way
    std::string strAction;
    // An exhausted script closes the dialog, which closeEvent turns into Cancel.
    if (!faultsend::DialogScriptNext(&strAction)) {
        faultsend::DialogScriptRecord("dialog\tclose");
        pDialog->close();
        return;
    }
    faultsend::DialogScriptRecord("dialog\t" + strAction);
    // This is a prefix match, and the remark starts after the fifth character: "send hello" fills
    // in "hello", and a bare "send" sends an empty remark. Clicking Send ends exec, so no further
    // step is scheduled.
    if (strAction.compare(0, 4, "send") == 0) {
        std::string strRemark = strAction.size() > 5 ? strAction.substr(5) : std::string();
        pDialog->m_pRemark->setPlainText(QString::fromUtf8(strRemark.c_str()));
        pDialog->findChild<QPushButton*>("sendButton")->click();
        return;
    }
    if (strAction == "exit") {
        pDialog->findChild<QPushButton*>("exitButton")->click();
        return;
    }
    if (strAction == "close") {
        pDialog->close();
        return;
    }
    // The link actions go through the same LinkFilter that a real click reaches. A hidden fix link
    // is skipped, and unknown actions are only recorded before the next step.
    const char* pszLink = strAction == "view" ? "viewErrorLink" : strAction == "fix" ? "fixErrorLink"
                                                                                     : nullptr;
    if (pszLink) {
        QLabel* pLabel = pDialog->findChild<QLabel*>(pszLink);
        if (pLabel && pLabel->isVisibleTo(pDialog)) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(pLabel, &press);
        }
    }
    // A zero timer runs the next step on a later pass of the dialog's event loop, after the
    // current action has been processed. Tying it to pDialog drops the step if the dialog is
    // destroyed first.
    QTimer::singleShot(0, pDialog, [pDialog, pForm] { RunScript(pDialog, pForm); });
}

}  // namespace

WinForm::WinForm() = default;
WinForm::~WinForm() = default;

// Afterwards Show returns WinFormError, because m_hFont is null, until Init is called again.
void WinForm::ReleaseResources()
{
    m_hBitMap.reset();
    m_hFont.reset();
}

std::string WinForm::LoadText(int nId)
{
    // An unknown id gives an empty string, which ChangeControlText treats as an error.
    auto it = StringTable().find(nId);
    if (it == StringTable().end()) return std::string();
    QLocale locale;
    // Only Simplified Chinese is used: a Chinese locale still falls back to English when it uses
    // traditional script or is for Taiwan, Hong Kong or Macau.
    bool bChinese = locale.language() == QLocale::Chinese && locale.script() != QLocale::TraditionalChineseScript &&
                    locale.country() != QLocale::Taiwan && locale.country() != QLocale::HongKong &&
                    locale.country() != QLocale::Macau;
    return bChinese ? it->second.pszChinese : it->second.pszEnglish;
}

std::unique_ptr<QPixmap> WinForm::LoadBanner(int nBitmapId)
{
    // Each project's banner: a band in the project's own colour.
    static const std::map<int, QRgb> s_banners = {
        {130, 0x1f4e79},
        {131, 0x7b2d26},
        {132, 0x3c5a14},
        {135, 0x34495e},
        {136, 0x5b2c6f},
        {144, 0x1b5e20},
        {146, 0x4e342e},
        {151, 0x0d47a1},
        {153, 0x006064},
        {154, 0x37474f},
        {156, 0xb71c1c},
        {157, 0x4a148c},
        {158, 0x004d40},
    };
    auto it = s_banners.find(nBitmapId);
    // An unknown id gives null; Show then logs it and leaves the banner label empty.
    if (it == s_banners.end()) return nullptr;
    std::unique_ptr<QPixmap> pBanner(new QPixmap(kBannerWidth, kBannerHeight));
    QPainter painter(pBanner.get());
    // A horizontal gradient from the project colour at the left edge to a lighter tint of it at
    // the right.
    QLinearGradient gradient(0, 0, pBanner->width(), 0);
    gradient.setColorAt(0, QColor(it->second));
    gradient.setColorAt(1, QColor(it->second).lighter(170));
    painter.fillRect(pBanner->rect(), gradient);
    // The artwork lives in this library's resources; register them here
    // since nothing else in the program refers to them.
    Q_INIT_RESOURCE(faultsend);
    // The artwork is stretched over the whole band, on top of the gradient.
    painter.drawImage(pBanner->rect(), QImage(QStringLiteral(":/faultsend/banner.png")));
    return pBanner;
}

int WinForm::Init(QApplication* hInstance, int nBitmapId, const std::string& strDumpPath,
                  CrashRepair* pCrashRepair)
{
    // A null application is reported as an error and nothing is stored.
    ZORVLOG_PROCESS_ERROR(hInstance);
    m_hInstance = hInstance;
    m_nBitmapId = nBitmapId;
    m_strDumpPath = strDumpPath;
    m_pCrashRepair = pCrashRepair;

    // This is the fix link's font, given a list of families so that one installed on the system is
    // picked. Show also measures the fix link's text with it.
    m_hFont.reset(new QFont(QString::fromUtf8("宋体")));
    m_hFont->setFamilies({QString::fromUtf8("宋体"), "SimSun", "Noto Sans CJK SC", "monospace"});
    m_hFont->setPixelSize(14);
    m_hFont->setWeight(QFont::Bold);
    m_hFont->setStyleHint(QFont::TypeWriter);
    ZORVLOG_PROCESS_ERROR(m_hFont);
    return 1;
}

void WinForm::OnViewErrorReport(QWidget* pOwner)
{
    if (!faultsend::ShowInFileManager(m_strDumpPath))
        faultsend::ShowWarningBox("查看报告出错", "错误", pOwner);
}

void WinForm::OnFixError(QWidget* pOwner)
{
    // Set before the repair is tried, so a click is recorded even when the repair cannot start.
    m_bRepairLinkUsed = 1;
    if (!m_pCrashRepair || !m_pCrashRepair->StartRepair())
        faultsend::ShowWarningBox("查看修复方案出错", "错误", pOwner);
}

int WinForm::Show()
{
    // Both values are set only by Init, so Show needs Init first.
    if (!m_hInstance || !m_hFont) return WinFormError;
    // Nobody could answer a dialog on a headless display without a script.
    if (!faultsend::HaveInteractiveDisplay() && !faultsend::DialogScriptActive()) return WinFormError;

    ReportDialog dialog(*this);
    dialog.setObjectName("WinForm");
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The dialog's layout is measured in units of the font its texts are
    // drawn with: the suite's, as the style gives it.
    dialog.ensurePolished();
    const QFont dialogFont = dialog.font();
    DialogUnits units(dialogFont);
    // Each pair is a string id and the width, in dialog units, of the label placed below that
    // shows it, so every line fits. The fix link is measured with m_hFont, the font it is drawn
    // in.
    for (auto fit : {std::make_pair(119, 284), std::make_pair(120, 267), std::make_pair(121, 152),
                     std::make_pair(122, 108)})
        units.Fit(dialogFont, LoadText(fit.first), fit.second);
    units.Fit(*m_hFont, LoadText(127), 149);
    // 299 x 234 dialog units. At nBaseX 6 and a 13-pixel line this is 448 x 380 pixels, so the
    // banner row is exactly kBannerWidth wide.
    dialog.setFixedSize(units.X(299), units.Y(234));

    auto place = [&units](QWidget* w, int x, int y, int cx, int cy) {
        w->setGeometry(units.X(x), units.Y(y), units.X(cx), units.Y(cy));
    };

    auto* pBanner = new QLabel(&dialog);
    pBanner->setObjectName("banner");
    pBanner->setAlignment(Qt::AlignCenter);
    place(pBanner, 0, 0, 299, 47);
    auto* pSeparator = new QFrame(&dialog);
    pSeparator->setObjectName("separator");
    pSeparator->setFrameShape(QFrame::HLine);
    pSeparator->setFrameShadow(QFrame::Sunken);
    // Only the separator's 2-pixel height stays unscaled.
    pSeparator->setGeometry(0, units.Y(47), units.X(299), 2);

    auto label = [&](const char* pszName, int x, int y, int cx, int cy) {
        auto* p = new QLabel(&dialog);
        p->setObjectName(pszName);
        place(p, x, y, cx, cy);
        return p;
    };
    QLabel* pSorry = label("sorryLabel", 8, 56, 284, 8);
    QLabel* pImprove = label("improveLabel", 8, 72, 267, 8);
    QLabel* pPrivate = label("privateLabel", 8, 87, 152, 8);
    QLabel* pViewLink = label("viewErrorLink", 180, 87, 108, 8);
    QLabel* pFixLink = label("fixErrorLink", 119, 104, 149, 8);
    // These English placeholders are replaced by ChangeControlText below; they remain only when a
    // table lookup fails.
    pSorry->setText("Sorry! Client unexpected error has occurred, will terminate the operation.");
    pImprove->setText("In order to improve our products and generate a bug report and hope you will send a report to us.");
    pPrivate->setText("Error report does not contain any of your private information.");
    pViewLink->setText("View the error report");
    pFixLink->setText("View the error solution");

    auto* pRestart = new QCheckBox("Restart the program", &dialog);
    pRestart->setObjectName("restartBox");
    place(pRestart, 10, 103, 97, 10);
    // Nothing in this dialog shows the box, so the player cannot tick it, and EndWith reads its
    // unchecked state.
    pRestart->hide();

    auto* pGroup = new QGroupBox("Please enter the feedback information ", &dialog);
    pGroup->setObjectName("feedbackGroup");
    place(pGroup, 3, 121, 291, 76);
    auto* pRemark = new QPlainTextEdit(&dialog);
    pRemark->setObjectName("remarkEdit");
    pRemark->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(pRemark, 9, 132, 278, 61);

    auto* pSend = new QPushButton("Send report", &dialog);
    pSend->setObjectName("sendButton");
    // As the default button, Send is pressed by Enter when focus is outside the text box.
    pSend->setDefault(true);
    pSend->setProperty("kind", "primary");
    place(pSend, 180, 213, 65, 14);
    auto* pExit = new QPushButton("Exit", &dialog);
    pExit->setObjectName("exitButton");
    pExit->setProperty("kind", "secondary");
    place(pExit, 251, 213, 42, 14);

    dialog.m_pRestart = pRestart;
    dialog.m_pRemark = pRemark;
    // The buttons end through EndWith, like Escape and the close box, so every ending sets
    // m_bRestart.
    QObject::connect(pSend, &QPushButton::clicked, &dialog, [&dialog] { dialog.EndWith(WinFormSend); });
    QObject::connect(pExit, &QPushButton::clicked, &dialog, [&dialog] { dialog.EndWith(WinFormCancel); });

    // What the dialog procedure does when it is initialised.
    {
        [&]() -> int {
            // The filter is parented to the label and is deleted with it. The lambdas capture the
            // stack dialog, which outlives them because exec returns before it is destroyed.
            pViewLink->installEventFilter(new LinkFilter(pViewLink, [this, &dialog] { OnViewErrorReport(&dialog); }));
            pViewLink->setCursor(Qt::PointingHandCursor);
            // The fix link appears only when a repair helper exists and reports itself available;
            // otherwise it is hidden and gets no filter.
            if (!m_pCrashRepair || !m_pCrashRepair->m_bAvailable) {
                pFixLink->hide();
            } else {
                pFixLink->installEventFilter(new LinkFilter(pFixLink, [this, &dialog] { OnFixError(&dialog); }));
                pFixLink->setCursor(Qt::PointingHandCursor);
            }

            // The link colours (the report link's, the red of the repair
            // link) come from the program's style sheet, readable on the
            // dialog's dark surface.
            pFixLink->setFont(*m_hFont);

            {
                const char* zorvlog_function_name = "WinForm::ChangeControlImage";
                // m_hBitMap owns the banner until ReleaseResources; the label holds a copy cropped
                // to its own size.
                m_hBitMap = LoadBanner(m_nBitmapId);
                ZORVLOG_CHECK_ERROR(m_hBitMap);
                if (m_hBitMap) pBanner->setPixmap(CoverPicture(*m_hBitMap, pBanner->size()));
            }

            // Id 103 goes to the dialog itself and so becomes the window title.
            ChangeControlText(&dialog, 103);
            ChangeControlText(pSorry, 119);
            ChangeControlText(pImprove, 120);
            ChangeControlText(pPrivate, 121);
            ChangeControlText(pViewLink, 122);
            ChangeControlText(pSend, 125);
            ChangeControlText(pExit, 126);
            ChangeControlText(pRestart, 123);
            ChangeControlText(pGroup, 124);
            ChangeControlText(pFixLink, 127);
            return 1;
        }();
    }

    // The window title is recorded first so the script log shows which dialog opened. The first
    // step runs once exec has started the event loop.
    if (faultsend::DialogScriptActive()) {
        faultsend::DialogScriptRecord("dialog\t" + dialog.windowTitle().toStdString());
        QTimer::singleShot(0, &dialog, [&dialog, this] { RunScript(&dialog, this); });
    }
    // Returns what EndWith passed to done: WinFormSend or WinFormCancel.
    return dialog.exec();
}
