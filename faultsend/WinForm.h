// The crash report dialog: tells the player that the client crashed, takes
// a remark, and offers the report's folder and, for repairable crashes,
// the repair tool.
#pragma once

#include <memory>
#include <string>

class CrashRepair;
class QApplication;
class QFont;
class QPixmap;

enum {
    WinFormError = -1,  // the dialog could not be shown
    WinFormCancel = 0,  // "Exit", the close box or Escape
    WinFormSend = 1,    // "Send report"
};

class WinForm
{
public:
    QApplication* m_hInstance = nullptr;
    int m_nBitmapId = 0;
    std::unique_ptr<QPixmap> m_hBitMap;
    std::unique_ptr<QFont> m_hFont;
    int m_bRestart = 0;
    std::string m_strRemark;    // what the player typed, when sent
    std::string m_strDumpPath;  // absolute path of the dump file
    int m_bRepairLinkUsed = 0;
    CrashRepair* m_pCrashRepair = nullptr;

    WinForm();
    ~WinForm();

    int Init(QApplication* hInstance, int nBitmapId, const std::string& strDumpPath,
             CrashRepair* pCrashRepair);

    // Frees the banner and the font (at the very end of the run).
    void ReleaseResources();

    // Runs the dialog modally; WinFormSend, WinFormCancel or WinFormError.
    int Show();

    // A text of the dialog's string table in the current locale's language
    // (Simplified Chinese, else English); empty for an unknown id.
    static std::string LoadText(int nId);

    // The banner bitmap of a project; null for an id without one.
    static std::unique_ptr<QPixmap> LoadBanner(int nBitmapId);

    // The two link actions, as the labels run them.
    void OnViewErrorReport(class QWidget* pOwner);
    void OnFixError(class QWidget* pOwner);
};
